// Common services. Amounts in words and small number and string functions of control-file
// expressions, and two utilities reached by name: the memory and disk window and the calculator.
//
// PEREVOD writes a money amount in Russian words with roubles and kopecks (the value form, as
// PEREVOD_VAL gives it, a plain number in words with its fraction in figures); CUT0 is a
// number's shortest text; CTOT breaks a text into lines of one width; MODIF finds and
// reserves a free name for a temporary file. None of these keeps state, draws or opens a table.
// MEMSIZE, a utility reached by name, shows the host's free memory and disk space in a small
// window until a key is pressed.
//   - PEREVOD writes amounts below 10^15 (the trillions are its largest word); a larger one
//     is an argument error.
//   - CTOT with a width of 0 or less gives no lines.
//   - MODIF creates the file it names (empty, exclusively), so two workstations asking at
//     the same moment never get the same name; "" with an error when none is free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

// The money form without `value_form`, else the number in words with "и 0.nn".
std::string PEREVOD(const kestrel::Value& amount, bool value_form = false);
std::string PEREVOD_VAL(const kestrel::Value& amount);
std::string CUT0(const kestrel::Value& number);
// Lines of exactly `width` characters; `limit` lines when given (the rest joined into the
// last one, or blank lines added).
std::vector<std::string> CTOT(std::string_view text, int width, std::optional<int> limit = std::nullopt);
// A DOS file name whose two characters before the extension's dot count 00..99.
std::string MODIF(std::string_view name);

// MEMSIZE's figures: a memory figure in kilobytes or a disk figure in bytes, scaled to the
// largest unit of gB, mB, kB that leaves a whole number of at least 1.
struct ScaledFigure {
  std::int64_t number;
  std::string_view unit;
};
ScaledFigure memsize_memory(std::int64_t kilobytes);
ScaledFigure memsize_disk(std::int64_t bytes);
// The window in the top right corner; the closing key is swallowed (LASTKEY is 0 after it).
void MEMSIZE();

// The pop-up calculator (CALCULATOR), over any screen: the typed xBase expression is
// evaluated under an error block of its own, so a failing one shows an error text and never
// reaches the error handler. The history of expressions lasts for the run.
//   - Ctrl+Enter types the result into the form field being edited (behind an Enter when no
//     form was active); the whole result reaches the field, however long (a smaller
//     type-ahead is widened to hold it).
//   - F5 moves and resizes the window (for the call), Tab shows a long result whole in a
//     field that scrolls, Down offers the history as a list (Del removes an entry).
//   - Closing plays one of two effects now and then (a serpentine wipe, a dissolve), chosen
//     by the clock; both restore the screen the calculator covered, pair of cells by pair.
// The result row's text for a value.
std::string calculator_result(const kestrel::Value& v);
// The history, most recent first.
const std::vector<std::string>& calculator_history();
// The closing effects' order of cell pairs, relative to the window's top left corner (the
// pair's first cell); the window and its shadow are 6 rows of width + 6 columns.
struct CalcCellPair {
  int row, col;
  bool operator==(const CalcCellPair&) const = default;
};
std::vector<CalcCellPair> calculator_wipe_order(int width);
std::vector<CalcCellPair> calculator_dissolve_order(int width);
void CALCULATOR();
// DO_WHILE: evaluates the block while the condition text (".T." when empty) is true.
void DO_WHILE(std::string_view condition, const kestrel::Value& block);

}  // namespace lodka

// Common services. Amounts in words and small number and string functions of control-file
// expressions.
//
// PEREVOD writes a money amount in Russian words with roubles and kopecks (the value form, as
// PEREVOD_VAL gives it, a plain number in words with its fraction in figures); CUT0 is a
// number's shortest text; CTOT breaks a text into lines of one width; MODIF finds and
// reserves a free name for a temporary file. None keeps state, draws or opens a table.
//   - PEREVOD writes amounts below 10^15 (the trillions are its largest word); a larger one
//     is an argument error.
//   - CTOT with a width of 0 or less gives no lines.
//   - MODIF creates the file it names (empty, exclusively), so two workstations asking at
//     the same moment never get the same name; "" with an error when none is free.
#pragma once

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

}  // namespace lodka

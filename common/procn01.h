// Batch data procedures. Procedure n01: bulk field replace. Walks the records of one work area
// and, in each record that is not skipped, assigns fields by replacement lines "when this
// condition holds, this field gets this value". KODER tells the next step whether anything
// was assigned: 0 when nothing was, else the value it had on entry (1 when that was 0).
//
// Block: line 1 is the step reference, and when it is exactly 8 characters long its 8th is the
// display mode (0 clear the screen and show the progress window, 2 the window over the
// screen, other silent). Line 2: two digits of the area, then the skip condition. Line 3: "1"
// and a WHILE condition walk from the current record, anything else walks all records.
// Lines 4 ..: replacement lines, applied in order to each record.
//
// Replacement lines: "nn" field number, condition, "/", value; or name "/" condition "/"
// value, where a name beginning with "&" is an expression giving the name. A "/" inside
// quotes or brackets never separates, and the value is everything after the separator that
// ends the condition, so a value may divide. A line without a separator is a configuration
// error that ends the program before anything is changed.
//
// The records to change are taken in the area's order before the first write, so that a
// change of a key field neither skips records nor changes one twice. On a shared table each
// record is locked (waiting as long as it takes) before its lines are applied.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel::lang {
class Expr;
}

namespace lodka {

// One replacement line taken apart: the target is a field number (1-based) or a name text
// (still with its "&" when it is an expression).
struct ReplacementLine {
  std::optional<int> field_number;
  std::string name;
  std::string condition;
  std::string value;
};
// Nothing when the line has no separator.
std::optional<ReplacementLine> split_replacement(std::string_view line);

// Clears the screen (in colour index 1, or the default colours), shows the configuration error
// and, after a key, closes every table and ends the program: nothing has been changed when a
// block is found broken.
[[noreturn]] void end_on_configuration_error(std::string_view message, bool default_colours = false);

// The value of a condition of a batch block; one that gives no logical value is the error
// handler's, whose substitute decides (false otherwise).
bool condition_holds(kestrel::lang::Expr& e);
// KODER, created public at 0 when the control file has not made it.
kestrel::Value& koder();

void PROCN01();

}  // namespace lodka

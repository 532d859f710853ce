// Batch data procedures. Procedure n10: the lines of its block run as a script of xBase statements. Declaration
// lines (PRIVATE / PUBLIC / RELEASE, or their first three letters) declare or release
// variables; every other line is an expression. A target of ":=" that no variable holds yet
// becomes a private of the step first. Errors carry the failing line to the error handler
// in their CARGO as {"PROCN10", position, line text}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

void PROCN10();

// The error handler in force while a script runs: fills the error's CARGO with the statement
// record and answers what the previous handler answers.
kestrel::Value ERRORHANDLERN10(const kestrel::Value& error, const kestrel::Value& previous,
                               const kestrel::Value& line_text);

// The names a script line assigns to with ":=" that are plain variable names (no alias, no
// element, no text), in order.
std::vector<std::string> script_assignment_targets(std::string_view line);

}  // namespace lodka

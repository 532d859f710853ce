// Common services. The program's run-time error handler and its error report.
//
// ERRORSYS installs the handler as the error block. The handler answers a few errors silently
// (division by zero yields 0, a lock error is retried, a sharing violation on open and a failed
// append lock set NETERR and take the default); every other error is written to the error
// report (LOGERROR) and offered in the platform's alert box as quit, retry or skip. Quitting
// shows the fatal screen and ends the program with exit code 1 (a QuitException).
//
// The report (not in lodka16) goes to the file named by SET ERRORLOG, replacing the previous
// report, or in append mode with the new report first and the older ones after it.
#pragma once

#include <string>
#include <string_view>

#include "kestrel/core/object.h"
#include "kestrel/core/value.h"

namespace lodka {

using kestrel::Object;
using kestrel::Value;

// Installs the handler as the error block.
void ERRORSYS();
// The handler itself: the Error object in, the answer out (0, .T. retry, .F. default), or it
// does not return (QuitException with code 1).
Value error_handler(const Value& error);

// Windows error mode: remembered and returned; the host has no critical-error boxes.
int SETERRORMODE(int mode);

// The error's message text: "Ошибка BASE/1081  <text>: <file or operation>".
std::string error_message_text(const Object& error);
// The argument list: " [ 1] = Type: C Val: abc" for each element of the ARGS array.
std::string ARGUMENTS(const Value& args);
// Value text of the report: upper case; logicals ON/OFF with on_off, else .T./.F.; NIL,
// arrays, blocks and objects give "".
std::string STRVALUE(const Value& v, bool on_off = false);

#ifndef LODKA16
// Writes the error report for the error. Never fails visibly: without a file, no report.
void LOGERROR(const Object& error);
// Writes text and CR LF to a low-level file handle.
void FWRITELINE(int handle, std::string_view text);
#endif

}  // namespace lodka

// The default text of a value: what "?" prints and what the error report and the console
// show for a value without a picture.
//   C/M the text itself        N its STR form (SET FIXED: SET DECIMALS places)
//   D   DTOC                   L ".T." / ".F."            NIL "NIL"
//   A   "{...}"                B "{||...}"                O "{...}"   P hexadecimal
#pragma once

#include <string>

#include "kestrel/core/value.h"

namespace kestrel::rtl {

std::string value_text(const Value& v);

}  // namespace kestrel::rtl

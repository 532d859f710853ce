// Types and conversion for C++ callers.
#pragma once

#include <string>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel::rtl {

// EMPTY: NIL, .F., 0, blank text (blanks, tabs, line ends), the empty date, an empty array.
bool is_empty(const Value& v);
// TYPE of expression text: the type letter of its value; "U" for an unknown name or blank
// text, "UE" when it does not compile or fails, "UI" when it calls a function (not evaluated).
std::string expression_type(std::string_view text);

}  // namespace kestrel::rtl

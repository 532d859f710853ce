// String helpers that the library's functions share with C++ callers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace kestrel::rtl {

std::string_view rtrim_view(std::string_view s);    // trailing blanks
std::string_view ltrim_view(std::string_view s);    // leading blanks, tabs and line ends
std::string_view alltrim_view(std::string_view s);  // both
// The characters in `chars` off both ends (blanks only by default), as the readers of
// control lines and settings files trim their fields.
std::string_view trim_view(std::string_view s, std::string_view chars = " ");

// The pieces between separators: n separators give n + 1 pieces; an empty separator gives
// the whole text as one piece.
std::vector<std::string> split_text(std::string_view s, std::string_view separator);

enum class PadSide { Left, Right, Center };
// Pads to width with fill on the given side (centre: the odd one goes right); a longer text
// is cut to its first width characters, whichever the side.
std::string pad_text(std::string_view s, std::size_t width, char fill, PadSide side);
// The text PADx works on: strings as they are, numbers without leading blanks, dates by
// DTOC; nullopt for other types.
std::optional<std::string> pad_source(const Value& v);

// The whole number that leading blanks and then digits make, as VAL reads a few characters of
// a parameter line; 0 when there are no digits.
long leading_number(std::string_view s);
// The text with every "&" removed: a parameter-line value that stands for an expression.
std::string without_ampersands(std::string_view s);

// First position of needle at or after from; npos when not found or needle is empty.
std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from = 0);

}  // namespace kestrel::rtl

// Pictures: the "@functions template" texts that format a value for display (TRANSFORM,
// DEVOUTPICT, @...SAY, browse cells) and that the GET object edits through. One parser and
// one set of rules for both.
//
// Functions (after "@", up to the first blank; letters in either case):
//   !  upper case          B  numbers left-aligned     C  " CR" after a positive number
//   D  date format         E  British date; "," and "." swapped in numbers
//   K  clear on first key  R  template literals are inserted, not laid over the value
//   S<n> scroll width      X  " DB" after a negative number
//   Z  zero as blanks      (  negative in parentheses   )  the same, "(" next to the digits
//   A  letters only (GET)
// Template characters (upper case): 9 # A N X L Y ! take a character of the value (9 # * $
// for numbers, with . the decimal point and , a thousands separator shown only between
// digits; * and $ fill the leading blanks); anything else is a literal.
#pragma once

#include <string>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel::rtl {

struct Picture {
  std::string functions;  // upper-case function letters, each once, e.g. "R!"
  int scroll = 0;         // @S width; 0 = none
  std::string tmpl;       // the template after the functions; "" = none
  bool has(char f) const { return functions.find(f) != std::string::npos; }
};

Picture parse_picture(std::string_view text);

// Template characters that take a character of a value of this type ('C', 'M', 'N', 'D',
// 'L'): the editable positions of a GET.
bool is_mask_char(char c, char type);

// The display text of a value under a picture (TRANSFORM). Values that are not C, M, N, D or
// L give "".
std::string format_value(const Value& v, const Picture& p);
std::string transform(const Value& v, std::string_view picture);

// The template a GET edits a value with: the picture's own, else one made from the value
// (X for each character, the number's default layout as 9s and a point, the date format
// with 9s, "L" for a logical).
std::string edit_template(const Value& v, const Picture& p);

}  // namespace kestrel::rtl

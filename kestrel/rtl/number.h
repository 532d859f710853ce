// Numbers as text: STR and the default text of a number, VAL, and decimal rounding.
//
// A number shows with the width and decimals it carries: a field value with the field's own,
// a computed one with 10 integer places (20 once the value needs more) plus its decimals.
// Rounding is half away from zero on the number's shortest decimal form, so 2.675 rounds to
// 2.68 as it is written, not as the binary fraction happens to lie.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel::rtl {

double round_decimal(double d, int decimals);  // decimals < 0 rounds left of the point

// Integer places a number shows with when no width is given (10, or 20 for large values).
int default_int_width(double d);
// Total width and decimals of a number's default text.
int number_width(const Value& n);
int number_decimals(const Value& n);

// Appends the number right-aligned in width with `decimals` places. When it does not fit, a
// zero before the point is dropped first (".50"), then the whole field becomes asterisks.
void append_fixed(std::string& out, double d, int width, int decimals, char point = '.');
void append_fixed(std::string& out, std::int64_t n, int width, int decimals, char point = '.');
// The same for a numeric value, exact for integers.
void append_number(std::string& out, const Value& n, int width, int decimals, char point = '.');

// STR(n), STR(n, width), STR(n, width, decimals); width < 1 means 10, decimals < 0 means 0.
std::string str_text(const Value& n);
std::string str_text(const Value& n, int width);
std::string str_text(const Value& n, int width, int decimals);
// STR(n, NIL, decimals): the default integer places with other decimals.
std::string str_text_decimals(const Value& n, int decimals);

// The default text of a number ("?" and the error report): STR(n), or with SET DECIMALS
// places when SET FIXED is on.
std::string number_text(const Value& n);

// VAL: leading blanks, a sign, digits, a point and digits; reading stops at the first other
// character; no digits give 0. The result carries the decimals that were written.
Value val(std::string_view text);

}  // namespace kestrel::rtl

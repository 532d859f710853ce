// Numeric functions: STR and VAL, INT, ROUND, ABS, MOD, MIN, MAX, SQRT, EXP, LOG, STRZERO.
#include <cmath>

#include "kestrel/core/context.h"
#include "kestrel/core/registry.h"
#include "kestrel/rtl/argutil.h"
#include "kestrel/rtl/number.h"

namespace kestrel::rtl {

using namespace detail;

namespace {

int decimals_setting() { return static_cast<int>(ctx().sets.number(Set::Decimals)); }

// A computed double keeps the given decimals; whole results of integer input stay integers.
Value computed(double d, int decimals) { return Value::number(d, 0, decimals); }

// Shared by STR and STRZERO, which check beforehand that the second and third arguments are
// numeric or NIL.
std::string str_of(const Args& args) {
  const Value& n = args[1];
  if (args[2].is_numeric()) {
    // Clamped while still 64 bits wide, so a huge argument cannot wrap when cast to int. The lower
    // bound -1 still reaches str_text as "below 1" and so selects width 10.
    int w = static_cast<int>(std::clamp<std::int64_t>(args[2].as_int(), -1, 1000));
    if (args[3].is_numeric()) return str_text(n, w, static_cast<int>(std::clamp<std::int64_t>(args[3].as_int(), -1, 1000)));
    return str_text(n, w);
  }
  // Decimals without a width keep the value's own integer places.
  if (args[3].is_numeric()) return str_text_decimals(n, static_cast<int>(std::clamp<std::int64_t>(args[3].as_int(), 0, 1000)));
  return str_text(n);
}

}  // namespace

KESTREL_FUNCTION(STR) {
  if (!args[1].is_numeric() || !numeric_or_nil(args[2]) || !numeric_or_nil(args[3]))
    return arg_error(1099, "STR", args);
  return text(str_of(args));
}

// STRZERO: STR with the leading blanks as zeros, a minus sign kept in front.
KESTREL_FUNCTION(STRZERO) {
  if (!args[1].is_numeric() || !numeric_or_nil(args[2]) || !numeric_or_nil(args[3]))
    return arg_error(9999, "STRZERO", args);
  std::string s = str_of(args);
  // The position is taken before the loop overwrites the sign. For -5 in width 4, "  -5" turns
  // into "0005" and then "-005". A field of asterisks passes through unchanged.
  std::size_t minus = s.find('-');
  for (char& c : s)
    if (c == ' ' || c == '-') c = '0';
  if (minus != std::string::npos) s[0] = '-';
  return text(std::move(s));
}

KESTREL_FUNCTION(VAL) {
  if (!args[1].is_string()) return arg_error(1098, "VAL", args);
  return val(args[1].str());
}

KESTREL_FUNCTION(INT) {
  const Value& n = args[1];
  if (!n.is_numeric()) return arg_error(1090, "INT", args);
  // Returned as it is, with the width it carries.
  if (n.is_integer()) return n;
  double t = std::trunc(n.as_double());
  // A field value keeps its integer places.
  int dec = n.decimals();
  // A field of width 8 with 2 decimals leaves 5 integer places for the result.
  int width = n.width() > 0 ? n.width() - (dec ? dec + 1 : 0) : 0;
  // The bounds lie inside the 64-bit range, so the cast is defined; larger values, infinities and
  // NaN fail the test and stay doubles.
  if (t > -9.0e18 && t < 9.0e18) return Value::integer(static_cast<std::int64_t>(t), width < 0 ? 0 : width);
  return Value::number(t, width < 0 ? 0 : width, 0);
}

KESTREL_FUNCTION(ROUND) {
  if (!args[1].is_numeric() || !args[2].is_numeric()) return arg_error(1094, "ROUND", args);
  // No double has 400 integer digits, so the lower bound already rounds everything to 0; the clamp
  // also keeps the cast to int in range.
  int dec = static_cast<int>(std::clamp<std::int64_t>(args[2].as_int(), -400, 99));
  const Value& n = args[1];
  // Integers have no fraction to round; the result is built anew without the carried width.
  if (n.is_integer() && dec >= 0) return Value::integer(n.as_int());
  double r = round_decimal(n.as_double(), dec);
  // Rounding at or left of the point leaves a whole number, returned as an integer when it fits:
  // ROUND(2.5, 0) is the integer 3.
  if (dec <= 0 && r > -9.0e18 && r < 9.0e18) return Value::integer(static_cast<std::int64_t>(r));
  return computed(r, dec);
}

KESTREL_FUNCTION(ABS) {
  const Value& n = args[1];
  if (!n.is_numeric()) return arg_error(1089, "ABS", args);
  if (n.is_integer()) {
    std::int64_t i = n.as_int();
    if (i >= 0) return n;
    // INT64_MIN has no positive counterpart in 64 bits, so it falls through to the double result.
    if (i != INT64_MIN) return Value::integer(-i, n.width());
  }
  return Value::number(std::fabs(n.as_double()), n.width(), n.decimals());
}

// MOD: the remainder takes the sign of the divisor, as dBase's MOD does.
KESTREL_FUNCTION(MOD) {
  const Value& a = args[1];
  const Value& b = args[2];
  if (!a.is_numeric() || !b.is_numeric()) return arg_error(1085, "MOD", args);
  if (b.as_double() == 0) {
    return raise_substitutable({.gen_code = EG_ZERODIV,
                                .sub_code = 1341,
                                .description = "Zero divisor",
                                .operation = "%",
                                .args = {a, b}});
  }
  if (a.is_integer() && b.is_integer()) {
    std::int64_t x = a.as_int(), y = b.as_int();
    // Dividing by -1 never leaves a remainder, and INT64_MIN % -1 would overflow.
    std::int64_t r = y == -1 ? 0 : x % y;
    // C++ gives the remainder the dividend's sign, so a mismatch is moved by one divisor: -7 and 3
    // give -1, then 2; 7 and -3 give 1, then -2. fmod below needs the same step.
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return Value::integer(r);
  }
  double x = a.as_double(), y = b.as_double();
  double r = std::fmod(x, y);
  if (r != 0 && ((r < 0) != (y < 0))) r += y;
  // The remainder shows with the finer decimals of the two operands.
  return computed(r, std::max(a.decimals(), b.decimals()));
}

KESTREL_FUNCTION(MIN) {
  const Value& a = args[1];
  const Value& b = args[2];
  // The chosen argument itself is returned, with its width and decimals; on a tie it is the first.
  // A number against a date is an argument error.
  if (a.is_numeric() && b.is_numeric()) return b.as_double() < a.as_double() ? b : a;
  if (a.is_date() && b.is_date()) return b.as_date() < a.as_date() ? b : a;
  return arg_error(1092, "MIN", args);
}

KESTREL_FUNCTION(MAX) {
  const Value& a = args[1];
  const Value& b = args[2];
  // A tie returns the first argument here too, since only a strictly greater second one wins.
  if (a.is_numeric() && b.is_numeric()) return b.as_double() > a.as_double() ? b : a;
  if (a.is_date() && b.is_date()) return b.as_date() > a.as_date() ? b : a;
  return arg_error(1093, "MAX", args);
}

KESTREL_FUNCTION(SQRT) {
  if (!args[1].is_numeric()) return arg_error(1097, "SQRT", args);
  double d = args[1].as_double();
  // Zero and negative arguments give 0 rather than an error or NaN.
  return computed(d > 0 ? std::sqrt(d) : 0.0, decimals_setting());
}

KESTREL_FUNCTION(EXP) {
  if (!args[1].is_numeric()) return arg_error(1096, "EXP", args);
  // A result too large for a double becomes infinity, which shows as asterisks.
  return computed(std::exp(args[1].as_double()), decimals_setting());
}

// LOG of zero or a negative number is minus infinity, which shows as asterisks.
KESTREL_FUNCTION(LOG) {
  if (!args[1].is_numeric()) return arg_error(1095, "LOG", args);
  double d = args[1].as_double();
  return computed(d > 0 ? std::log(d) : -HUGE_VAL, decimals_setting());
}

}  // namespace kestrel::rtl

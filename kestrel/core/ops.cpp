/*
 * Applies the runtime's operators to values. The operators first follow references, then choose a
 * path by operand type. Integers are computed in 64 bits and move to double when the result would
 * overflow. Operands that do not fit go to the argument error functions, and whatever value those
 * return becomes the operator's result. Comparisons reduce both sides to -1, 0 or 1 and let
 * compare_result judge that number. SET EXACT and SET DECIMALS are read from the context at each
 * use, so a changed setting affects the next operation.
 */
#include "kestrel/core/ops.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"

namespace kestrel {

// Compares the common prefix first and looks at the lengths only when that prefix is equal. The
// sides are not symmetric when exact is false.
int compare_strings(std::string_view a, std::string_view b, bool exact) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  // An empty view may carry a null data pointer, which memcmp must not receive.
  if (n) {
    int c = std::memcmp(a.data(), b.data(), n);
    if (c) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // The right operand ran out first, so "ABC" against "AB" gives 0, while "AB" against "ABC" gives
  // -1. An empty right operand therefore equals any left one.
  if (!exact) return a.size() > b.size() ? 0 : -1;
  // Exact: the longer one's rest compares with blanks.
  std::string_view rest = a.size() > b.size() ? a.substr(n) : b.substr(n);
  // The sign is the answer if the longer side's next byte beats a blank. For "AB" against "AB"
  // plus a tab, sign is -1, the tab (9) is below the blank (32), and the result is 1.
  int sign = a.size() > b.size() ? 1 : -1;
  for (unsigned char c : rest) {
    if (c != ' ') return c > ' ' ? sign : -sign;
  }
  return 0;
}

namespace {

Value mismatch(int sub_code, std::string_view op, const Value& a, const Value& b) {
  return raise_arg_error(sub_code, op, {a, b});
}

// The codes do not follow the enum's order: ExactEqual has 1070 and Equal 1071, so they cannot be
// computed from the enumerator.
int sub_code_of(CompareOp op) {
  switch (op) {
    case CompareOp::Equal: return 1071;
    case CompareOp::ExactEqual: return 1070;
    case CompareOp::NotEqual: return 1072;
    case CompareOp::Less: return 1073;
    case CompareOp::LessEqual: return 1074;
    case CompareOp::Greater: return 1075;
    case CompareOp::GreaterEqual: return 1076;
  }
  return 1071;
}

const char* text_of(CompareOp op) {
  switch (op) {
    case CompareOp::Equal: return "=";
    case CompareOp::ExactEqual: return "==";
    case CompareOp::NotEqual: return "<>";
    case CompareOp::Less: return "<";
    case CompareOp::LessEqual: return "<=";
    case CompareOp::Greater: return ">";
    case CompareOp::GreaterEqual: return ">=";
  }
  return "=";
}

// Two integers are compared as integers because a double cannot tell neighbours apart above 2^53.
// A mixed pair is compared as doubles, and a NaN on either side yields 0, the same as equal.
int cmp_numbers(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) {
    auto x = a.as_int(), y = b.as_int();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  double x = a.as_double(), y = b.as_double();
  return x < y ? -1 : x > y ? 1 : 0;
}

int decimals_setting() { return static_cast<int>(ctx().sets.number(Set::Decimals)); }

}  // namespace

// Each type reduces to a three-way number where it has an order. Combinations that return nothing
// from the branches reach the mismatch at the end.
Value compare_values(CompareOp op, const Value& a_in, const Value& b_in) {
  const Value& a = a_in.deref();
  const Value& b = b_in.deref();
  if (a.type() == b.type()) {
    switch (a.type()) {
      case Type::Character: {
        bool exact = op == CompareOp::ExactEqual || ctx().sets.logical(Set::Exact);
        // "==" compares bytes and lengths, so unlike "=" under SET EXACT it does count trailing
        // blanks: "A" == "A " is false.
        if (op == CompareOp::ExactEqual) return Value::logical(a.str() == b.str());
        return Value::logical(compare_result(op, compare_strings(a.str(), b.str(), exact)));
      }
      case Type::Numeric: return Value::logical(compare_result(op, cmp_numbers(a, b)));
      case Type::Date: {
        auto x = a.as_date().jd, y = b.as_date().jd;
        return Value::logical(compare_result(op, x < y ? -1 : x > y ? 1 : 0));
      }
      case Type::Logical: {
        int x = a.as_bool(), y = b.as_bool();
        // False is 0 and true is 1, so the difference is already a three-way result with false
        // below true.
        return Value::logical(compare_result(op, x - y));
      }
      case Type::Nil:
        // NIL equals NIL, so "<=" and ">=" hold as well and "<>" does not; "<" and ">" give false
        // without an error.
        if (op == CompareOp::Equal || op == CompareOp::ExactEqual || op == CompareOp::NotEqual ||
            op == CompareOp::LessEqual || op == CompareOp::GreaterEqual)
          return Value::logical(op != CompareOp::NotEqual);
        return Value::logical(false);
      case Type::Array:
      case Type::Block:
      case Type::Object:
      case Type::Pointer:
        // These types have identity but no order; "<" and its relatives break out to the mismatch
        // error.
        if (op == CompareOp::ExactEqual || op == CompareOp::Equal) return Value::logical(a.same(b));
        if (op == CompareOp::NotEqual) return Value::logical(!a.same(b));
        break;
      default: break;
    }
  } else if (a.is_nil() || b.is_nil()) {
    // NIL may be tested for equality against any type. Ordering it against another type still
    // raises the argument error.
    if (op == CompareOp::Equal || op == CompareOp::ExactEqual) return Value::logical(false);
    if (op == CompareOp::NotEqual) return Value::logical(true);
  }
  return mismatch(sub_code_of(op), text_of(op), a, b);
}

// Operands of different non-NIL types raise the argument error here too. If the value that comes
// back is not logical, as_bool makes it false.
bool values_equal(const Value& a, const Value& b) { return compare_values(CompareOp::Equal, a, b).as_bool(); }
bool values_exact_equal(const Value& a, const Value& b) {
  return compare_values(CompareOp::ExactEqual, a, b).as_bool();
}

bool value_less(const Value& a_in, const Value& b_in) {
  const Value& a = a_in.deref();
  const Value& b = b_in.deref();
  // Different types are ordered by their place in the Type enum, so NIL comes before logicals and
  // logicals before numbers, with no error raised.
  if (a.type() != b.type()) return a.type() < b.type();
  switch (a.type()) {
    // Passing true keeps the order independent of SET EXACT; the prefix rule would make "ABC"
    // equal to "AB" but not the reverse.
    case Type::Character: return compare_strings(a.str(), b.str(), true) < 0;
    case Type::Numeric: return cmp_numbers(a, b) < 0;
    case Type::Date: return a.as_date().jd < b.as_date().jd;
    case Type::Logical: return !a.as_bool() && b.as_bool();
    // Arrays, blocks, objects, pointers and NIL count as equivalent among themselves, so neither
    // of two goes first.
    default: return false;
  }
}

Value op_add(const Value& a_in, const Value& b_in) {
  const Value& a = a_in.deref();
  const Value& b = b_in.deref();
  if (a.is_numeric() && b.is_numeric()) {
    if (a.is_integer() && b.is_integer()) {
      std::int64_t r;
      // On overflow the integer result is dropped and the sum is redone in double below, trading
      // exact digits for range.
      if (!__builtin_add_overflow(a.as_int(), b.as_int(), &r)) return Value::integer(r);
    }
    // The sum shows as many decimals as the more precise operand: 1.25 + 1.5 gives 2.75 with two
    // decimals.
    return Value::number(a.as_double() + b.as_double(), 0, std::max(a.decimals(), b.decimals()));
  }
  if (a.is_string() && b.is_string()) {
    std::string s;
    s.reserve(a.str().size() + b.str().size());
    s.append(a.str()).append(b.str());
    return Value::string(std::move(s), a.is_memo() || b.is_memo());
  }
  // Days are added to the Julian day number, and a fractional day count is truncated toward zero:
  // 1.9 adds one day.
  if (a.is_date() && b.is_numeric()) return Value::date(Date{a.as_date().jd + static_cast<std::int32_t>(b.as_int())});
  if (a.is_numeric() && b.is_date()) return Value::date(Date{b.as_date().jd + static_cast<std::int32_t>(a.as_int())});
  return mismatch(1081, "+", a, b);
}

Value op_sub(const Value& a_in, const Value& b_in) {
  const Value& a = a_in.deref();
  const Value& b = b_in.deref();
  if (a.is_numeric() && b.is_numeric()) {
    if (a.is_integer() && b.is_integer()) {
      std::int64_t r;
      if (!__builtin_sub_overflow(a.as_int(), b.as_int(), &r)) return Value::integer(r);
    }
    return Value::number(a.as_double() - b.as_double(), 0, std::max(a.decimals(), b.decimals()));
  }
  if (a.is_string() && b.is_string()) {
    // The left operand's trailing blanks move to the end of the result.
    std::string_view l = a.str();
    // For "AB  " - "CD", keep is 2 and the result is "ABCD  ". An all-blank left operand finds
    // nothing, so keep becomes 0 and all its blanks move behind the right text. The total length
    // stays the sum of both.
    std::size_t keep = l.find_last_not_of(' ');
    keep = keep == std::string_view::npos ? 0 : keep + 1;
    std::string s(l.substr(0, keep));
    s.append(b.str());
    s.append(l.size() - keep, ' ');
    return Value::string(std::move(s), a.is_memo() || b.is_memo());
  }
  // The difference between two dates is a plain count of days, negative when the left date is
  // earlier.
  if (a.is_date() && b.is_date()) return Value::integer(a.as_date().jd - b.as_date().jd);
  if (a.is_date() && b.is_numeric()) return Value::date(Date{a.as_date().jd - static_cast<std::int32_t>(b.as_int())});
  return mismatch(1082, "-", a, b);
}

Value op_mul(const Value& a_in, const Value& b_in) {
  const Value& a = a_in.deref();
  const Value& b = b_in.deref();
  if (!a.is_numeric() || !b.is_numeric()) return mismatch(1083, "*", a, b);
  if (a.is_integer() && b.is_integer()) {
    std::int64_t r;
    if (!__builtin_mul_overflow(a.as_int(), b.as_int(), &r)) return Value::integer(r);
  }
  // Decimals add up as in written multiplication: 1.25 * 1.5 has 2 + 1 = 3 and gives 1.875. The
  // sum is capped at 99, the most a value stores.
  return Value::number(a.as_double() * b.as_double(), 0, std::min(a.decimals() + b.decimals(), 99));
}

namespace {
// The value returned by the error call stands in for the quotient or remainder, and both operands
// travel with the error.
Value zero_div(std::string_view op, int sub_code, const Value& a, const Value& b) {
  return raise_substitutable({.gen_code = EG_ZERODIV,
                              .sub_code = sub_code,
                              .description = "Zero divisor",
                              .operation = std::string(op),
                              .args = {a, b}});
}
}  // namespace

Value op_div(const Value& a_in, const Value& b_in) {
  const Value& a = a_in.deref();
  const Value& b = b_in.deref();
  if (!a.is_numeric() || !b.is_numeric()) return mismatch(1084, "/", a, b);
  if (b.as_double() == 0) return zero_div("/", 1340, a, b);
  // Division goes through double even for two integers, so 6 / 3 is a double 2 with the decimals
  // of SET DECIMALS.
  return Value::number(a.as_double() / b.as_double(), 0, decimals_setting());
}

Value op_mod(const Value& a_in, const Value& b_in) {
  const Value& a = a_in.deref();
  const Value& b = b_in.deref();
  if (!a.is_numeric() || !b.is_numeric()) return mismatch(1085, "%", a, b);
  if (b.as_double() == 0) return zero_div("%", 1341, a, b);
  if (a.is_integer() && b.is_integer()) {
    // The remainder by -1 is 0 for every integer, but INT64_MIN % -1 overflows in C++, so it must
    // not be computed.
    if (b.as_int() == -1) return Value::integer(0);
    // The remainder takes the sign of the left operand, as fmod does below: -7 % 3 is -1.
    return Value::integer(a.as_int() % b.as_int());
  }
  return Value::number(std::fmod(a.as_double(), b.as_double()), 0, std::max(a.decimals(), b.decimals()));
}

Value op_pow(const Value& a_in, const Value& b_in) {
  const Value& a = a_in.deref();
  const Value& b = b_in.deref();
  if (!a.is_numeric() || !b.is_numeric()) return mismatch(1088, "^", a, b);
  double r = std::pow(a.as_double(), b.as_double());
  return Value::number(r, 0, decimals_setting());
}

Value op_neg(const Value& a_in) {
  const Value& a = a_in.deref();
  if (!a.is_numeric()) return raise_arg_error(1080, "-", {a});
  // INT64_MIN has no positive counterpart in 64 bits, so that one value is negated as a double.
  if (a.is_integer() && a.as_int() != INT64_MIN) return Value::integer(-a.as_int(), a.width());
  return Value::number(-a.as_double(), a.width(), a.decimals());
}

Value op_substr(const Value& a_in, const Value& b_in) {
  const Value& a = a_in.deref();
  const Value& b = b_in.deref();
  if (!a.is_string() || !b.is_string()) return mismatch(1109, "$", a, b);
  // The left operand is the text searched for and the right one is searched; an empty left operand
  // is found at once and gives true.
  return Value::logical(b.str().find(a.str()) != std::string_view::npos);
}

Value op_not(const Value& a_in) {
  const Value& a = a_in.deref();
  if (!a.is_logical()) return raise_arg_error(1077, ".NOT.", {a});
  return Value::logical(!a.as_bool());
}

bool truth(const Value& v_in, std::string_view op) {
  const Value& v = v_in.deref();
  if (v.is_logical()) return v.as_bool();
  // The operator's text selects the sub code, so callers must pass ".AND." or ".OR." exactly;
  // other texts get 1066.
  Value s = raise_arg_error(op == ".AND." ? 1078 : op == ".OR." ? 1079 : 1066, op, {v});
  // A substituted value that is not logical counts as false and raises no second error.
  return s.is_logical() && s.as_bool();
}

}  // namespace kestrel

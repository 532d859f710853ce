// xBase operators on values: comparison under SET EXACT, arithmetic with the numeric width and
// decimals that xBase keeps, date arithmetic and string concatenation. Type mismatches raise
// the runtime's argument errors (subsystem "BASE"); division by zero raises generic code 5.
#pragma once

#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel {

// String comparison. Not exact ("=" with SET EXACT off): equal when the left operand starts
// with the right one. Exact: trailing blanks do not count. Bytes compare as unsigned (CP866).
int compare_strings(std::string_view a, std::string_view b, bool exact);

enum class CompareOp { Equal, ExactEqual, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// Whether a three-way comparison result c (<0, 0, >0) satisfies op.
constexpr bool compare_result(CompareOp op, int c) {
  switch (op) {
    case CompareOp::Equal:
    case CompareOp::ExactEqual: return c == 0;
    case CompareOp::NotEqual: return c != 0;
    case CompareOp::Less: return c < 0;
    case CompareOp::LessEqual: return c <= 0;
    case CompareOp::Greater: return c > 0;
    case CompareOp::GreaterEqual: return c >= 0;
  }
  return false;
}

// a <op> b, as the expression operators do (SET EXACT read for =, <>, <, ...).
Value compare_values(CompareOp op, const Value& a, const Value& b);
bool values_equal(const Value& a, const Value& b);        // "="
bool values_exact_equal(const Value& a, const Value& b);  // "=="
// Orders two values of one type for sorting (strings exact, by bytes); false when types differ.
bool value_less(const Value& a, const Value& b);

Value op_add(const Value& a, const Value& b);
Value op_sub(const Value& a, const Value& b);
Value op_mul(const Value& a, const Value& b);
Value op_div(const Value& a, const Value& b);
Value op_mod(const Value& a, const Value& b);
Value op_pow(const Value& a, const Value& b);
Value op_neg(const Value& a);
Value op_substr(const Value& a, const Value& b);  // a $ b
Value op_not(const Value& a);

// True for a logical .T.; anything else that is not logical raises an argument error with the
// operator named and takes the substituted value's truth.
bool truth(const Value& v, std::string_view op);

}  // namespace kestrel

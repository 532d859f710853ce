/*
 * Calls the operators directly on Values, without compiling any text. The tests that use settings
 * or can raise an error open a ContextScope first, because the error block lives in its context.
 * With no block set a failing operator throws ErrorException; with one set, the block's return
 * value becomes the operator's result.
 */
#include <gtest/gtest.h>

#include "kestrel/core/core.h"

using namespace kestrel;

TEST(Ops, StringComparisonFollowsExact) {
  struct Case { const char* a; const char* b; bool exact; int expect; };
  // With exact off, 0 means that the first string starts with the second, so the order of the
  // operands matters: "abc" against "ab" is 0, but "ab" against "abc" is -1. With exact on,
  // trailing blanks don't count.
  const Case cases[] = {
      {"abc", "ab", false, 0},  {"ab", "abc", false, -1}, {"abc", "", false, 0},
      {"abc", "ab", true, 1},   {"ab ", "ab", true, 0},   {"ab", "ab  ", true, 0},
      {"ab", "abc", true, -1},  {"\x80", "z", false, 1},  // Cyrillic after Latin
  };
  for (auto& c : cases) EXPECT_EQ(compare_strings(c.a, c.b, c.exact), c.expect) << c.a << "|" << c.b;
}

TEST(Ops, ArithmeticKeepsDecimalsAndTypes) {
  ContextScope cs;
  Value a = Value::number(1.25, 0, 2), b = Value::number(2.5, 0, 1);
  EXPECT_EQ(op_add(a, b).decimals(), 2);
  // A product adds the decimals of its operands, 2 + 1 = 3, while a sum keeps the larger count, 2.
  EXPECT_EQ(op_mul(a, b).decimals(), 3);
  EXPECT_TRUE(op_add(Value::integer(2), Value::integer(3)).is_integer());
  Value q = op_div(Value::integer(10), Value::integer(4));
  EXPECT_DOUBLE_EQ(q.as_double(), 2.5);
  EXPECT_EQ(q.decimals(), 2);  // SET DECIMALS
  Date d = Date::from_ymd(2012, 3, 15);
  EXPECT_EQ(op_add(Value::date(d), Value::integer(17)).as_date(), Date::from_ymd(2012, 4, 1));
  EXPECT_EQ(op_sub(Value::date(Date::from_ymd(2012, 4, 1)), Value::date(d)).as_int(), 17);
  // Subtracting strings moves the trailing blanks of the left one to the end, so the length stays
  // six.
  EXPECT_EQ(op_sub(Value::string("ab  "), Value::string("cd")).str(), "abcd  ");
  EXPECT_TRUE(op_substr(Value::string("bc"), Value::string("abcd")).as_bool());
}

TEST(Ops, ErrorsGoThroughTheErrorBlock) {
  ContextScope cs;
  EXPECT_THROW(op_add(Value::string("a"), Value::integer(1)), ErrorException);
  int gen = 0;
  cs.context().error_block = make_block([&](std::span<const Value> a) {
    gen = static_cast<int>(a[0].object_ptr()->slot(ERR_GENCODE).as_int());
    return Value::integer(0);
  });
  EXPECT_EQ(op_div(Value::integer(1), Value::integer(0)).as_int(), 0);
  EXPECT_EQ(gen, EG_ZERODIV);
  op_mul(Value::logical(true), Value::integer(2));
  EXPECT_EQ(gen, EG_ARG);
}

TEST(Ops, ComparisonAcrossTypes) {
  ContextScope cs;
  EXPECT_TRUE(values_equal(Value(), Value()));
  EXPECT_FALSE(values_equal(Value::integer(1), Value()));
  EXPECT_TRUE(compare_values(CompareOp::Less, Value::date(Date::from_ymd(2001, 1, 1)),
                             Value::date(Date::from_ymd(2001, 1, 2))).as_bool());
  EXPECT_TRUE(values_equal(Value::integer(2), Value::number(2.0, 0, 2)));
  EXPECT_THROW(values_equal(Value::integer(1), Value::string("1")), ErrorException);
}

/*
 * Checks how numbers become text and text becomes numbers, together with rounding and the
 * arithmetic functions. A number value carries a width and a decimal count besides its amount, and
 * much of what is tested is how these pass from one call to the next: a function's result is often
 * fed to STR to make the carried layout visible. The settings for fixed decimals live in the
 * context of the fixture and affect the default text but not STR.
 */
#include "kestrel/rtl/number.h"

#include "tests/kestrel/rtl/rtl_fixture.h"

namespace kestrel::rtl_test {
namespace {

using NumberText = RtlTest;

TEST_F(NumberText, StrDefaultWidthsFollowWhatTheNumberCarries) {
  struct Case { Value n; const char* text; };
  // A number without a carried width gets 10 integer places, or 20 when it does not fit in 10, and
  // the point and decimals are added to that: 1/3 with 4 decimals takes 10 + 1 + 4 = 15
  // characters. The sign counts as a place, so -999999999 still fits in 10 and -1000000000 does
  // not. What does not fit in 20 becomes asterisks.
  const Case cases[] = {
      {V(5), "         5"},
      {V(-5), "        -5"},
      {V(-999999999), "-999999999"},
      {V(1234567890), "1234567890"},
      {V(12345678901LL), "         12345678901"},   // past 10 places the default widens to 20
      {V(-1000000000), "         -1000000000"},
      {Value::integer(42, 5), "   42"},                // a field N(5,0)
      {V(123.45, 10, 2), "    123.45"},               // a field N(10,2)
      {V(2.5, 0, 2), "         2.50"},               // 10/4 with SET DECIMALS 2
      {V(1.0 / 3, 0, 4), "         0.3333"},
      {V(15241383936.0, 0, 0), "         15241383936"},
      {V(1e25, 0, 0), "********************"},
      {V(-0.001, 0, 2), "         0.00"},            // no minus zero
      {V(-2.5, 3, 1), "-2.5"},                       // a carried width too small grows
      {Value::integer(-123, 3), "-123"},
      {V(-999999999.96, 0, 1), "         -1000000000.0"},  // rounding crossed into the wider layout
  };
  // A ready Value passes through the fixture unchanged, so its carried width and decimals reach
  // STR.
  for (const auto& c : cases) EXPECT_EQ(str("STR", c.n), c.text) << c.text;
}

TEST_F(NumberText, StrWithWidthAndDecimalsRoundsAsWritten) {
  struct Case { Value n; int w; int d; const char* text; };
  // The width counts sign, point and decimals. 0.5 with 2 decimals needs four characters as 0.50;
  // in three it drops the leading zero. 12.5 has no such digit to drop, so it fills the width with
  // asterisks. A negative decimal count prints no decimals.
  const Case cases[] = {
      {V(3.14159), 6, 2, "  3.14"},
      {V(2.675), 5, 2, " 2.68"},   // the binary value lies below 2.675
      {V(-2.675), 6, 2, " -2.68"},
      {V(1.005), 4, 2, "1.01"},
      {V(0.5), 3, 2, ".50"},       // the zero before the point gives way first
      {V(-0.5), 4, 2, "-.50"},
      {V(12.5), 3, 2, "***"},
      {V(99.995), 6, 2, "100.00"},
      {V(-5), 4, 0, "  -5"},
      {V(5), 3, 2, "***"},
      {V(5), 4, 2, "5.00"},
      {V(123), 10, -1, "       123"},
      {V(0.0), 1, 0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(str("STR", c.n, c.w, c.d), c.text) << c.text;
  // Without a decimal count the number is rounded to a whole one.
  EXPECT_EQ(str("STR", 3.7, 5), "    4");
  EXPECT_EQ(str("STR", 12345, 3), "***");
  EXPECT_EQ(str("STR", 5, 0), "         5");  // width below 1: the default 10
  // Width 10 with 3 decimals leaves 6 integer places; with one decimal the text is 6 + 1 + 1 = 8
  // characters long.
  EXPECT_EQ(str("STR", V(123.456, 10, 3), Nil(), 1), "   123.5");  // the field's places, other decimals
  EXPECT_EQ(str("STR", 5, Nil(), 2), "         5.00");
}

// Callers that spell amounts or pad with zeros work on the default text without its blanks:
// a whole number has no point, any other shows the decimals it carries.
TEST_F(NumberText, DefaultTextWithoutBlanksKeepsTheCarriedDecimals) {
  struct Case { Value n; const char* text; };
  const Case cases[] = {
      {V(0), "0"},
      {V(0.0, 6, 2), "0.00"},                  // a two-decimal field
      {V(1001.01, 0, 2), "1001.01"},
      {V(-2.5, 4, 1), "-2.5"},                 // the literal -2.5
      {V(12.5, 0, 1), "12.5"},
      {V(7), "7"},
      {V(12345678901LL), "12345678901"},
      {V(2.5, 0, 2), "2.50"},                  // 10/4 under SET DECIMALS 2
      {V(3.0, 0, 2), "3.00"},
      {V(123456.0 * 123456.0, 0, 0), "15241383936"},
  };
  for (const auto& c : cases) {
    std::string t = rtl::number_text(c.n);
    EXPECT_EQ(t.substr(t.find_first_not_of(' ')), c.text) << c.text;
  }
}

TEST_F(NumberText, FixedShowsSetDecimalsInTheDefaultTextOnly) {
  sets().set_logical(Set::Fixed, true);
  sets().set_number(Set::Decimals, 3);
  EXPECT_EQ(rtl::number_text(V(5)), "         5.000");
  // The field has 7 integer places, and these are kept while the decimals grow from 2 to 3, so the
  // text is 11 characters wide instead of 10.
  EXPECT_EQ(rtl::number_text(V(123.45, 10, 2)), "    123.450");
  EXPECT_EQ(str("STR", 5), "         5");
}

// Zeros replace the leading blanks and the sign moves to the first position, within the same
// width.
TEST_F(NumberText, StrZeroKeepsTheSignInFront) {
  EXPECT_EQ(str("STRZERO", 5, 4), "0005");
  EXPECT_EQ(str("STRZERO", -5, 4), "-005");
  EXPECT_EQ(str("STRZERO", 12.5, 6, 2), "012.50");
  EXPECT_EQ(str("STRZERO", 12345, 3), "***");
}

TEST_F(NumberText, ValReadsUpToTheFirstStrangeCharacter) {
  struct Case { const char* text; double value; int decimals; bool integer; };
  // Reading skips leading blanks and takes a sign, digits and one point. A blank after the sign, a
  // comma or an exponent letter ends it, so "1E3" gives 1. Text without a point gives an integer.
  const Case cases[] = {
      {"  12", 12, 0, true},   {"12.50", 12.5, 2, false}, {"-3.5x", -3.5, 1, false},
      {"abc", 0, 0, true},     {"", 0, 0, true},          {"1,5", 1, 0, true},
      {"+7", 7, 0, true},      {".5", 0.5, 1, false},     {"  - 5", 0, 0, true},
      {"1E3", 1, 0, true},     {"007", 7, 0, true},
  };
  for (const auto& c : cases) {
    Value v = fn("VAL", c.text);
    ASSERT_TRUE(v.is_numeric()) << c.text;
    EXPECT_DOUBLE_EQ(v.as_double(), c.value) << c.text;
    EXPECT_EQ(v.is_integer(), c.integer) << c.text;
    if (!c.integer) {
      EXPECT_EQ(v.decimals(), c.decimals) << c.text;
    }
  }
  // Twenty digits exceed the 64-bit integer range, so this is compared as a double.
  EXPECT_DOUBLE_EQ(fn("VAL", "12345678901234567890").as_double(), 1.2345678901234567e19);
  EXPECT_EQ(rtl::str_text(fn("VAL", "12.50")), "        12.50");
}

TEST_F(NumberText, RoundIntAndMod) {
  EXPECT_DOUBLE_EQ(fn("ROUND", 2.675, 2).as_double(), 2.68);
  // Halves go away from zero, and negative places round to tens, hundreds and so on: 1250 at -2
  // becomes 1300.
  EXPECT_DOUBLE_EQ(fn("ROUND", -2.5, 0).as_double(), -3);
  EXPECT_DOUBLE_EQ(fn("ROUND", 1234.5, -2).as_double(), 1200);
  EXPECT_DOUBLE_EQ(fn("ROUND", 1250, -2).as_double(), 1300);
  EXPECT_DOUBLE_EQ(fn("ROUND", 999.5, 0).as_double(), 1000);
  EXPECT_DOUBLE_EQ(fn("ROUND", 5, -3).as_double(), 0);
  EXPECT_EQ(rtl::str_text(fn("ROUND", 10.0 / 3, 2)), "         3.33");

  EXPECT_EQ(fn("INT", -3.7).as_int(), -3);
  EXPECT_TRUE(fn("INT", 3.7).is_integer());
  // Width 10 with 2 decimals leaves 10 - 2 - 1 = 7 places, which the integer result keeps.
  EXPECT_EQ(str("STR", fn("INT", V(123.45, 10, 2))), "    123");  // the field's integer places

  // -1 = 3 * (-1) + 2: the quotient is rounded down, not towards zero.
  EXPECT_EQ(fn("MOD", -1, 3).as_int(), 2);  // the sign of the divisor
  EXPECT_EQ(fn("MOD", 1, -3).as_int(), -2);
  EXPECT_EQ(fn("MOD", 7, 3).as_int(), 1);
  EXPECT_DOUBLE_EQ(fn("MOD", 5.5, 2).as_double(), 1.5);
  EXPECT_DOUBLE_EQ(fn("MOD", -5.5, 2).as_double(), 0.5);

  EXPECT_EQ(fn("ABS", -4).as_int(), 4);
  EXPECT_EQ(str("STR", fn("ABS", V(-1.5, 6, 2))), "  1.50");
  EXPECT_EQ(fn("MAX", 3, 7).as_int(), 7);
  EXPECT_EQ(fn("MIN", ymd(2012, 3, 15), ymd(2011, 1, 1)).as_date(), ymd(2011, 1, 1));
  // The root carries 2 decimals from the settings, while the value itself keeps full precision.
  EXPECT_EQ(str("STR", fn("SQRT", 2)), "         1.41");
  EXPECT_DOUBLE_EQ(fn("SQRT", -4).as_double(), 0);
  // npos means that no character other than an asterisk was found.
  EXPECT_EQ(str("STR", fn("LOG", 0)).find_first_not_of('*'), std::string::npos);
  EXPECT_NEAR(fn("EXP", 1).as_double(), 2.718281828, 1e-9);
}

TEST_F(NumberText, BadArgumentsRaiseBaseErrors) {
  expect_arg_error("STR", {V("5")}, 1099);
  expect_arg_error("STR", {V(5), V("x")}, 1099);
  expect_arg_error("VAL", {V(5)}, 1098);
  expect_arg_error("INT", {Nil()}, 1090);
  expect_arg_error("ROUND", {V(1.5)}, 1094);
  expect_arg_error("MIN", {V(1), V(ymd(2000, 1, 1))}, 1092);
  expect_arg_error("MOD", {V(1), V("2")}, 1085);
  try {
    fn("MOD", 5, 0);
    // Reached only if the division by zero raised nothing.
    ADD_FAILURE();
  } catch (const ErrorException& e) {
    EXPECT_EQ(e.error()->slot(ERR_GENCODE).as_int(), EG_ZERODIV);
  }
}

TEST_F(NumberText, AnErrorBlockSubstitutesTheResult) {
  // With a block installed, its return value becomes the result of the failed call instead of an
  // exception reaching the caller.
  ctx().error_block = make_block([](std::span<const Value>) { return Value::string("subst"); });
  EXPECT_EQ(str("STR", "x"), "subst");
}

}  // namespace
}  // namespace kestrel::rtl_test

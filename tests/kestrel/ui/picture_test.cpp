/*
 * Checks how picture strings split into functions, scroll width and template, how transform
 * applies them to numbers, strings and logicals, and how dates turn into text and back. The date
 * format, epoch and century are written into the current context, and the date conversions pick
 * them up from there instead of taking them as arguments.
 */
#include <gtest/gtest.h>

#include "kestrel/core/context.h"
#include "kestrel/core/set.h"
#include "kestrel/ui/picture.h"

using namespace kestrel;
using namespace kestrel::ui;

TEST(Picture, ParsesFunctionsScrollWidthAndTemplate) {
  Picture p = parse_picture("@KS12! 999.99");
  EXPECT_TRUE(p.has('K'));
  EXPECT_TRUE(p.has('!'));
  EXPECT_EQ(p.scroll, 12);
  EXPECT_EQ(p.tmpl, "999.99");
  EXPECT_EQ(parse_picture("@K").tmpl, "");
  EXPECT_EQ(parse_picture("99").functions, "");
}

TEST(Picture, FormatsByTheTransformRules) {
  ContextScope scope;
  struct Case { Value v; const char* pic; const char* out; };
  // Without @R a literal in the template takes the place of a character, so the dash in !!-XX
  // swallows the c of abcdef; with @R the dashes are inserted and no digit is lost.
  const Case cases[] = {
      {Value::number(123.45, 6, 2), "999.99", "123.45"},
      {Value::integer(5), "999", "  5"},
      {Value::integer(-5), "999", " -5"},
      {Value::integer(1234), "999", "***"},
      {Value::number(0.5, 4, 2), "9.99", "0.50"},
      {Value::number(1234567.8, 10, 2), "9,999,999.99", "1,234,567.80"},
      {Value::number(12.5, 5, 2), "9,999.99", "   12.50"},
      {Value::integer(42), "@R 999999", "    42"},
      {Value::integer(0), "@Z 999", "   "},
      {Value::integer(5), "@B 999", "5  "},
      {Value::string("abc"), "@!", "ABC"},
      {Value::string("1234567890"), "@R 999-999-9999", "123-456-7890"},
      {Value::string("abcdef"), "!!-XX", "AB-de"},
      {Value::logical(true), "Y", "Y"},
      {Value::logical(false), "", "F"},
  };
  for (const auto& c : cases) EXPECT_EQ(transform(c.v, c.pic), c.out) << c.pic;
}

TEST(Picture, DatesFollowTheFormatAndTheEpoch) {
  ContextScope scope;
  ctx().sets.set_text(Set::DateFormat, "dd/mm/yy");
  ctx().sets.set_number(Set::Epoch, 1920);
  Date d = Date::from_ymd(2026, 12, 21);
  EXPECT_EQ(dtoc(d), "21/12/26");
  EXPECT_EQ(dtoc(Date{}), "  /  /  ");
  // Two-digit years fall in the hundred years from the epoch: with 1920, 19 reads as 2019 and 20
  // as 1920, so the 26 printed above for 2026 reads back as 1926.
  EXPECT_EQ(ctod("21/12/26"), Date::from_ymd(1926, 12, 21));
  EXPECT_EQ(ctod("21/12/2026"), d);
  EXPECT_EQ(ctod("01/02/19"), Date::from_ymd(2019, 2, 1));
  EXPECT_EQ(ctod("01/02/20"), Date::from_ymd(1920, 2, 1));
  EXPECT_TRUE(ctod("31/02/20").empty());
  EXPECT_TRUE(ctod("  /  /  ").empty());
  EXPECT_TRUE(date_text_blank("  /  /  "));
  ctx().sets.set_logical(Set::Century, true);
  EXPECT_EQ(dtoc(d), "21/12/2026");
}

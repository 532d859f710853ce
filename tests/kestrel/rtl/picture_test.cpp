/*
 * Checks picture formatting: a picture is an optional group of function letters after an at sign,
 * then a template laid over the value. The table tests go through TRANSFORM by name, while others
 * call the parser, the formatter and the edit-template helper directly. Date format and century
 * come from the context's settings, so a test that needs another format sets it before its cases
 * run.
 */
#include "kestrel/rtl/picture.h"

#include "kestrel/rtl/strings.h"
#include "tests/kestrel/rtl/rtl_fixture.h"

namespace kestrel::rtl_test {
namespace {

using Transform = RtlTest;

struct Case {
  Value v;
  const char* picture;
  std::string_view text;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The free helper is used because this function is not a fixture member; it still works on the
    // context that the running test holds.
    Value r = call_fn("TRANSFORM", {c.v, V(c.picture)});
    EXPECT_EQ(r.str(), c.text) << "picture \"" << c.picture << "\"";
  }
}

TEST_F(Transform, NumberTemplates) {
  // The result has the length of the template. Separators before the first digit turn blank or
  // take the fill character, and the sign may use such a place: -123 in "9,999" puts its minus
  // where the comma was. On overflow the digit places become asterisks but commas and points stay.
  check({
      {V(1234), "999,999", "  1,234"},
      {V(12), "999,999", "     12"},
      {V(-1234), "999,999", " -1,234"},
      {V(-123), "9,999", " -123"},          // the sign sits next to the digits
      {V(1234567), "999,999", "***,***"},
      {V(123.456), "999.99", "123.46"},
      {V(5), "999.99", "  5.00"},
      {V(0.5), "9.99", "0.50"},
      {V(-0.5), "9.99", "-.50"},
      {V(-5), "9", "*"},
      {V(12345.6), "999.99", "***.**"},
      {V(42), "999999", "    42"},
      {V(42), "99999", "   42"},
      {V(5), "$$$9", "$$$5"},
      {V(5), "***9", "***5"},
      {V(-5), "***9", "**-5"},
      {V(1234), "**,***", "*1,234"},
      {V(7), "@R 999", "  7"},
      {V(5), "", "         5"},
      {V(123.45, 10, 2), "", "    123.45"},
      {V(2.5, 0, 2), "", "         2.50"},
      {V(12), "99 %", "12 %"},
  });
}

TEST_F(Transform, NumberFunctions) {
  // The opening parenthesis takes a digit place and the closing one is added behind, so -5 in
  // three places gives four characters and -123 overflows. CR is appended to positive numbers and
  // DB to negative ones. The sign is judged after rounding to the shown decimals.
  check({
      {V(5), "@B 999", "5  "},
      {V(5), "@B", "5         "},
      {V(0), "@Z 999", "   "},
      {V(0.0, 6, 2), "@Z", "      "},
      {V(-5), "@( 999", "( 5)"},
      {V(-5), "@) 999", " (5)"},
      {V(5), "@( 999", "  5"},
      {V(-123), "@( 999", "***"},
      {V(5), "@C 999", "  5 CR"},
      {V(-5), "@C 999", " -5"},
      {V(-5), "@X 999", "  5 DB"},
      {V(5), "@X 999", "  5"},
      {V(1234.5), "@E 9,999.99", "1.234,50"},
      {V(2.5, 0, 2), "@E", "         2,50"},
      {V(-12), "@(B 9999", "( 12)"},
      {V(3), "@BZ 99", "3 "},
      {V(-0.001, 0, 2), "@X", "         0.00"},  // rounded to zero: no sign, no DB
      {V(-0.001), "@( 9.99", "0.00"},
  });
}

TEST_F(Transform, CalculatorPictureShowsFourteenDecimals) {
  Value root = call_fn("SQRT", {V(2)});
  std::string t = rtl::transform(root, "99999999999999.99999999999999");
  // 14 integer places, the point and 14 decimals make 29. The picture sets the decimals here, not
  // the count the root carries; the digits 1.414213562373095 round up to end in 310.
  EXPECT_EQ(t.size(), 29u);
  EXPECT_EQ(rtl::alltrim_view(t), "1.41421356237310");
  EXPECT_EQ(rtl::alltrim_view(rtl::transform(V(15241383936LL), "99999999999999.99999999999999")),
            "15241383936.00000000000000");
}

TEST_F(Transform, TextTemplatesAndFunctions) {
  sets().set_text(Set::DateFormat, "dd/mm/yy");
  // In text a 9 accepts letters as well, and places left over after the value ends become blank.
  // Without @R each literal uses up a character: in 1234567890 the 4 and the 8 vanish under the
  // dashes.
  check({
      {V("abc"), "@!", "ABC"},
      {V("привет, Ёж"_cp), "@!", "ПРИВЕТ, ЁЖ"_cp},
      {V("abcdef"), "XX", "ab"},
      {V("abc"), "!XX", "Abc"},
      {V("abc"), "@! XXX", "ABC"},
      {V("1234567890"), "@R 999-999-9999", "123-456-7890"},
      {V("1234567890"), "999-999-9999", "123-567-90  "},  // without @R a literal covers a character
      {V("ab"), "@R 9-9-9", "a-b- "},
      {V("150312"), "@D", "15/03/12"},
      {V("abcdef"), "@S3", "abc"},
      {V("1234"), "@R 99x99", "12x34"},
      {V("abc"), "", "abc"},
      {V("abc"), "@K", "abc"},
  });
}

TEST_F(Transform, DatesAndLogicals) {
  Date d = ymd(2012, 3, 15);
  // The context starts with month first; @E puts the day first. An empty date keeps its separators
  // unless @Z blanks the whole width.
  check({
      {V(d), "", "03/15/12"},
      {V(d), "@D", "03/15/12"},
      {V(d), "@E", "15/03/12"},
      {V(Date{}), "", "  /  /  "},
      {V(Date{}), "@Z", "        "},
      {V(true), "", "T"},
      {V(false), "", "F"},
      {V(true), "Y", "Y"},
      {V(false), "Y", "N"},
      {V(false), "L", "F"},
      {V(true), "@R [Y]", "[Y]"},
  });
  sets().set_logical(Set::Century, true);
  check({{V(d), "@E", "15/03/2012"}});
}

TEST_F(Transform, ParseAndEditTemplates) {
  // Function letters are stored in upper case, and the digits after S go to the scroll width
  // instead of the function list.
  rtl::Picture p = rtl::parse_picture("@!s10 XXX");
  EXPECT_EQ(p.functions, "!S");
  EXPECT_EQ(p.scroll, 10);
  EXPECT_EQ(p.tmpl, "XXX");
  EXPECT_EQ(rtl::parse_picture("@R").tmpl, "");
  EXPECT_EQ(rtl::parse_picture("999").functions, "");
  EXPECT_TRUE(rtl::parse_picture("@KR 99").has('K'));

  // Without a picture the template follows the carried layout: 7 places, the point and 2 decimals
  // make the width of 10.
  EXPECT_EQ(rtl::edit_template(V(123.45, 10, 2), {}), "9999999.99");
  EXPECT_EQ(rtl::edit_template(V(5), {}), "9999999999");
  EXPECT_EQ(rtl::edit_template(V(ymd(2012, 1, 1)), {}), "99/99/99");
  EXPECT_EQ(rtl::edit_template(V("abc"), {}), "XXX");
  EXPECT_EQ(rtl::edit_template(V(true), {}), "L");
  EXPECT_EQ(rtl::edit_template(V("abc"), rtl::parse_picture("@! 999")), "999");
  EXPECT_TRUE(rtl::is_mask_char('X', 'C'));
  EXPECT_FALSE(rtl::is_mask_char('x', 'C'));  // lower case is a literal
  EXPECT_FALSE(rtl::is_mask_char('-', 'C'));
  EXPECT_TRUE(rtl::is_mask_char('*', 'N'));
  EXPECT_FALSE(rtl::is_mask_char('*', 'C'));
}

TEST_F(Transform, DevOutPictHandsThePictureTextToTheConsole) {
  // A static can be used in the lambda without a capture, and clearing it keeps a repeated run in
  // the same process from seeing old entries.
  static std::vector<std::string> written;
  written.clear();
  ctx().register_function("DEVOUT", [](Args& a) -> Value {
    written.push_back(std::string(a[1].str()) + "|" + std::string(a[2].str()));
    return {};
  });
  // The replacement DEVOUT records text and colour joined by a bar, so a call without a colour
  // ends in the bar.
  fn("DEVOUTPICT", 1234, "999,999", "W+/B");
  fn("DEVOUTPICT", "abc", "@!");
  EXPECT_EQ(written, (std::vector<std::string>{"  1,234|W+/B", "ABC|"}));
  expect_arg_error("DEVOUTPICT", {Nil(), V("999")}, 1122);
}

TEST_F(Transform, BadArgumentsRaiseBaseErrors) {
  expect_arg_error("TRANSFORM", {Nil(), V("")}, 1122);
  expect_arg_error("TRANSFORM", {V(5), V(7)}, 1122);
  // A NIL picture counts as none, whereas a number in its place is an error.
  EXPECT_EQ(str("TRANSFORM", 5, Nil()), "         5");
}

}  // namespace
}  // namespace kestrel::rtl_test

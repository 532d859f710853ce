/*
 * Checks the string functions on CP866 text, where one byte is one character, and the helpers that
 * C++ code calls directly. Positions are counted from 1, and 0 reports that a search found
 * nothing. Odd positions and lengths are clipped to the text, while arguments of the wrong type
 * raise an error with a sub code. The helper test needs no runtime context and so does not use the
 * fixture.
 */
#include "kestrel/rtl/strings.h"

#include "tests/kestrel/rtl/rtl_fixture.h"

namespace kestrel::rtl_test {
namespace {

using Strings = RtlTest;

TEST_F(Strings, CyrillicCaseAndCharacterClasses) {
  // Every CP866 letter pair, Ё/ё included; box-drawing bytes between the halves stay as they are.
  std::string_view lower = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяabcxyz"_cp;
  // Case is not one fixed distance in CP866: п is AF and П is 8F, 20 hex apart, but р is E0 and Р
  // is 90, 50 hex apart. Ё and ё are neighbours at F0 and F1.
  std::string_view upper = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯABCXYZ"_cp;
  EXPECT_EQ(str("UPPER", lower), upper);
  EXPECT_EQ(str("LOWER", upper), lower);
  std::string_view boxes = "░▒▓│┤╡─┼═╬▀"_cp;
  EXPECT_EQ(str("UPPER", boxes), boxes);
  EXPECT_EQ(str("LOWER", boxes), boxes);
  EXPECT_EQ(str("UPPER", "123 ,.;"), "123 ,.;");

  struct Case { std::string_view text; bool upper, lower, alpha, digit; };
  const Case cases[] = {
      {"Я"_cp, true, false, true, false},   {"я"_cp, false, true, true, false},
      {"ё"_cp, false, true, true, false},   {"Ё"_cp, true, false, true, false},
      {"p"_cp, false, true, true, false},   {"7", false, false, false, true},
      {"─"_cp, false, false, false, false}, {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fn("ISUPPER", c.text).as_bool(), c.upper) << c.text;
    EXPECT_EQ(fn("ISLOWER", c.text).as_bool(), c.lower) << c.text;
    EXPECT_EQ(fn("ISALPHA", c.text).as_bool(), c.alpha) << c.text;
    EXPECT_EQ(fn("ISDIGIT", c.text).as_bool(), c.digit) << c.text;
  }
  // A value that is not text answers false here, unlike LEN or UPPER, which raise an error.
  EXPECT_FALSE(fn("ISALPHA", 5).as_bool());
}

TEST_F(Strings, PartsAndSearch) {
  EXPECT_EQ(str("SUBSTR", "abcdef", 2, 3), "bcd");
  EXPECT_EQ(str("SUBSTR", "abcdef", 4), "def");
  // A negative start counts from the end, so -2 in six characters is position 5. One that reaches
  // before the text is moved to the first character, as is 0.
  EXPECT_EQ(str("SUBSTR", "abcdef", -2), "ef");
  EXPECT_EQ(str("SUBSTR", "abcdef", -10, 2), "ab");
  EXPECT_EQ(str("SUBSTR", "abcdef", 0, 2), "ab");
  EXPECT_EQ(str("SUBSTR", "abcdef", 7), "");
  EXPECT_EQ(str("SUBSTR", "abcdef", 2, -1), "");
  EXPECT_EQ(str("SUBSTR", "abcdef", 5, 100), "ef");
  EXPECT_EQ(str("LEFT", "abc", 5), "abc");
  EXPECT_EQ(str("LEFT", "abc", -1), "");
  EXPECT_EQ(str("RIGHT", "abc", 2), "bc");
  EXPECT_EQ(str("RIGHT", "abc", 9), "abc");
  EXPECT_EQ(fn("AT", "cd", "abcdcd").as_int(), 3);
  // The fourth character is where the search begins, but the answer still counts from the start of
  // the whole text.
  EXPECT_EQ(fn("AT", "cd", "abcdcd", 4).as_int(), 5);
  EXPECT_EQ(fn("AT", "", "abc").as_int(), 0);
  EXPECT_EQ(fn("AT", "x", "abc").as_int(), 0);
  EXPECT_EQ(fn("RAT", "cd", "abcdcd").as_int(), 5);
  EXPECT_EQ(fn("LEN", "abc").as_int(), 3);
  EXPECT_EQ(fn("LEN", Value::array({V(1), V(2)})).as_int(), 2);
  EXPECT_EQ(fn("ASC", "Я"_cp).as_int(), 0x9F);
  EXPECT_EQ(fn("ASC", "").as_int(), 0);
  EXPECT_EQ(str("CHR", 65), "A");
  // The code is taken modulo 256: 322 gives 66.
  EXPECT_EQ(str("CHR", 256 + 66), "B");
  EXPECT_EQ(str("CHR", 0).size(), 1u);
}

TEST_F(Strings, ReplaceStuffAndRepeat) {
  EXPECT_EQ(str("STRTRAN", "a.b.c", "."), "abc");
  EXPECT_EQ(str("STRTRAN", "a.b.c", ".", "--"), "a--b--c");
  // The fourth argument is the first occurrence to replace and the fifth is how many; without the
  // fifth, all later ones are replaced.
  EXPECT_EQ(str("STRTRAN", "a.b.c.d", ".", "-", 2), "a.b-c-d");
  EXPECT_EQ(str("STRTRAN", "a.b.c.d", ".", "-", 1, 2), "a-b-c.d");
  // The search goes on behind each match in the source and never looks at replaced text, otherwise
  // this would shrink to a single letter.
  EXPECT_EQ(str("STRTRAN", "aaaa", "aa", "a"), "aa");
  EXPECT_EQ(str("STRTRAN", "abc", "", "x"), "abc");
  EXPECT_EQ(str("STUFF", "abcdef", 3, 2, "XYZ"), "abXYZef");
  // A position past the end appends, and a delete count that is too large stops at the end.
  EXPECT_EQ(str("STUFF", "abc", 10, 0, "X"), "abcX");
  EXPECT_EQ(str("STUFF", "abc", 2, 10, ""), "a");
  EXPECT_EQ(str("REPLICATE", "ab", 3), "ababab");
  EXPECT_EQ(str("REPLICATE", "ab", -1), "");
  EXPECT_EQ(str("SPACE", 3), "   ");
  EXPECT_EQ(str("SPACE", 0), "");
}

TEST_F(Strings, PaddingAndTrimming) {
  EXPECT_EQ(str("PADR", "ab", 4), "ab  ");
  EXPECT_EQ(str("PADL", "ab", 4, "*"), "**ab");
  // Three fill characters are split 1 left and 2 right; the odd one goes to the right.
  EXPECT_EQ(str("PADC", "ab", 5, "-"), "-ab--");
  EXPECT_EQ(str("PADL", "abcdef", 3), "abc");  // a longer text keeps its start on every side
  EXPECT_EQ(str("PADR", 123, 5), "123  ");
  // Numbers are padded from their default text without its blanks, so the carried decimals stay.
  EXPECT_EQ(str("PADL", V(12.5, 0, 2), 7), "  12.50");
  EXPECT_EQ(str("PADR", "x", 0), "");
  EXPECT_EQ(str("PADR", Nil(), 3), "");
  EXPECT_EQ(str("TRIM", "  a b  "), "  a b");
  // Trimming on the right removes blanks only, while LTRIM also takes tabs.
  EXPECT_EQ(str("RTRIM", "a\t "), "a\t");
  EXPECT_EQ(str("LTRIM", " \t a "), "a ");
  EXPECT_EQ(str("ALLTRIM", "  a b  "), "a b");
  EXPECT_EQ(str("ALLTRIM", "   "), "");
}

// The helpers C++ callers share for control lines and settings.
TEST(TextHelpers, TrimLeadingNumberAndSplit) {
  EXPECT_EQ(rtl::trim_view("  a b  "), "a b");
  EXPECT_EQ(rtl::trim_view("\t a\t", " \t"), "a");
  EXPECT_EQ(rtl::trim_view("\ta "), "\ta");  // blanks only by default
  EXPECT_EQ(rtl::trim_view("   "), "");

  // Leading blanks are skipped and reading stops at the first character that is not a digit. A
  // minus is such a character, so "-5" gives 0, and long runs are held at 999999999.
  struct Number { const char* text; long value; } numbers[] = {
      {"  12x", 12}, {"007", 7}, {"", 0}, {"x1", 0}, {"-5", 0}, {" 3 4", 3},
      {"99999999999999999999999", 999999999}};  // a parameter line's numbers are short
  for (auto& n : numbers) EXPECT_EQ(rtl::leading_number(n.text), n.value) << n.text;

  using V = std::vector<std::string>;
  // A text with n separators gives n + 1 parts, so an empty text is one empty part. An empty
  // separator leaves the text whole.
  EXPECT_EQ(rtl::split_text("a;;b", ";"), (V{"a", "", "b"}));
  EXPECT_EQ(rtl::split_text(";", ";"), (V{"", ""}));
  EXPECT_EQ(rtl::split_text("", ";"), (V{""}));
  EXPECT_EQ(rtl::split_text("a//b", "//"), (V{"a", "b"}));
  EXPECT_EQ(rtl::split_text("a;b", ""), (V{"a;b"}));
}

TEST_F(Strings, DescendReversesTheOrder) {
  EXPECT_LT(str("DESCEND", "b"), str("DESCEND", "a"));
  // Each byte b becomes (256 - b) modulo 256, so 01 and FF change places and 00 stays 00. The
  // length is given explicitly because the text holds a zero byte.
  EXPECT_EQ(str("DESCEND", std::string_view("\x01\x00\xFF", 3)), std::string("\xFF\x00\x01", 3));
  EXPECT_EQ(fn("DESCEND", 5).as_int(), -5);
  // The date becomes a number that falls as the date rises.
  EXPECT_GT(fn("DESCEND", ymd(2012, 1, 1)).as_int(), fn("DESCEND", ymd(2012, 1, 2)).as_int());
  EXPECT_FALSE(fn("DESCEND", true).as_bool());
}

TEST_F(Strings, BadArgumentsRaiseBaseErrors) {
  expect_arg_error("LEN", {V(5)}, 1111);
  expect_arg_error("SUBSTR", {V(5), V(1)}, 1110);
  expect_arg_error("SUBSTR", {V("abc")}, 1110);
  expect_arg_error("LEFT", {V("abc"), V("2")}, 1124);
  expect_arg_error("AT", {V(1), V("abc")}, 1108);
  expect_arg_error("STRTRAN", {Nil(), V("a")}, 1126);
  expect_arg_error("REPLICATE", {V("a"), V("3")}, 1106);
  expect_arg_error("SPACE", {V("3")}, 1105);
  expect_arg_error("TRIM", {V(3)}, 1100);
  expect_arg_error("LTRIM", {V(3)}, 1101);
  expect_arg_error("ALLTRIM", {Nil()}, 2022);
  expect_arg_error("UPPER", {V(3)}, 1102);
  expect_arg_error("LOWER", {V(3)}, 1103);
  expect_arg_error("ASC", {V(3)}, 1107);
  expect_arg_error("CHR", {V("A")}, 1104);
  try {
    // 2^40 blanks would take a terabyte; the size is refused with the overflow code instead.
    fn("SPACE", 1LL << 40);
    ADD_FAILURE();
  } catch (const ErrorException& e) {
    EXPECT_EQ(e.error()->slot(ERR_GENCODE).as_int(), EG_STROVERFLOW);
  }
}

}  // namespace
}  // namespace kestrel::rtl_test

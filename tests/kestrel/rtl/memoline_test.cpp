#include "kestrel/rtl/memoline.h"

#include "tests/kestrel/rtl/rtl_fixture.h"

namespace kestrel::rtl_test {
namespace {

using MemoLinesTest = RtlTest;

const std::string kSoft = "\x8D\n";

std::vector<std::string> lines_of(std::string_view text, rtl::MemoLayout l) {
  std::vector<std::string> out;
  std::size_t n = rtl::memo_line_count(text, l);
  for (std::size_t i = 1; i <= n; ++i) out.push_back(rtl::memo_line(text, l, i));
  return out;
}

TEST_F(MemoLinesTest, WordWrapBreaksAfterTheLastBlankThatFits) {
  rtl::MemoLayout l{10, 4, true};
  using L = std::vector<std::string>;
  EXPECT_EQ(lines_of("the quick brown fox", l), (L{"the quick ", "brown fox "}));
  EXPECT_EQ(lines_of("abcdefghij klm", l), (L{"abcdefghij", "klm       "}));   // the blank at the break goes
  EXPECT_EQ(lines_of("abcdefghijklmno", l), (L{"abcdefghij", "klmno     "}));   // a long word is cut
  EXPECT_EQ(lines_of("ab\r\ncd\r\n\r\nef", l), (L{"ab        ", "cd        ", "          ", "ef        "}));
  EXPECT_EQ(lines_of("ab\ncd", l), (L{"ab        ", "cd        "}));
  EXPECT_EQ(lines_of("a\tb", l), (L{"a   b     "}));
  EXPECT_EQ(rtl::memo_line_count("", l), 0u);
  EXPECT_EQ(rtl::memo_line_count("ab\r\n", l), 1u);
}

TEST_F(MemoLinesTest, SoftBreaksAreWrappedAgainOrEndLinesWithoutWrap) {
  // The editor's marked text: a paragraph cut at width 10 with soft breaks.
  std::string text = "the quick " + kSoft + "brown fox" + "\r\n" + "end";
  EXPECT_EQ(fn("MLCOUNT", text, 20).as_int(), 2);  // re-wrapped: "the quick brown fox", "end"
  EXPECT_EQ(str("MEMOLINE", text, 20, 1), "the quick brown fox ");
  EXPECT_EQ(fn("MLCOUNT", text, 20, 4, false).as_int(), 3);
  EXPECT_EQ(str("MEMOLINE", text, 20, 2, 4, false), "brown fox           ");
  // Without wrap a long hard line is one line, cut at the width.
  EXPECT_EQ(fn("MLCOUNT", "abcdefghijkl\r\nx", 5, 4, false).as_int(), 2);
  EXPECT_EQ(str("MEMOLINE", "abcdefghijkl\r\nx", 5, 2, 4, false), "x    ");
}

TEST_F(MemoLinesTest, PositionsAndColumns) {
  std::string text = "the quick brown fox";  // lines at width 10: "the quick ", "brown fox"
  EXPECT_EQ(fn("MLPOS", text, 10, 2).as_int(), 11);
  EXPECT_EQ(fn("MLPOS", text, 10, 5).as_int(), 20);  // past the end: length + 1
  EXPECT_EQ(fn("MLCTOPOS", text, 10, 2, 3).as_int(), 14);
  EXPECT_EQ(fn("MLCTOPOS", text, 10, 1, 50).as_int(), 11);  // the end of a shorter line
  Value lc = fn("MPOSTOLC", text, 10, 14);
  ASSERT_TRUE(lc.is_array());
  EXPECT_EQ(lc.array_ptr()->at1(1).as_int(), 2);
  EXPECT_EQ(lc.array_ptr()->at1(2).as_int(), 3);
  EXPECT_EQ(fn("MLCTOPOS", "a\tb", 10, 1, 4).as_int(), 3);  // the tab spans columns 1-3
  EXPECT_EQ(str("MEMOLINE", "x"), "x" + std::string(78, ' '));  // default width 79
  EXPECT_EQ(str("MEMOLINE", "x", 10, 3), std::string(10, ' '));
}

TEST_F(MemoLinesTest, HardCrAndMemoTran) {
  std::string text = "ab" + kSoft + "cd\r\nef";
  EXPECT_EQ(str("HARDCR", text), "ab\r\ncd\r\nef");
  EXPECT_EQ(str("MEMOTRAN", text), "ab cd;ef");
  EXPECT_EQ(str("MEMOTRAN", text, "|", ""), "abcd|ef");
}

}  // namespace
}  // namespace kestrel::rtl_test

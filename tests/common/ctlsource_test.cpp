/*
 * Feeds small label sources to build_control and compares both of its outputs byte for byte: the
 * control text, whose lines each end in NUL, and the offset table of fixed-width records. Bad
 * sources are checked by their exact error text instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrel/core/cp866.h"
#include "tools/lib/ctlsource.h"

using namespace lodka::ctl;
using namespace kestrel::literals;

namespace {

std::string bytes(std::string_view s) { return std::string(s); }
// The explicit length keeps embedded NULs, at which a plain conversion from a C string would stop.
std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }

TEST(ControlSource, LaysOutBlocksAsNulEndedLinesAndElevenByteRecords) {
  ControlPair p = build_control(
      "remark before the first label\n"
      "@1 the first step\n"
      "n10002\n"
      "@2\n"
      "0\n"
      "Код\n");
  ASSERT_TRUE(p.ok()) << p.error;
  // The literal is split because "\00" would be read as one octal escape, losing the digit 0.
  EXPECT_EQ(p.control, bytes("n10002\0"
                             "0\0", 9) + bytes("Код"_cp) + std::string(1, '\0'));
  // A block's record is three digits of label, five of start and three of line count: label 2
  // starts at 7, after "n10002" and its NUL, and has 2 lines. The leading record carries the
  // highest label.
  EXPECT_EQ(p.offset, "00000002000"
                      "00100000001"
                      "00200007002");
}

TEST(ControlSource, DirectivesAndTrailingEmptyLines) {
  ControlPair p = build_control(
      "@3\n"
      "@@x\n"
      "@-- a remark, not a line\n"
      "\n"
      "a\n"
      "\n"
      "\n"
      "@5\n"
      "b\n"
      "@.\n"
      "\n");
  ASSERT_TRUE(p.ok()) << p.error;
  // The empty line inside block 3 stays and its trailing ones go; "@." gives block 5 an empty last
  // line that is kept.
  EXPECT_EQ(p.control, bytes("@x\0\0a\0b\0\0", 9));
  // Slots up to the highest label; labels without a block have no record.
  EXPECT_EQ(p.offset, "00000005000"
                      "00300000003"
                      "00500006002");
}

TEST(ControlSource, LineOfExactly256CharactersIsKept) {
  std::string line(256, 'x');
  ControlPair p = build_control("@1\n" + line + "\nnext\n");
  ASSERT_TRUE(p.ok()) << p.error;
  // 256 characters and their NUL fill bytes 0 to 256, so the next line starts at 257.
  EXPECT_EQ(p.control.substr(257), bytes("next\0", 5));
}

TEST(ControlSource, MalformedSourcesAreRefusedWithTheLine) {
  struct Case {
    std::string source;
    std::string error;
  } cases[] = {
      {"@1\nok\n@0\n", "line 3: a label is a number from 1 to 999"},
      {"@1000\n", "line 1: a label is a number from 1 to 999"},
      {"@1\n@2\n@1\n", "line 3: label 1 is given twice"},
      {"@12x\n", "line 1: a label is a number from 1 to 999"},
      {"@1\n" + std::string(257, 'y') + "\n", "line 2: longer than 256 characters"},
      {"@1\n\xe4\xb8\xad\n", "line 2: text that CP866 cannot hold"},
      {"@1\n@what\n", "line 2: unknown directive (write @@ for a line that begins with @)"},
  };
  for (const auto& c : cases) {
    ControlPair p = build_control(c.source);
    EXPECT_EQ(p.error, c.error) << c.source;
  }
}

TEST(ControlSource, ControlFileLargerThanTheOffsetsAllowIsRefused) {
  std::string src = "@1\n";
  // 400 lines of 251 bytes put label 2 at 100400, too large for five digits.
  for (int i = 0; i < 400; ++i) src += std::string(250, 'z') + "\n";
  src += "@2\nlate\n";
  ControlPair p = build_control(src);
  EXPECT_EQ(p.error, "label 2 starts beyond byte 99999 of the control file");
}

}  // namespace

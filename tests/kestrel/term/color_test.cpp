/*
 * Checks the conversion between colour text and attribute bytes. Text is parsed into a single
 * pair, a fixed set of colours or a list of free length, and the first two can be written back as
 * text. Parts left empty take a fallback.
 */
#include "kestrel/term/color.h"

#include <gtest/gtest.h>

namespace kestrel::term {
namespace {

TEST(ColorPair, ParsesLettersNumbersAndMarks) {
  struct Case {
    const char* text;
    int attr;
  };
  // The low four bits hold the foreground and the high four the background, with B = 1, G = 2 and
  // R = 4. A plus adds 08 and an asterisk 80 wherever they stand, so W+/B is 7 + 8 + 10 hex = 1F.
  const Case cases[] = {
      {"W/N", 0x07},   {"N/W", 0x70},   {"W+/B", 0x1F},  {"BG+/B", 0x1B}, {"GR+/G", 0x2E}, {"N/RB*", 0xD0},
      {"g/g*", 0xA2},  {"w+/r", 0x4F},  {"RB/N", 0x05},  {"B/BG", 0x31},  {"W", 0x07},     {"/B", 0x10},
      {"15/1", 0x1F},  {"7/0", 0x07},   {"I", 0x70},     {"U/N", 0x01},   {"X/B", 0x11},   {" W + / B ", 0x1F},
      {"W/B+", 0x1F},  {"N+/W", 0x78},  {"GR/N", 0x06},  {"R/G", 0x24},
  };
  for (const auto& c : cases) {
    auto a = parse_color_pair(c.text);
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(*a, c.attr) << c.text;
  }
  EXPECT_FALSE(parse_color_pair("").has_value());
  EXPECT_FALSE(parse_color_pair("  ").has_value());
}

TEST(ColorString, EmptyPartsKeepTheColoursUnderThem) {
  ColorSpec base = parse_color_string("W/B,N/W,N/N,N/N,W+/B");
  ColorSpec s = parse_color_string("GR+/R,,,,BG/N", base);
  EXPECT_EQ(s[kStandard], 0x4E);
  EXPECT_EQ(s[kEnhanced], 0x70);
  // The unselected colour comes from the fifth part, BG/N.
  EXPECT_EQ(s[kUnselected], 0x03);
  s = parse_color_string("R/W", s);  // one part changes only the standard colour
  EXPECT_EQ(s[kStandard], 0x74);
  EXPECT_EQ(s[kUnselected], 0x03);
  EXPECT_EQ(color_string_text(s), "R/W,N/W,N/N,N/N,BG/N");
  EXPECT_EQ(color_string_text(ColorSpec{}), "W/N,N/W,N/N,N/N,N/W");
}

TEST(ColorString, TextOfEveryAttributeReadsBackTheSame) {
  for (int a = 0; a < 256; ++a) {
    const std::string t = color_pair_text(static_cast<Attr>(a));
    // The fallback always differs from a, so a failed parse cannot pass.
    EXPECT_EQ(parse_color_pair(t).value_or(0xFF ^ a), a) << t;
  }
  EXPECT_EQ(color_pair_text(0xD0), "N/RB*");
}

TEST(ColorList, KeepsEveryPartForWidgets) {
  const auto l = parse_color_list("W/N,,N/W,GR+/B,R/N,W+/R,B/W", 0x17);
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[1], 0x17);
  EXPECT_EQ(l[6], 0x71);
}

}  // namespace
}  // namespace kestrel::term

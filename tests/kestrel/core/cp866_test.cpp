/*
 * Converts between UTF-8 and the one-byte code page 866, at compile time through the _cp suffix
 * and at run time, then checks case mapping and the letter test on the converted bytes.
 */
#include "kestrel/core/cp866.h"

#include <gtest/gtest.h>

using namespace kestrel;

TEST(Cp866, LiteralConvertsAtCompileTime) {
  constexpr std::string_view s = "Ёж Яя"_cp;
  // Five characters, though the literal takes nine bytes in UTF-8, where each Cyrillic letter
  // needs two.
  static_assert(s.size() == 5);
  EXPECT_EQ(s, std::string_view("\xF0\xA6\x20\x9F\xEF", 5));
}

TEST(Cp866, RoundTripsEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(utf8_to_cp866(cp866_to_utf8(all)), all);
}

TEST(Cp866, UnknownAndMalformedBecomeQuestionMarks) {
  EXPECT_EQ(utf8_to_cp866("a\xE2\x82\xAC" "b"), "a?b");   // euro sign
  EXPECT_EQ(utf8_to_cp866("a\xC3"), "a?");                 // cut sequence
  EXPECT_EQ(utf8_to_cp866("\xFF" "x"), "?x");
}

TEST(Cp866, CaseMappingCoversCyrillic) {
  EXPECT_EQ(cp866_upper("абвпрсяё abz"_cp), "АБВПРСЯЁ ABZ"_cp);
  EXPECT_EQ(cp866_lower("АБВПРСЯЁ ABZ"_cp), "абвпрсяё abz"_cp);
  EXPECT_TRUE(cp866_is_alpha(static_cast<unsigned char>("ж"_cp[0])));
  EXPECT_FALSE(cp866_is_alpha(static_cast<unsigned char>("╬"_cp[0])));
}

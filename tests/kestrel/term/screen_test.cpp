/*
 * Checks the ScreenBuffer, a grid of character and attribute cells, without a console or a device.
 * Each test draws into a buffer of its own and reads it back as single cells or as UTF-8 text.
 * Regions are given as top, left, bottom and right, with both ends included.
 */
#include "kestrel/term/screen.h"

#include <gtest/gtest.h>

#include "kestrel/core/cp866.h"
#include "kestrel/term/headless.h"

namespace kestrel::term {
namespace {

using namespace kestrel::literals;

// Cuts columns out of a row's UTF-8 text; a negative n means up to the end. A column can take up
// to three bytes here, so substr() would cut inside a character.
std::string row(const ScreenBuffer& s, int r, int from = 0, int n = -1) {
  std::string t = screen_row_text(s, r);
  std::string out;
  int col = 0;
  for (std::size_t i = 0; i < t.size();) {
    const auto b = static_cast<unsigned char>(t[i]);
    // The lead byte tells how many bytes the character has, so col counts characters while i
    // counts bytes.
    const std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    if (col >= from && (n < 0 || col < from + n)) out.append(t, i, len);
    i += len;
    ++col;
  }
  return out;
}

TEST(ScreenBuffer, WritesAreCutAtTheEdges) {
  ScreenBuffer s(25, 80);
  s.write(0, 76, "abcdef", 0x1F);
  // Starting at column -2, x and y fall off the left edge and z lands in column 0.
  s.write(1, -2, "xyz", 0x07);
  s.write(25, 0, "below", 0x07);
  s.write(-1, 0, "above", 0x07);
  EXPECT_EQ(row(s, 0, 76), "abcd");
  EXPECT_EQ(s.get(0, 79).attr, 0x1F);
  EXPECT_EQ(row(s, 1, 0, 2), "z ");
  // Reading outside the screen gives a default cell and no error.
  EXPECT_EQ(s.get(30, 90), Cell{});
}

TEST(ScreenBuffer, BoxesWithSingleDoubleAndFilledFrames) {
  ScreenBuffer s(10, 20);
  s.fill({0, 0, 9, 19}, '.', 0x07);
  s.box({1, 1, 4, 6}, kFrameSingle, 0x1E);
  EXPECT_EQ(row(s, 1, 1, 6), "┌────┐");
  EXPECT_EQ(row(s, 2, 1, 6), "│....│");  // eight characters: the inside is kept
  EXPECT_EQ(row(s, 4, 1, 6), "└────┘");
  EXPECT_EQ(s.get(1, 1).attr, 0x1E);
  EXPECT_EQ(s.get(2, 2).attr, 0x07);

  s.box({5, 8, 7, 12}, std::string(kFrameDouble) + " ", 0x70);
  EXPECT_EQ(row(s, 5, 8, 5), "╔═══╗");
  EXPECT_EQ(row(s, 6, 8, 5), "║   ║");  // a ninth character fills
  EXPECT_EQ(s.get(6, 10).attr, 0x70);

  s.box({0, 14, 2, 18}, "\xC3\xC4\xB4\xB3\xD9\xC4\xC0\xB3 ", 0x07);  // "├─┤│┘─└│ "
  EXPECT_EQ(row(s, 0, 14, 5), "├───┤");
  s.box({8, 0, 9, 3}, "*", 0x07);  // short frames repeat their last character
  EXPECT_EQ(row(s, 8, 0, 4), "****");
  s.box({9, 10, 9, 15}, kFrameSingle, 0x07);  // one row: a line
  EXPECT_EQ(row(s, 9, 10, 6), "──────");
}

TEST(ScreenBuffer, SaveRestoreRoundTripsARegionWithAttributes) {
  ScreenBuffer s(25, 80);
  s.write(3, 10, "Привет"_cp, 0x4F);
  const Rect r{2, 8, 5, 20};
  const std::string saved = s.save(r);
  ASSERT_EQ(saved.size(), 4u * 13u * 2u);
  // Row 3 is the region's second row and column 10 its third column, so the cell starts at byte (1
  // * 13 + 2) * 2 = 30.
  EXPECT_EQ(static_cast<unsigned char>(saved[(1 * 13 + 2) * 2]), 0x8F);  // П, then its attribute
  EXPECT_EQ(static_cast<unsigned char>(saved[(1 * 13 + 2) * 2 + 1]), 0x4F);
  s.fill(r, 0xB1, 0x13);
  s.restore(r, saved);
  EXPECT_EQ(row(s, 3, 10, 6), "Привет");
  EXPECT_EQ(s.get(3, 12).attr, 0x4F);
  EXPECT_EQ(s.get(2, 8).attr, 0x07);

  // Short data restores what it covers; coordinates past the screen are cut alike.
  s.restore({0, 0, 0, 79}, std::string_view("AxB", 3));
  EXPECT_EQ(s.get(0, 0).ch, 'A');
  EXPECT_EQ(s.get(0, 1).ch, ' ');
  // Cut at the screen's edges, rows 20 to 24 and columns 70 to 79 remain. restore() cuts the same
  // way, so the data fits the same rectangle again.
  const std::string big = s.save({20, 70, 40, 99});
  EXPECT_EQ(big.size(), 5u * 10u * 2u);
  s.restore({20, 70, 40, 99}, big);
}

TEST(ScreenBuffer, ShadowChangesOnlyAttributes) {
  ScreenBuffer s(25, 80);
  s.write(10, 10, "shadowed", 0x1F);
  s.set_attr({10, 10, 10, 17}, 0x08);
  EXPECT_EQ(row(s, 10, 10, 8), "shadowed");
  for (int c = 10; c < 18; ++c) EXPECT_EQ(s.get(10, c).attr, 0x08);
  EXPECT_EQ(s.get(10, 18).attr, 0x07);
}

TEST(ScreenBuffer, ScrollsInEveryDirectionAndClears) {
  auto make = [] {
    ScreenBuffer s(6, 6);
    for (int r = 0; r < 6; ++r) s.write(r, 0, std::string(6, static_cast<char>('a' + r)), 0x07);
    return s;
  };
  ScreenBuffer s = make();
  // Rows 2 to 4 move up by one inside columns 1 to 4, so the outer letters stay. Row 4 is freed
  // and takes the given attribute.
  s.scroll({1, 1, 4, 4}, 1, 0, 0x1F);  // up
  EXPECT_EQ(row(s, 1), "bccccb");
  EXPECT_EQ(row(s, 3), "deeeed");
  EXPECT_EQ(row(s, 4), "e    e");
  EXPECT_EQ(s.get(4, 2).attr, 0x1F);
  s = make();
  // Rows 1 and 2 go to rows 3 and 4, and the two freed rows at the top become blank.
  s.scroll({1, 1, 4, 4}, -2, 0, 0x07);  // down
  EXPECT_EQ(row(s, 1), "b    b");
  EXPECT_EQ(row(s, 3), "dbbbbd");
  EXPECT_EQ(row(s, 4), "ecccce");
  s = make();
  s.write(2, 0, "012345", 0x07);
  // A positive column count moves the text left and a negative one moves it right; what leaves the
  // region is lost.
  s.scroll({2, 0, 2, 5}, 0, 2, 0x07);  // left
  EXPECT_EQ(row(s, 2), "2345  ");
  s.scroll({2, 0, 2, 5}, 0, -1, 0x07);  // right
  EXPECT_EQ(row(s, 2), " 2345 ");
  // Zero in both directions clears the region.
  s.scroll({0, 0, 5, 5}, 0, 0, 0x07);
  EXPECT_EQ(row(s, 0), "      ");
  s = make();
  s.scroll({0, 0, 5, 5}, 9, 0, 0x07);  // further than the height clears
  EXPECT_EQ(row(s, 5), "      ");
}

TEST(ScreenText, ControlCodesShowAsGlyphs) {
  ScreenBuffer s(1, 8);
  // The length of 8 keeps the final zero byte, which shows as a blank.
  s.write(0, 0, std::string("\x07\x18\x19\x1A\x1B\x1E\x1F\x00", 8), 0x07);
  EXPECT_EQ(screen_row_text(s, 0), "•↑↓→←▲▼ ");
  s.write(0, 0, "\xB0\xB1\xB2\xDB\xDC\xDF", 0x07);
  // Six glyphs of three UTF-8 bytes each make 18 bytes.
  EXPECT_EQ(screen_row_text(s, 0).substr(0, 18), "░▒▓█▄▀");
}

}  // namespace
}  // namespace kestrel::term

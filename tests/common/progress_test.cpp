// The progress window.
#include "tests/common/services_fixture.h"

namespace lodka::testing {
namespace {

using kestrel::Value;

std::string cp(std::string_view utf8) { return kestrel::utf8_to_cp866(utf8); }

class ProgressTest : public ServicesTest {
 protected:
  // Bar cells in the filled colour on the bar row (row 9, from column 25 on 80x25).
  int filled() {
    const auto full = *term::parse_color_pair(colr(1));
    int n = 0;
    // Columns 25 to 54 are the bar's 30 cells. A filled cell is a blank in this colour and an
    // empty one shows the \xB0 shade, so both are checked.
    for (int c = 25; c < 55; ++c)
      if (attr(9, c) == full && app_console().cell(9, c).ch == ' ') ++n;
    return n;
  }
  // CP866 has one byte per cell, so c and n count screen columns; in UTF-8 a Cyrillic letter takes
  // two bytes and a frame sign three.
  std::string text(int r, int c, int n) { return kestrel::utf8_to_cp866(row(r)).substr(static_cast<std::size_t>(c), static_cast<std::size_t>(n)); }
};

TEST_F(ProgressTest, BarFillsOneCellPerFourItems) {
  ScanSpec s;
  s.total = 120;
  Value st = SCAN(s);
  EXPECT_EQ(text(7, 23, 12), cp("┌───────────"));
  EXPECT_NE(row(7).find(" Обработка "), std::string::npos);
  EXPECT_EQ(text(9, 25, 30), std::string(30, '\xB0'));
  EXPECT_EQ(text(11, 25, 5), cp("Всего"));
  EXPECT_EQ(text(11, 49, 6), "   120");
  EXPECT_EQ(text(12, 49, 6), "     0");
  EXPECT_EQ(text(13, 25, 30), cp("Время, мин:сек") + std::string(15, ' ') + "0");
  EXPECT_NE(row(14).find("Свободная память, mB"), std::string::npos);
  for (int i = 1; i <= 120; ++i) {
    SCANIR(st);
    // The fill rounds down: 3 * 30 / 120 = 0.75 shows nothing, 4 items give one cell and 60 give
    // 15.
    if (i == 3) {
      EXPECT_EQ(filled(), 0);
    }
    if (i == 4) {
      EXPECT_EQ(filled(), 1);
    }
    if (i == 60) {
      EXPECT_EQ(filled(), 15);
    }
  }
  EXPECT_EQ(filled(), 30);
  EXPECT_EQ(text(12, 49, 6), "   120");
  EXPECT_GT(st.array_ptr()->at1(7).as_int(), 30);
  // More calls than the total keep counting and leave the full bar.
  SCANIR(st);
  EXPECT_EQ(text(12, 49, 6), "   121");
  EXPECT_EQ(filled(), 30);
}

TEST_F(ProgressTest, UnknownTotalTurnsASpinner) {
  ScanSpec s;
  s.total = 0;
  Value st = SCAN(s);
  EXPECT_EQ(row(11).find("Всего"), std::string::npos);
  const int spin = static_cast<int>(st.array_ptr()->at1(3).as_int());
  EXPECT_EQ(text(9, spin, 1), "/");
  std::string seen;
  for (int i = 0; i < 4; ++i) {
    SCANIR(st);
    seen += text(9, spin, 1);
  }
  // SCAN leaves "/", and the four calls then show \, |, / and - in that order.
  EXPECT_EQ(seen, "\\|/-");
  EXPECT_NE(row(9).find(" Обработка "), std::string::npos);
}

TEST_F(ProgressTest, ElapsedTime) {
  ScanSpec s;
  s.total = 10;
  Value st = SCAN(s);
  clock_.advance(5);
  SCANIR(st);
  EXPECT_EQ(text(13, 53, 2), " 5");
  clock_.advance(54);
  SCANIR(st);
  EXPECT_EQ(text(13, 53, 2), "59");
  // 5 + 54 + 16 = 75 seconds, which carries into minutes as 1:15.
  clock_.advance(16);
  SCANIR(st);
  EXPECT_EQ(text(13, 50, 5), " 1:15");
}

TEST_F(ProgressTest, ElapsedTimeAcrossMidnight) {
  // The count starts 10 seconds before midnight and ends 10 seconds after it, so subtracting times
  // of day alone would go negative.
  clock_.set({2026, 12, 21}, 86400 - 10);
  ScanSpec s;
  s.total = 10;
  Value st = SCAN(s);
  clock_.advance(20);
  SCANIR(st);
  EXPECT_EQ(text(13, 53, 2), "20");
}

TEST_F(ProgressTest, LongTitles) {
  ScanSpec s;
  s.total = 0;
  // A title this long is dropped whole, not cut: even three of its letters must not appear.
  s.title = std::string(36, 'T');
  SCAN(s);
  EXPECT_NE(row(9).find("Обработка:"), std::string::npos);
  EXPECT_EQ(row(9).find("TTT"), std::string::npos);
  app_console().cls();
  s.total = 5;
  SCAN(s);
  EXPECT_EQ(screen().find("TTT"), std::string::npos);
}

}  // namespace
}  // namespace lodka::testing

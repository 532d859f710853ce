#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/scrolbar.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/ui/scrollbar.h"
#include "services_fixture.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ServicesTest;

namespace {

class ScrollBarTest : public ServicesTest {
 protected:
  ui::ScrollBarObject& bar(const Value& v) { return static_cast<ui::ScrollBarObject&>(*v.object_ptr()); }
  // n cells of a row from a column, in UTF-8.
  std::string cells(int r, int c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += app_console().cell(r, c + i).ch;
    return cp866_to_utf8(s);
  }
  // Column `col` of the rows top..bottom as one text.
  std::string column(int col, int top, int bottom) {
    std::string s;
    for (int r = top; r <= bottom; ++r) s += app_console().cell(r, col).ch;
    return s;
  }
};

TEST_F(ScrollBarTest, ThumbOfAVerticalBar) {
  // Track rows 3..21 (19 cells): 95 / 190 * 19 = 9.5, taken upwards to 10.
  Value v = SCROLLBARVT(2, 22, 70, "", 95, 190);
  EXPECT_EQ(bar(v).total, 190);
  SCROLLBARDISPLAY(v);
  std::string col = column(70, 2, 22);
  EXPECT_EQ(col[0], '\x1E');
  EXPECT_EQ(col[20], '\x1F');
  EXPECT_EQ(col.find('\xB2'), 10u);
  EXPECT_EQ(std::count(col.begin(), col.end(), '\xB2'), 1);
}

TEST_F(ScrollBarTest, APositionAboveOneHundredIsKeptWhenTheBarIsMade) {
  Value v = SCROLLBARHR(24, 0, 21, "W+/B", 150, 200);  // track 20 cells: 150 / 200 * 20 = 15
  EXPECT_EQ(bar(v).current, 150);
  SCROLLBARDISPLAY(v);
  EXPECT_EQ(cells(24, 0, 22), "<░░░░░░░░░░░░░░▓░░░░░>");
  EXPECT_EQ(cell_color(24, 0), "W+/B");
  EXPECT_EQ(cell_color(24, 5), "W+/B");
}

TEST_F(ScrollBarTest, CurrentOneAndTheDefaultTotal) {
  // Made with the default total 1, the bar keeps the object's total of 100.
  Value v = lang::evaluate("SCROLLBARHR(5, 10, 30)");
  EXPECT_EQ(bar(v).total, 100);
  SCROLLBARDISPLAY(v);
  EXPECT_EQ(cells(5, 10, 3), "<▓░");
  EXPECT_EQ(cell_color(5, 10), "W/N");
  // 50 of 100 on a track of 19: 9.5 -> 10.
  SCROLLBARUPDATE(v, 50);
  EXPECT_EQ(cells(5, 10, 21), "<░░░░░░░░░▓░░░░░░░░░>");
}

TEST_F(ScrollBarTest, UpdateBeyondTheTotalLeavesTheThumb) {
  Value v = SCROLLBARHR(1, 0, 11, "", 3, 10);  // track 10: thumb 3
  SCROLLBARDISPLAY(v);
  std::string before = cells(1, 0, 12);
  SCROLLBARUPDATE(v, 11);
  EXPECT_EQ(bar(v).current, 3);
  EXPECT_EQ(cells(1, 0, 12), before);
  SCROLLBARUPDATE(v, 10);
  EXPECT_EQ(cells(1, 0, 12), "<░░░░░░░░░▓>");
}

TEST_F(ScrollBarTest, ShortBarsAreNotDrawnAndPartsOffTheScreenAreClipped) {
  Value v = SCROLLBARHR(3, 5, 7, "", 1, 10);  // track of 1 cell
  SCROLLBARDISPLAY(v);
  EXPECT_EQ(cells(3, 0, 10), std::string(10, ' '));
  set_pos(7, 9);
  Value w = SCROLLBARHR(2, 70, 90, "", 20, 20);
  SCROLLBARUPDATE(w, 20);
  EXPECT_EQ(cells(2, 70, 10), "<░░░░░░░░░");
  EXPECT_EQ(app_console().row(), 7);  // the cursor stays
  EXPECT_EQ(app_console().col(), 9);
}

}  // namespace

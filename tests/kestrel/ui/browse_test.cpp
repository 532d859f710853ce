// The browse over an array-backed data source of 1,000 rows (the table runtime's work areas
// are tested with their own browse once they exist): paging, frozen columns, separators,
// headings with line breaks, hit top and bottom, one row per stabilize step.
#include <gtest/gtest.h>

#include "fake_console.h"
#include "kestrel/core/object.h"
#include "kestrel/ui/browse.h"

using namespace kestrel;
using namespace kestrel::ui;
using kestrel::ui::uitest::UiFixtureBase;

namespace {

// A cursor over numbered rows with no stored data: the column blocks compute their values from at,
// and skips lets a test measure how much work a browse step costs.
struct Source {
  int count = 1000;
  int at = 1;  // current row; count + 1 is the phantom behind the last
  int skips = 0;
  // Returns the signed distance really moved, which is shorter than n at an end: from row 998 of
  // 1000, skip(5) stops at 1000 and returns 2, and skip(-1) on row 1 returns 0. The inner max
  // keeps the bounds of clamp in order when count is 0.
  int skip(int n) {
    ++skips;
    int target = std::clamp(at + n, 1, std::max(count, 1));
    int moved = target - at;
    at = target;
    return moved;
  }
};

struct BrowseTest : ::testing::Test, UiFixtureBase {
  Source src;
  Ref<BrowseObject> b;

  // The three blocks hold a pointer to the fixture's src, so a test can read in src.at where the
  // browse has left the data source.
  void make(int top, int left, int bottom, int right) {
    b = make_browse(top, left, bottom, right);
    Source* s = &src;
    b->skip_block = make_block([s](std::span<const Value> a) { return Value::integer(s->skip(static_cast<int>(a[0].as_int()))); });
    b->go_top_block = make_block([s](std::span<const Value>) { s->at = 1; return Value(); });
    b->go_bottom_block = make_block([s](std::span<const Value>) { s->at = s->count; return Value(); });
    b->color_spec = "W/N,N/W,R/N,G/N";
  }
  // f is given the source's current row number, not a screen row. A negative width leaves
  // COL_WIDTH as make_column set it, while 0 is passed on, since a column of width zero is a case
  // of its own.
  Value col(const char* heading, std::function<Value(int)> f, int width = -1) {
    Source* s = &src;
    Ref<Object> c = make_column(Value::string(heading), make_block([s, f](std::span<const Value>) { return f(s->at); }));
    if (width >= 0) c->slot(COL_WIDTH) = Value::integer(width);
    return Value::object(c);
  }
  // The semicolon in "Name;First" breaks the heading, so each browse with these columns spends two
  // rows on headings.
  void standard_columns() {
    b->add_column(col("No", [](int i) { return Value::integer(i, 4); }));
    b->add_column(col("Name;First", [](int i) { return Value::string("n" + std::to_string(i)); }, 6));
    b->add_column(col("Flag", [](int i) { return Value::logical(i % 2 == 0); }));
  }
  std::string row(int r) { return con->text(r, b->left, b->right - b->left + 1); }
  // Holds only for a browse with two heading rows and a heading separator, which puts the first
  // data row at top + 3. The number column is four ASCII characters wide, so cutting by bytes is
  // the same as cutting by cells.
  int top_number() {
    // The number in the first data row.
    std::string t = row(b->top + 3).substr(0, 4);
    return std::stoi(t);
  }
};

}  // namespace

TEST_F(BrowseTest, DrawsHeadingsSeparatorsAndRowsOneAtATime) {
  make(1, 0, 12, 30);
  b->head_sep = "\xc4\xc2\xc4";  // ─┬─
  b->col_sep = " \xb3 ";         // " │ "
  b->foot_sep = "\xc4\xc1\xc4";  // ─┴─
  standard_columns();
  // Starts at 1 because the call that returns true ends the loop without being counted.
  int steps = 1;
  while (!b->stabilize()) ++steps;
  // Two heading rows, the heading separator, 8 data rows, the footing separator.
  EXPECT_EQ(b->row_count(), 8);
  // Screen rows 1 to 12 less two headings and two separators leave 8 data rows, and each stabilize
  // step draws one of them.
  EXPECT_EQ(steps, 8);
  EXPECT_EQ(row(1), "       Name                    ");
  EXPECT_EQ(row(2), "No     First    Flag           ");
  // The separator lines up with the columns: four cells of "No" and the first ─ give 5, ┬ stands
  // in cell 5, then 1 + 6 + 1 cells of ─, ┬ again, and the last 16 fill the width of 31.
  EXPECT_EQ(row(3), "\u2500\u2500\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500");
  EXPECT_EQ(row(4), "   1 \u2502 n1     \u2502 F              ");
  EXPECT_EQ(row(11), "   8 \u2502 n8     \u2502 T              ");
  // Each line glyph takes three bytes in UTF-8, so 15 bytes are five glyphs.
  EXPECT_EQ(row(12).substr(0, 15), "\u2500\u2500\u2500\u2500\u2500");
  // The current cell is lit, the others in their standard colour.
  EXPECT_EQ(con->color_at(4, 0), "N/W");
  EXPECT_EQ(con->color_at(5, 0), "W/N");
  EXPECT_EQ(con->row(), 4);
  EXPECT_EQ(con->col(), 0);
  // Reading the window took the source down to row 8; it must be back on the cursor row once the
  // browse is stable.
  EXPECT_EQ(src.at, 1);
}

TEST_F(BrowseTest, MovesTakeEffectAtTheNextStabilize) {
  make(0, 0, 9, 30);
  standard_columns();
  b->force_stable();
  ASSERT_EQ(b->row_count(), 8);  // headings of two rows
  b->down();
  // down() only notes the move: neither the cursor row nor the source changes until the browse is
  // stabilized.
  EXPECT_EQ(b->row_pos, 1);
  EXPECT_EQ(src.at, 1);
  b->force_stable();
  EXPECT_EQ(b->row_pos, 2);
  EXPECT_EQ(src.at, 2);
  // Within the window a move reads nothing again.
  int skips = src.skips;
  b->up();
  b->force_stable();
  // The one skip brings the source from row 2 back to row 1; the window's rows are not read again.
  EXPECT_EQ(src.skips - skips, 1);
  EXPECT_TRUE(b->stable);
  // A move made while rows are still being read counts from the cursor row.
  b->refresh_all();
  // Three of the eight rows are read, so the source stands away from the cursor row when down()
  // comes. The result must still be row 2, one below the cursor.
  EXPECT_FALSE(b->stabilize());
  EXPECT_FALSE(b->stabilize());
  EXPECT_FALSE(b->stabilize());
  b->down();
  b->force_stable();
  EXPECT_EQ(b->row_pos, 2);
  EXPECT_EQ(src.at, 2);
  EXPECT_EQ(std::stoi(row(3).substr(0, 4)), 2);
}

TEST_F(BrowseTest, PagesScrollAndHitTheEnds) {
  make(0, 0, 11, 30);
  b->head_sep = "-";
  standard_columns();
  b->force_stable();
  int rows = b->row_count();
  ASSERT_EQ(rows, 9);
  b->up();
  b->force_stable();
  EXPECT_TRUE(b->hit_top);
  // Two pages asked for before one stabilize add up: with 9 rows in the window the source goes
  // from 1 to 1 + 18 = 19, and the cursor stays on the first window row.
  b->page_down();
  b->page_down();
  b->force_stable();
  EXPECT_FALSE(b->hit_top);
  EXPECT_EQ(src.at, 1 + 2 * rows);
  EXPECT_EQ(top_number(), 1 + 2 * rows);
  // Scrolling one row down from the last window row reads one new row only.
  for (int i = 1; i < rows; ++i) b->down();
  b->force_stable();
  int skips = src.skips;
  b->down();
  b->force_stable();
  EXPECT_EQ(top_number(), 2 + 2 * rows);
  EXPECT_LE(src.skips - skips, 3);
  // A page costs a few skips per row, not one walk per row.
  skips = src.skips;
  b->page_down();
  b->force_stable();
  EXPECT_LE(src.skips - skips, 4 * rows);
  // The last record lands on the last window row, so the window starts at 1000 - 9 + 1 = 992.
  b->go_bottom();
  b->force_stable();
  EXPECT_EQ(src.at, 1000);
  EXPECT_EQ(b->row_pos, rows);
  EXPECT_EQ(top_number(), 1000 - rows + 1);
  // With no row left to move to, the source stays on 1000 and only hit_bottom tells the caller.
  // The page_up below clears it again.
  b->down();
  b->force_stable();
  EXPECT_TRUE(b->hit_bottom);
  EXPECT_EQ(src.at, 1000);
  b->page_down();
  b->force_stable();
  EXPECT_TRUE(b->hit_bottom);
  b->page_up();
  b->force_stable();
  EXPECT_FALSE(b->hit_bottom);
  EXPECT_EQ(src.at, 1000 - rows);
  b->go_top();
  b->force_stable();
  EXPECT_EQ(src.at, 1);
  EXPECT_EQ(top_number(), 1);
  b->page_up();
  b->force_stable();
  EXPECT_TRUE(b->hit_top);
}

TEST_F(BrowseTest, ShortSourcesLeaveBlankRowsAndPageToTheLastRow) {
  src.count = 4;
  make(0, 0, 11, 20);
  b->head_sep = "-";
  standard_columns();
  b->force_stable();
  // The data rows start at 3, so four records fill rows 3 to 6 and row 7 is the first blank one.
  EXPECT_EQ(row(7), std::string(21, ' '));
  b->page_down();
  b->force_stable();
  EXPECT_EQ(src.at, 4);
  EXPECT_EQ(b->row_pos, 4);
  // The page was cut short but still moved the cursor from row 1 to row 4, and that does not count
  // as running into the end.
  EXPECT_FALSE(b->hit_bottom);
}

TEST_F(BrowseTest, FrozenColumnsStayWhileTheOthersPan) {
  make(0, 0, 6, 29);
  b->col_sep = "|";
  for (int k = 1; k <= 8; ++k)
    b->add_column(col(("C" + std::to_string(k)).c_str(), [k](int i) { return Value::string(std::to_string(k * 100 + i)); }, 6));
  b->freeze = 1;
  b->force_stable();
  // 6 + 4 x 7 = 34 > 30: the key column and three more fit.
  EXPECT_EQ(row(0), "C1     C2     C3     C4       ");
  EXPECT_EQ(b->right_visible(), 4);
  // Column 6 lies outside the first window. The panned columns move just far enough to show it, C4
  // to C6 beside the frozen C1.
  for (int k = 0; k < 5; ++k) b->move_right();
  EXPECT_EQ(b->col_pos, 6);
  b->force_stable();
  EXPECT_EQ(row(0), "C1     C4     C5     C6       ");
  EXPECT_EQ(row(1), "101   |401   |501   |601      ");
  b->pan_home();
  b->force_stable();
  EXPECT_EQ(b->col_pos, 1);
  EXPECT_EQ(row(0), "C1     C2     C3     C4       ");
  b->pan_end();
  b->force_stable();
  EXPECT_EQ(b->col_pos, 8);
  EXPECT_EQ(row(0), "C1     C6     C7     C8       ");
  // Panning left drops C8 from the window, so the cursor that stood on it is pulled back to column
  // 7.
  b->pan_left();
  b->force_stable();
  EXPECT_EQ(row(0), "C1     C5     C6     C7       ");
  EXPECT_EQ(b->col_pos, 7);
  // home() and end() go to the first and last column in view, unlike pan_home() and pan_end(),
  // which go to the first and last of all columns.
  b->home();
  EXPECT_EQ(b->col_pos, 1);
  b->end();
  EXPECT_EQ(b->col_pos, 7);
  b->move_left();
  b->move_left();
  b->move_left();
  b->force_stable();
  EXPECT_EQ(b->col_pos, 4);
  EXPECT_EQ(row(0), "C1     C4     C5     C6       ");
}

TEST_F(BrowseTest, ColumnSeparatorsOfTheirOwnAndColourBlocks) {
  make(0, 0, 5, 30);
  b->col_sep = " | ";
  b->head_sep = "=";
  standard_columns();
  Object* name = b->columns[1].object_ptr();
  // A column's own separator is the one on its left: the empty string joins Name to the number
  // before it, and Flag keeps the " | " of the browse. Flag therefore starts in cell 4 + 6 + 3 =
  // 13.
  name->slot(COL_COLSEP) = Value::string("");
  name->slot(COL_HEADSEP) = Value::string("");
  Object* flag = b->columns[2].object_ptr();
  // The numbers count from 1 in color_spec. Row 1 is false and takes pair 4, G/N; row 2 is true
  // and takes pair 3, R/N. The cursor is on the first column, so the first number of the pair is
  // used here.
  flag->slot(COL_COLORBLOCK) = make_block([](std::span<const Value> a) {
    return Value::array({Value::integer(a[0].as_bool() ? 3 : 4), Value::integer(2)});
  });
  b->force_stable();
  EXPECT_EQ(row(3), "   1n1     | F                 ");
  EXPECT_EQ(con->color_at(3, 13), "G/N");
  EXPECT_EQ(con->color_at(4, 13), "R/N");
}

TEST_F(BrowseTest, RefreshRereadsAndWidthZeroColumnsTakeNoRoom) {
  make(0, 0, 5, 30);
  b->col_sep = "|";
  std::string tag = "a";
  b->add_column(col("No", [](int i) { return Value::integer(i, 3); }));
  b->add_column(col("Hidden", [](int) { return Value::string("zzz"); }, 0));
  b->add_column(col("T", [&tag](int) { return Value::string(tag); }, 2));
  Object* hidden = b->columns[1].object_ptr();
  // Without this the hidden column would still bring its "|" along, although its contents take no
  // cells.
  hidden->slot(COL_COLSEP) = Value::string("");
  b->force_stable();
  EXPECT_EQ(row(1), "  1|a                          ");
  tag = "b";
  // A stable browse does not read its rows again, so the changed tag shows only after a refresh:
  // first in the cursor row alone, then in all rows.
  b->force_stable();
  EXPECT_EQ(row(1), "  1|a                          ");
  b->refresh_current();
  b->force_stable();
  EXPECT_EQ(row(1), "  1|b                          ");
  EXPECT_EQ(row(2), "  2|a                          ");
  b->refresh_all();
  b->force_stable();
  EXPECT_EQ(row(2), "  2|b                          ");
}

TEST_F(BrowseTest, ObjectsAnswerByMessage) {
  // The rectangle is given as top, left, bottom, right, hence nLeft is 2.
  std::vector<Value> rect{Value::integer(1), Value::integer(2), Value::integer(10), Value::integer(40)};
  Value br = ctx().call("TBROWSENEW", rect);
  EXPECT_EQ(send(br, "nLeft").as_int(), 2);
  std::vector<Value> cargs{Value::string("H;L"), make_block([](std::span<const Value>) { return Value::string("x"); })};
  Value c = ctx().call("TBCOLUMNNEW", cargs);
  EXPECT_EQ(send(c, "heading").str(), "H;L");
  std::vector<Value> w{Value::integer(7)};
  // A message with a leading underscore assigns the variable; the same name without it reads the
  // value.
  send(c, "_width", w);
  std::vector<Value> add{c};
  send(br, "addColumn", add);
  EXPECT_EQ(send(br, "colCount").as_int(), 1);
  std::vector<Value> one{Value::integer(1)};
  EXPECT_EQ(send(br, "colWidth", one).as_int(), 7);
  // The browse hands back the very column object that was added, so later changes to it reach the
  // browse.
  EXPECT_TRUE(send(br, "getColumn", one).same(c));
  std::vector<Value> fr{Value::integer(1)};
  send(br, "_freeze", fr);
  EXPECT_EQ(send(br, "freeze").as_int(), 1);
  EXPECT_EQ(std::string(send(br, "classname").str()), "TBROWSE");
}

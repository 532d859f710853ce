// The browse (TBrowse) and its columns (TBColumn). A browse shows rows of a data source that
// it reaches only through three blocks (go top, go bottom, skip n returning the signed number
// of rows actually moved), in columns with headings (";" breaks a heading into lines),
// footings, separators and frozen leftmost columns. Moves are recorded and take effect at the
// next stabilize; each stabilize call reads and paints at most one row, so a caller can poll
// the keyboard between calls (meanwhile the data source may stand on the row last read, as in
// xBase; it is back on the cursor row once the browse is stable). Rows already read are kept,
// so panning and a move within the window repaint from memory and scrolling reads only the
// rows that came into view.
#pragma once

#include <string>
#include <vector>

#include "kestrel/core/object.h"
#include "kestrel/core/value.h"

namespace kestrel::ui {

// TBColumn slots, in order.
enum ColumnSlot : int {
  COL_BLOCK, COL_CARGO, COL_COLORBLOCK, COL_COLSEP, COL_DEFCOLOR, COL_FOOTING, COL_FOOTSEP,
  COL_HEADING, COL_HEADSEP, COL_PICTURE, COL_WIDTH, COL_SLOT_COUNT
};

const Class& column_class();
Ref<Object> make_column(const Value& heading, const Value& block);

class BrowseObject final : public Object {
 public:
  explicit BrowseObject(const Class& cls);

  int top = 0, left = 0, bottom = 0, right = 0;
  std::string color_spec;
  std::string col_sep = " ", head_sep, foot_sep;
  int freeze = 0;
  int col_pos = 1;
  int row_pos = 1;
  int left_visible = 1;
  bool hit_top = false, hit_bottom = false, stable = false, auto_lite = true;
  Value go_top_block, go_bottom_block, skip_block, cargo;
  std::vector<Value> columns;

  void add_column(const Value& col) { ins_column(static_cast<int>(columns.size()) + 1, col); }
  void ins_column(int pos, const Value& col);
  Value del_column(int pos);
  void configure();
  void invalidate();
  void refresh_all();
  void refresh_current();
  bool stabilize();  // one step; true when stable
  void force_stable();

  void down();
  void up();
  void page_down();
  void page_up();
  void go_top();
  void go_bottom();
  void move_left();
  void move_right();
  void home();
  void end();
  void pan_left();
  void pan_right();
  void pan_home();
  void pan_end();
  void hilite();
  void dehilite();

  int row_count();
  int right_visible();
  int col_width(int n);  // 1-based column; 0 when absent
  int effective_left_visible();

 private:
  enum class Op { Delta, PageDown, PageUp, Top, Bottom, Refresh };
  struct PendingOp {
    Op op;
    int n;
  };
  struct Cell {
    std::string text;
    bool right_aligned = false;
    int color_std = 1, color_hi = 2;
  };
  struct Row {
    bool read = false;   // cells hold the row's data
    bool drawn = false;  // the screen shows it
    bool has_data = false;
    std::vector<Cell> cells;
  };

  // Layout, computed by configure on demand.
  bool layout_dirty_ = true;
  bool frame_drawn_ = false;
  int head_rows_ = 0, foot_rows_ = 0;
  bool head_sep_row_ = false, foot_sep_row_ = false;
  int data_top_ = 0, rows_ = 0;
  // While rows are being read the data source stands on the last row read, this many rows
  // from the cursor row; it is back on the cursor row whenever the browse is stable.
  int data_off_ = 0;
  std::vector<int> widths_;     // per column
  std::vector<int> visible_;    // 0-based column indexes in screen order
  std::vector<int> x_;          // screen column of each visible column's data
  std::vector<int> sep_x_;      // screen column of the separator before it (-1: none)
  std::vector<Row> cache_;
  std::vector<PendingOp> pending_;
  bool lit_ = false;
  mutable std::string colors_of_;          // the color_spec that colors_ was split from
  mutable std::vector<std::string> colors_;  // its pairs, trimmed
  bool pend_hit_top_ = false, pend_hit_bottom_ = false;

  int skip(int n);
  void home_data();
  void refill(int desired_row);
  void apply(const PendingOp& op);
  void layout();
  void place_visible();
  void read_row(int r);
  void draw_row(int r);
  void draw_frame();
  Cell make_cell(int col, const Value& v);
  std::string effective_sep(int col, int slot, const std::string& own) const;
  // Colour pair `index` (1-based) of color_spec; the first one when it has none. The pairs
  // are split once per colour text, not once per cell.
  const std::string& color_at(int index) const;
  void mark_all_undrawn();
  void ensure_layout();
};

const Class& browse_class();
Ref<BrowseObject> make_browse(int top, int left, int bottom, int right);
// A browse over the current work area (TBROWSEDB's blocks).
Ref<BrowseObject> make_db_browse(int top, int left, int bottom, int right);

// The text a cell shows for a value under a picture (empty picture: the default text).
std::string cell_text(const Value& v, const Value& picture);

}  // namespace kestrel::ui

/*
 * Shows records as a table in a window, reaching the data source through code blocks. Vertical
 * moves are queued in pending_; stabilize() runs the queue, then reads and paints one row per
 * call, and answers true when the window is complete. cache_ keeps the cells read, so that
 * scrolling and panning can reuse them. data_off_ tells how far the data source stands from the
 * cursor row, and it must be brought back before a queued move. Changed columns or settings set
 * layout_dirty_, and layout() then measures everything again before the next use.
 */
#include "kestrel/ui/browse.h"

#include <algorithm>

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"
#include "kestrel/ui/console.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/ui/picture.h"

namespace kestrel::ui {
namespace {

// A heading or footing: ";" breaks it into lines; an empty one has none.
std::vector<std::string> split_lines(const Value& v) {
  if (!v.is_string() || v.str().empty()) return {};
  return rtl::split_text(v.str(), ";");
}

// Text that is too long keeps its end when right-aligned and its start otherwise: in width 3,
// "12345" becomes "345" and "Smith" becomes "Smi".
std::string fit(std::string s, int width, bool right_aligned) {
  int n = static_cast<int>(s.size());
  if (width <= 0) return {};
  if (n > width) return right_aligned ? s.substr(static_cast<std::size_t>(n - width)) : s.substr(0, static_cast<std::size_t>(width));
  std::string pad(static_cast<std::size_t>(width - n), ' ');
  return right_aligned ? pad + s : s + pad;
}

// A separator segment of a given length: the separator, then its last character repeated.
std::string sep_segment(const std::string& sep, int length) {
  // "-+-" at length 6 gives "-+----", and at length 1 just "-". An empty separator gives blanks.
  if (length <= 0) return {};
  std::string s = sep.substr(0, static_cast<std::size_t>(length));
  char fill = sep.empty() ? ' ' : sep.back();
  s.resize(static_cast<std::size_t>(length), fill);
  return s;
}

// Takes the k-th number, counted from 1, of a colour pair. A value that is no array, is too short
// or has no number there gives the fallback.
int pair_index(const Value& pair, int k, int otherwise) {
  Array* a = pair.array_ptr();
  if (!a || a->size() < static_cast<std::size_t>(k) || !a->at1(static_cast<std::size_t>(k)).is_numeric()) return otherwise;
  return static_cast<int>(a->at1(static_cast<std::size_t>(k)).as_int());
}

}  // namespace

std::string cell_text(const Value& in, const Value& picture) {
  const Value& v = in.deref();
  if (picture.is_string() && !picture.str().empty()) return transform(v, picture.str());
  switch (v.type()) {
    case Type::Character: return v.is_memo() ? std::string("<Memo>") : std::string(v.str());
    case Type::Numeric: return number_text(v);
    case Type::Date: return dtoc(v.as_date());
    case Type::Logical: return v.as_bool() ? "T" : "F";
    default: return {};
  }
}

BrowseObject::BrowseObject(const Class& cls) : Object(cls), color_spec(port().color()) {}

// Moves the data source and returns the signed number of records it really moved; less than n
// means the end of the data was met. Callers must add the result to data_off_ or otherwise account
// for it. Without a skip block there is no movement.
int BrowseObject::skip(int n) {
  if (n == 0 || !skip_block.is_block()) return 0;
  Value r = eval_block(skip_block, {Value::integer(n)});
  int moved = static_cast<int>(r.as_int());
  // A skip block never reports more than it was asked for.
  if (n > 0) moved = std::clamp(moved, 0, n);
  else moved = std::clamp(moved, n, 0);
  return moved;
}

// data_off_ is positive when the data source stands below the cursor row and negative above it.
void BrowseObject::home_data() {
  if (data_off_ != 0) skip(-data_off_);
  data_off_ = 0;
}

// Lays the window out around the record under the cursor, at the desired row when there are
// records enough above and below it, else so that the window is as full as it can be. The
// data source is left at one end of the window, where the reading of the rows starts.
void BrowseObject::refill(int desired) {
  // Expects the data source on the cursor's record. With 10 rows, desired row 4 and 5 records
  // below, down is 5, fewer than the 6 wanted, so 4 are sought above instead of 3. The skip of -9
  // leaves off at -4, and row_pos becomes 5 in a full window. With just 2 records above, the skip
  // moves -7, row_pos is 3 and 8 rows have data.
  desired = std::clamp(desired, 1, std::max(rows_, 1));
  int down = rows_ > 1 ? skip(rows_ - 1) : 0;
  int want_up = down < rows_ - desired ? rows_ - 1 - down : desired - 1;
  int off = down;
  // Back over the rows below the cursor and on up to the window's first row.
  if (want_up > 0) off += skip(-(down + want_up));
  int up = std::max(0, -off);
  row_pos = up + 1;
  data_off_ = off;
  for (int r = 0; r < rows_; ++r) {
    Row& row = cache_[static_cast<std::size_t>(r)];
    row.read = false;
    row.drawn = false;
    row.has_data = r <= up + down;
  }
}

void BrowseObject::apply(const PendingOp& p) {
  switch (p.op) {
    case Op::Delta: {
      // The data source ends on the new cursor record and row_pos follows it, so data_off_ stays 0
      // here. A short move records the hit in a pending flag, which stabilize() publishes when the
      // window is complete.
      int moved = skip(p.n);
      if (moved != p.n) (p.n > 0 ? pend_hit_bottom_ : pend_hit_top_) = true;
      if (moved == 0) return;
      cache_[static_cast<std::size_t>(row_pos - 1)].drawn = false;
      int target = row_pos + moved;
      if (target >= 1 && target <= rows_) {
        row_pos = target;
        Row& row = cache_[static_cast<std::size_t>(row_pos - 1)];
        // The row was marked as past the end of the data, but the skip reached a record there, so
        // it must be read.
        if (!row.has_data) {
          row.has_data = true;
          row.read = false;
        }
        row.drawn = false;
        return;
      }
      // The window scrolls; rows that stay keep what was read.
      int shift = target > rows_ ? target - rows_ : target - 1;  // > 0 up, < 0 down
      // Moving down from row 10 of 10 gives target 11 and shift 1: each row takes over the one
      // below it and the last is new. Moving up from row 1 gives target 0 and shift -1, and the
      // first row is new. New rows are marked as having data but unread.
      std::vector<Row> old = std::move(cache_);
      cache_.assign(static_cast<std::size_t>(rows_), Row{});
      for (int r = 0; r < rows_; ++r) {
        int from = r + shift;
        Row& row = cache_[static_cast<std::size_t>(r)];
        if (from >= 0 && from < rows_) row = std::move(old[static_cast<std::size_t>(from)]);
        else row.has_data = true;
        row.drawn = false;
      }
      row_pos = target > rows_ ? rows_ : 1;
      return;
    }
    case Op::PageDown: {
      int moved = skip(rows_);
      if (moved == 0) {
        pend_hit_bottom_ = true;
        return;
      }
      // A short page means the last record was reached, so the cursor goes to the bottom row;
      // after a full page it keeps its row. The hit is reported just when nothing moved at all.
      refill(moved < rows_ ? rows_ : row_pos);
      return;
    }
    case Op::PageUp: {
      int moved = skip(-rows_);
      if (moved == 0) {
        pend_hit_top_ = true;
        return;
      }
      // The mirror of PageDown: fewer records than a page puts the cursor on the first row.
      refill(-moved < rows_ ? 1 : row_pos);
      return;
    }
    case Op::Top:
      eval_block(go_top_block);
      refill(1);
      return;
    case Op::Bottom:
      eval_block(go_bottom_block);
      refill(rows_);
      return;
    case Op::Refresh:
      refill(row_pos);
      return;
  }
}

std::string BrowseObject::effective_sep(int col, int slot, const std::string& own) const {
  // A string in the column wins over the browse's own separator even when it is empty, so a column
  // can switch its separator off.
  const Object* c = columns[static_cast<std::size_t>(col)].object_ptr();
  if (c && c->slot(slot).is_string()) return std::string(c->slot(slot).str());
  return own;
}

const std::string& BrowseObject::color_at(int index) const {
  // The colour list is split again when color_spec differs from the text it was split from.
  // Indexes start at 1; one out of range or naming an empty part gives the first colour. The
  // returned reference lasts until the next split.
  if (colors_.empty() || colors_of_ != color_spec) {
    colors_of_ = color_spec;
    colors_.clear();
    for (std::string_view part : rtl::split_text(color_spec, ",")) colors_.emplace_back(rtl::trim_view(part));
  }
  const auto i = static_cast<std::size_t>(index - 1);
  if (index >= 1 && i < colors_.size() && !colors_[i].empty()) return colors_[i];
  return colors_.front();
}

void BrowseObject::mark_all_undrawn() {
  for (auto& r : cache_) r.drawn = false;
}

void BrowseObject::ensure_layout() {
  if (layout_dirty_) layout();
}

void BrowseObject::layout() {
  layout_dirty_ = false;
  // The column blocks evaluated below for the widths must see the cursor's record.
  home_data();
  int n = static_cast<int>(columns.size());
  head_rows_ = foot_rows_ = 0;
  head_sep_row_ = foot_sep_row_ = false;
  widths_.assign(static_cast<std::size_t>(n), 0);
  for (int c = 0; c < n; ++c) {
    Object* col = columns[static_cast<std::size_t>(c)].object_ptr();
    if (!col) continue;
    auto heads = split_lines(col->slot(COL_HEADING));
    auto foots = split_lines(col->slot(COL_FOOTING));
    head_rows_ = std::max(head_rows_, static_cast<int>(heads.size()));
    foot_rows_ = std::max(foot_rows_, static_cast<int>(foots.size()));
    if (!effective_sep(c, COL_HEADSEP, head_sep).empty()) head_sep_row_ = true;
    if (!effective_sep(c, COL_FOOTSEP, foot_sep).empty()) foot_sep_row_ = true;
    const Value& w = col->slot(COL_WIDTH);
    int width;
    // A numeric width is taken as it is. Otherwise the widest of the current record's text, the
    // heading lines and the footing lines counts, so longer values in other records are cut when
    // drawn.
    if (w.is_numeric()) {
      width = std::max(0, static_cast<int>(w.as_int()));
    } else {
      width = static_cast<int>(cell_text(eval_block(col->slot(COL_BLOCK)), col->slot(COL_PICTURE)).size());
      for (auto& h : heads) width = std::max(width, static_cast<int>(h.size()));
      for (auto& f : foots) width = std::max(width, static_cast<int>(f.size()));
    }
    widths_[static_cast<std::size_t>(c)] = width;
  }
  // With top 2, bottom 20, two heading lines, a heading separator and one footing line, data
  // starts on row 5 and there are 15 rows, 5 to 19. At least one data row is kept even in a window
  // too low for it.
  data_top_ = top + head_rows_ + (head_sep_row_ ? 1 : 0);
  int rows = bottom - data_top_ + 1 - foot_rows_ - (foot_sep_row_ ? 1 : 0);
  rows = std::max(rows, 1);
  bool fresh = rows != rows_ || cache_.empty();
  rows_ = rows;
  // A new row count makes the cache useless. The refresh goes in front of the moves already
  // queued, so that they work on a window that has been laid out. With the same count the rows
  // keep their places and are just read again.
  if (fresh) {
    cache_.assign(static_cast<std::size_t>(rows_), Row{});
    row_pos = std::clamp(row_pos, 1, rows_);
    pending_.insert(pending_.begin(), PendingOp{Op::Refresh, 0});
  } else {
    for (auto& r : cache_) r.read = false;  // widths or pictures may have changed
  }
  place_visible();
  frame_drawn_ = false;
  mark_all_undrawn();
  stable = false;
}

void BrowseObject::place_visible() {
  int n = static_cast<int>(columns.size());
  int avail = right - left + 1;
  int frozen = std::clamp(freeze, 0, n);
  col_pos = n ? std::clamp(col_pos, 1, n) : 1;
  int cp = col_pos - 1;
  // Places the frozen columns, then those from lv on, until one does not fit. With 20 screen
  // columns, widths of 8 and a separator of 1, two columns take 17 and a third would need 26. The
  // first column is placed even if it is too wide, and drawing cuts it at the edge.
  auto place = [&](int lv) {
    visible_.clear();
    x_.clear();
    sep_x_.clear();
    int x = left;
    auto add = [&](int c) {
      int sep = visible_.empty() ? 0 : static_cast<int>(effective_sep(c, COL_COLSEP, col_sep).size());
      int need = sep + widths_[static_cast<std::size_t>(c)];
      if (!visible_.empty() && x - left + need > avail) return false;
      visible_.push_back(c);
      sep_x_.push_back(sep ? x : -1);
      x += sep;
      x_.push_back(x);
      x += widths_[static_cast<std::size_t>(c)];
      return true;
    };
    for (int c = 0; c < frozen; ++c)
      if (!add(c)) return;
    for (int c = lv; c < n; ++c)
      if (!add(c)) return;
  };
  // left_visible counts from 1, lv from 0. A cursor left of the scrolled part pulls the window to
  // it.
  int lv = std::max(left_visible - 1, frozen);
  if (cp >= frozen && cp < lv) lv = cp;
  // Scrolls right one column at a time until the cursor column shows. With the widths above and no
  // frozen columns, the fifth column is reached at lv 3, showing the fourth and fifth. Stopping at
  // cp ends the loop even when the frozen columns leave no room.
  for (;;) {
    place(lv);
    bool shown = cp < frozen || std::find(visible_.begin(), visible_.end(), cp) != visible_.end();
    if (shown || lv >= cp || lv >= n - 1) break;
    ++lv;
  }
  left_visible = lv + 1;
}

int BrowseObject::effective_left_visible() {
  ensure_layout();
  return left_visible;
}

int BrowseObject::right_visible() {
  ensure_layout();
  return visible_.empty() ? 0 : visible_.back() + 1;
}

int BrowseObject::row_count() {
  ensure_layout();
  return rows_;
}

int BrowseObject::col_width(int n) {
  if (n < 1 || n > static_cast<int>(columns.size())) return 0;
  ensure_layout();
  return widths_[static_cast<std::size_t>(n - 1)];
}

BrowseObject::Cell BrowseObject::make_cell(int c, const Value& v) {
  Object* col = columns[static_cast<std::size_t>(c)].object_ptr();
  Cell cell;
  cell.text = cell_text(v, col->slot(COL_PICTURE));
  // Alignment goes by the type of the value, whatever the picture makes of it.
  cell.right_aligned = v.deref().is_numeric();
  const Value& def = col->slot(COL_DEFCOLOR);
  cell.color_std = pair_index(def, 1, 1);
  cell.color_hi = pair_index(def, 2, 2);
  // The colour block gets the cell's value and may replace one or both indexes; a missing part
  // keeps the column's default.
  if (col->slot(COL_COLORBLOCK).is_block()) {
    Value pair = eval_block(col->slot(COL_COLORBLOCK), {v});
    cell.color_std = pair_index(pair, 1, cell.color_std);
    cell.color_hi = pair_index(pair, 2, cell.color_hi);
  }
  return cell;
}

void BrowseObject::read_row(int r) {
  Row& row = cache_[static_cast<std::size_t>(r)];
  // The distance from where the data source stands to row r. With row_pos 3 and data_off_ 0, row
  // index 7 needs a skip of 5; data_off_ is then 5, and index 8 needs just 1.
  int n = r - (row_pos - 1) - data_off_;
  int moved = skip(n);
  data_off_ += moved;
  row.read = true;
  row.drawn = false;
  row.cells.clear();
  if (moved != n) {
    // The row is gone (another workstation removed records): it shows blank.
    row.has_data = false;
    return;
  }
  // Cells are read for every column, visible or not, so sideways scrolling needs no data access. A
  // column that is not an object still gets an empty cell, which keeps cell and column indexes
  // equal.
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    Object* col = columns[static_cast<std::size_t>(c)].object_ptr();
    row.cells.push_back(col ? make_cell(c, eval_block(col->slot(COL_BLOCK))) : Cell{});
  }
}

void BrowseObject::draw_row(int r) {
  Console& con = port();
  Row& row = cache_[static_cast<std::size_t>(r)];
  int y = data_top_ + r;
  std::string std_color = color_at(1);
  // The whole line is blanked first, which clears gaps and whatever lies right of the last column.
  con.write(y, left, std::string(static_cast<std::size_t>(std::max(0, right - left + 1)), ' '), std_color);
  bool current = r == row_pos - 1;
  for (std::size_t i = 0; i < visible_.size(); ++i) {
    int c = visible_[i];
    int avail = right - x_[i] + 1;
    if (sep_x_[i] >= 0) con.write(y, sep_x_[i], effective_sep(c, COL_COLSEP, col_sep), std_color);
    int w = std::min(widths_[static_cast<std::size_t>(c)], std::max(avail, 0));
    if (w <= 0) continue;
    if (row.has_data && row.read && static_cast<std::size_t>(c) < row.cells.size()) {
      const Cell& cell = row.cells[static_cast<std::size_t>(c)];
      bool lit = current && lit_ && c == col_pos - 1;
      // The text is fitted to the full column width and then cut at the window's edge, so a column
      // that shows in part keeps its alignment.
      std::string text = fit(cell.text, widths_[static_cast<std::size_t>(c)], cell.right_aligned).substr(0, static_cast<std::size_t>(w));
      con.write(y, x_[i], text, color_at(lit ? cell.color_hi : cell.color_std));
    } else {
      Object* col = columns[static_cast<std::size_t>(c)].object_ptr();
      int idx = col ? pair_index(col->slot(COL_DEFCOLOR), 1, 1) : 1;
      con.write(y, x_[i], std::string(static_cast<std::size_t>(w), ' '), color_at(idx));
    }
  }
  row.drawn = true;
}

void BrowseObject::draw_frame() {
  Console& con = port();
  std::string std_color = color_at(1);
  int width = std::max(0, right - left + 1);
  std::string blank(static_cast<std::size_t>(width), ' ');
  auto text_rows = [&](int first_row, int count, int slot, bool bottom_aligned) {
    for (int h = 0; h < count; ++h) {
      int y = first_row + h;
      con.write(y, left, blank, std_color);
      for (std::size_t i = 0; i < visible_.size(); ++i) {
        int c = visible_[i];
        Object* col = columns[static_cast<std::size_t>(c)].object_ptr();
        if (!col) continue;
        auto lines = split_lines(col->slot(slot));
        // Headings sit at the bottom of their area: with 3 rows and a one-line heading, h - 2 puts
        // it on the third. Footings start at the top of theirs.
        int k = bottom_aligned ? h - (count - static_cast<int>(lines.size())) : h;
        std::string t = k >= 0 && k < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(k)] : "";
        int w = std::min(widths_[static_cast<std::size_t>(c)], right - x_[i] + 1);
        if (w <= 0) continue;
        con.write(y, x_[i], fit(t, widths_[static_cast<std::size_t>(c)], false).substr(0, static_cast<std::size_t>(w)),
                  color_at(pair_index(col->slot(COL_DEFCOLOR), 1, 1)));
      }
    }
  };
  auto sep_row = [&](int y, int slot, const std::string& own) {
    std::string line;
    for (std::size_t i = 0; i < visible_.size(); ++i) {
      int c = visible_[i];
      std::string sep = effective_sep(c, slot, own);
      int w = widths_[static_cast<std::size_t>(c)];
      // The first column has no column separator before it, so it gets just the fill character.
      // Later segments cover the column separator as well: with "-+-", a column separator of 3 and
      // width 5 the segment is "-+------", and the plus falls below the separator.
      if (i == 0) line += sep_segment(std::string(1, sep.empty() ? ' ' : sep.back()), w);
      else line += sep_segment(sep, static_cast<int>(effective_sep(c, COL_COLSEP, col_sep).size()) + w);
    }
    // The line runs on to the right edge in the browse's own separator.
    line = sep_segment(line.empty() ? own : line + std::string(1, own.empty() ? ' ' : own.back()), width);
    con.write(y, left, line, std_color);
  };
  text_rows(top, head_rows_, COL_HEADING, true);
  if (head_sep_row_) sep_row(top + head_rows_, COL_HEADSEP, head_sep);
  int foot_top = data_top_ + rows_;
  if (foot_sep_row_) sep_row(foot_top++, COL_FOOTSEP, foot_sep);
  text_rows(foot_top, foot_rows_, COL_FOOTING, false);
  frame_drawn_ = true;
}

bool BrowseObject::stabilize() {
  ensure_layout();
  // The highlight is taken off first, since the cursor may leave its row. Hit flags are cleared
  // here, so they tell about the latest batch of moves.
  if (!pending_.empty()) {
    if (lit_) {
      lit_ = false;
      cache_[static_cast<std::size_t>(row_pos - 1)].drawn = false;
    }
    stable = false;
    home_data();
    pend_hit_top_ = pend_hit_bottom_ = false;
    hit_top = hit_bottom = false;
    // The queue is emptied before it runs, so operations that a code block adds meanwhile wait for
    // a later call.
    std::vector<PendingOp> ops = std::move(pending_);
    pending_.clear();
    for (auto& op : ops) {
      // refill() leaves the data source at one end of the window, while each operation counts from
      // the cursor's record.
      home_data();
      apply(op);
    }
  }
  // Nothing has changed since the last complete pass, so just the screen cursor is set on the
  // current cell again.
  if (stable) {
    port().set_pos(data_top_ + row_pos - 1, x_.empty() ? left : x_[0]);
    for (std::size_t i = 0; i < visible_.size(); ++i)
      if (visible_[i] == col_pos - 1) port().set_pos(data_top_ + row_pos - 1, x_[i]);
    return true;
  }
  if (!frame_drawn_) draw_frame();
  // Paints what is known before reading more: cached rows and rows without data. Unread rows keep
  // their old picture until their turn.
  for (int r = 0; r < rows_; ++r) {
    Row& row = cache_[static_cast<std::size_t>(r)];
    if (!row.drawn && (row.read || !row.has_data)) draw_row(r);
  }
  // One row of data per call: the one nearest to where the data source stands.
  auto unread = [&](int r) { return cache_[static_cast<std::size_t>(r)].has_data && !cache_[static_cast<std::size_t>(r)].read; };
  // With row_pos 5 and data_off_ -4 the data source stands at row index 0, so reading goes down
  // from the top in single steps. On a tie the upper row is taken.
  int at = row_pos - 1 + data_off_;
  int todo = -1;
  for (int r = 0; r < rows_; ++r)
    if (unread(r) && (todo < 0 || std::abs(r - at) < std::abs(todo - at))) todo = r;
  if (todo >= 0) {
    read_row(todo);
    draw_row(todo);
    for (int r = 0; r < rows_; ++r)
      if (unread(r)) return false;
  }
  // The last steps of a complete pass: the data source returns to the cursor's record, the hit
  // flags become visible to the caller, and the cursor row is painted again with the highlight
  // that auto_lite asks for.
  home_data();
  hit_top = pend_hit_top_;
  hit_bottom = pend_hit_bottom_;
  lit_ = auto_lite;
  draw_row(row_pos - 1);
  stable = true;
  int x = left;
  for (std::size_t i = 0; i < visible_.size(); ++i)
    if (visible_[i] == col_pos - 1) x = x_[i];
  port().set_pos(data_top_ + row_pos - 1, x);
  return true;
}

void BrowseObject::force_stable() {
  while (!stabilize()) {
  }
}

void BrowseObject::ins_column(int pos, const Value& col) {
  // A position of size + 1 appends; positions beyond the range are moved to the nearest end.
  pos = std::clamp(pos, 1, static_cast<int>(columns.size()) + 1);
  columns.insert(columns.begin() + (pos - 1), col);
  layout_dirty_ = true;
  stable = false;
}

Value BrowseObject::del_column(int pos) {
  if (pos < 1 || pos > static_cast<int>(columns.size())) return {};
  Value c = columns[static_cast<std::size_t>(pos - 1)];
  columns.erase(columns.begin() + (pos - 1));
  layout_dirty_ = true;
  stable = false;
  return c;
}

// Measures the columns again and reads the rows again at the next use, whereas invalidate()
// repaints from the cells already read.
void BrowseObject::configure() {
  layout_dirty_ = true;
  stable = false;
}

void BrowseObject::invalidate() {
  frame_drawn_ = false;
  mark_all_undrawn();
  stable = false;
}

// Queues a refill around the current record, which also finds records added or removed; the column
// widths are kept.
void BrowseObject::refresh_all() {
  pending_.push_back({Op::Refresh, 0});
  stable = false;
}

void BrowseObject::refresh_current() {
  if (row_pos >= 1 && row_pos <= static_cast<int>(cache_.size())) {
    Row& r = cache_[static_cast<std::size_t>(row_pos - 1)];
    r.read = false;
    // A row that was found gone is given another try.
    r.has_data = true;
    r.drawn = false;
  }
  stable = false;
}

// Nothing moves until stabilize() runs; several calls before it are carried out in order.
void BrowseObject::down() { pending_.push_back({Op::Delta, 1}), stable = false; }
void BrowseObject::up() { pending_.push_back({Op::Delta, -1}), stable = false; }
void BrowseObject::page_down() { pending_.push_back({Op::PageDown, 0}), stable = false; }
void BrowseObject::page_up() { pending_.push_back({Op::PageUp, 0}), stable = false; }
void BrowseObject::go_top() { pending_.push_back({Op::Top, 0}), stable = false; }
void BrowseObject::go_bottom() { pending_.push_back({Op::Bottom, 0}), stable = false; }


// Runs BODY, then lets place_visible() correct the result and compares it with the old state. A
// scrolled window repaints the frame and all rows from the cache; a cursor that moved within it
// repaints one row. BODY may hold commas just inside parentheses, as braces do not keep the
// preprocessor from splitting the argument there.
#define BROWSE_COLUMN_MOVE(BODY)                      \
  ensure_layout();                                    \
  int old_lv = left_visible, old_cp = col_pos;        \
  BODY;                                               \
  place_visible();                                    \
  if (left_visible != old_lv) {                       \
    frame_drawn_ = false;                             \
    mark_all_undrawn();                               \
  }                                                   \
  if (col_pos != old_cp || left_visible != old_lv) {  \
    cache_[static_cast<std::size_t>(row_pos - 1)].drawn = false; \
    stable = false;                                   \
  }

void BrowseObject::move_left() { BROWSE_COLUMN_MOVE(if (col_pos > 1) --col_pos) }
void BrowseObject::move_right() { BROWSE_COLUMN_MOVE(if (col_pos < static_cast<int>(columns.size())) ++col_pos) }
void BrowseObject::home() { BROWSE_COLUMN_MOVE(if (!visible_.empty()) col_pos = visible_.front() + 1) }
void BrowseObject::end() { BROWSE_COLUMN_MOVE(if (!visible_.empty()) col_pos = visible_.back() + 1) }
void BrowseObject::pan_home() { BROWSE_COLUMN_MOVE(col_pos = 1; left_visible = freeze + 1) }
// The window is set back to the first column that is not frozen, and place_visible() scrolls right
// just until the last column shows, which keeps the window as full as possible.
void BrowseObject::pan_end() { BROWSE_COLUMN_MOVE(col_pos = std::max(1, static_cast<int>(columns.size())); left_visible = freeze + 1) }

void BrowseObject::pan_left() {
  BROWSE_COLUMN_MOVE({
    int frozen = std::clamp(freeze, 0, static_cast<int>(columns.size()));
    if (left_visible > frozen + 1) {
      // If columns 3 and 4 show with the cursor on 4, panning left shows 2 and 3, and the cursor
      // must come to 3. Left on 4, it would make place_visible() scroll right again and undo the
      // pan. The trial placement finds that last column; a cursor on a frozen column stays.
      int keep = col_pos;
      --left_visible;
      // Where does the window end now? Place with the cursor on the new first column.
      col_pos = left_visible;
      place_visible();
      int last = visible_.empty() ? keep : visible_.back() + 1;
      col_pos = keep <= frozen ? keep : std::min(keep, last);
    }
  })
}

void BrowseObject::pan_right() {
  BROWSE_COLUMN_MOVE({
    int n = static_cast<int>(columns.size());
    int frozen = std::clamp(freeze, 0, n);
    if (!visible_.empty() && visible_.back() + 1 < n) {
      // The cursor is pushed along with the window's left edge; left behind, it would make
      // place_visible() pull the window back.
      ++left_visible;
      if (col_pos > frozen && col_pos < left_visible) col_pos = left_visible;
    }
  })
}
#undef BROWSE_COLUMN_MOVE

// Paints at once instead of waiting for stabilize(), which sets lit_ from auto_lite again when it
// completes a pass. Before the first layout the cache is empty and there is no row to paint.
void BrowseObject::hilite() {
  lit_ = true;
  if (!cache_.empty()) draw_row(row_pos - 1);
}

void BrowseObject::dehilite() {
  lit_ = false;
  if (!cache_.empty()) draw_row(row_pos - 1);
}

}  // namespace kestrel::ui

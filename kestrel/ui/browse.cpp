#include "kestrel/ui/browse.h"

#include <algorithm>

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"
#include "kestrel/ui/console.h"
#include "kestrel/ui/picture.h"

namespace kestrel::ui {
namespace {

std::vector<std::string> split_lines(const Value& v) {
  std::vector<std::string> out;
  if (!v.is_string()) return out;
  std::string_view s = v.str();
  if (s.empty()) return out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ';') {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string fit(std::string s, int width, bool right_aligned) {
  int n = static_cast<int>(s.size());
  if (width <= 0) return {};
  if (n > width) return right_aligned ? s.substr(static_cast<std::size_t>(n - width)) : s.substr(0, static_cast<std::size_t>(width));
  std::string pad(static_cast<std::size_t>(width - n), ' ');
  return right_aligned ? pad + s : s + pad;
}

// A separator segment of a given length: the separator, then its last character repeated.
std::string sep_segment(const std::string& sep, int length) {
  if (length <= 0) return {};
  std::string s = sep.substr(0, static_cast<std::size_t>(length));
  char fill = sep.empty() ? ' ' : sep.back();
  s.resize(static_cast<std::size_t>(length), fill);
  return s;
}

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

BrowseObject::BrowseObject(const Class& cls) : Object(cls), color_spec(console().color()) {}

int BrowseObject::skip(int n) {
  if (n == 0 || !skip_block.is_block()) return 0;
  Value r = eval_block(skip_block, {Value::integer(n)});
  int moved = static_cast<int>(r.as_int());
  // A skip block never reports more than it was asked for.
  if (n > 0) moved = std::clamp(moved, 0, n);
  else moved = std::clamp(moved, n, 0);
  return moved;
}

void BrowseObject::home_data() {
  if (data_off_ != 0) skip(-data_off_);
  data_off_ = 0;
}

// Lays the window out around the record under the cursor, at the desired row when there are
// records enough above and below it, else so that the window is as full as it can be. The
// data source is left at one end of the window, where the reading of the rows starts.
void BrowseObject::refill(int desired) {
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
      int moved = skip(p.n);
      if (moved != p.n) (p.n > 0 ? pend_hit_bottom_ : pend_hit_top_) = true;
      if (moved == 0) return;
      cache_[static_cast<std::size_t>(row_pos - 1)].drawn = false;
      int target = row_pos + moved;
      if (target >= 1 && target <= rows_) {
        row_pos = target;
        Row& row = cache_[static_cast<std::size_t>(row_pos - 1)];
        if (!row.has_data) {
          row.has_data = true;
          row.read = false;
        }
        row.drawn = false;
        return;
      }
      // The window scrolls; rows that stay keep what was read.
      int shift = target > rows_ ? target - rows_ : target - 1;  // > 0 up, < 0 down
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
      refill(moved < rows_ ? rows_ : row_pos);
      return;
    }
    case Op::PageUp: {
      int moved = skip(-rows_);
      if (moved == 0) {
        pend_hit_top_ = true;
        return;
      }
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
  const Object* c = columns[static_cast<std::size_t>(col)].object_ptr();
  if (c && c->slot(slot).is_string()) return std::string(c->slot(slot).str());
  return own;
}

std::string BrowseObject::color_at(int index) const {
  std::string c = color_part(color_spec, index);
  return c.empty() ? color_part(color_spec, 1) : c;
}

void BrowseObject::mark_all_undrawn() {
  for (auto& r : cache_) r.drawn = false;
}

void BrowseObject::ensure_layout() {
  if (layout_dirty_) layout();
}

void BrowseObject::layout() {
  layout_dirty_ = false;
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
    if (w.is_numeric()) {
      width = std::max(0, static_cast<int>(w.as_int()));
    } else {
      width = static_cast<int>(cell_text(eval_block(col->slot(COL_BLOCK)), col->slot(COL_PICTURE)).size());
      for (auto& h : heads) width = std::max(width, static_cast<int>(h.size()));
      for (auto& f : foots) width = std::max(width, static_cast<int>(f.size()));
    }
    widths_[static_cast<std::size_t>(c)] = width;
  }
  data_top_ = top + head_rows_ + (head_sep_row_ ? 1 : 0);
  int rows = bottom - data_top_ + 1 - foot_rows_ - (foot_sep_row_ ? 1 : 0);
  rows = std::max(rows, 1);
  bool fresh = rows != rows_ || cache_.empty();
  rows_ = rows;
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
  int lv = std::max(left_visible - 1, frozen);
  if (cp >= frozen && cp < lv) lv = cp;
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
  cell.right_aligned = v.deref().is_numeric();
  const Value& def = col->slot(COL_DEFCOLOR);
  cell.color_std = pair_index(def, 1, 1);
  cell.color_hi = pair_index(def, 2, 2);
  if (col->slot(COL_COLORBLOCK).is_block()) {
    Value pair = eval_block(col->slot(COL_COLORBLOCK), {v});
    cell.color_std = pair_index(pair, 1, cell.color_std);
    cell.color_hi = pair_index(pair, 2, cell.color_hi);
  }
  return cell;
}

void BrowseObject::read_row(int r) {
  Row& row = cache_[static_cast<std::size_t>(r)];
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
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    Object* col = columns[static_cast<std::size_t>(c)].object_ptr();
    row.cells.push_back(col ? make_cell(c, eval_block(col->slot(COL_BLOCK))) : Cell{});
  }
}

void BrowseObject::draw_row(int r) {
  Console& con = console();
  Row& row = cache_[static_cast<std::size_t>(r)];
  int y = data_top_ + r;
  std::string std_color = color_at(1);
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
  Console& con = console();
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
  if (!pending_.empty()) {
    if (lit_) {
      lit_ = false;
      cache_[static_cast<std::size_t>(row_pos - 1)].drawn = false;
    }
    stable = false;
    home_data();
    pend_hit_top_ = pend_hit_bottom_ = false;
    hit_top = hit_bottom = false;
    std::vector<PendingOp> ops = std::move(pending_);
    pending_.clear();
    for (auto& op : ops) {
      home_data();
      apply(op);
    }
  }
  if (stable) {
    console().set_pos(data_top_ + row_pos - 1, x_.empty() ? left : x_[0]);
    for (std::size_t i = 0; i < visible_.size(); ++i)
      if (visible_[i] == col_pos - 1) console().set_pos(data_top_ + row_pos - 1, x_[i]);
    return true;
  }
  if (!frame_drawn_) draw_frame();
  for (int r = 0; r < rows_; ++r) {
    Row& row = cache_[static_cast<std::size_t>(r)];
    if (!row.drawn && (row.read || !row.has_data)) draw_row(r);
  }
  // One row of data per call: the one nearest to where the data source stands.
  auto unread = [&](int r) { return cache_[static_cast<std::size_t>(r)].has_data && !cache_[static_cast<std::size_t>(r)].read; };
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
  home_data();
  hit_top = pend_hit_top_;
  hit_bottom = pend_hit_bottom_;
  lit_ = auto_lite;
  draw_row(row_pos - 1);
  stable = true;
  int x = left;
  for (std::size_t i = 0; i < visible_.size(); ++i)
    if (visible_[i] == col_pos - 1) x = x_[i];
  console().set_pos(data_top_ + row_pos - 1, x);
  return true;
}

void BrowseObject::force_stable() {
  while (!stabilize()) {
  }
}

void BrowseObject::ins_column(int pos, const Value& col) {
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

void BrowseObject::configure() {
  layout_dirty_ = true;
  stable = false;
}

void BrowseObject::invalidate() {
  frame_drawn_ = false;
  mark_all_undrawn();
  stable = false;
}

void BrowseObject::refresh_all() {
  pending_.push_back({Op::Refresh, 0});
  stable = false;
}

void BrowseObject::refresh_current() {
  if (row_pos >= 1 && row_pos <= static_cast<int>(cache_.size())) {
    Row& r = cache_[static_cast<std::size_t>(row_pos - 1)];
    r.read = false;
    r.has_data = true;
    r.drawn = false;
  }
  stable = false;
}

void BrowseObject::down() { pending_.push_back({Op::Delta, 1}), stable = false; }
void BrowseObject::up() { pending_.push_back({Op::Delta, -1}), stable = false; }
void BrowseObject::page_down() { pending_.push_back({Op::PageDown, 0}), stable = false; }
void BrowseObject::page_up() { pending_.push_back({Op::PageUp, 0}), stable = false; }
void BrowseObject::go_top() { pending_.push_back({Op::Top, 0}), stable = false; }
void BrowseObject::go_bottom() { pending_.push_back({Op::Bottom, 0}), stable = false; }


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
void BrowseObject::pan_end() { BROWSE_COLUMN_MOVE(col_pos = std::max(1, static_cast<int>(columns.size())); left_visible = freeze + 1) }

void BrowseObject::pan_left() {
  BROWSE_COLUMN_MOVE({
    int frozen = std::clamp(freeze, 0, static_cast<int>(columns.size()));
    if (left_visible > frozen + 1) {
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
      ++left_visible;
      if (col_pos > frozen && col_pos < left_visible) col_pos = left_visible;
    }
  })
}
#undef BROWSE_COLUMN_MOVE

void BrowseObject::hilite() {
  lit_ = true;
  if (!cache_.empty()) draw_row(row_pos - 1);
}

void BrowseObject::dehilite() {
  lit_ = false;
  if (!cache_.empty()) draw_row(row_pos - 1);
}

// ---------------------------------------------------------------------------------------
// Classes and functions.

namespace {

BrowseObject& self_b(Object& o) { return static_cast<BrowseObject&>(o); }
Value self_value(Object& o) { return Value::object(Ref<Object>(&o)); }

#define B_INT_VAR(NAME, MEMBER, DIRTY)                                         \
  Value get_##NAME(Object& o, Args&) { return Value::integer(self_b(o).MEMBER); } \
  Value set_##NAME(Object& o, Args& a) {                                       \
    BrowseObject& b = self_b(o);                                               \
    if (a[1].is_numeric()) {                                                   \
      b.MEMBER = static_cast<int>(a[1].as_int());                              \
      DIRTY;                                                                   \
    }                                                                          \
    return Value::integer(b.MEMBER);                                           \
  }
B_INT_VAR(ntop, top, b.configure())
B_INT_VAR(nleft, left, b.configure())
B_INT_VAR(nbottom, bottom, b.configure())
B_INT_VAR(nright, right, b.configure())
B_INT_VAR(freeze, freeze, b.configure())
B_INT_VAR(colpos, col_pos, b.configure())
#undef B_INT_VAR

#define B_STR_VAR(NAME, MEMBER, DIRTY)                                         \
  Value get_##NAME(Object& o, Args&) { return Value::string(self_b(o).MEMBER); } \
  Value set_##NAME(Object& o, Args& a) {                                       \
    BrowseObject& b = self_b(o);                                               \
    if (a[1].is_string()) {                                                    \
      b.MEMBER = std::string(a[1].str());                                      \
      DIRTY;                                                                   \
    }                                                                          \
    return Value::string(b.MEMBER);                                            \
  }
B_STR_VAR(colorspec, color_spec, b.invalidate())
B_STR_VAR(colsep, col_sep, b.configure())
B_STR_VAR(headsep, head_sep, b.configure())
B_STR_VAR(footsep, foot_sep, b.configure())
#undef B_STR_VAR

#define B_VALUE_VAR(NAME, MEMBER)                                         \
  Value get_##NAME(Object& o, Args&) { return self_b(o).MEMBER; }         \
  Value set_##NAME(Object& o, Args& a) { return self_b(o).MEMBER = a[1]; }
B_VALUE_VAR(gotopblock, go_top_block)
B_VALUE_VAR(gobottomblock, go_bottom_block)
B_VALUE_VAR(skipblock, skip_block)
B_VALUE_VAR(cargo, cargo)
#undef B_VALUE_VAR

Value get_autolite(Object& o, Args&) { return Value::logical(self_b(o).auto_lite); }
Value set_autolite(Object& o, Args& a) {
  if (a[1].is_logical()) self_b(o).auto_lite = a[1].as_bool();
  return Value::logical(self_b(o).auto_lite);
}
Value get_hittop(Object& o, Args&) { return Value::logical(self_b(o).hit_top); }
Value set_hittop(Object& o, Args& a) {
  if (a[1].is_logical()) self_b(o).hit_top = a[1].as_bool();
  return Value::logical(self_b(o).hit_top);
}
Value get_hitbottom(Object& o, Args&) { return Value::logical(self_b(o).hit_bottom); }
Value set_hitbottom(Object& o, Args& a) {
  if (a[1].is_logical()) self_b(o).hit_bottom = a[1].as_bool();
  return Value::logical(self_b(o).hit_bottom);
}
Value get_stable(Object& o, Args&) { return Value::logical(self_b(o).stable); }
Value get_rowpos(Object& o, Args&) { return Value::integer(self_b(o).row_pos); }
Value get_rowcount(Object& o, Args&) { return Value::integer(self_b(o).row_count()); }
Value get_leftvisible(Object& o, Args&) { return Value::integer(self_b(o).effective_left_visible()); }
Value get_rightvisible(Object& o, Args&) { return Value::integer(self_b(o).right_visible()); }

Value m_addcolumn(Object& o, Args& a) {
  self_b(o).add_column(a[1]);
  return self_value(o);
}
Value m_inscolumn(Object& o, Args& a) {
  self_b(o).ins_column(a.opt_int(1).value_or(1), a[2]);
  return a[2];
}
Value m_delcolumn(Object& o, Args& a) { return self_b(o).del_column(a.opt_int(1).value_or(0)); }
Value m_getcolumn(Object& o, Args& a) {
  BrowseObject& b = self_b(o);
  int n = a.opt_int(1).value_or(0);
  if (n < 1 || n > static_cast<int>(b.columns.size())) return {};
  return b.columns[static_cast<std::size_t>(n - 1)];
}
Value m_setcolumn(Object& o, Args& a) {
  BrowseObject& b = self_b(o);
  int n = a.opt_int(1).value_or(0);
  if (n < 1 || n > static_cast<int>(b.columns.size()) || !a[2].is_object()) return {};
  Value old = b.columns[static_cast<std::size_t>(n - 1)];
  b.columns[static_cast<std::size_t>(n - 1)] = a[2];
  b.configure();
  return old;
}
Value m_colcount(Object& o, Args&) { return Value::integer(static_cast<std::int64_t>(self_b(o).columns.size())); }
Value m_colwidth(Object& o, Args& a) { return Value::integer(self_b(o).col_width(a.opt_int(1).value_or(0))); }
Value m_stabilize(Object& o, Args&) { return Value::logical(self_b(o).stabilize()); }

#define B_ACTION(NAME, CALL)               \
  Value m_##NAME(Object& o, Args&) {        \
    self_b(o).CALL;                         \
    return self_value(o);                   \
  }
B_ACTION(configure, configure())
B_ACTION(invalidate, invalidate())
B_ACTION(refreshall, refresh_all())
B_ACTION(refreshcurrent, refresh_current())
B_ACTION(forcestable, force_stable())
B_ACTION(down, down())
B_ACTION(up, up())
B_ACTION(pagedown, page_down())
B_ACTION(pageup, page_up())
B_ACTION(gotop, go_top())
B_ACTION(gobottom, go_bottom())
B_ACTION(left, move_left())
B_ACTION(right, move_right())
B_ACTION(home, home())
B_ACTION(end, end())
B_ACTION(panleft, pan_left())
B_ACTION(panright, pan_right())
B_ACTION(panhome, pan_home())
B_ACTION(panend, pan_end())
B_ACTION(hilite, hilite())
B_ACTION(dehilite, dehilite())
#undef B_ACTION

struct BrowseClasses final : Service {
  const Class* browse = nullptr;
  const Class* column = nullptr;
};

}  // namespace

const Class& column_class() {
  auto& h = ctx().service<BrowseClasses>();
  if (h.column) return *h.column;
  Class& c = ctx().classes.define("TBCOLUMN");
  for (const char* v : {"BLOCK", "CARGO", "COLORBLOCK", "COLSEP", "DEFCOLOR", "FOOTING", "FOOTSEP", "HEADING",
                        "HEADSEP", "PICTURE", "WIDTH"})
    c.add_var(v);
  h.column = &c;
  return c;
}

Ref<Object> make_column(const Value& heading, const Value& block) {
  Ref<Object> c(new Object(column_class()));
  c->slot(COL_HEADING) = heading.is_string() ? heading : Value::string("");
  c->slot(COL_BLOCK) = block;
  c->slot(COL_DEFCOLOR) = Value::array({Value::integer(1), Value::integer(2)});
  c->slot(COL_FOOTING) = Value::string("");
  return c;
}

const Class& browse_class() {
  auto& h = ctx().service<BrowseClasses>();
  if (h.browse) return *h.browse;
  Class& c = ctx().classes.define("TBROWSE");
  c.add_property("AUTOLITE", get_autolite, set_autolite);
  c.add_property("CARGO", get_cargo, set_cargo);
  c.add_property("COLORSPEC", get_colorspec, set_colorspec);
  c.add_property("COLPOS", get_colpos, set_colpos);
  c.add_property("COLSEP", get_colsep, set_colsep);
  c.add_property("FOOTSEP", get_footsep, set_footsep);
  c.add_property("FREEZE", get_freeze, set_freeze);
  c.add_property("GOBOTTOMBLOCK", get_gobottomblock, set_gobottomblock);
  c.add_property("GOTOPBLOCK", get_gotopblock, set_gotopblock);
  c.add_property("HEADSEP", get_headsep, set_headsep);
  c.add_property("HITBOTTOM", get_hitbottom, set_hitbottom);
  c.add_property("HITTOP", get_hittop, set_hittop);
  c.add_property("LEFTVISIBLE", get_leftvisible, nullptr);
  c.add_property("NBOTTOM", get_nbottom, set_nbottom);
  c.add_property("NLEFT", get_nleft, set_nleft);
  c.add_property("NRIGHT", get_nright, set_nright);
  c.add_property("NTOP", get_ntop, set_ntop);
  c.add_property("RIGHTVISIBLE", get_rightvisible, nullptr);
  c.add_property("ROWCOUNT", get_rowcount, nullptr);
  c.add_property("ROWPOS", get_rowpos, nullptr);
  c.add_property("SKIPBLOCK", get_skipblock, set_skipblock);
  c.add_property("STABLE", get_stable, nullptr);
  c.add_method("ADDCOLUMN", m_addcolumn);
  c.add_method("INSCOLUMN", m_inscolumn);
  c.add_method("DELCOLUMN", m_delcolumn);
  c.add_method("GETCOLUMN", m_getcolumn);
  c.add_method("SETCOLUMN", m_setcolumn);
  c.add_method("COLCOUNT", m_colcount);
  c.add_method("COLWIDTH", m_colwidth);
  c.add_method("CONFIGURE", m_configure);
  c.add_method("INVALIDATE", m_invalidate);
  c.add_method("REFRESHALL", m_refreshall);
  c.add_method("REFRESHCURRENT", m_refreshcurrent);
  c.add_method("STABILIZE", m_stabilize);
  c.add_method("FORCESTABLE", m_forcestable);
  c.add_method("DOWN", m_down);
  c.add_method("UP", m_up);
  c.add_method("PAGEDOWN", m_pagedown);
  c.add_method("PAGEUP", m_pageup);
  c.add_method("GOTOP", m_gotop);
  c.add_method("GOBOTTOM", m_gobottom);
  c.add_method("LEFT", m_left);
  c.add_method("RIGHT", m_right);
  c.add_method("HOME", m_home);
  c.add_method("END", m_end);
  c.add_method("PANLEFT", m_panleft);
  c.add_method("PANRIGHT", m_panright);
  c.add_method("PANHOME", m_panhome);
  c.add_method("PANEND", m_panend);
  c.add_method("HILITE", m_hilite);
  c.add_method("DEHILITE", m_dehilite);
  h.browse = &c;
  return c;
}

Ref<BrowseObject> make_browse(int top, int left, int bottom, int right) {
  Ref<BrowseObject> b(new BrowseObject(browse_class()));
  b->top = top;
  b->left = left;
  b->bottom = bottom;
  b->right = right;
  return b;
}

namespace {
// The table functions the default blocks call, found once when the browse is made.
struct TableCalls {
  NativeFn skip = nullptr, eof = nullptr, bof = nullptr, top = nullptr, bottom = nullptr;
  static Value call(NativeFn fn, const char* name, std::vector<Value> args = {}) {
    if (!fn) return ctx().call(name, std::span<Value>(args.data(), args.size()));
    Args a(std::span<Value>(args.data(), args.size()));
    return fn(a);
  }
};

// Skips n records of the current work area, stopping at either end; the phantom record
// behind the last one is never a row.
Value db_skipper(const TableCalls& t, std::int64_t n) {
  std::int64_t moved = 0;
  if (n == 0) {
    TableCalls::call(t.skip, "DBSKIP", {Value::integer(0)});
  } else if (n > 0) {
    while (moved < n) {
      TableCalls::call(t.skip, "DBSKIP", {Value::integer(1)});
      if (TableCalls::call(t.eof, "EOF").as_bool()) {
        TableCalls::call(t.skip, "DBSKIP", {Value::integer(-1)});
        break;
      }
      ++moved;
    }
  } else {
    while (moved > n) {
      TableCalls::call(t.skip, "DBSKIP", {Value::integer(-1)});
      if (TableCalls::call(t.bof, "BOF").as_bool()) break;
      --moved;
    }
  }
  return Value::integer(moved);
}
}  // namespace

Ref<BrowseObject> make_db_browse(int top, int left, int bottom, int right) {
  Ref<BrowseObject> b = make_browse(top, left, bottom, right);
  Context& c = ctx();
  TableCalls t{c.find_function("DBSKIP"), c.find_function("EOF"), c.find_function("BOF"),
               c.find_function("DBGOTOP"), c.find_function("DBGOBOTTOM")};
  b->go_top_block = make_block([t](std::span<const Value>) { return TableCalls::call(t.top, "DBGOTOP"); });
  b->go_bottom_block = make_block([t](std::span<const Value>) { return TableCalls::call(t.bottom, "DBGOBOTTOM"); });
  b->skip_block = make_block([t](std::span<const Value> a) { return db_skipper(t, a.empty() ? 0 : a[0].as_int()); });
  return b;
}

namespace {
void default_rect(Args& a, int& t, int& l, int& b, int& r) {
  Console& con = console();
  t = a.opt_int(1).value_or(0);
  l = a.opt_int(2).value_or(0);
  b = a.opt_int(3).value_or(con.max_row());
  r = a.opt_int(4).value_or(con.max_col());
}
}  // namespace

KESTREL_FUNCTION(TBROWSENEW) {
  int t, l, b, r;
  default_rect(args, t, l, b, r);
  return Value::object(make_browse(t, l, b, r));
}

KESTREL_FUNCTION(TBROWSEDB) {
  int t, l, b, r;
  default_rect(args, t, l, b, r);
  return Value::object(make_db_browse(t, l, b, r));
}

KESTREL_FUNCTION(TBCOLUMNNEW) { return Value::object(make_column(args[1], args[2])); }

}  // namespace kestrel::ui

// Procedure n12: the array browse.
#include "common/procn12.h"

#ifndef LODKA16

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/engine.h"
#include "common/menubar.h"
#include "common/obr.h"
#include "common/procn11.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/picture.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/browse.h"
#include "kestrel/ui/console.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;
namespace term = kestrel::term;
namespace key = kestrel::key;
using ui::BrowseObject;

namespace {

constexpr std::string_view kModule = "procn12";
constexpr int kPlus = '+';
constexpr int kMinus = '-';

Value& var(std::string_view name) {
  Value* v = ctx().memvars.find(name);
  if (!v) fatal_engine_error(EG_NOVAR, 1003, "Variable does not exist", std::string(name));
  return *v;
}

int int_of(const Value& v, int otherwise = 0) {
  const Value& d = v.deref();
  return d.is_numeric() ? static_cast<int>(d.as_int()) : otherwise;
}

int val_int(std::string_view s) { return static_cast<int>(rtl::val(s).as_int()); }

std::string substr(std::string_view s, std::size_t from1, std::size_t len) {
  return from1 - 1 < s.size() ? std::string(s.substr(from1 - 1, len)) : std::string();
}

bool empty_text(const Value& v) { return v.is_nil() || (v.is_string() && rtl::trim_view(v.str()).empty()); }

// ---- The block ------------------------------------------------------------------------------------

struct Window {
  int top = 0, left = 0, bottom = 0, right = 0;
  bool restore = false, shadow = false, rows_editable = false, narrow = false, select = false;
  int frame = 0;  // 0 none, 2 double line, other single line
  int frozen = 0;
};

Window line_one(const std::string& line) {
  Window w;
  w.top = val_int(substr(line, 8, 2));
  w.left = val_int(substr(line, 10, 2));
  w.bottom = val_int(substr(line, 12, 2));
  w.right = val_int(substr(line, 14, 2));
  w.restore = substr(line, 16, 1) == "1";
  w.shadow = substr(line, 17, 1) == "1";
  w.frame = val_int(substr(line, 18, 1));
  w.rows_editable = substr(line, 19, 1) == "1";
  w.narrow = substr(line, 20, 1) == "1";
  w.select = substr(line, 21, 1) == "1";
  w.frozen = val_int(substr(line, 22, 1));
  return w;
}

// Line 3: consecutive two-digit indexes into COLR, joined with ",".
std::string color_list(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i + 1 <= line.size(); i += 2) {
    if (!out.empty()) out += ",";
    out += colr(val_int(line.substr(i, 2)));
  }
  return out;
}

// An "A" or "M" line as read; headings, arrays and widths are taken when the columns are built.
struct Definition {
  bool array = true;
  std::string heading, source, color, width;
  std::string picture, when, valid;  // "A" only
};

struct Definitions {
  std::vector<Definition> columns;
  std::vector<std::vector<std::string>> hint_lines;  // "N", at most four
  std::vector<std::string> before;                  // "#"
};

Definitions read_definitions(std::size_t count) {
  Definitions d;
  for (std::size_t i = 4; i <= count; ++i) {
    const std::string line = block_line(i);
    std::vector<std::string> e = ctoa(line);
    const std::string kind = e[0] == "#" ? e[0] : cp866_upper(std::string(rtl::trim_view(e[0])));
    auto el = [&](std::size_t k) { return k < e.size() ? e[k] : std::string(); };
    if (kind == "A" || kind == "M") {
      Definition def;
      def.array = kind == "A";
      def.heading = el(1);
      def.source = el(2);
      def.color = el(3);
      def.width = el(4);
      if (def.array) {
        def.picture = el(5);
        def.when = el(6);
        def.valid = el(7);
      }
      d.columns.push_back(std::move(def));
    } else if (kind == "N") {
      if (d.hint_lines.size() < 4) d.hint_lines.emplace_back(e.begin() + 1, e.end());
    } else if (kind == "#") {
      d.before.push_back(after_kind(line));
    } else if (kind == "B" || kind == "E") {
      fmacro(Value::string(after_kind(line)));  // evaluated for what it does; no scope here
    }
  }
  return d;
}

// ---- Columns -------------------------------------------------------------------------------------

// What the browse knows of its column k besides the column object.
struct ColumnInfo {
  bool array = false;  // an array column (else computed: never edited)
  Value source;        // block yielding the array
  std::optional<int> width;
  std::string picture, when, valid;
};

struct Columns {
  std::vector<ColumnInfo> info;
  std::vector<Value> objects;
};

std::int64_t current_row() { return var("AINDEX").as_int(); }

Array* array_of(const ColumnInfo& c) { return c.array ? eval_block(c.source).deref().array_ptr() : nullptr; }

// A cell read or written by an array column. A row past the end of the array has no cell: it
// reads as an empty text and takes nothing. With a display picture a numeric element reads as
// its formatted text, and a text stored into it is taken back as a number.
Value array_cell_block(const Value& source, const std::string& numeric_picture) {
  return make_block([source, numeric_picture](std::span<const Value> a) -> Value {
    Array* arr = eval_block(source).deref().array_ptr();
    const std::int64_t i = current_row();
    if (!arr || i < 1 || static_cast<std::size_t>(i) > arr->size()) return Value::string("");
    Value& cell = arr->at1(static_cast<std::size_t>(i));
    const bool formatted = !numeric_picture.empty() && cell.is_numeric();
    if (!a.empty() && !a[0].is_nil()) {
      cell = formatted && a[0].is_string() ? rtl::val(a[0].str()) : a[0];
      return cell;
    }
    return formatted ? Value::string(rtl::transform(cell, numeric_picture)) : cell;
  });
}

// A computed column of width 0 runs its expression for what it does and shows nothing.
Value effect_only_block(const Value& block) {
  return make_block([block](std::span<const Value>) -> Value {
    eval_block(block);
    return Value::string("");
  });
}

Columns build_columns(const std::vector<Definition>& defs) {
  Columns out;
  std::int64_t longest = 1;
  for (const Definition& def : defs) {
    ColumnInfo c;
    Value heading = written_or_evaluated(def.heading);
    Value block;
    std::string cargo;
    std::string numeric_picture;
    if (def.array) {
      c.source = lang::compile_block(def.source);
      Array* arr = eval_block(c.source).deref().array_ptr();
      c.array = arr && !arr->items.empty();
    }
    if (c.array) {
      longest = std::max(longest, static_cast<std::int64_t>(array_of(c)->size()));
      cargo = def.source;
      c.picture = def.picture;
      c.when = def.when;
      c.valid = def.valid;
      if (!empty_text(Value::string(def.width))) {
        Value w = fmacro(Value::string(def.width));
        if (w.is_numeric()) {
          c.width = std::max(0, static_cast<int>(w.as_int()));
          numeric_picture = "@R " + std::string(static_cast<std::size_t>(*c.width), '9');
        } else if (w.is_string()) {
          numeric_picture = std::string(w.str());
        }
      }
      block = array_cell_block(c.source, numeric_picture);
    } else {
      // An "M" line, or an "A" line whose array is empty: the expression shown as it is.
      c.array = false;
      block = lang::compile_block(def.source);
      if (!empty_text(Value::string(def.width))) {
        Value w = fmacro(Value::string(def.width));
        if (w.is_numeric()) c.width = std::max(0, static_cast<int>(w.as_int()));
      }
      if (c.width && *c.width == 0) block = effect_only_block(block);
    }
    Ref<Object> col = ui::make_column(heading.is_string() ? heading : Value::string(""), block);
    Value colv = Value::object(col);
    DB_COLORS(colv, empty_text(Value::string(def.color)) ? Value::string("") : fmacro(Value::string(def.color)));
    if (c.width) col->slot(ui::COL_WIDTH) = Value::integer(*c.width);
    col->slot(ui::COL_CARGO) = Value::string(cargo);
    out.objects.push_back(colv);
    out.info.push_back(std::move(c));
  }
  var("MAXLEN") = Value::integer(longest);
  return out;
}

// ---- Rows ---------------------------------------------------------------------------------------

// A scalar's blank: 0, blanks of the text's length, the empty date, "" for a memo; a row that
// is an array becomes a copy with its elements blanked; anything else stays as it is.
Value blank_of(const Value& v) {
  switch (v.type()) {
    case Type::Numeric:
      return v.is_integer() ? Value::integer(0, v.width()) : Value::number(0.0, v.width(), v.decimals());
    case Type::Character:
      return v.is_memo() ? Value::string(std::string(), true) : Value::string(std::string(v.str().size(), ' '));
    case Type::Date: return Value::date(Date{});
    default: return v;
  }
}

Value blank_row(const Value& v) {
  Array* a = v.array_ptr();
  if (!a) return blank_of(v);
  std::vector<Value> copy;
  copy.reserve(a->size());
  for (const Value& e : a->items) copy.push_back(blank_of(e));
  return Value::array(std::move(copy));
}

// ---- The browse in progress -----------------------------------------------------------------------

class ArrayBrowser {
 public:
  ArrayBrowser(const Window& w, Columns& columns, BrowseObject& b) : w_(w), cols_(columns), b_(b) {}
  void run();
  // The browse's data blocks: rows from 1 to the length of the array that the current column
  // shows, or to the row the cursor stands on when that lies below it (reached in a longer
  // column), so that every skip can be taken back.
  int skip(int n);
  void go_top() { var("AINDEX") = Value::integer(1); }
  void go_bottom();

 private:
  const Window& w_;
  Columns& cols_;
  BrowseObject& b_;
  std::int64_t reach_ = 1;  // the lowest row the cursor stands on in this pass

  int rows_of_current_column();
  int rows_of_first_array();

  const ColumnInfo* info_at(int pos) const {
    return pos >= 1 && static_cast<std::size_t>(pos) <= cols_.info.size() ? &cols_.info[static_cast<std::size_t>(pos - 1)]
                                                                           : nullptr;
  }
  void set_cpos() { var("CPOS") = Value::integer(b_.col_pos); }
  void reread_all();
  // Distinct arrays of the array columns, each once however many columns show it.
  std::vector<Array*> arrays();
  void insert_row();
  void delete_row();
  bool cell_exists(const ColumnInfo& c);
  void edit_cell(int key);
  void edit(const ColumnInfo& c, int pos);
  bool dispatch(int key, int cpos_before);
};

int ArrayBrowser::rows_of_first_array() {
  for (const ColumnInfo& c : cols_.info)
    if (c.array) {
      Array* a = array_of(c);
      return a ? static_cast<int>(a->size()) : 0;
    }
  return 0;
}

int ArrayBrowser::rows_of_current_column() {
  const ColumnInfo* c = info_at(b_.col_pos);
  if (c && c->array) {
    Array* a = array_of(*c);
    return a ? static_cast<int>(a->size()) : 0;
  }
  return rows_of_first_array();
}

int ArrayBrowser::skip(int n) {
  const std::int64_t rows = std::max<std::int64_t>(rows_of_current_column(), reach_);
  const std::int64_t at = current_row();
  const std::int64_t next = std::clamp<std::int64_t>(at + n, 1, std::max<std::int64_t>(rows, 1));
  var("AINDEX") = Value::integer(next);
  return static_cast<int>(next - at);
}

void ArrayBrowser::go_bottom() {
  if (int rows = rows_of_first_array(); rows > 0) {
    var("AINDEX") = Value::integer(rows);
    reach_ = std::max<std::int64_t>(reach_, rows);
  }
}

void ArrayBrowser::reread_all() {
  ui::DispGuard hold;
  b_.refresh_all();
  b_.force_stable();
}

std::vector<Array*> ArrayBrowser::arrays() {
  std::vector<Array*> out;
  for (const ColumnInfo& c : cols_.info) {
    Array* a = array_of(c);
    if (a && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

void ArrayBrowser::insert_row() {
  const std::int64_t row = current_row();
  std::int64_t longest = var("MAXLEN").as_int();
  for (Array* a : arrays()) {
    if (row < 1 || static_cast<std::size_t>(row) > a->size()) continue;  // this array ends above the row
    Value blank = blank_row(a->at1(static_cast<std::size_t>(row)));
    a->items.insert(a->items.begin() + row, std::move(blank));
    longest = std::max(longest, static_cast<std::int64_t>(a->size()));
  }
  var("MAXLEN") = Value::integer(longest);
  move_to_column(b_, 1);
  b_.down();
  reread_all();
  var("AINDEX") = Value::integer(row + 1);
}

void ArrayBrowser::delete_row() {
  const std::int64_t row = current_row();
  std::int64_t longest = 1;
  for (Array* a : arrays()) {
    if (row >= 1 && static_cast<std::size_t>(row) <= a->size()) {
      // The last row left is blanked, never removed.
      if (a->size() > 1) a->items.erase(a->items.begin() + (row - 1));
      else a->items[0] = blank_row(a->items[0]);
    }
    longest = std::max(longest, static_cast<std::int64_t>(a->size()));
  }
  var("MAXLEN") = Value::integer(longest);
  var("AINDEX") = Value::integer(std::max<std::int64_t>(1, row - 1));
  move_to_column(b_, 1);
  reread_all();
}

bool ArrayBrowser::cell_exists(const ColumnInfo& c) {
  Array* a = array_of(c);
  const std::int64_t row = current_row();
  return a && row >= 1 && static_cast<std::size_t>(row) <= a->size();
}

void ArrayBrowser::edit(const ColumnInfo& c, int pos) {
  term::Console& con = app_console();
  Object* col = cols_.objects[static_cast<std::size_t>(pos - 1)].object_ptr();
  CellEditKeys keys;
  Value picture = Value::string(c.picture);
  if (empty_text(picture) && c.width) picture = Value::string("@S" + std::to_string(*c.width));
  Ref<ui::GetObject> get =
      ui::make_get(con.row(), con.col(), col->slot(ui::COL_BLOCK), col->slot(ui::COL_HEADING),
                   empty_text(picture) ? Value() : picture, var("COLORS"));
  if (!empty_text(Value::string(c.valid))) get->post_block = lang::compile_block(c.valid);
  ui::read_modal(Value::array({Value::object(Ref<Object>(get.get()))}));
  pass_row_move_to_browse();
}

void ArrayBrowser::edit_cell(int key) {
  b_.refresh_current();
  b_.force_stable();
  const int pos = b_.col_pos;
  const ColumnInfo* c = info_at(pos);
  bool editable = c && c->array && cell_exists(*c);
  if (editable && !empty_text(Value::string(c->when))) {
    Value ok = eval_block(lang::compile_block(c->when));
    editable = !ok.is_logical() || ok.as_bool();
  }
  if (begin_cell_edit(key, editable)) edit(*c, pos);
}

// False when the browse ends.
bool ArrayBrowser::dispatch(int key, int cpos_before) {
  if (browse_move(b_, key, cpos_before)) return true;
  switch (key) {
    case kPlus:
    case kMinus:
      if (!w_.rows_editable) break;
      // The row under the cursor: the browse may still be reading others.
      if (!b_.stable) DB_FORCESTABLE(Value::object(Ref<Object>(&b_)));
      if (key == kPlus) insert_row();
      else delete_row();
      break;
    case key::Esc: return false;
    case 0: reread_all(); break;
    default:
      if (w_.select && key == key::Enter) {
        if (!b_.stable) b_.force_stable();
        return false;
      }
      if (!w_.select && (key == key::Enter || (key >= 32 && key <= 255))) edit_cell(key);
      break;
  }
  return true;
}

void ArrayBrowser::run() {
  term::Console& con = app_console();
  for (;;) {
    set_cpos();
    int cpos_seen = b_.col_pos;
    int key = 0;
    {
      ui::DispGuard hold;
      while (!b_.stabilize()) {
        key = con.inkey(term::kNoWait);
        if (key != 0) break;
      }
    }
    if (key == 0) {
      set_cpos();
      cpos_seen = b_.col_pos;
      const Value& nort = var("NORT");
      if (Array* a = nort.array_ptr(); a && !a->items.empty()) {
        ONORTDISP(nort);
        ONORTSCAN("nort");
      }
      key = con.inkey(term::kForever);
    }
    // A key typed while the browse was painting keeps its hot key too: it is not lost.
    if (Value block = term::hotkey_block(key); block.is_block()) {
      if (!b_.stable) b_.force_stable();
      eval_block(block);
      key = con.last_key();
    }
    reach_ = current_row();
    if (!dispatch(key, cpos_seen)) break;
    const int cpos = int_of(var("CPOS"));
    if (cpos != cpos_seen && cpos >= 1) {
      move_to_column(b_, cpos);
      b_.refresh_current();
    }
  }
  set_cpos();
  ONORTSCAN();
}

}  // namespace

void PROCN12() {
  FrameGuard frame("PROCN12", kModule);
  PrivateScope privates;
  for (const char* name : {"AINDEX", "MAXLEN", "COLORS", "NORT", "FREZ", "CPOS"}) ctx().memvars.declare_private(name);

  DialogScreen screen;
  set_cursor_shape(0);
  jump();
  const std::size_t count = block_size();
  const Window w = line_one(block_line(1));
  const StepRef target = parse_step_ref(block_line(2));
  var("COLORS") = Value::string(color_list(block_line(3)));
  var("NORT") = Value::array(std::vector<Value>{});
  var("FREZ") = Value::integer(w.frozen);
  var("AINDEX") = Value::integer(1);
  var("MAXLEN") = Value::integer(1);
  var("CPOS") = Value::integer(1);
  Definitions d = read_definitions(count);

  const std::string window_color = ui::color_part(var("COLORS").str(), 1);
  {
    ui::DispGuard hold;
    for (const auto& e : d.before)
      if (!rtl::trim_view(e).empty()) fmacro(Value::string(e));
    if (!d.hint_lines.empty()) {
      std::vector<std::string> v[4];
      for (std::size_t i = 0; i < d.hint_lines.size(); ++i) v[i] = d.hint_lines[i];
      var("NORT") = ONORTNEW(v[0], v[1], v[2], v[3]);
      ONORTDISP(var("NORT"));
    }
    set_color_text(window_color);
    fill_rect(w.top, w.left, w.bottom, w.right, window_color);
    if (w.frame != 0)
      draw_frame(w.top, w.left, w.bottom, w.right, w.frame == 2 ? term::kFrameDouble : term::kFrameSingle, window_color);
    if (w.shadow && w.right < max_col() && w.bottom < max_row()) SHA_SHADOW(w.top, w.left, w.bottom, w.right);
  }

  // F10's assignment comes back however the browse ends.
  struct KeptHotKey {
    int key;
    std::optional<SavedHotKey> saved = save_hotkey(key);
    ~KeptHotKey() { restore_hotkey(key, saved); }
  } f10{key::F10};
  begin_sequence(
      [&] {
        set_hotkey_stuff(key::F10, key::Esc);
        var("AINDEX") = Value::integer(1);
        var("MAXLEN") = Value::integer(1);
        Columns columns = build_columns(d.columns);
        Ref<BrowseObject> b = w.frame == 0 ? ui::make_browse(w.top, w.left, w.bottom, w.right)
                                           : ui::make_browse(w.top + 1, w.left + 1, w.bottom, w.right - 1);
        b->color_spec = std::string(var("COLORS").str());
        b->head_sep = w.narrow ? "\xC4" : "\xC4\xC2\xC4";
        b->col_sep = w.narrow ? "\xB3" : " \xB3 ";
        if (w.frame == 2) b->foot_sep = w.narrow ? "\xCD" : "\xCD\xCF\xCD";
        else if (w.frame == 0) b->foot_sep = w.narrow ? " " : "   ";
        else b->foot_sep = w.narrow ? "\xC4" : "\xC4\xC1\xC4";

        ArrayBrowser browser(w, columns, *b);
        // Rows: from 1 to the length of the array that the current column shows.
        b->go_top_block = make_block([&browser](std::span<const Value>) -> Value {
          browser.go_top();
          return {};
        });
        b->go_bottom_block = make_block([&browser](std::span<const Value>) -> Value {
          browser.go_bottom();
          return {};
        });
        b->skip_block = make_block([&browser](std::span<const Value> a) -> Value {
          return Value::integer(browser.skip(a.empty() ? 0 : static_cast<int>(a[0].as_int())));
        });

        {
          ui::DispGuard hold;
          for (const Value& c : columns.objects) b->add_column(c);
          b->freeze = w.frozen;
          b->col_pos = 1;
          b->configure();
          const int n = static_cast<int>(b->columns.size());
          hide_empty_columns(*b, w.frame);
          int start = 1;
          for (int k = 1; k <= n; ++k)
            if (b->col_width(k) > 0) {
              start = k;
              break;
            }
          // Nor at the left end: the first column with room has no separator before it.
          if (start > 1 && b->col_width(start) > 0) continue_lines_over(*b, start, w.frame);
          b->col_pos = start;
          b->configure();
        }
        browser.run();
        // A row chosen in select mode: line 2's step, the row in SMP[5].
        if (w.select && last_key() == key::Enter) {
          take_step(target);
          step(kStepPosition) = var("AINDEX");
        }
      },
      [&](const Value&) {});

  ONORTSCAN();
  if (w.restore) screen.restore_all();
  else screen.restore_color_and_cursor();
}

KESTREL_FUNCTION(PROCN12) {
  PROCN12();
  return {};
}

}  // namespace lodka

#endif  // LODKA16

// Procedure i00: the menu bar with pull-down menus.
#include "common/proci00.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/rtl/number.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/console.h"
#include "kestrel/ui/widgets.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;
namespace term = kestrel::term;
namespace key = kestrel::key;

namespace {

// Reads a menu from the lines of the current block into a table, runs the bar and its pull-downs,
// and leaves with the next step and PRSTK set. PROCI00 keeps the table per stack level, so a menu
// left by a call (PRSTK 2) and entered again with PRSTK 0 goes on where it was. While a pull-down
// is up, pick_list calls FA by name; FA finds its list on the stack of open lists and steers the
// bar by queuing keys. Captions are evaluated once, when the table is built, but filter conditions
// and columns again on later entries.
constexpr std::string_view kModule = "proci00";
constexpr int kFiller = 240;  // typed and read by FA so that it becomes the last key

// ---- The menu table -------------------------------------------------------------------------

struct PullItem {
  StepRef step;
  std::string caption;
  std::string condition;  // expression text
};

// Column expressions stay as text because their values may change while the menu lives: the bar
// column is evaluated at each drawing, the pull-down column at each entry.
struct BarItem {
  std::string caption;
  std::string column_expr;
  std::string pull_column_expr;
  std::optional<StepRef> own_step;  // a bar item without pull-down
  std::vector<PullItem> items;
  std::vector<std::string> before, after;
  // Counts from 1 within `shown`, not `items`; 0 means that nothing has been chosen yet.
  int current = 0;  // current pull-down item
  // Measured on every entry:
  std::vector<PullItem> shown;  // the items after the filter
  int pull_column = 0, last_row = 0, last_column = 0;
};

struct MenuTable {
  long label = 0;
  std::vector<BarItem> bar;
  std::vector<std::string> draw_exprs;  // "*" lines
  std::string first_expr;               // line 4 "1..."
  // Cleared just before first_expr runs, so a menu resumed from its kept table does not run it
  // again.
  bool first_pending = false;
  // Counts from 1 over all bar items, including those that cannot be selected at the moment.
  int current_bar = 1;
  // Set by FA as soon as a list calls it and cleared by Esc or F10. While it is true, moving along
  // the bar opens each item reached.
  bool pulldown_mode = false;
};

// What FA needs of the pull-down on the screen.
struct OpenList {
  // Both pointers lead into a table held in by_level. They stay good while the list is open
  // because map entries do not move and the bar is not resized after build_table.
  MenuTable* table;
  BarItem* item;
  int top;      // first row of the list
  int count;    // items of the list
};

struct MenuState final : Service {
  std::map<std::size_t, MenuTable> by_level;
  // Shared by all levels: a freshly built menu starts on the bar position last used in any menu.
  int last_bar_item = 1;
  std::vector<OpenList> open;  // innermost last
};

MenuState& state() { return ctx().service<MenuState>(); }

// ---- Reading the block ----------------------------------------------------------------------

std::string_view trim(std::string_view s) { return rtl::trim_view(s); }

long number(std::string_view s) { return static_cast<long>(rtl::val(s).as_int()); }

std::string text_of(const Value& v) { return v.is_string() ? std::string(v.str()) : std::string(); }

std::string evaluated_text(std::string_view expr) { return text_of(fmacro(Value::string(expr))); }

// Fields missing at the end of a line read as empty, so block lines may be cut short.
std::string element(const std::vector<std::string>& e, std::size_t i) { return i < e.size() ? e[i] : std::string(); }

// The text after the first ";": an expression may hold ";" itself.
std::string after_kind(std::string_view line) {
  std::size_t semi = line.find(';');
  return semi == std::string_view::npos ? std::string() : std::string(line.substr(semi + 1));
}

struct Geometry {
  int top = 0, propusk = 0, lowest = 0;
  int frame = 0;
  std::string frame_string;
  bool shadow = false;
  bool filter_zero = false;  // filter mode 0: false items are removed
  bool show_disabled = false;
  int colors[7] = {0, 0, 0, 0, 0, 0, 0};
  // Colours are numbered from 1 as in the block line, so color(3) reads colors[2].
  std::string color(int n) const { return colr(colors[n - 1]); }
};

Geometry read_geometry(const std::string& line2, const std::string& line3) {
  Geometry g;
  std::vector<std::string> e = ctoa(line2);
  g.top = static_cast<int>(number(element(e, 0)));
  g.propusk = static_cast<int>(number(element(e, 1)));
  g.lowest = static_cast<int>(number(element(e, 2)));
  // Values below 1 count from the bottom of the screen: with max_row() 24, 0 gives row 24 and -2
  // gives row 22.
  if (g.lowest < 1) g.lowest += max_row();
  std::string frame = element(e, 3);
  std::string_view f = trim(frame);
  g.frame = !f.empty() && f[0] >= '0' && f[0] <= '9' ? f[0] - '0' : 0;
  // What follows the first character of the field is the frame text, used by frame kinds 3 and 6.
  if (!f.empty()) g.frame_string = std::string(std::string_view(frame).substr(frame.find(f[0]) + 1));
  g.shadow = number(element(e, 4)) == 1;
  Value filter = fmacro(Value::string(element(e, 5)));
  // Only a numeric zero removes false items. With any other result they stay in the list and their
  // conditions go to the pick list instead.
  g.filter_zero = filter.is_numeric() && filter.as_double() == 0;
  g.show_disabled = number(element(e, 6)) == 1;
  std::vector<std::string> c = ctoa(line3);
  for (std::size_t i = 0; i < 7; ++i) g.colors[i] = static_cast<int>(number(element(c, i)));
  return g;
}

void build_table(MenuTable& t) {
  std::size_t i = 4, count = block_size();
  std::string l4 = block_line(4);
  if (!l4.empty() && l4[0] == '1') {
    t.first_expr = l4.substr(1);
    t.first_pending = !trim(t.first_expr).empty();
    i = 5;
  }
  for (; i <= count; ++i) {
    std::string l = block_line(i);
    if (l.empty() || l[0] != '*') break;
    t.draw_exprs.push_back(l.size() > 2 ? l.substr(2) : std::string());
  }
  for (; i <= count; ++i) {
    std::string l = block_line(i);
    std::vector<std::string> e = ctoa(l);
    const std::string& kind = e[0];
    if (kind == "#") {
      BarItem item;
      item.caption = evaluated_text(element(e, 1));
      item.column_expr = element(e, 2);
      // More than four fields mean that the item carries its own step in fields 4 to 6; with four
      // or fewer, the fourth is the column of its pull-down.
      if (e.size() > 4) item.own_step = step_ref_of(element(e, 3), element(e, 4), element(e, 5));
      else item.pull_column_expr = element(e, 3);
      t.bar.push_back(std::move(item));
    } else if (t.bar.empty() || trim(l).empty()) {
      continue;  // nothing to belong to, or an empty line
    } else if (kind == ">") {
      t.bar.back().before.push_back(after_kind(l));
    } else if (kind == "<") {
      t.bar.back().after.push_back(after_kind(l));
    } else {
      PullItem p;
      // A pull-down line has no kind mark: its first three fields are already the step, then come
      // caption and condition.
      p.step = step_ref_of(element(e, 0), element(e, 1), element(e, 2));
      p.caption = evaluated_text(element(e, 3));
      std::string cond = element(e, 4);
      // A blank condition becomes true, so that each item has an expression that can be evaluated.
      p.condition = trim(cond).empty() ? std::string(".T.") : cond;
      t.bar.back().items.push_back(std::move(p));
    }
  }
}

bool condition_true(const std::string& text) {
  Value v = fmacro(Value::string(text));
  // Only a logical false hides an item; a result of another type counts as true.
  return !v.is_logical() || v.as_bool();
}

// On every entry: pull-down columns, the filter and the sizes.
void measure(MenuTable& t, const Geometry& g) {
  Memvars& m = ctx().memvars;
  for (BarItem& item : t.bar) {
    Value col = fmacro(Value::string(item.pull_column_expr));
    item.pull_column = col.is_numeric() ? static_cast<int>(col.as_int()) : 0;
    // Rebuilt from `items` each time, so an item filtered out on one entry can come back on the
    // next.
    item.shown.clear();
    for (const PullItem& p : item.items)
      if (!g.filter_zero || condition_true(p.condition)) item.shown.push_back(p);
    int h = static_cast<int>(item.shown.size());
    int l = 0;
    for (const PullItem& p : item.shown) l = std::max(l, static_cast<int>(p.caption.size()));
    m.assign("H", Value::integer(h));
    m.assign("L", Value::integer(l));
    // With top 1, propusk 2 and 5 items the list takes rows 3 to 7; if the lowest row is 5 it ends
    // there and shows 3 items at a time.
    item.last_row = std::min(g.lowest, g.top + g.propusk + h - 1);
    // The width is that of the longest caption: column 10 and 12 characters end at column 21. An
    // empty list ends one column before it starts.
    item.last_column = item.pull_column + l - 1;
  }
}

Value texts_value(const std::vector<std::string>& v) {
  std::vector<Value> out;
  for (const auto& s : v) out.push_back(Value::string(s));
  return Value::array(std::move(out));
}

// M: the working table as parallel arrays, for expressions of the block.
Value working_copy(const MenuTable& t) {
  std::vector<Value> captions, pull_captions, columns, pull_exprs, pull_columns, last_rows, last_columns, steps,
      befores, afters;
  for (const BarItem& b : t.bar) {
    captions.push_back(Value::string(b.caption));
    std::vector<Value> pc, st;
    // Built from `shown`, so the positions match the list on the screen. M[2][i][j] is the caption
    // of the step in M[8][i][j]. Nothing here reads M back, so changes made to it by an expression
    // do not reach the menu.
    for (const PullItem& p : b.shown) {
      pc.push_back(Value::string(p.caption));
      st.push_back(Value::array({Value::integer(p.step.operation), Value::string(p.step.code),
                                 Value::integer(p.step.label), Value::string(p.condition)}));
    }
    pull_captions.push_back(Value::array(std::move(pc)));
    steps.push_back(Value::array(std::move(st)));
    columns.push_back(Value::string(b.column_expr));
    pull_exprs.push_back(Value::string(b.pull_column_expr));
    pull_columns.push_back(Value::integer(b.pull_column));
    last_rows.push_back(Value::integer(b.last_row));
    last_columns.push_back(Value::integer(b.last_column));
    befores.push_back(texts_value(b.before));
    afters.push_back(texts_value(b.after));
  }
  return Value::array({Value::array(std::move(captions)), Value::array(std::move(pull_captions)),
                       Value::array(std::move(columns)), Value::array(std::move(pull_exprs)),
                       Value::array(std::move(pull_columns)), Value::array(std::move(last_rows)),
                       Value::array(std::move(last_columns)), Value::array(std::move(steps)),
                       Value::array(std::move(befores)), Value::array(std::move(afters))});
}

// ---- Drawing ---------------------------------------------------------------------------------

constexpr std::string_view kSingle = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3";
constexpr std::string_view kDouble = "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA";

void cleared_box(int top, int left, int bottom, int right, std::string_view frame, std::string_view color,
                 bool shadow) {
  // The fill comes first because it covers the whole rectangle, border included; the frame is
  // drawn over it.
  fill_rect(top, left, bottom, right, color);
  draw_frame(top, left, bottom, right, frame.substr(0, 8), color);
  if (shadow) SHA_SHADOW(top, left, bottom, right);
}

void draw_pulldown_box(const Geometry& g, const BarItem& item) {
  int top = g.top + g.propusk, left = item.pull_column, bottom = item.last_row, right = item.last_column;
  std::string color = g.color(3);
  std::string_view inner;
  switch (g.frame) {
    case 0: return;
    case 1: inner = kSingle; break;
    case 2: inner = kDouble; break;
    case 3: inner = g.frame_string; break;
    case 6: inner = g.frame_string; break;
    default: inner = kSingle; break;
  }
  // Kinds from 4 up get a second, outer box. For a list in rows 3 to 7 and columns 10 to 21, the
  // inner box spans rows 2 to 8 and columns 8 to 23, the outer one rows 1 to 9 and columns 6 to
  // 25.
  bool margin = g.frame >= 4;
  if (margin) cleared_box(top - 2, left - 4, bottom + 2, right + 4, kSingle, color, g.shadow);
  // A frame text of fewer than eight characters is replaced by the single line. The shadow belongs
  // to the outermost box, so the inner one casts it only when there is no margin.
  cleared_box(top - 1, left - 2, bottom + 1, right + 2, inner.size() >= 8 ? inner : kSingle, color,
              g.shadow && !margin);
}

// A saved region of the screen, clipped to it.
class SavedRegion {
 public:
  SavedRegion(int top, int left, int bottom, int right)
      : rect_(app_console().screen().clip({top, left, bottom, right})) {
    // A region wholly off the screen clips to nothing; it is then neither saved nor restored.
    if (!rect_.empty()) cells_ = app_console().save(rect_);
  }
  void restore() const {
    if (!rect_.empty()) app_console().restore(rect_, cells_);
  }

 private:
  term::Rect rect_;
  std::string cells_;
};

int bar_column(const BarItem& item) {
  Value v = fmacro(Value::string(item.column_expr));
  return v.is_numeric() ? static_cast<int>(v.as_int()) : 0;
}

// Draws the bar; the selectable items (indexes into the bar, from 0) with their columns.
std::vector<std::pair<std::size_t, int>> draw_bar(const MenuTable& t, const Geometry& g) {
  std::vector<std::pair<std::size_t, int>> selectable;
  for (std::size_t i = 0; i < t.bar.size(); ++i) {
    int col = bar_column(t.bar[i]);
    // The sign of the column carries the state: 12 draws a selectable item at column 12, -12 a
    // disabled one at the same place, and then only if disabled items are to be shown.
    if (col > 0) {
      write_text(g.top, col, t.bar[i].caption, g.color(2));
      selectable.emplace_back(i, col);
    } else if (g.show_disabled) {
      write_text(g.top, -col, t.bar[i].caption, g.color(7));
    }
  }
  return selectable;
}

// Cursor, colour and the F10 assignment as the menu found them, however it is left.
class EntryState {
 public:
  EntryState() : saved_(save_screen_state()), f10_(save_hotkey(key::F10)) {}
  ~EntryState() {
    restore_color_and_cursor(saved_);
    restore_hotkey(key::F10, f10_);
  }
  // A copy would restore the screen state and the F10 assignment a second time.
  EntryState(const EntryState&) = delete;
  EntryState& operator=(const EntryState&) = delete;

 private:
  ScreenState saved_;
  std::optional<SavedHotKey> f10_;
};

// The pull-down FA sees while the pick list runs.
class OpenListScope {
 public:
  // The list must be on the stack before pick_list starts, as FA takes the innermost entry as its
  // own; the destructor removes it even when an exception passes.
  explicit OpenListScope(OpenList l) { state().open.push_back(l); }
  ~OpenListScope() { state().open.pop_back(); }
  OpenListScope(const OpenListScope&) = delete;
  OpenListScope& operator=(const OpenListScope&) = delete;
};

void run_all(const std::vector<std::string>& exprs) {
  for (const auto& e : exprs) fmacro(Value::string(e));
}

// The pull-down of a bar item: the pick list until it is left other than by the filler key.
void run_pulldown(MenuTable& t, BarItem& item, const Geometry& g) {
  std::vector<Value> captions;
  std::vector<Value> conditions;
  for (const PullItem& p : item.shown) {
    captions.push_back(Value::string(p.caption));
    conditions.push_back(Value::string(p.condition));
  }
  Value items = Value::array(std::move(captions));
  // With filter 0 the false items are already gone from `shown`, so the pick list needs no
  // conditions.
  Value selectable = g.filter_zero ? Value() : Value::array(std::move(conditions));
  int top = g.top + g.propusk;
  for (;;) {
    draw_pulldown_box(g, item);
    int chosen;
    {
      OpenListScope open({&t, &item, top, static_cast<int>(item.shown.size())});
      chosen = pick_list(top, item.pull_column, item.last_row, item.last_column, items, selectable, "FA",
                         std::max(item.current, 1), g.color(5), g.color(4), g.color(6));
    }
    // When the list ends without a choice, `current` still holds the position that FA recorded at
    // its last call, so the pull-down opens there next time.
    if (chosen > 0) item.current = chosen;
    int row = app_console().row();
    if (row >= top && row <= item.last_row && item.current >= 1 &&
        item.current <= static_cast<int>(item.shown.size())) {
      std::string text = item.shown[static_cast<std::size_t>(item.current - 1)].caption;
      // Padded to the full list width, so that the highlight of the current item covers the whole
      // row and not just its caption.
      text.resize(static_cast<std::size_t>(std::max(0, item.last_column - item.pull_column + 1)), ' ');
      write_text(row, item.pull_column, text, g.color(4));
    }
    // The filler as last key means that FA swallowed a key without a meaning here; the box is
    // drawn again and the list goes on. Other keys end the pull-down.
    if (last_key() != kFiller) return;
  }
}

enum class BarChoice { Stay, Leave };

// One choice on the bar: its pull-down (or its own step), then back to the bar or out.
BarChoice run_bar_item(MenuTable& t, std::size_t index, int column, const Geometry& g, int esc_operation) {
  BarItem& item = t.bar[index];
  // Saved before the `before` expressions run, so that restoring also removes what they draw
  // inside it. It takes in the outer box and, below and to the right, one more row and two more
  // columns.
  SavedRegion under(g.top + g.propusk - 2, item.pull_column - 4, item.last_row + 3, item.last_column + 6);
  run_all(item.before);
  bool has_pulldown = !item.shown.empty();
  if (has_pulldown) {
    run_pulldown(t, item, g);
  } else if (t.pulldown_mode) {
    // Keeps Left and Right moving along the bar past an item without pull-down.
    SavedRegion cell(g.top, column, g.top, column);
    std::string letter = item.caption.empty() ? std::string(" ") : item.caption.substr(0, 1);
    // The one-cell list lies on the first letter of the caption, only so that FA receives the
    // keys; the cell is saved because the list draws over it.
    OpenListScope open({&t, &item, g.top, 1});
    pick_list(g.top, column, g.top, column, Value::array({Value::string(letter)}), Value(), "FA", 1, g.color(1),
              g.color(1), g.color(1));
    if (last_key() == key::Esc) {
      engine_var("PRSTK") = Value::integer(esc_operation);
      return BarChoice::Leave;
    }
    cell.restore();
  }
  // Left and Right also come here, but with the arrow as last key, so no step is taken and the bar
  // goes on with the keys FA has queued.
  if (last_key() == key::Enter) {
    if (has_pulldown && item.current >= 1 && item.current <= static_cast<int>(item.shown.size())) {
      // On leaving, the pull-down stays on the screen and the `after` expressions do not run; both
      // are dealt with only when the bar continues.
      take_step(item.shown[static_cast<std::size_t>(item.current - 1)].step);
      return BarChoice::Leave;
    }
    if (!has_pulldown && item.own_step) {
      take_step(*item.own_step);
      return BarChoice::Leave;
    }
  }
  run_all(item.after);
  under.restore();
  return BarChoice::Stay;
}

}  // namespace

void PROCI00() {
  FrameGuard frame("PROCI00", kModule);
  PrivateScope privates;
  Memvars& m = ctx().memvars;
  for (const char* name : {"TOP", "PROPUSK", "M", "L", "H"}) m.declare_private(name);

  // Copied before take_step below can change PRSTK. A numeric 0 means that the menu is resumed
  // rather than entered anew.
  Value prstk_at_entry = engine_var("PRSTK");
  bool resumed = prstk_at_entry.is_numeric() && prstk_at_entry.as_double() == 0;
  long label = static_cast<long>(step(kStepLabel).as_int());

  EntryState entry;
  set_cursor_shape(0);

  std::vector<std::string> e1 = ctoa(block_line(1));
  StepRef esc = step_ref_of(element(e1, 0), element(e1, 1), element(e1, 2));
  int esc_operation = esc.operation;
  // The Esc step is taken in advance as the default, so leaving by Esc later only has to set PRSTK
  // to its operation; a chosen item overrides it with its own step.
  take_step(esc);
  // Put back so that the expressions of the block see the PRSTK the menu was entered with.
  engine_var("PRSTK") = prstk_at_entry;
  Geometry g = read_geometry(block_line(2), block_line(3));
  m.assign("TOP", Value::integer(g.top));
  m.assign("PROPUSK", Value::integer(g.propusk));

  MenuState& s = state();
  std::size_t level = stack_level();
  auto found = s.by_level.find(level);
  // The label is compared too, because another menu may have left its table at the same stack
  // level.
  bool fresh = !resumed || found == s.by_level.end() || found->second.label != label;
  if (fresh) {
    // A fresh bar at this level: what deeper levels kept belongs to branches now gone.
    s.by_level.erase(s.by_level.lower_bound(level), s.by_level.end());
    MenuTable t;
    t.label = label;
    t.current_bar = s.last_bar_item;
    build_table(t);
    found = s.by_level.emplace(level, std::move(t)).first;
  }
  MenuTable& t = found->second;

  // Must come before working_copy and the loop, which use the filtered lists and sizes it sets.
  measure(t, g);
  m.assign("M", working_copy(t));
  if (fresh)
    for (BarItem& item : t.bar) item.current = item.shown.empty() ? 1 : 0;

  // Done before the Enter below is queued, which it would otherwise throw away.
  clear_typeahead();
  set_hotkey_stuff(key::F10, key::Esc);
  if (resumed && !fresh && t.current_bar >= 1 && static_cast<std::size_t>(t.current_bar) <= t.bar.size()) {
    const BarItem& cur = t.bar[static_cast<std::size_t>(t.current_bar - 1)];
    // Reopens the pull-down from which the step was called, as if the user had pressed Enter on
    // the bar.
    if (!cur.shown.empty() || t.pulldown_mode) app_console().put_key(key::Enter);
  }
  {
    kestrel::ui::DispGuard hold;
    run_all(t.draw_exprs);
  }

  for (;;) {
    std::vector<std::pair<std::size_t, int>> selectable = draw_bar(t, g);
    if (selectable.empty()) {
      // Nothing to choose: the menu is left as by Esc.
      engine_var("PRSTK") = Value::integer(esc_operation);
      break;
    }
    if (t.first_pending) {
      // Cleared first, so that the expression is not run again if it fails or the loop comes
      // round.
      t.first_pending = false;
      write_text(g.top, selectable[0].second, t.bar[selectable[0].first].caption, g.color(1));
      fmacro(Value::string(t.first_expr));
    }
    std::vector<MenuPrompt> prompts;
    int start = 1;
    for (std::size_t k = 0; k < selectable.size(); ++k) {
      prompts.push_back({g.top, selectable[k].second, t.bar[selectable[k].first].caption});
      // Turns the bar position into a prompt position, as items that cannot be selected have no
      // prompt. If only items 1 and 3 are selectable and current_bar is 3, start is 2; if the
      // current item has no prompt, start stays 1.
      if (static_cast<int>(selectable[k].first) + 1 == t.current_bar) start = static_cast<int>(k) + 1;
    }
    int choice = menu_choose(prompts, start, g.color(2), g.color(1), true);
    if (choice == 0) {
      engine_var("PRSTK") = Value::integer(esc_operation);
      break;
    }
    auto [index, column] = selectable[static_cast<std::size_t>(choice - 1)];
    t.current_bar = static_cast<int>(index) + 1;
    s.last_bar_item = t.current_bar;
    if (run_bar_item(t, index, column, g, esc_operation) == BarChoice::Leave) break;
  }

  const Value& next = engine_var("PRSTK");
  bool call = next.is_numeric() && next.as_double() == 2;
  // Only operation 2, a call, comes back to this menu, so only then is its table kept. The
  // reference `t` must not be used after the erase.
  if (!call) s.by_level.erase(level);
}

int FA(int mode, int current) {
  FrameGuard frame("FA", kModule);
  MenuState& s = state();
  if (s.open.empty()) return kestrel::ui::kAcCont;
  OpenList& list = s.open.back();
  // The mere call shows that a list is open, so even the first one, before any key, turns the mode
  // on.
  list.table->pulldown_mode = true;
  list.item->current = current;
  term::Console& con = app_console();
  if (mode == kestrel::ui::kAcExcept || mode == kestrel::ui::kAcNoItem) {
    // In the no-item mode there is no key to look at yet, so one is awaited here.
    int k = mode == kestrel::ui::kAcNoItem ? kestrel::ui::wait_key() : con.last_key();
    switch (k) {
      case key::Esc:
      case key::F10:
        list.table->pulldown_mode = false;
        return kestrel::ui::kAcAbort;
      case key::Enter:
        // Without a selectable item Enter has nothing to choose and is swallowed like other keys.
        if (mode != kestrel::ui::kAcNoItem) return kestrel::ui::kAcSelect;
        break;
      case key::Left:
      case key::Right: {
        // The arrow moves the bar and the Enter after it opens the item reached, so the pull-downs
        // seem to change places directly.
        const int keys[] = {k, key::Enter};
        con.keyboard(keys);
        return kestrel::ui::kAcAbort;
      }
      default: break;
    }
    // The buffer is emptied first so that inkey reads the filler and leaves it as the last key,
    // which run_pulldown tests.
    con.clear_typeahead();
    con.put_key(kFiller);
    con.inkey();
    return kestrel::ui::kAcCont;
  }
  // True when all items fit: rows 3 to 7 give 7 + 1 - 3 = 5 for 5 items. Only then does the cursor
  // wrap, from the top to the last item and from the bottom to the first.
  bool whole = list.item->last_row + 1 - list.top == list.count;
  if (whole && (mode == kestrel::ui::kAcHitTop || mode == kestrel::ui::kAcHitBottom)) {
    const int to[] = {mode == kestrel::ui::kAcHitTop ? key::CtrlPgDn : key::CtrlPgUp};
    con.keyboard(to);
  }
  return kestrel::ui::kAcCont;
}

KESTREL_FUNCTION(PROCI00) {
  PROCI00();
  return {};
}

// Registered because pick_list is given the name "FA" and not a function pointer.
KESTREL_FUNCTION(FA) {
  return Value::integer(FA(static_cast<int>(args.int_or(1, 0)), static_cast<int>(args.int_or(2, 1))));
}

}  // namespace lodka

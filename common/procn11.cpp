// Procedure n11: the database browse.
#include "common/procn11.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/addition.h"
#include "common/engine.h"
#include "common/menubar.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "common/scrolbar.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/clock.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/date.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/picture.h"
#include "kestrel/rtl/misc.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/browse.h"
#include "kestrel/ui/console.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/memoedit.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;
namespace term = kestrel::term;
namespace key = kestrel::key;
using ui::BrowseObject;

namespace {

// Shows a table in a window and lets the user move, choose a record or edit cells. PROCN11 reads
// the parameter block, sets up the scope and window, has DB_COLUMNS build the columns and then
// calls DB_BROWSE, where Browser loops over painting, idle work, hot keys and key dispatch. Cell
// edits go through DB_DOGET and memos through DB_MEMO with YMEMO as its key callback. The parts
// share private variables such as DB, COLUMNS, CPOSS and AROPER, so these must exist before the
// functions are called. Lists such as APIC and AWHEN are indexed by column position, which
// DB_COLUMNS arranges.
constexpr std::string_view kModule = "procn11";
// Marks a column whose value comes from an expression. It is stored in the column's CARGO and
// keeps the cell from being edited or locked.
constexpr int kComputedArea = 99;
// Value of KODER when the scope condition fails. It equals kComputedArea by number but has nothing
// to do with it.
constexpr int kWhileFailed = 99;
// Smallest refresh interval in seconds; a written 2 becomes 5. Zero is a separate case that turns
// the timed refresh off.
constexpr int kMinRate = 5;

// ---- Small helpers ---------------------------------------------------------------------------

Value& var(std::string_view name) {
  // A missing variable is a fatal error, so callers use the reference without a test. It refers to
  // the variable itself, so assigning to it changes the variable.
  Value* v = ctx().memvars.find(name);
  if (!v) fatal_engine_error(EG_NOVAR, 1003, "Variable does not exist", std::string(name));
  return *v;
}

std::string_view trim(std::string_view s) { return rtl::trim_view(s); }

int val_int(std::string_view s) { return static_cast<int>(rtl::val(s).as_int()); }

// Follows a reference first; whatever is not numeric gives the fallback.
int int_of(const Value& v, int otherwise = 0) {
  const Value& d = v.deref();
  return d.is_numeric() ? static_cast<int>(d.as_int()) : otherwise;
}

// Positions count from 1. A start past the end gives empty text, so a short line reads as missing
// fields; a start of 0 wraps to a huge number and is empty too.
std::string substr(std::string_view s, std::size_t from1, std::size_t len) {
  return from1 - 1 < s.size() ? std::string(s.substr(from1 - 1, len)) : std::string();
}

Value array_of(std::vector<Value> v) { return Value::array(std::move(v)); }

// Returns a copy. To change a list variable, alter the copy and assign it back.
std::vector<Value> items_of(const Value& v) {
  Array* a = v.deref().array_ptr();
  return a ? a->items : std::vector<Value>{};
}

// Positions count from 1; outside the list, or when there is no list, the answer is nil.
Value item(const Value& list, int i) {
  Array* a = list.deref().array_ptr();
  if (!a || i < 1 || static_cast<std::size_t>(i) > a->size()) return {};
  return a->at1(static_cast<std::size_t>(i));
}

// The class is checked before the cast, so a wrong or missing object gives a null pointer.
BrowseObject* browse_of(const Value& v) {
  Object* o = v.deref().object_ptr();
  return o && o->cls().is_kind_of("TBROWSE") ? static_cast<BrowseObject*>(o) : nullptr;
}

// ---- The table functions the browse calls, found once per context -----------------------------

struct TableFns final : Service {
  NativeFn skip = nullptr, eof = nullptr, bof = nullptr, recno = nullptr, lastrec = nullptr, indexord = nullptr,
           indexkey = nullptr, seek = nullptr, top = nullptr, bottom = nullptr, fieldwblock = nullptr,
           select = nullptr;
  bool ready = false;
};

// The lookups run on first use and are kept with the context; ready is set last, after each
// pointer has been filled.
TableFns& table() {
  TableFns& t = ctx().service<TableFns>();
  if (!t.ready) {
    Context& c = ctx();
    t.skip = c.find_function("DBSKIP");
    t.eof = c.find_function("EOF");
    t.bof = c.find_function("BOF");
    t.recno = c.find_function("RECNO");
    t.lastrec = c.find_function("LASTREC");
    t.indexord = c.find_function("INDEXORD");
    t.indexkey = c.find_function("INDEXKEY");
    t.seek = c.find_function("DBSEEK");
    t.top = c.find_function("DBGOTOP");
    t.bottom = c.find_function("DBGOBOTTOM");
    t.fieldwblock = c.find_function("FIELDWBLOCK");
    t.select = c.find_function("SELECT");
    t.ready = true;
  }
  return t;
}

// The vector is taken by value so that the argument storage lives for the length of the call.
Value invoke(NativeFn f, std::vector<Value> a = {}) {
  Args args(a.data(), a.size());
  return f(args);
}

void skip(std::int64_t n) { invoke(table().skip, {Value::integer(n)}); }
bool at_eof() { return invoke(table().eof).as_bool(); }
bool at_bof() { return invoke(table().bof).as_bool(); }
std::int64_t recno() { return invoke(table().recno).as_int(); }
std::int64_t lastrec() { return invoke(table().lastrec).as_int(); }
int index_order() { return static_cast<int>(invoke(table().indexord).as_int()); }
void go_top() { invoke(table().top); }
void go_bottom() { invoke(table().bottom); }
int current_area() { return static_cast<int>(invoke(table().select).as_int()); }

// The value of the controlling index's key expression at the current record.
Value index_key_value() {
  // INDEXKEY(0) asks for the controlling index. Without one the answer is nil and nothing is
  // evaluated.
  Value text = invoke(table().indexkey, {Value::integer(0)});
  if (!text.is_string() || trim(text.str()).empty()) return {};
  return lang::evaluate(text.str());
}

// A missing block or a result that is not logical counts as true, so the scope ends on an explicit
// false.
bool while_true(const Value& block) {
  if (!block.is_block()) return true;
  Value v = eval_block(block);
  return !v.is_logical() || v.as_bool();
}

double now_seconds() { return os::clock().wall().seconds(); }

// Puts back the SET SOFTSEEK / SET TRACE value it found.
class LogicalSetting {
 public:
  // The old value is read in the initialiser list, before the body changes the setting.
  LogicalSetting(Set which, bool value) : which_(which), old_(ctx().sets.logical(which)) {
    ctx().sets.set_logical(which, value);
  }
  ~LogicalSetting() { ctx().sets.set_logical(which_, old_); }
  LogicalSetting(const LogicalSetting&) = delete;
  LogicalSetting& operator=(const LogicalSetting&) = delete;

 private:
  Set which_;
  bool old_;
};

// ---- The block: lines 1-3 and the definitions ---------------------------------------------------

// Line 1 without its step reference, which goes straight to PRSTK and SMP.
struct Window {
  int top = 0, left = 0, bottom = 0, right = 0;
  bool restore = false, shadow = false, select = false, narrow = false;
  int frame = 0;
  int rate = kMinRate;
  // Zero lets PROCN11 count the definitions that are flagged as frozen.
  int frozen = 0;
  // Non-zero reserves the window's bottom line for a scroll bar and is passed on to it.
  int scroll = 0;
  Value start_column;  // CPOSS
};

int frame_value(std::string_view s) {
  Value v = rtl::val(s);
  return v.is_numeric() ? static_cast<int>(v.as_int()) : 0;
}

// Reads the form with fixed character positions, after jump() has dealt with the step. Characters
// 8 to 15 hold four two-digit coordinates: "02052075" is top 2, left 5, bottom 20, right 75.
Window fixed_line_one(const std::string& line) {
  Window w;
  jump();
  w.top = val_int(substr(line, 8, 2));
  w.left = val_int(substr(line, 10, 2));
  w.bottom = val_int(substr(line, 12, 2));
  w.right = val_int(substr(line, 14, 2));
  w.restore = substr(line, 16, 1) == "1";
  w.shadow = substr(line, 17, 1) == "1";
  w.frame = frame_value(substr(line, 18, 1));
  w.select = substr(line, 19, 1) == "1";
  w.narrow = substr(line, 20, 1) == "1";
  std::string rate = substr(line, 21, 2);
  // A blank rate means the default of 5, a written "00" switches the timed refresh off, and "03"
  // is raised to 5.
  if (trim(rate).empty()) {
    w.rate = kMinRate;
  } else {
    int r = val_int(rate);
    w.rate = r == 0 ? 0 : std::max(r, kMinRate);
  }
  w.frozen = val_int(substr(line, 23, 1));
  w.scroll = val_int(substr(line, 24, 2));
  // This form has no place for a start column.
  w.start_column = Value::integer(1);
  return w;
}

// Reads the form split at semicolons, in which nearly each element is an expression. The numbers
// passed to eval count from 1.
Window semicolon_line_one(const std::string& line) {
  Window w;
  std::vector<std::string> e = ctoa(line);
  auto has = [&](std::size_t i) { return i <= e.size(); };
  auto eval = [&](std::size_t i, std::string_view absent) {
    // The fallback text is used when the line is too short, not when an element is present but
    // empty.
    return fmacro(Value::string(has(i) ? e[i - 1] : std::string(absent)));
  };
  auto is_one = [&](std::size_t i) { return int_of(eval(i, "0")) == 1; };
  engine_var("PRSTK") = eval(1, "");
  std::string code = has(2) ? e[1] : std::string();
  // The code stands as written unless it begins with "&", unlike its neighbours, which are
  // evaluated in any case.
  step(kStepCode) = !code.empty() && code[0] == '&' ? fmacro(Value::string(code.substr(1))) : Value::string(code);
  step(kStepLabel) = eval(3, "");
  w.top = int_of(eval(4, ""));
  w.left = int_of(eval(5, ""));
  w.bottom = int_of(eval(6, ""));
  w.right = int_of(eval(7, ""));
  w.restore = is_one(8);
  w.shadow = is_one(9);
  w.frame = int_of(eval(10, "0"));
  w.select = is_one(11);
  w.narrow = is_one(12);
  // Nil gives the default, an empty value such as 0 turns the timed refresh off, and 3 is raised
  // to 5.
  Value rate = eval(13, "5");
  if (rate.is_nil()) w.rate = kMinRate;
  else if (!rtl::is_empty(rate)) w.rate = std::max(int_of(rate), kMinRate);
  else w.rate = 0;
  w.frozen = int_of(eval(14, "0"));
  w.scroll = int_of(eval(15, "0"));
  w.start_column = eval(16, "1");
  return w;
}

// Works out the step without taking it; PROCN11 takes it once a record has been chosen.
StepRef select_target(const std::string& line) {
  if (line.find(';') == std::string::npos) return parse_step_ref(line);
  std::vector<std::string> e = ctoa(line);
  auto at = [&](std::size_t i) { return i < e.size() ? e[i] : std::string(); };
  return step_ref_of(at(0), at(1), at(2));
}

std::string color_list(const std::string& line) {
  std::vector<std::string> colors;
  if (line.find(';') != std::string::npos) {
    for (const auto& e : ctoa(line)) colors.push_back(colr(int_of(fmacro(Value::string(e)))));
  } else {
    // Without semicolons the line is read in pairs of digits: "0217" gives colours 2 and 17,
    // joined by a comma.
    for (std::size_t i = 0; i < line.size(); i += 2)
      colors.push_back(colr(val_int(line.substr(i, 2))));
  }
  std::string out;
  for (std::size_t i = 0; i < colors.size(); ++i) out += (i ? "," : "") + colors[i];
  return out;
}

// One "F" or "M" line as DB_COLUMNS takes it, with its per-definition extras.
struct Definition {
  // False for an "M" line, whose name is an expression and not a field.
  bool field = true;
  Value heading;
  Value name;
  std::string area;  // text: "" current area, digits a number, else an expression
  // Both are still text here; DB_COLUMNS evaluates them when it builds the column.
  std::string color, width;
  // The conditions and picture wait as text until a cell is edited, while footing and keys are
  // already evaluated.
  Value picture, when, valid, footing, keys;
  bool frozen = false;
};

struct Definitions {
  std::vector<Definition> columns;
  std::vector<std::vector<std::string>> hint_lines;  // "N", at most four
  // Optional, so that a missing line can be told from a key whose value is nil.
  std::optional<Value> begin_key, end_key;
  std::optional<std::string> while_text;
  std::vector<std::string> before;  // "#"
  std::vector<std::string> actions;  // "O"
  std::optional<Value> memo_window;
  // Counts the "F" lines. Zero means no scope and no table movement blocks for the browse.
  int field_lines = 0;
};

// The order is top, left, bottom, right, colour, line length; memo_window_item reads these
// positions from 1.
Value memo_window_default() {
  return array_of({Value::integer(10), Value::integer(3), Value::integer(22), Value::integer(75),
                   Value::string(colr(2)), Value::integer(80)});
}

Value memo_window_line(const std::vector<std::string>& e) {
  static const int defaults[] = {10, 3, 22, 75, 0, 80};
  std::vector<Value> w;
  for (std::size_t i = 0; i < 6; ++i) {
    bool present = i + 1 < e.size();
    // Element 0 is the line's kind, so position i is found at i + 1. "T;5;10" moves top and left
    // and keeps bottom 22, right 75 and length 80. The fifth position is a colour, so its entry in
    // defaults is not read.
    if (i == 4) w.push_back(Value::string(present ? colr(val_int(e[i + 1])) : colr(2)));
    else w.push_back(Value::integer(present ? val_int(e[i + 1]) : defaults[i]));
  }
  return array_of(std::move(w));
}

// Sorts the lines by kind, keeping their sequence within a kind. Lines of an unknown kind are
// passed over.
Definitions read_definitions(const std::vector<std::string>& lines) {
  Definitions d;
  for (const std::string& line : lines) {
    std::vector<std::string> e = ctoa(line);
    std::string kind = e[0];
    // The kind itself may be computed; a result that is not text leaves it empty and the line has
    // no effect.
    if (!kind.empty() && kind[0] == '&') {
      Value k = fmacro(Value::string(rtl::without_ampersands(kind)));
      kind = k.is_string() ? std::string(k.str()) : std::string();
    }
    std::string k = kind == "#" ? kind : cp866_upper(std::string(trim(kind)));
    auto el = [&](std::size_t i) { return i < e.size() ? e[i] : std::string(); };
    // Evaluates the element now; a missing one stays nil, which later code can tell from empty
    // text.
    auto opt = [&](std::size_t i) { return i < e.size() ? fmacro(Value::string(e[i])) : Value(); };
    if (k == "F") {
      Definition def;
      def.heading = written_or_evaluated(el(1));
      def.name = written_or_evaluated(el(2));
      def.area = el(3);
      def.color = el(4);
      def.width = el(5);
      def.picture = Value::string(el(6));
      def.when = Value::string(el(7));
      def.valid = Value::string(el(8));
      def.frozen = trim(el(9)) == "1";
      def.footing = opt(10);
      def.keys = opt(11);
      d.columns.push_back(std::move(def));
      ++d.field_lines;
    } else if (k == "M") {
      Definition def;
      def.field = false;
      def.heading = written_or_evaluated(el(1));
      def.name = Value::string(el(2));
      // Gives the expression the reserved area number, so later steps need no separate flag to
      // tell it from a field.
      def.area = std::to_string(kComputedArea);
      def.color = el(3);
      def.width = el(4);
      def.frozen = trim(el(5)) == "1";
      def.footing = opt(6);
      def.picture = def.when = def.valid = Value::string("");
      d.columns.push_back(std::move(def));
    } else if (k == "N") {
      // Four is what the hint bar takes; further "N" lines are dropped.
      if (d.hint_lines.size() < 4) d.hint_lines.emplace_back(e.begin() + 1, e.end());
    } else if (k == "B") {
      // Uses the whole rest of the line, so semicolons inside the expression survive. A repeated
      // line replaces the earlier one.
      d.begin_key = fmacro(Value::string(after_kind(line)));
    } else if (k == "E") {
      d.end_key = fmacro(Value::string(after_kind(line)));
    } else if (k == "I") {
      std::string cond = after_kind(line);
      // With "&" the expression yields the text of the condition; a result that is not text means
      // no condition.
      if (!cond.empty() && cond[0] == '&') {
        Value v = fmacro(Value::string(rtl::without_ampersands(cond)));
        cond = v.is_string() ? std::string(v.str()) : std::string();
      }
      d.while_text = cond;
    } else if (k == "#") {
      d.before.push_back(after_kind(line));
    } else if (k == "T") {
      d.memo_window = memo_window_line(e);
    } else if (k == "O") {
      d.actions.push_back(after_kind(line));
    }
  }
  return d;
}

// ---- Columns -------------------------------------------------------------------------------------

constexpr std::string_view kTextShown = "Текст"_cp;

// A memo column shows "Текст" or blanks; with a second argument the memo itself.
Value memo_wrapper(const Value& field_block) {
  return make_block([field_block](std::span<const Value> a) -> Value {
    // The edit functions pass true as second argument to get past the display text. The first
    // argument goes on to the field block, so this path both reads and writes the memo.
    if (a.size() >= 2 && !a[1].is_nil()) return eval_block(field_block, {a.empty() ? Value() : a[0]});
    Value memo = eval_block(field_block);
    bool blank = trim(memo.str()).empty();
    // Five blanks match the length of the word, so the cell keeps its width from record to record.
    return Value::string(blank ? std::string(5, ' ') : std::string(kTextShown));
  });
}

// Asked for a computed column that has no width, heading or footing. Nil or empty text gives 0,
// and DB_COLUMNS then turns the expression into an idle action and shows no column.
int computed_width(const Value& v) {
  const Value& d = v.deref();
  if (d.is_nil()) return 0;
  if (d.is_string()) return static_cast<int>(d.str().size());
  if (d.is_numeric()) return static_cast<int>(CUT0(d).size());
  if (d.is_date()) return static_cast<int>(rtl::dtoc(d.as_date()).size());
  return 0;
}

bool empty_text(const Value& v) { return v.is_nil() || (v.is_string() && trim(v.str()).empty()); }

void list_set(std::string_view name, std::vector<Value> items) { var(name) = array_of(std::move(items)); }

// The order lists old indexes: {2, 0, 1} turns a, b, c into c, a, b. Positions beyond a short list
// become nil.
std::vector<Value> reordered(const std::vector<Value>& v, const std::vector<std::size_t>& order) {
  std::vector<Value> out;
  for (std::size_t i : order) out.push_back(i < v.size() ? v[i] : Value());
  return out;
}

// ---- Browse helpers ---------------------------------------------------------------------------

int column_count(BrowseObject& b) { return static_cast<int>(b.columns.size()); }

Value column_at(BrowseObject& b, int pos) {
  if (pos < 1 || pos > column_count(b)) return {};
  return b.columns[static_cast<std::size_t>(pos - 1)];
}

}  // namespace

// ---- Shared with the array browse ------------------------------------------------------------

Value written_or_evaluated(const std::string& text) {
  if (!text.empty() && text[0] == '&') return fmacro(Value::string(rtl::without_ampersands(text)));
  return Value::string(text);
}

// Cuts at the first semicolon only: "B;X;Y" gives "X;Y". A line without one gives empty text.
std::string after_kind(std::string_view line) {
  std::size_t semi = line.find(';');
  return semi == std::string_view::npos ? std::string() : std::string(line.substr(semi + 1));
}

void move_to_column(BrowseObject& b, int target) {
  // The inner max keeps the upper bound at 1 or more, since clamp needs an upper bound that is not
  // below the lower one.
  target = std::clamp(target, 1, std::max(1, column_count(b)));
  while (b.col_pos < target) {
    int was = b.col_pos;
    b.move_right();
    // The browse may refuse to move; without this test the loop would not end.
    if (b.col_pos == was) break;
  }
  while (b.col_pos > target) {
    int was = b.col_pos;
    b.move_left();
    if (b.col_pos == was) break;
  }
}

namespace {

// Leaves a column of width 0 by searching in the direction of step. If nothing visible lies there
// it goes one column the other way: with widths 5, 0, 0, position 2 and step 1, the cursor returns
// to column 1.
int move_off_empty(BrowseObject& b, int step) {
  int pos = b.col_pos;
  int n = column_count(b);
  if (n == 0 || b.col_width(pos) != 0) return pos;
  for (int k = pos + step; k >= 1 && k <= n; k += step) {
    if (b.col_width(k) > 0) {
      move_to_column(b, k);
      return b.col_pos;
    }
  }
  if (step > 0 && pos > 1) move_to_column(b, pos - 1);
  if (step < 0 && pos < n) move_to_column(b, pos + 1);
  return b.col_pos;
}

}  // namespace

// Answers whether the key was a movement key. The column before the key decides whether the cursor
// could have landed on an empty column, for instance not when Right is pressed on the last one.
bool browse_move(BrowseObject& b, int key, int pos_before) {
  const int n = column_count(b);
  switch (key) {
    case key::Down: b.down(); break;
    case key::Up: b.up(); break;
    case key::PgDn: b.page_down(); break;
    case key::PgUp: b.page_up(); break;
    case key::CtrlPgUp: b.go_top(); break;
    case key::CtrlPgDn: b.go_bottom(); break;
    case key::Right:
      b.move_right();
      if (pos_before < n) move_off_empty(b, 1);
      break;
    case key::Left:
      b.move_left();
      if (pos_before > 1) move_off_empty(b, -1);
      break;
    case key::Home:
      b.home();
      // Home lands at the left edge, so empty columns are passed towards the right; End does the
      // reverse.
      if (pos_before > 1) move_off_empty(b, 1);
      break;
    case key::End:
      b.end();
      if (pos_before < n) move_off_empty(b, -1);
      break;
    case key::CtrlLeft:
      b.pan_left();
      if (pos_before > 1) move_off_empty(b, -1);
      break;
    case key::CtrlRight:
      b.pan_right();
      if (pos_before < n) move_off_empty(b, 1);
      break;
    case key::CtrlHome:
      b.pan_home();
      if (pos_before > 1) move_off_empty(b, 1);
      break;
    case key::CtrlEnd:
      b.pan_end();
      if (pos_before < n) move_off_empty(b, -1);
      break;
    default: return false;
  }
  return true;
}

bool begin_cell_edit(int key, bool editable) {
  term::Console& con = app_console();
  if (!editable) {
    // On a cell that cannot be edited Enter acts as Right. Other keys are dropped without effect.
    if (key == key::Enter) {
      con.clear_typeahead();
      con.put_key(key::Right);
    }
    return false;
  }
  // The key that opens the edit goes back into the keyboard, so the typed character becomes the
  // first one of the input.
  if (key != key::Enter) {
    con.clear_typeahead();
    con.put_key(key);
  }
  return true;
}

// Takes away the column separator and reduces the head and foot separators to a single line
// character, or a blank without a frame, so that the lines run on across a column of no width.
void continue_lines_over(BrowseObject& b, int k, int frame) {
  Object* col = column_at(b, k).object_ptr();
  if (!col) return;
  col->slot(ui::COL_COLSEP) = Value::string("");
  col->slot(ui::COL_HEADSEP) = Value::string("\xC4");
  col->slot(ui::COL_FOOTSEP) = Value::string(frame == 2 ? "\xCD" : frame == 0 ? " " : "\xC4");
}

// With widths 10, 0, 8, 0, 0 columns 2, 4 and 5 lose their separators; then 5 and 4 get plain line
// pieces and the walk stops at 3.
void hide_empty_columns(BrowseObject& b, int frame) {
  const int n = column_count(b);
  for (int k = 1; k <= n; ++k) {
    if (b.col_width(k) != 0) continue;
    Object* col = column_at(b, k).object_ptr();
    for (int slot : {ui::COL_COLSEP, ui::COL_HEADSEP, ui::COL_FOOTSEP}) col->slot(slot) = Value::string("");
    col->slot(ui::COL_WIDTH) = Value::integer(0);
  }
  // Stops at column 2, so the first column is not turned into a line piece.
  for (int k = n; k >= 2 && b.col_width(k) == 0; --k) continue_lines_over(b, k, frame);
}

namespace {

// ---- The browse in progress -----------------------------------------------------------------------

struct Position {
  int column = 0;
  std::int64_t record = 0;
  int order = 0;
  // Set when an order is active; otherwise nil, and comparisons fall back on the record number.
  Value key;
};

class Browser {
 public:
  // Both arguments are kept by reference and must outlive the Browser.
  Browser(const BrowseSpec& spec, BrowseObject& b) : spec_(spec), b_(b) {}
  int run();

 private:
  const BrowseSpec& spec_;
  BrowseObject& b_;
  double refreshed_ = 0;
  // Asks for a full redraw the next time the loop waits for a key, whatever the refresh rate is.
  bool refresh_due_ = false;

  Position remember() {
    Position p;
    p.column = b_.col_pos;
    p.record = recno();
    p.order = index_order();
    // The key belongs to the state before a hot key or edit, so that afterwards a changed key can
    // be seen even on the same record.
    if (p.order) p.key = index_key_value();
    return p;
  }
  // CPOSS is the position on screen and CPOS the number of the definition behind it. They differ
  // once hidden definitions have been moved to the end.
  void take_column_position() {
    var("CPOSS") = Value::integer(b_.col_pos);
    var("CPOS") = item(var("APOS"), b_.col_pos);
  }
  void run_actions() {
    // Works on a copy of the list, so an action that changes AROPER affects the next pass and not
    // this one.
    for (const Value& a : items_of(var("AROPER"))) fmacro(a);
  }
  bool refresh_needed() {
    if (refresh_due_) return true;
    // Read afresh each time, so an expression can change the rate while the browse runs.
    int rate = int_of(var("RATE"));
    return rate > 0 && os::seconds_elapsed(refreshed_, now_seconds()) > rate;
  }
  void refresh();
  int wait_key();
  void idle_work();
  int hot_key(int key, const Position& before);
  bool dispatch(int key, int column_before);
  void edit_cell(int key);
};

void Browser::refresh() {
  ui::DispGuard hold;
  term::Console& con = app_console();
  int row = con.row(), col = con.col();
  DB_FRESHORDER(Value::object(Ref<Object>(&b_)));
  // Repainting moves the cursor; it is put back before the actions run.
  con.set_pos(row, col);
  run_actions();
  // The interval starts after the actions, so a slow action does not use up the waiting time.
  refreshed_ = now_seconds();
  refresh_due_ = false;
}

// A zero from inkey means that the wait ran out; the loop then refreshes and waits again.
int Browser::wait_key() {
  term::Console& con = app_console();
  for (;;) {
    if (refresh_needed()) refresh();
    int rate = int_of(var("RATE"));
    double wait = term::kForever;
    // With rate 5 and 2 seconds gone the wait is 3.001. The extra millisecond takes the elapsed
    // time past the strict comparison in refresh_needed, and max keeps the wait above zero when
    // the time is already up.
    if (rate > 0) wait = std::max(0.001, rate - os::seconds_elapsed(refreshed_, now_seconds()) + 0.001);
    int key = con.inkey(wait);
    if (key != 0) return key;
  }
}

// Runs once the browse is painted and no key is waiting. The column variables are set first,
// because the actions may read them.
void Browser::idle_work() {
  take_column_position();
  run_actions();
  term::Console& con = app_console();
  int row = con.row(), col = con.col();
  if (int_of(var("SCROL")) != 0) SCROLLBARUPDATE(var("ASCROLL"), int_of(var("CPOSS")));
  const Value& nort = var("NORT");
  if (Array* a = nort.array_ptr(); a && !a->items.empty()) {
    ONORTDISP(nort);
    ONORTSCAN("nort");
  }
  // The bar and the hints have moved the cursor, so it returns to the cell.
  con.set_pos(row, col);
}

int Browser::hot_key(int key, const Position& before) {
  Value block = term::hotkey_block(key);
  if (!block.is_block()) return key;
  // Stabilising puts the table on the highlighted row, so the block works on the record the user
  // sees.
  if (!b_.stable) DB_FORCESTABLE(Value::object(Ref<Object>(&b_)));
  eval_block(block, {var("COLUMNS")});
  // The block may have read keys of its own; the last one replaces the key that started it.
  key = app_console().last_key();
  refresh_due_ = true;
  // The block left the table outside the scope. The key is replaced by a jump to the nearer end:
  // with "M" before and "C" now, it goes to the top. Without an order on both sides record numbers
  // are compared.
  if (!while_true(spec_.while_block)) {
    bool back;
    if (before.order && index_order()) back = value_less(index_key_value(), before.key);
    else back = recno() < before.record;
    key = back ? key::CtrlPgUp : key::CtrlPgDn;
  }
  return key;
}

void Browser::edit_cell(int key) {
  // Shows the current record's contents before the cell is opened.
  b_.refresh_current();
  b_.force_stable();
  int pos = b_.col_pos;
  Object* col = column_at(b_, pos).object_ptr();
  // A computed column has no field to write to.
  bool editable = col && int_of(col->slot(ui::COL_CARGO)) != kComputedArea;
  if (editable) {
    Value when = item(var("AWHEN"), pos);
    // A blank condition permits editing, and so does one whose result is not logical.
    editable = empty_text(when) || while_true(lang::compile_block(when.str()));
  }
  // Called for locked cells as well, because that is where Enter turns into Right.
  if (!begin_cell_edit(key, editable)) return;
  term::Console& con = app_console();
  // The second argument makes memo_wrapper hand over the memo itself, so the type test below
  // recognises a memo column.
  Value value = eval_block(col->slot(ui::COL_BLOCK), {Value(), Value::logical(true)});
  if (value.is_memo()) DB_MEMO();
  else DB_DOGET();
  // The column's follow-up keys are sent when the edit ended with Enter, not when it was left by
  // another key.
  if (con.last_key() == key::Enter) {
    Value keys = item(var("AGETKEY"), pos);
    if (!keys.is_nil()) keyb(keys, false);
  }
}

// False when the browse ends.
bool Browser::dispatch(int key, int column_before) {
  // Movement keys are handled first, so the cases below see what is left.
  if (browse_move(b_, key, column_before)) return true;
  switch (key) {
    case key::Esc: return false;
    default:
      if (spec_.select && key == key::Enter) {
        // The record must be the highlighted one before the caller reads its number.
        if (!b_.stable) b_.force_stable();
        return false;
      }
      // Enter or a printable code starts an edit. In select mode typed characters fall through to
      // a refresh.
      if (!spec_.select && (key == key::Enter || (key >= 32 && key <= 255))) edit_cell(key);
      else refresh_due_ = true;
      break;
  }
  return true;
}

int Browser::run() {
  term::Console& con = app_console();
  refreshed_ = now_seconds();
  for (;;) {
    // Tested on each round, because an edit or an action may have emptied the scope. It applies
    // under an active index alone.
    if (index_order() && !while_true(spec_.while_block)) {
      var("KODER") = Value::integer(kWhileFailed);
      return kWhileFailed;
    }
    int key = 0;
    {
      ui::DispGuard hold;
      for (;;) {
        key = con.inkey(term::kNoWait);
        // One painting step per pass, with the keyboard asked first, so that a key interrupts the
        // painting and a held arrow key does not wait for full screens.
        if (key != 0 || b_.stabilize()) break;
      }
    }
    take_column_position();
    Position before;
    // A key that interrupted the painting skips the idle work and the wait.
    if (key == 0) {
      idle_work();
      key = wait_key();
    }
    // Taken after the wait and before the hot key, so that later comparisons show what the key
    // changed.
    before = remember();
    key = hot_key(key, before);
    if (!dispatch(key, before.column)) break;
    // CPOSS still equals the old column unless an expression has set it; a different value is a
    // request to go there.
    int wanted = int_of(var("CPOSS"));
    if (wanted != before.column && wanted >= 1) move_to_column(b_, wanted);
    bool moved = recno() != before.record;
    // On the same record, a new order or a changed key value also means that the row may belong
    // elsewhere.
    if (!moved && before.order) moved = index_order() != before.order || !values_exact_equal(index_key_value(), before.key);
    // A move repaints the whole window around the record; otherwise refreshing one row is enough.
    if (moved) DB_FRESHORDER(Value::object(Ref<Object>(&b_)));
    else b_.refresh_current();
  }
  return int_of(var("KODER"));
}

// Holds F10 as Esc for the procedure and gives the old assignment back.
class F10AsEsc {
 public:
  // The old assignment is saved before the new block is set. The new block runs the old one first
  // and then sends Esc.
  F10AsEsc() : saved_(save_hotkey(key::F10)) {
    Value old = term::hotkey_block(key::F10);
    term::set_hotkey_block(key::F10, make_block([old](std::span<const Value>) -> Value {
      if (old.is_block()) eval_block(old);
      keyb(Value::integer(key::Esc), false);
      return {};
    }));
  }
  ~F10AsEsc() { restore_hotkey(key::F10, saved_); }
  F10AsEsc(const F10AsEsc&) = delete;
  F10AsEsc& operator=(const F10AsEsc&) = delete;

 private:
  std::optional<SavedHotKey> saved_;
};

constexpr std::string_view kSingleFrame = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3";
constexpr std::string_view kDoubleFrame = "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA";

}  // namespace

// ---- Public functions ---------------------------------------------------------------------------

Value DB_COLUMNS(ColumnDefs& defs) {
  FrameGuard frame("DB_COLUMNS", kModule);
  std::size_t n = defs.names.size();
  std::vector<Value> columns;
  std::vector<std::size_t> order;   // definition per column
  std::vector<std::size_t> hidden;  // definitions behind the columns
  std::optional<std::size_t> set_aside;
  std::size_t set_aside_at = 0;
  Value set_aside_block;
  bool visible_field = false;
  int cposs = int_of(var("CPOSS"), 1);
  auto at = [](const std::vector<Value>& v, std::size_t i) { return i < v.size() ? v[i].deref() : Value(); };

  auto finish_column = [&](Ref<Object> col, std::size_t i, std::optional<int> width, int area) {
    Value colour = at(defs.colors, i);
    Value c = Value::object(col);
    // A blank colour lets DB_COLORS choose its default pair.
    DB_COLORS(c, empty_text(colour) ? Value::string("") : fmacro(colour));
    // Without a known width the slot is left alone and the browse works it out.
    if (width) col->slot(ui::COL_WIDTH) = Value::integer(*width);
    col->slot(ui::COL_CARGO) = Value::integer(area);
    col->slot(ui::COL_FOOTING) = item(var("AFOOT"), static_cast<int>(i) + 1);
    if (!col->slot(ui::COL_FOOTING).is_string()) col->slot(ui::COL_FOOTING) = Value::string("");
  };

  for (std::size_t i = 0; i < n; ++i) {
    int area = int_of(at(defs.areas, i));
    Value heading = at(defs.headings, i);
    Value footing = item(var("AFOOT"), static_cast<int>(i) + 1);
    std::optional<int> width;
    Value block;
    bool field = area != kComputedArea;
    std::string name = at(defs.names, i).is_string() ? std::string(at(defs.names, i).str()) : std::string();
    if (!field) {
      // Width is taken from the value only when the definition gives no width, heading or footing.
      block = lang::compile_block(name);
      if (empty_text(at(defs.widths, i)) && empty_text(heading) && empty_text(footing))
        width = computed_width(eval_block(block));
    } else {
      // The block needs a real area number, so 0 is replaced by the current one. CARGO keeps the
      // 0, which the lock code reads as the current area.
      std::vector<Value> a = {Value::string(name), Value::integer(area ? area : current_area())};
      block = invoke(table().fieldwblock, a);
      // The field's type is found by reading it once; a memo then shows its marker word and not
      // its text.
      if (block.is_block() && eval_block(block).is_memo()) block = memo_wrapper(block);
    }
    Value width_text = at(defs.widths, i);
    if (!empty_text(width_text)) {
      Value w = fmacro(width_text);
      // A written width takes the place of the computed one.
      if (w.is_numeric()) width = static_cast<int>(w.as_int());
    }
    if (!width || *width > 0) {
      Ref<Object> col = ui::make_column(heading.is_string() ? heading : Value::string(""), block);
      finish_column(col, i, width, field ? area : kComputedArea);
      columns.push_back(Value::object(col));
      order.push_back(i);
      if (field) visible_field = true;
    } else {
      // The first hidden field that comes before a visible field is kept back, in case no field
      // turns out to be visible.
      if (field && !visible_field && !set_aside) {
        set_aside = i;
        set_aside_at = columns.size();
        set_aside_block = block;
      } else {
        hidden.push_back(i);
        Value& aroper = var("AROPER");
        std::vector<Value> acts = items_of(aroper);
        acts.push_back(Value::string(name));
        aroper = array_of(std::move(acts));
      }
      // A hidden definition ahead of the start column moves it left: with start 3 and the second
      // of three hidden, one column stands so far, and 3 becomes 2.
      if (cposs > 1 && static_cast<std::size_t>(cposs) > columns.size()) --cposs;
    }
  }
  if (set_aside) {
    std::size_t i = *set_aside;
    // With no visible field the one set aside becomes a real column of width 0, at the place it
    // would have had. Otherwise it joins the hidden ones.
    if (!visible_field) {
      Value heading = at(defs.headings, i);
      Ref<Object> col = ui::make_column(heading.is_string() ? heading : Value::string(""), set_aside_block);
      finish_column(col, i, 0, int_of(at(defs.areas, i)));
      columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(set_aside_at), Value::object(col));
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(set_aside_at), i);
    } else {
      hidden.push_back(i);
      Value& aroper = var("AROPER");
      std::vector<Value> acts = items_of(aroper);
      acts.push_back(at(defs.names, i));
      aroper = array_of(std::move(acts));
    }
  }
  var("CPOSS") = Value::integer(cposs);
  // Shown definitions first, hidden ones behind, so position k in each list belongs to column k.
  std::vector<std::size_t> all = order;
  all.insert(all.end(), hidden.begin(), hidden.end());
  defs.names = reordered(defs.names, all);
  defs.headings = reordered(defs.headings, all);
  defs.areas = reordered(defs.areas, all);
  defs.colors = reordered(defs.colors, all);
  defs.widths = reordered(defs.widths, all);
  for (const char* list : {"AFOOT", "AGETKEY", "AWHEN", "APIC", "AVALID", "APOS"})
    list_set(list, reordered(items_of(var(list)), all));
  return array_of(std::move(columns));
}

void DB_COLORS(Value& column, const Value& color_block) {
  FrameGuard frame("DB_COLORS", kModule);
  Object* col = column.deref().object_ptr();
  if (!col) return;
  Value block = color_block.deref();
  // Anything but a block, including empty text, gets the default pair. The numbers are positions
  // in the browse's colour list.
  if (!block.is_block()) {
    block = make_block([](std::span<const Value>) { return Value::array({Value::integer(5), Value::integer(4)}); });
  }
  col->slot(ui::COL_COLORBLOCK) = block;
  col->slot(ui::COL_DEFCOLOR) = Value::array({Value::integer(3), Value::integer(5)});
}

// Moves up to n records within the scope and answers how many it really moved, which is what the
// browse needs to place its rows. With 5 asked and 2 left, the third step fails, is taken back,
// and the answer is 2.
int DB_SKIP(int n, const Value& while_block, const Value& browse) {
  FrameGuard frame("DB_SKIP", kModule);
  if (lastrec() == 0) return 0;
  if (n == 0) {
    // A skip of zero refreshes the current record without leaving it.
    skip(0);
    return 0;
  }
  BrowseObject* b = browse_of(browse);
  int moved = 0;
  if (n > 0) {
    if (!at_eof()) {
      while (moved < n && while_true(while_block)) {
        skip(1);
        if (at_eof() || (b && b->hit_bottom) || !while_true(while_block)) {
          // The step went too far, so it is undone and not counted.
          skip(-1);
          break;
        }
        ++moved;
      }
    }
  } else {
    while (moved > n && while_true(while_block)) {
      skip(-1);
      if (!while_true(while_block)) {
        // The step back left the scope, so it is taken forward again.
        skip(1);
        break;
      }
      // At the top of the table DBSKIP stays on the first record, so there is nothing to undo.
      if (at_bof() || (b && b->hit_top)) break;
      --moved;
    }
  }
  // When the starting record is itself outside the scope neither loop moves. One step against the
  // asked direction is taken and counted, so a request for 1 can answer -1.
  if (!while_true(while_block)) {
    if (n > 0) {
      skip(-1);
      --moved;
    } else {
      skip(1);
      ++moved;
    }
  }
  return moved;
}

// Soft seek lands on the first key not below the one asked for. With back set it then steps to the
// record before: with keys A, B, D and end key "C" it finds D and goes back to B, so the end key
// itself lies outside the range.
void DB_GOTO(const Value& key, const Value& back) {
  FrameGuard frame("DB_GOTO", kModule);
  LogicalSetting soft(Set::SoftSeek, true);
  invoke(table().seek, {key.deref()});
  if (back.deref().is_logical() && back.deref().as_bool()) skip(-1);
}

void DB_FORCESTABLE(const Value& browse) {
  FrameGuard frame("DB_FORCESTABLE", kModule);
  if (BrowseObject* b = browse_of(browse)) {
    ui::DispGuard hold;
    b->force_stable();
  }
}

void DB_FRESHORDER(const Value& browse) {
  FrameGuard frame("DB_FRESHORDER", kModule);
  BrowseObject* b = browse_of(browse);
  if (!b) return;
  std::int64_t record = recno();
  // Past the last record there is no row to look for, so the search below is skipped.
  bool phantom = record > lastrec();
  ui::DispGuard hold;
  b->refresh_all();
  b->force_stable();
  if (phantom) return;
  b->refresh_current();
  b->force_stable();
  // Repainting may leave the highlight on another row. The cursor goes up until the former record
  // is found or the top is reached.
  while (recno() != record && !b->hit_top) {
    b->up();
    b->force_stable();
  }
}

int MOVERIGHT(const Value& browse) {
  FrameGuard frame("MOVERIGHT", kModule);
  BrowseObject* b = browse_of(browse);
  return b ? move_off_empty(*b, 1) : 0;
}

int MOVELEFT(const Value& browse) {
  FrameGuard frame("MOVELEFT", kModule);
  BrowseObject* b = browse_of(browse);
  return b ? move_off_empty(*b, -1) : 0;
}

int DB_BROWSE(const BrowseSpec& spec) {
  FrameGuard frame("DB_BROWSE", kModule);
  // A stand-by value; the definition number follows once the columns have been configured.
  var("CPOS") = var("CPOSS");
  var("KODER") = Value::integer(0);
  Ref<BrowseObject> b = ui::make_db_browse(spec.top, spec.left, spec.bottom, spec.right);
  // The edit functions find the browse through this variable, so it is set before the loop starts.
  var("DB") = Value::object(b);
  b->color_spec = std::string(var("COLORS").str());
  b->head_sep = spec.narrow ? "\xC2\xC4" : "\xC4\xC2\xC4";
  b->col_sep = spec.narrow ? "\xB3" : " \xB3 ";
  if (spec.frame == 2) b->foot_sep = spec.narrow ? "\xCF\xCD" : "\xCD\xCF\xCD";
  else if (spec.frame == 0) b->foot_sep = spec.narrow ? " " : "   ";
  else b->foot_sep = spec.narrow ? "\xC1\xC4" : "\xC4\xC1\xC4";
  // Without field columns the browse keeps the movement blocks it was made with.
  if (spec.field_definitions) {
    b->go_top_block = spec.go_top;
    b->go_bottom_block = spec.go_bottom;
    BrowseObject* self = b.get();  // the block lives in the browse: no reference back to it
    Value while_block = spec.while_block;
    b->skip_block = make_block([self, while_block](std::span<const Value> a) -> Value {
      return Value::integer(DB_SKIP(a.empty() ? 0 : int_of(a[0]), while_block, Value::object(Ref<Object>(self))));
    });
  }
  // Computed columns alone have no scope, so the condition is dropped for the loop as well.
  Value while_block = spec.field_definitions ? spec.while_block : Value();
  {
    ui::DispGuard hold;
    for (const Value& c : items_of(var("COLUMNS"))) b->add_column(c);
    b->freeze = int_of(var("NZZ"));
    b->col_pos = std::max(1, int_of(var("CPOSS"), 1));
    // Configured before the column widths are asked for, and again below after separators and
    // position have changed.
    b->configure();
    int n = column_count(*b);
    hide_empty_columns(*b, spec.frame);
    int cposs = std::max(1, int_of(var("CPOSS"), 1));
    // Starts on the first visible column at or right of the wanted one; if there is none, the
    // wanted one stays.
    for (int k = cposs; k <= n; ++k) {
      if (b->col_width(k) > 0) {
        cposs = k;
        break;
      }
    }
    var("CPOSS") = Value::integer(cposs);
    b->col_pos = std::min(cposs, std::max(1, n));
    b->configure();
    var("CPOS") = item(var("APOS"), cposs);
  }
  // A copy with its own condition. It lives in this function because the Browser holds it by
  // reference.
  BrowseSpec running = spec;
  running.while_block = while_block;
  Browser browser(running, *b);
  int code = browser.run();
  ONORTSCAN();
  return code;
}

void PROCN11() {
  FrameGuard frame("PROCN11", kModule);
  PrivateScope privates;
  Memvars& m = ctx().memvars;
  // Declared before anything else, since var() ends in a fatal error for a name that does not
  // exist.
  for (const char* name : {"DB", "COLUMNS", "NORT", "AROPER", "AFOOT", "AGETKEY", "AWHEN", "APIC", "AVALID", "APOS",
                           "COLORS", "RATE", "NZZ", "SCROL", "ASCROLL", "CPOSS", "CPOS", "MEMO_M"})
    m.declare_private(name);

  // What the procedure gives back however it ends.
  DialogScreen screen;
  LogicalSetting trace(Set::Trace, true);
  set_cursor_shape(0);

  // The block: line 1, the select target, the colours, the definitions.
  auto line = [](std::size_t i) { return block_line(i); };
  std::size_t count = block_size();
  // Holds unless a "T" line replaces it below.
  var("MEMO_M") = memo_window_default();
  var("NORT") = array_of({});
  var("AROPER") = array_of({});
  std::string one = line(1);
  Window w = one.find(';') == std::string::npos ? fixed_line_one(one) : semicolon_line_one(one);
  StepRef target;
  if (w.select) target = select_target(line(2));
  var("COLORS") = Value::string(color_list(line(3)));
  std::vector<std::string> def_lines;
  for (std::size_t i = 4; i <= count; ++i) def_lines.push_back(line(i));
  Definitions d = read_definitions(def_lines);
  if (d.memo_window) var("MEMO_M") = *d.memo_window;
  // These actions come first in AROPER; DB_COLUMNS adds the hidden columns behind them.
  for (const auto& a : d.actions) {
    std::vector<Value> acts = items_of(var("AROPER"));
    acts.push_back(Value::string(a));
    var("AROPER") = array_of(std::move(acts));
  }
  if (w.frozen == 0)
    for (const Definition& def : d.columns) w.frozen += def.frozen ? 1 : 0;
  var("RATE") = Value::integer(w.rate);
  var("NZZ") = Value::integer(w.frozen);
  var("SCROL") = Value::integer(w.scroll);
  var("CPOSS") = rtl::is_empty(w.start_column) ? Value::integer(1) : w.start_column;
  var("CPOS") = var("CPOSS");

  // Declared outside the sequence so that the clean-up below can give F10 back however the
  // sequence ended.
  std::optional<F10AsEsc> f10;
  begin_sequence(
      [&] {
        BrowseSpec spec;
        {
          ui::DispGuard hold;
          // The "#" lines, before anything is built.
          for (const auto& e : d.before)
            if (!trim(e).empty()) fmacro(Value::string(e));
          // F10 acts as Esc (after the block it had, when it had one).
          f10.emplace();
          // The scope: only field columns move within it.
          spec.field_definitions = d.field_lines;
          if (d.field_lines) {
            // Without an index the whole table is the scope, and the key and condition lines have
            // no effect.
            if (!index_order()) {
              spec.go_top = make_block([](std::span<const Value>) -> Value { go_top(); return {}; });
              spec.go_bottom = make_block([](std::span<const Value>) -> Value { go_bottom(); return {}; });
            } else {
              std::optional<Value> b = d.begin_key, e = d.end_key;
              // The key is copied into the block, because the local optional is gone when the
              // browse calls it.
              spec.go_top = b ? make_block([k = *b](std::span<const Value>) -> Value {
                DB_GOTO(k, Value());
                return {};
              })
                              : make_block([](std::span<const Value>) -> Value { go_top(); return {}; });
              spec.go_bottom = e ? make_block([k = *e](std::span<const Value>) -> Value {
                // Soft seek to the end key and one record back, so the bottom is the last record
                // below that key.
                DB_GOTO(k, Value::logical(true));
                return {};
              })
                                 : make_block([](std::span<const Value>) -> Value { go_bottom(); return {}; });
              if (d.while_text && !trim(*d.while_text).empty()) spec.while_block = lang::compile_block(*d.while_text);
              // The table stands outside the scope, so it is brought to its start before the
              // browse begins.
              if (!while_true(spec.while_block)) {
                // Without a start key the scope has nowhere to seek: its first record.
                if (d.begin_key) DB_GOTO(*d.begin_key, Value());
                else go_top();
              }
            }
          }
          // The hint bar.
          if (!d.hint_lines.empty()) {
            // Unused hint lines stay empty lists, as the bar takes four.
            std::vector<std::string> v[4];
            for (std::size_t i = 0; i < d.hint_lines.size(); ++i) v[i] = d.hint_lines[i];
            var("NORT") = ONORTNEW(v[0], v[1], v[2], v[3]);
            ONORTDISP(var("NORT"));
          }
          // The window, its frame, shadow and scroll bar.
          std::string colors(var("COLORS").str());
          std::string window_color = ui::color_part(colors, 1);
          set_color_text(window_color);
          // The shadow is drawn when there is room for it to the right and below.
          bool shadow = w.shadow && w.right < max_col() && w.bottom < max_row();
          int scroll = int_of(var("SCROL"));
          // With a scroll bar the frame ends one line higher: bottom 20 puts the frame on 19 and
          // the bar on 20.
          int clear_bottom = w.bottom - (scroll ? 1 : 0);
          fill_rect(w.top, w.left, clear_bottom, w.right, window_color);
          if (w.frame != 0)
            draw_frame(w.top, w.left, clear_bottom, w.right, w.frame == 2 ? kDoubleFrame : kSingleFrame, window_color);
          if (shadow) SHA_SHADOW(w.top, w.left, w.bottom, w.right);
          if (scroll) {
            var("ASCROLL") = SCROLLBARHR(w.bottom, w.left, w.right, window_color, 1, scroll);
            SCROLLBARDISPLAY(var("ASCROLL"));
          }
          // The columns.
          std::vector<Value> apos, afoot, agetkey, awhen, apic, avalid;
          ColumnDefs defs;
          for (std::size_t i = 0; i < d.columns.size(); ++i) {
            const Definition& def = d.columns[i];
            // The original definition number; it still identifies the definition after DB_COLUMNS
            // has changed the sequence.
            apos.push_back(Value::integer(static_cast<std::int64_t>(i) + 1));
            afoot.push_back(def.footing);
            agetkey.push_back(def.keys);
            defs.names.push_back(def.name);
            defs.headings.push_back(def.heading);
            int area = 0;
            std::string_view a = trim(def.area);
            if (!def.field) area = kComputedArea;
            else if (a.empty()) area = 0;
            else if (a[0] >= '0' && a[0] <= '9') area = val_int(a);
            else area = int_of(fmacro(Value::string(std::string(a))));
            // A computed column (an "M" line, or a field line of area 99) is never edited.
            bool computed = area == kComputedArea;
            awhen.push_back(computed ? Value::string("") : def.when);
            apic.push_back(computed ? Value::string("") : def.picture);
            avalid.push_back(computed ? Value::string("") : def.valid);
            defs.areas.push_back(Value::integer(area));
            defs.colors.push_back(Value::string(def.color));
            defs.widths.push_back(Value::string(def.width));
          }
          // The lists have to be stored before DB_COLUMNS runs, because it reads AFOOT and
          // rearranges all six.
          list_set("APOS", apos);
          list_set("AFOOT", afoot);
          list_set("AGETKEY", agetkey);
          list_set("AWHEN", awhen);
          list_set("APIC", apic);
          list_set("AVALID", avalid);
          var("COLUMNS") = DB_COLUMNS(defs);
          // The browse inside the frame; its footing separators lie on the frame's bottom line.
          if (w.frame == 0) {
            spec.top = w.top, spec.left = w.left, spec.bottom = clear_bottom, spec.right = w.right;
          } else {
            spec.top = w.top + 1, spec.left = w.left + 1, spec.bottom = clear_bottom, spec.right = w.right - 1;
          }
          spec.frame = w.frame;
          spec.narrow = w.narrow;
          spec.select = w.select;
        }
        // Runs after the display hold has ended, so the finished window is visible while keys are
        // awaited.
        DB_BROWSE(spec);
        // A record chosen in select mode: line 2's step, the record number in SMP[5].
        if (w.select && last_key() == key::Enter && int_of(var("KODER")) != kWhileFailed) {
          take_step(target);
          step(kStepPosition) = Value::integer(recno());
        }
      },
      [&](const Value&) {});

  // Clean-up.
  ONORTSCAN();
  f10.reset();
  // Without the restore flag the window stays on the screen, and colour and cursor alone go back.
  if (w.restore) screen.restore_all();
  else screen.restore_color_and_cursor();
  clear_typeahead();
}

// ---- Cell and memo editing ----------------------------------------------------------------------

namespace {

constexpr int kAltW = 273;   // write and leave
constexpr int kF4 = key::f(4);
constexpr int kCtrlW = 535;  // write and leave
constexpr int kInsertShape = 1, kOverwriteShape = 3, kMemoOverwriteShape = 2;

bool insert_on() { return ctx().sets.logical(Set::Insert); }

// The browse being edited and its current column.
struct EditedCell {
  BrowseObject* browse = nullptr;
  int pos = 0;
  Object* column = nullptr;
};

// Looks the variable up without var(), so that a missing browse gives an empty result and no fatal
// error. Callers test column for null.
EditedCell edited_cell() {
  EditedCell c;
  Value* db = ctx().memvars.find("DB");
  c.browse = db ? browse_of(*db) : nullptr;
  if (!c.browse) return c;
  c.pos = c.browse->col_pos;
  c.column = column_at(*c.browse, c.pos).object_ptr();
  return c;
}

// The column's work area as the lock functions take it: 0 means the current one.
Value lock_area_of(const Object& column) {
  int area = int_of(column.slot(ui::COL_CARGO));
  return area == 0 ? Value() : Value::integer(area);
}

// Hot keys set for the length of one edit; the old assignments come back however it ends.
class KeyAssignment {
 public:
  // The old assignment is saved in the initialiser list, before the body replaces it.
  KeyAssignment(int key, Value block) : key_(key), saved_(save_hotkey(key)) { term::set_hotkey_block(key, block); }
  ~KeyAssignment() { restore_hotkey(key_, saved_); }
  KeyAssignment(const KeyAssignment&) = delete;
  KeyAssignment& operator=(const KeyAssignment&) = delete;

 private:
  int key_;
  std::optional<SavedHotKey> saved_;
};

Value insert_toggle_block() {
  return make_block([](std::span<const Value>) -> Value {
    INSTOGGLE();
    return {};
  });
}

// READEXIT on and the cursor shape for the edit; both as they were afterwards.
class EditSettings {
 public:
  // The cursor shape is read before it is changed; READEXIT lets the vertical arrows leave the
  // input.
  explicit EditSettings(int shape) : exit_(Set::Exit, true), shape_(app_console().cursor()) { set_cursor_shape(shape); }
  ~EditSettings() { set_cursor_shape(shape_); }
  EditSettings(const EditSettings&) = delete;
  EditSettings& operator=(const EditSettings&) = delete;

 private:
  LogicalSetting exit_;
  int shape_;
};

bool moves_the_browse(int key) {
  return key == key::Up || key == key::Down || key == key::PgUp || key == key::PgDn;
}

Value memo_window_item(int i, const Value& otherwise) {
  Value v = item(var("MEMO_M"), i);
  return v.is_nil() ? otherwise : v;
}

bool memo_window_is_full_screen() {
  // A missing item counts as -1, which matches no coordinate.
  return int_of(memo_window_item(1, {}), -1) == 0 && int_of(memo_window_item(2, {}), -1) == 0 &&
         int_of(memo_window_item(3, {}), -1) == max_row() && int_of(memo_window_item(4, {}), -1) == max_col();
}

std::string without_soft_breaks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the pair of soft break and line feed, which the editor adds when it wraps: the two
    // halves of a wrapped line are joined. A lone soft break character is kept.
    if (text[i] == '\x8D' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// A text centred on a frame line, the rest of the line filled with its dashes.
void frame_caption(int row, int left, int right, std::string_view text, std::string_view color) {
  // Counts the places between the two corners, which stay as they are.
  int width = right - left - 1;
  if (width <= 0) return;
  write_text(row, left + 1, rtl::pad_text(text, static_cast<std::size_t>(width), '\xC4', rtl::PadSide::Center), color);
}

// The F4 slot of the memo window's hint bar (characters 27-32 of its plain line).
void set_f4_text(std::string_view text) {
  Value& nrt = var("NRT");
  Array* a = nrt.array_ptr();
  if (!a || a->size() < 2 || !a->at1(2).is_string()) return;
  std::string line(a->at1(2).str());
  // The line is padded first so that the replacement below lies inside it. Offset 26 is the 27th
  // character.
  if (line.size() < 32) line.resize(32, ' ');
  // Six characters are replaced, so the text should have exactly six to keep what follows in
  // place.
  line.replace(26, 6, std::string(text).substr(0, 6));
  a->at1(2) = Value::string(line);
}

// Four letters and two arrows, six single-byte characters, to fill the F4 slot.
const std::string kWindowLeftRight = std::string("\x1B") + std::string("Окно"_cp) + "\x1A";
const std::string kWindowRightLeft = std::string("\x1A") + std::string("Окно"_cp) + "\x1B";

}  // namespace

void INSTOGGLE() {
  FrameGuard frame("INSTOGGLE", kModule);
  bool on = !insert_on();
  ctx().sets.set_logical(Set::Insert, on);
  set_cursor_shape(on ? kInsertShape : kOverwriteShape);
}

struct CellEditKeys::Held {
  // F10 queues Ctrl-W, which stores the cell, and behind it an Esc for the browse, which ends it.
  KeyAssignment f10{key::F10, make_block([](std::span<const Value>) -> Value {
                      app_console().put_key(kCtrlW);
                      app_console().put_key(key::Esc);
                      return {};
                    })};
  KeyAssignment ins{key::Ins, insert_toggle_block()};
  // Built after the hot keys and released before them, since members are destroyed in reverse
  // order.
  EditSettings settings{insert_on() ? kInsertShape : kOverwriteShape};
};

CellEditKeys::CellEditKeys() : held_(std::make_unique<Held>()) {}
// Defined here because Held must be complete when the unique_ptr deletes it.
CellEditKeys::~CellEditKeys() = default;

// An edit may end with a vertical movement key. It is put back, so the cell is stored and the
// browse then moves by that key.
void pass_row_move_to_browse() {
  term::Console& con = app_console();
  if (int last = con.last_key(); moves_the_browse(last)) {
    con.clear_typeahead();
    con.put_key(last);
  }
}

void DB_DOGET() {
  FrameGuard frame("DB_DOGET", kModule);
  LogicalSetting trace(Set::Trace, true);
  PrivateScope privates;
  ctx().memvars.declare_private("GET_OB");
  term::Console& con = app_console();
  EditedCell cell = edited_cell();
  // A column without width has no place for an input.
  if (!cell.column || cell.browse->col_width(cell.pos) <= 0) return;
  const bool field = int_of(cell.column->slot(ui::COL_CARGO)) != kComputedArea;
  if (field && !R_LOCK(lock_area_of(*cell.column), 0.0)) {
    // Refused: no edit, no word; the key that was to start it goes.
    con.clear_typeahead();
  } else {
    {
      std::string colors(var("COLORS").str());
      Value block = cell.column->slot(ui::COL_BLOCK);
      // The input opens at the cursor, so the browse must have left it on the cell.
      Ref<ui::GetObject> get = ui::make_get(con.row(), con.col(), block, cell.column->slot(ui::COL_HEADING), Value(),
                                            Value::string(ui::color_part(colors, 4) + "," + ui::color_part(colors, 2)));
      var("GET_OB") = Value::object(Ref<Object>(get.get()));
      Value apic = item(var("APIC"), cell.pos);
      const bool has_picture = !empty_text(apic);
      Value value = eval_block(block);
      // The length of the value as displayed, after its picture has been applied.
      const int len = static_cast<int>(rtl::transform(value, has_picture ? apic.str() : std::string_view()).size());
      Value width = cell.column->slot(ui::COL_WIDTH);
      const int w = width.is_numeric() ? static_cast<int>(width.as_int()) : len;
      // Without a picture "@S" limits the visible part and lets the rest scroll: 30 characters in
      // a column of 10 give "@S10".
      get->set_picture(has_picture ? apic : Value::string("@S" + std::to_string(std::min(w, len))));
      if (len < w) {
        // Values sit right-aligned in the cell: the GET starts where the value does.
        write_text(con.row(), con.col(), std::string(static_cast<std::size_t>(w), ' '), ui::color_part(colors, 1));
        // With width 10 and length 4 the input starts 6 places to the right, after the whole cell
        // has been blanked.
        get->col += w - len;
      }
      Value avalid = item(var("AVALID"), cell.pos);
      if (!empty_text(avalid)) get->post_block = lang::compile_block(avalid.str());
      // Lives until the end of this block, so the keys and cursor are back before the lock is
      // released.
      CellEditKeys keys;
      ui::read_modal(Value::array({var("GET_OB")}));
    }
    if (field) ULOCKC(lock_area_of(*cell.column));
  }
  pass_row_move_to_browse();
}

// Opens the current column's memo in a window and stores the text when the edit ends with a
// writing key. The window is drawn anew after each F4, with the text carried over.
void DB_MEMO() {
  FrameGuard frame("DB_MEMO", kModule);
  PrivateScope privates;
  ctx().memvars.declare_private("NRT");
  term::Console& con = app_console();
  int top = int_of(memo_window_item(1, Value::integer(10)));
  int left = int_of(memo_window_item(2, Value::integer(3)));
  int bottom = int_of(memo_window_item(3, Value::integer(22)));
  int right = int_of(memo_window_item(4, Value::integer(75)));
  Value line_length = memo_window_item(6, Value::integer(80));
  Value colour = memo_window_item(5, Value::string(colr(2)));
  std::string memo_color = colour.is_string() ? std::string(colour.str()) : colr(2);

  DialogScreen screen;
  // The screen beneath the window; F4 puts it back, so that a smaller window leaves no remains of
  // the larger one.
  const ScreenState under = save_screen_state();
  EditSettings settings(insert_on() ? kInsertShape : kMemoOverwriteShape);
  var("NRT") = ONORTNEW({std::string("2Запись"_cp), std::string("0Выход"_cp)});
  KeyStackGuard keys;
  KeyAssignment ins(key::Ins, insert_toggle_block());

  EditedCell cell = edited_cell();
  if (!cell.column) {
    screen.restore_all();
    return;
  }
  Value block = cell.column->slot(ui::COL_BLOCK);
  Value area = lock_area_of(*cell.column);
  // The record is held from before the memo is read until its text is stored or the edit
  // ends, so that no other workstation's change made in between is overwritten.
  AskLockSpec lock;
  lock.area = area;
  // Without the lock nothing is read or shown for editing.
  if (!ASK_LOCK(lock)) {
    screen.restore_all();
    return;
  }
  // Releases the lock if an exception leaves the function; the normal path clears held and unlocks
  // by itself.
  struct Release {
    Value area;
    bool held = true;
    ~Release() {
      if (held) UN_LOCK(area);
    }
  } release{area};

  // The true value asks for the memo itself, not for the marker word shown in the column.
  Value memo = eval_block(block, {Value(), Value::logical(true)});
  std::string text = memo.is_string() ? std::string(memo.str()) : std::string();
  set_color_text(memo_color);
  set_f4_text(memo_window_is_full_screen() ? std::string(6, ' ') : kWindowLeftRight);
  std::string heading = cell.column->slot(ui::COL_HEADING).is_string() ? std::string(cell.column->slot(ui::COL_HEADING).str()) : "";
  {
    KeyAssignment f10(key::F10, make_block([](std::span<const Value>) -> Value {
                        app_console().clear_typeahead();
                        app_console().put_key(kAltW);
                        return {};
                      }));
    for (;;) {
      fill_rect(top, left, bottom, right, memo_color);
      draw_frame(top, left, bottom, right, kSingleFrame, memo_color);
      frame_caption(top, left, right, "  " + heading + "  ", memo_color);
      ONORTDISP(var("NRT"));
      ONORTSCAN("nrt");
      ui::MemoEditArgs a;
      a.text = Value::string(text);
      a.top = Value::integer(top + 1);
      a.left = Value::integer(left + 1);
      a.bottom = Value::integer(bottom - 1);
      a.right = Value::integer(right - 1);
      a.edit_mode = Value::logical(true);
      // Passed by name; this is the registered YMEMO below.
      a.user_function = Value::string("ymemo");
      a.line_length = line_length;
      Value edited = ui::memo_edit(a);
      // Kept after each round, so switching the window size does not lose edits.
      if (edited.is_string()) text = std::string(edited.str());
      ONORTSCAN();
      // YMEMO ends the editor on F4 while the last key stays F4, which is how this loop knows to
      // draw again.
      if (con.last_key() != kF4) break;
      // F4: the full screen and back, each coordinate by itself; the edits stay.
      restore_screen_state(under);
      set_color_text(memo_color);
      set_cursor_shape(insert_on() ? kInsertShape : kMemoOverwriteShape);
      // With maximum row 24 and column 79, the window 10, 3, 22, 75 becomes 0, 0, 23, 79, and the
      // next F4 brings the first values back.
      top = top != 0 ? 0 : int_of(memo_window_item(1, Value::integer(10)));
      left = left != 0 ? 0 : int_of(memo_window_item(2, Value::integer(3)));
      bottom = bottom != max_row() - 1 ? max_row() - 1 : int_of(memo_window_item(3, Value::integer(22)));
      right = right != max_col() ? max_col() : int_of(memo_window_item(4, Value::integer(75)));
      set_f4_text(top == 0 ? kWindowRightLeft : kWindowLeftRight);
    }
  }
  int last = con.last_key();
  // Other endings, Esc among them, leave the stored memo as it was.
  if (last == kAltW || last == kCtrlW || last == key::CtrlEnd) {
    text = without_soft_breaks(text);
    if (R_LOCK(area, std::nullopt)) {
      frame_caption(bottom, left, right, " < Запись > "_cp, memo_color);
      // The second argument takes the text past the display wrapper to the field block.
      eval_block(block, {Value::string(text), Value::logical(true)});
    } else {
      frame_caption(bottom, left, right, " < Запись невозможна > "_cp, memo_color);
    }
  }
  // Cleared before the call so that the destructor does not unlock a second time.
  release.held = false;
  UN_LOCK(area);
  screen.restore_all();
  // The cell may have to change between the marker word and blanks.
  cell.browse->refresh_current();
}

// Called by the memo editor for its keys. The answer 0 lets the editor act as usual, 32 makes it
// ignore the key, and a key code makes it act on that key.
Value YMEMO(int mode, int /*line*/, int /*column*/) {
  FrameGuard frame("YMEMO", kModule);
  // Start-up (mode 3) and idle calls change nothing: an answer other than 0 at start-up would
  // be taken as a key, again and again.
  if (mode == 0 || mode == 3) return Value::integer(0);
  term::Console& con = app_console();
  auto write_and_leave = [&con] {
    con.clear_typeahead();
    con.put_key(kAltW);
    // Reads the queued key at once, so that it becomes the last key, which DB_MEMO tests before
    // storing.
    con.inkey(term::kNoWait);
    return Value::integer(kAltW);
  };
  switch (con.last_key()) {
    case key::Ins:
      INSTOGGLE();
      // The toggle has been done here, so the editor must not act on the key as well.
      return Value::integer(32);
    case key::Esc: {
      // Mode 2 means that the text has been changed; an unchanged memo is left without a question.
      if (mode != 2) return Value::integer(0);
      AlertSpec ask;
      ask.lines = {"", std::string("Записать изменения ? "_cp), ""};
      ask.buttons = {std::string("  Да  "_cp), std::string("  Нет  "_cp), std::string(" Возврат "_cp)};
      ask.colors = Value::array({Value::integer(2), Value::integer(53), Value::integer(82)});
      ask.top = 12;
      ask.default_button = 1;
      ask.three_d = true;
      int choice = int_of(CLALERT(ask));
      if (choice == 1) return write_and_leave();
      if (choice == 2) return Value::integer(0);
      // Going back, or closing the question without a choice, continues the edit.
      return Value::integer(32);
    }
    case key::F2: return write_and_leave();
    // The answer closes the editor without changing the last key. A window already set to the full
    // screen has nothing to switch to.
    case kF4: return Value::integer(memo_window_is_full_screen() ? 0 : kAltW);
    default: return Value::integer(0);
  }
}

// ---- Registered under the names that expressions use ------------------------------------------

KESTREL_FUNCTION(PROCN11) {
  PROCN11();
  return {};
}

KESTREL_FUNCTION(DB_COLUMNS) {
  ColumnDefs defs{items_of(args[1]), items_of(args[2]), items_of(args[3]), items_of(args[4]), items_of(args[5])};
  Value columns = DB_COLUMNS(defs);
  // The lists come back in column order through the arguments, so the caller's arrays must be
  // passed by reference to stay in step with the columns.
  args.set_ref(1, array_of(defs.names));
  args.set_ref(2, array_of(defs.headings));
  args.set_ref(3, array_of(defs.areas));
  args.set_ref(4, array_of(defs.colors));
  args.set_ref(5, array_of(defs.widths));
  return columns;
}

KESTREL_FUNCTION(DB_BROWSE) {
  BrowseSpec spec;
  spec.top = static_cast<int>(args.int_or(1, 0));
  spec.left = static_cast<int>(args.int_or(2, 0));
  spec.bottom = static_cast<int>(args.int_or(3, max_row()));
  spec.right = static_cast<int>(args.int_or(4, max_col()));
  spec.frame = static_cast<int>(args.int_or(5, 0));
  spec.narrow = args.bool_or(6, false);
  spec.go_top = args[7];
  spec.go_bottom = args[8];
  spec.while_block = args[9];
  spec.select = args.bool_or(10, false);
  // Left out, it is 0, and the movement blocks and condition given above are not used.
  spec.field_definitions = static_cast<int>(args.int_or(11, 0));
  return Value::integer(DB_BROWSE(spec));
}

KESTREL_FUNCTION(DB_SKIP) { return Value::integer(DB_SKIP(static_cast<int>(args.int_or(1, 0)), args[2], args[3])); }

KESTREL_FUNCTION(DB_GOTO) {
  DB_GOTO(args[1], args[2]);
  return {};
}

KESTREL_FUNCTION(DB_COLORS) {
  Value column = args[1];
  DB_COLORS(column, args[2]);
  return {};
}

KESTREL_FUNCTION(DB_FORCESTABLE) {
  DB_FORCESTABLE(args[1]);
  return {};
}

KESTREL_FUNCTION(DB_FRESHORDER) {
  DB_FRESHORDER(args[1]);
  return {};
}

KESTREL_FUNCTION(INSTOGGLE) {
  INSTOGGLE();
  return {};
}

KESTREL_FUNCTION(DB_DOGET) {
  DB_DOGET();
  return {};
}

KESTREL_FUNCTION(DB_MEMO) {
  DB_MEMO();
  return {};
}

KESTREL_FUNCTION(YMEMO) {
  // Missing arguments become 0, and mode 0 answers 0 without looking at a key.
  return YMEMO(static_cast<int>(args.int_or(1, 0)), static_cast<int>(args.int_or(2, 0)), static_cast<int>(args.int_or(3, 0)));
}

#ifndef LODKA16
KESTREL_FUNCTION(MOVERIGHT) { return Value::integer(MOVERIGHT(args[1])); }
KESTREL_FUNCTION(MOVELEFT) { return Value::integer(MOVELEFT(args[1])); }
#endif

}  // namespace lodka

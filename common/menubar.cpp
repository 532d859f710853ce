// Common services. The hint bar and its key-state scan.
#include "common/menubar.h"

#include <algorithm>

#include "common/obr.h"
#include "common/scrio.h"
#include "kestrel/core/core.h"
#include "kestrel/os/clock.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "menubar";

constexpr int kSlots = 10;
constexpr int kLineWidth = 80;

// Brings text to the fixed width that the slot arithmetic relies on: draw_slots cuts the line at
// offsets up to 74, and substr throws when the offset lies beyond the end.
std::string fit(std::string_view s, std::size_t n) { return rtl::pad_text(s, n, ' ', rtl::PadSide::Right); }

// Slot of an item: its first character as a digit, 0 or anything else meaning slot 10.
int item_slot(std::string_view item) {
  // The empty test comes first because front() on an empty view is undefined.
  const char c = item.empty() ? ' ' : item.front();
  return c >= '1' && c <= '9' ? c - '0' : 10;
}

// Replaces exactly six characters with six, so the line keeps its length and the two-character
// labels stay. "3Print" has k = 3 and fills offsets 18-23; "0Exit" has k = 10 and fills 74-79.
// When two items name the same slot, the later one wins.
void lay_items(std::string& line, const std::vector<std::string>& items) {
  for (const auto& raw : items) {
    const std::string item = fit(raw, 7);
    const int k = item_slot(item);
    line.replace(static_cast<std::size_t>(8 * k - 6), 6, item.substr(1, 6));
  }
}

// The bar held in a memory variable, when it is a non-empty array.
Array* bar_in(std::string_view name) {
  // The result points into the variable's own array, which is how FNORT's edits reach the bar
  // without a return value. Do not keep it past a change of the variable.
  if (name.empty()) return nullptr;
  Value* v = ctx().memvars.find(name);
  if (!v || !v->is_array() || v->array_ptr()->size() == 0) return nullptr;
  return v->array_ptr();
}

// Writes the ten slots of a line on a row; colours per slot.
void draw_slots(int row, std::string_view line, const std::vector<std::string>& key_colors,
                const std::vector<std::string>& text_colors) {
  // Slot k covers columns 8k-8 to 8k-1: for k = 3 the label is at 16-17 and the text at 18-23. The
  // colour vectors must hold ten entries each.
  const std::string text = fit(line, kLineWidth);
  for (int k = 1; k <= kSlots; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    write_text(row, 8 * k - 8, text.substr(static_cast<std::size_t>(8 * k - 8), 2), key_colors[i]);
    write_text(row, 8 * k - 6, text.substr(static_cast<std::size_t>(8 * k - 6), 6), text_colors[i]);
  }
}

// Each colour falls back by itself: a first element that is no array, or a non-string entry in it,
// leaves the default for that colour. The bar must not be empty, because element 1 is read without
// a check.
std::pair<std::string, std::string> bar_colors(const Array& bar) {
  std::string key = colr(1), text = colr(53);
  if (const Array* c = bar.at1(1).array_ptr()) {
    if (c->size() >= 1 && c->at1(1).is_string()) key = std::string(c->at1(1).str());
    if (c->size() >= 2 && c->at1(2).is_string()) text = std::string(c->at1(2).str());
  }
  return {key, text};
}

}  // namespace

std::string_view hint_bar_template() {
  // Built once and kept for the life of the program, so the returned view stays valid. Ten slots
  // of 2 + 6 characters give the 80 columns of kLineWidth.
  static const std::string line = [] {
    std::string s;
    for (int k = 1; k <= kSlots; ++k) s += (k < 10 ? " " + std::to_string(k) : std::string("10")) + "      ";
    return s;
  }();
  return line;
}

Value ONORTNEW(const std::vector<std::string>& plain, const std::vector<std::string>& shift,
               const std::vector<std::string>& ctrl, const std::vector<std::string>& alt,
               std::string key_color, std::string text_color) {
  FrameGuard frame("ONORTNEW", kModule);
  if (key_color.empty()) key_color = colr(1);
  if (text_color.empty()) text_color = colr(53);
  std::vector<Value> bar;
  bar.push_back(Value::array({Value::string(key_color), Value::string(text_color)}));
  // The order is part of the bar's format: elements 2-5 are found by position in FNORT,
  // NRTSTATESCAN and the DOS ONORTSCAN. A list without items still gives a line with the ten
  // labels.
  for (const auto* items : {&plain, &shift, &ctrl, &alt}) {
    std::string line(hint_bar_template());
    lay_items(line, *items);
    bar.push_back(Value::string(line));
  }
  return Value::array(std::move(bar));
}

void ONORTDISP(const Value& bar) {
  FrameGuard frame("ONORTDISP", kModule);
  const Array* a = bar.array_ptr();
  if (!a || a->size() < 2) return;
  const auto [key, text] = bar_colors(*a);
  draw_slots(max_row(), a->at1(2).str(), std::vector<std::string>(kSlots, key),
             std::vector<std::string>(kSlots, text));
}

void FNORT(int slot, bool on, std::string_view text_on, std::string_view text_off, std::string_view name) {
  FrameGuard frame("FNORT", kModule);
  if (slot < 1 || slot > 40) return;
  Array* bar = bar_in(name);
  if (!bar) return;
  const int s = slot - 1;
  const auto line_no = static_cast<std::size_t>(s / 10 + 2);
  if (bar->size() < line_no || !bar->at1(line_no).is_string()) return;
  std::string line = fit(bar->at1(line_no).str(), kLineWidth);
  line.replace(static_cast<std::size_t>((s % 10) * 8 + 2), 6, fit(on ? text_on : text_off, 6));
  bar->at1(line_no) = Value::string(line);
}

// ---- Key-state scan -----------------------------------------------------------------------

#ifndef LODKA16

namespace {

struct ScanState final : Service {
  std::string name = "nort";
  int row = 0;
  // The state last handled by NRTSTATESCAN (0, 1, 3 or 4); -1 matches none of them, so the next
  // scan calls NRTDISP.
  int shown = -1;
  // The text last drawn; NRTDISP skips a line equal to it.
  std::string line;
  // 0 means that there is no task, here and in idle_id.
  int background_id = 0;
  int idle_id = 0;
};

ScanState& scan() { return ctx().service<ScanState>(); }

int row_or_last(int row) { return row == 0 ? max_row() : row; }

// Without a task from NRTBACKGTSK this does nothing, so a QUICK_HELP call made before the task
// exists does not switch it.
void set_scan_active(bool on) {
  auto& s = scan();
  if (s.background_id) app_console().tasks().set_active(s.background_id, on);
}

}  // namespace

bool QUICK_HELP() {
  FrameGuard frame("QUICK_HELP", kModule);
  auto& s = scan();
  set_scan_active(false);
  s.shown = -1;
  return false;
}

bool QUICK_HELP(int row, std::string_view name) {
  FrameGuard frame("QUICK_HELP", kModule);
  auto& s = scan();
  s.row = row_or_last(row);
  s.name = std::string(name);
  const bool on = bar_in(s.name) != nullptr;
  set_scan_active(on);
  // Makes the next scan call NRTDISP, which still skips a text equal to s.line; only NRTREFRESH
  // clears both.
  s.shown = -1;
  return on;
}

// Changes only the name and row: unlike QUICK_HELP it neither switches the task nor resets the
// shown state.
bool NRTINIT(std::string_view name, int row) {
  FrameGuard frame("NRTINIT", kModule);
  auto& s = scan();
  s.name = std::string(name);
  s.row = row_or_last(row);
  return true;
}

bool NRTREFRESH() {
  FrameGuard frame("NRTREFRESH", kModule);
  auto& s = scan();
  // Both marks must go: s.line would make NRTDISP skip an unchanged text, and shown at -1 lets the
  // next scan replace the plain line when a key is held.
  s.shown = -1;
  s.line.clear();
  NRTDISP(2);
  return true;
}

std::string NRTNAME() {
  FrameGuard frame("NRTNAME", kModule);
  return scan().name;
}

Value NRTSTATUS() {
  FrameGuard frame("NRTSTATUS", kModule);
  const auto& s = scan();
  return Value::array({Value::string(s.name), Value::integer(s.row), Value::integer(s.shown),
                       Value::string(s.line), Value::integer(s.background_id), Value::integer(s.idle_id)});
}

int NRTSTATESCAN() {
  FrameGuard frame("NRTSTATESCAN", kModule);
  auto& s = scan();
  const term::Modifiers m = app_console().modifiers();
  // A key counts only when held alone; Ctrl+Shift, for example, keeps state 0 and the plain line.
  int state = 0, line = 2;
  if (m.alt && !m.ctrl && !m.shift) state = 4, line = 5;
  else if (m.ctrl && !m.alt && !m.shift) state = 3, line = 4;
  else if (m.shift && !m.alt && !m.ctrl) state = 1, line = 3;
  if (state != s.shown) {
    NRTDISP(line);
    // Recorded even when NRTDISP drew nothing, so a missing bar is not tried again until the key
    // state changes or shown is reset.
    s.shown = state;
  }
  return state;
}

bool NRTDISP(int line, bool use_bar_colors) {
  FrameGuard frame("NRTDISP", kModule);
  auto& s = scan();
  Array* bar = bar_in(s.name);
  if (!bar) return false;
  if (line < 2 || line > 5) line = 2;
  if (bar->size() < static_cast<std::size_t>(line)) return false;
  const Value& v = bar->at1(static_cast<std::size_t>(line));
  const std::string text(v.str());
  if (text == s.line) return false;
  s.line = text;
  const int row = row_or_last(s.row);
  std::vector<std::string> keys(kSlots), texts(kSlots);
  if (use_bar_colors) {
    const auto [k, t] = bar_colors(*bar);
    std::fill(keys.begin(), keys.end(), k);
    std::fill(texts.begin(), texts.end(), t);
  } else {
    // Reads each slot's colours from the screen before drawing, so slots coloured differently stay
    // so. For k = 3 the cells are column 17, in the label, and column 18, the first of the text.
    for (int k = 1; k <= kSlots; ++k) {
      keys[static_cast<std::size_t>(k - 1)] = cell_color(row, 8 * k - 7);
      texts[static_cast<std::size_t>(k - 1)] = cell_color(row, 8 * k - 6);
    }
  }
  auto& con = app_console();
  // The scan can draw while a screen is in use, so the cursor position is taken first and put back
  // afterwards.
  const int r = con.row(), c = con.col();
  con.disp_begin();
  draw_slots(row, text, keys, texts);
  con.set_pos(r, c);
  con.disp_end();
  return true;
}

bool NRTBACKGTSK(bool on) {
  FrameGuard frame("NRTBACKGTSK", kModule);
  auto& s = scan();
  auto& tasks = app_console().tasks();
  if (on) {
    // A second call with on finds the id set and adds no second pair of tasks.
    if (!s.background_id) {
      s.background_id = tasks.add_background([] { NRTSTATESCAN(); }, 0, false);
      const int id = s.background_id;
      s.idle_id = tasks.add_idle([id] { app_console().tasks().run_background_one(id, os::clock().monotonic()); });
    }
  } else {
    // The idle task goes first, since its callback runs the background task by id. Zeroed ids let
    // a later call create the pair anew.
    if (s.idle_id) tasks.remove_idle(s.idle_id);
    if (s.background_id) tasks.remove_background(s.background_id);
    s.idle_id = s.background_id = 0;
  }
  return true;
}

void ONORTSCAN(std::string_view name) {
  FrameGuard frame("ONORTSCAN", kModule);
  // Row 0 selects the last row. An empty name keeps the last one used, "nort" at the start.
  if (!name.empty()) QUICK_HELP(0, name);
  else QUICK_HELP(0, scan().name);
}

void ONORTSCAN() {
  FrameGuard frame("ONORTSCAN", kModule);
  QUICK_HELP();
}

#else  // LODKA16: the DOS build's own key-help line takes the bar's four lines.

namespace {
std::string& last_scan_name() {
  struct Holder final : Service {
    std::string name = "nort";
  };
  return ctx().service<Holder>().name;
}
}  // namespace

void ONORTSCAN(std::string_view name) {
  FrameGuard frame("ONORTSCAN", kModule);
  if (!name.empty()) last_scan_name() = std::string(name);
  Array* bar = bar_in(last_scan_name());
  // All four lines are passed on, so a bar with fewer than five elements is not shown. The name is
  // remembered even then.
  if (!bar || bar->size() < 5 || !ctx().function_exists("QUICK_HELP")) return;
  std::vector<Value> a{Value::integer(max_row())};
  for (std::size_t i = 2; i <= 5; ++i) a.push_back(Value::string(fit(bar->at1(i).str(), kLineWidth)));
  ctx().call("QUICK_HELP", a);
}

void ONORTSCAN() {
  FrameGuard frame("ONORTSCAN", kModule);
  if (ctx().function_exists("QUICK_HELP")) ctx().call("QUICK_HELP");
}

#endif

}  // namespace lodka

using namespace lodka;

namespace {

// An items argument: the strings of an array, which are left padded or cut to 7 characters.
std::vector<std::string> items_arg(const Value& v) {
  std::vector<std::string> out;
  if (Array* a = v.array_ptr())
    for (Value& e : a->items) {
      std::string s = e.is_string() ? std::string(e.str()) : std::string();
      s.resize(7, ' ');
      e = Value::string(s);
      out.push_back(s);
    }
  return out;
}

}  // namespace

KESTREL_FUNCTION(ONORTNEW) {
  return ONORTNEW(items_arg(args[1]), items_arg(args[2]), items_arg(args[3]), items_arg(args[4]),
                  std::string(args.text_or(5)), std::string(args.text_or(6)));
}

KESTREL_FUNCTION(ONORTDISP) {
  ONORTDISP(args[1]);
  return {};
}

KESTREL_FUNCTION(FNORT) {
  if (auto slot = args.opt_int(1)) FNORT(*slot, args.bool_or(2, true), args.text_or(3), args.text_or(4), args.text_or(5, "nort"));
  return Value::string("");
}

KESTREL_FUNCTION(ONORTSCAN) {
  if (args.count() == 0) ONORTSCAN();
  else ONORTSCAN(args.text_or(1));
  return {};
}

#ifndef LODKA16

KESTREL_FUNCTION(QUICK_HELP) {
  // Two NIL arguments stop the scan just as none do; a name alone starts it on the last row.
  if (args.count() == 0 || (args[1].is_nil() && args[2].is_nil())) return Value::logical(QUICK_HELP());
  return Value::logical(QUICK_HELP(static_cast<int>(args.int_or(1, 0)), args.text_or(2)));
}

KESTREL_FUNCTION(NRTINIT) { return Value::logical(NRTINIT(args.text_or(1), static_cast<int>(args.int_or(2, 0)))); }
KESTREL_FUNCTION(NRTREFRESH) { return Value::logical(NRTREFRESH()); }
KESTREL_FUNCTION(NRTNAME) { return Value::string(NRTNAME()); }
KESTREL_FUNCTION(NRTSTATUS) { return NRTSTATUS(); }
KESTREL_FUNCTION(NRTSTATESCAN) { return Value::integer(NRTSTATESCAN()); }
KESTREL_FUNCTION(NRTDISP) {
  // The second argument counts by being given, not by its value.
  return Value::logical(NRTDISP(static_cast<int>(args.int_or(1, 2)), args.has(2)));
}
KESTREL_FUNCTION(NRTBACKGTSK) {
  return Value::logical(NRTBACKGTSK(!rtl::is_empty(args[1])));
}

#endif

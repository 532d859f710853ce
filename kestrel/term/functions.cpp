// The console's xBase functions: screen, colours, cursor, keyboard, hot keys, tasks, sound
// and clipboard.
#include <cmath>

#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"
#include "kestrel/os/clipboard.h"
#include "kestrel/os/clock.h"
#include "kestrel/os/sound.h"
#include "kestrel/rtl/valtext.h"
#include "kestrel/term/term.h"

namespace kestrel::term {
namespace {

// The standard colour of a colour-string argument laid over the current colours.
Attr color_arg(const Args& a, std::size_t i) {
  // An argument that is not a string gives the current standard colour. A string is parsed over
  // the current colours, so parts it leaves empty keep theirs; of the result only the standard
  // slot is used, and the console's own colours do not change.
  Console& con = console();
  if (!a[i].is_string()) return con.attr();
  return parse_color_string(a[i].str(), con.colors())[kStandard];
}

Rect rect_args(const Args& a, std::size_t first) {
  // Each missing corner falls back by itself, top and left to 0, bottom and right to the screen's
  // edge. With no arguments the rectangle is the whole screen; with only 5, 10 it runs from there
  // to the bottom right corner.
  Console& con = console();
  return {a.opt_int(first).value_or(0), a.opt_int(first + 1).value_or(0), a.opt_int(first + 2).value_or(con.max_row()),
          a.opt_int(first + 3).value_or(con.max_col())};
}

Value logical_setting(Set s, const Args& a, std::size_t i) {
  // Read before the change, so the caller gets the previous state. An argument that is not logical
  // changes nothing, which makes the call a plain query.
  const bool old = ctx().sets.logical(s);
  if (a[i].is_logical()) ctx().sets.set_logical(s, a[i].as_bool());
  return Value::logical(old);
}

// Keys from a KEYBOARD-style argument: a number, a string (one key per byte) or an array of
// either.
void keys_of(const Value& v, std::vector<int>& out) {
  if (v.is_numeric()) {
    out.push_back(static_cast<int>(v.as_int()));
  } else if (v.is_string()) {
    // The cast keeps bytes above 127 positive: the byte 0xE0 becomes key 224, where a signed char
    // would give -32 and look like another key.
    for (char c : v.str()) out.push_back(static_cast<unsigned char>(c));
  } else if (const Array* arr = v.array_ptr()) {
    // Only numbers and strings inside the array are followed. Nested arrays are skipped, so an
    // array that contains itself cannot lead to endless recursion.
    for (const Value& e : arr->items)
      if (e.is_numeric() || e.is_string()) keys_of(e, out);
  }
}

Value block_task_payload(const std::any& p) {
  // The pointer form of any_cast gives null for an empty or foreign payload instead of throwing,
  // so removing a task that yields no block returns an empty Value.
  const Value* v = std::any_cast<Value>(&p);
  return v ? *v : Value{};
}

}  // namespace

// --- Screen geometry and the cursor

KESTREL_FUNCTION(MAXROW) { return Value::integer(console().max_row()); }
KESTREL_FUNCTION(MAXCOL) { return Value::integer(console().max_col()); }

KESTREL_FUNCTION(SETMODE) {
  Console& con = console();
  // The arguments are counts while max_row() and max_col() are last indexes, hence the + 1: on a
  // screen whose last row is 24, a missing first argument asks for 25 rows.
  return Value::logical(con.set_mode(args.opt_int(1).value_or(con.max_row() + 1), args.opt_int(2).value_or(con.max_col() + 1)));
}

KESTREL_FUNCTION(ROW) { return Value::integer(console().row()); }
KESTREL_FUNCTION(COL) { return Value::integer(console().col()); }

KESTREL_FUNCTION(SETPOS) {
  Console& con = console();
  // A missing coordinate keeps its present value, so one of the two can be moved alone.
  con.set_pos(args.opt_int(1).value_or(con.row()), args.opt_int(2).value_or(con.col()));
  return {};
}

KESTREL_FUNCTION(SETCURSOR) {
  const int old = console().cursor();
  // The shape is written to the SET table, not to the console directly, so that the table is the
  // place the change starts from. The old shape is read first, because the return value must be
  // the one before the change.
  if (args[1].is_numeric()) ctx().sets.set_number(Set::Cursor, args.opt_int(1).value_or(old));
  return Value::integer(old);
}

// --- Output

KESTREL_FUNCTION(DEVPOS) {
  Console& con = console();
  con.dev_pos(args.opt_int(1).value_or(con.row()), args.opt_int(2).value_or(con.col()));
  return {};
}

KESTREL_FUNCTION(DEVOUT) {
  // The colour matters only on the screen: when the output goes to the printer, dev_out() passes
  // on the text alone.
  console().dev_out(rtl::value_text(args[1]), color_arg(args, 2));
  return {};
}

KESTREL_FUNCTION(DISPOUT) {
  console().disp_out(rtl::value_text(args[1]), color_arg(args, 2));
  return {};
}

KESTREL_FUNCTION(DISPOUTAT) {
  console().write_at(args.opt_int(1).value_or(0), args.opt_int(2).value_or(0), rtl::value_text(args[3]), color_arg(args, 4));
  return {};
}

namespace {
void console_values(const Args& args) {
  std::string text;
  for (std::size_t i = 1; i <= args.count(); ++i) {
    // One space goes between values, none before the first or after the last. The text is built
    // whole and written with one call, so a console copy gets the values in one piece.
    if (i > 1) text += ' ';
    text += rtl::value_text(args[i]);
  }
  console().console_out(text);
}
}  // namespace

KESTREL_FUNCTION(QOUT) {
  // The line break comes before the values, so the cursor stays behind the last one and a
  // following QQOUT continues on the same line. Without arguments only the break is written.
  console().console_new_line();
  console_values(args);
  return {};
}

KESTREL_FUNCTION(QQOUT) {
  console_values(args);
  return {};
}

// --- Colours

KESTREL_FUNCTION(SETCOLOR) {
  Console& con = console();
  // Taken before the SET table changes, since that change may reach the console's colours.
  std::string old = con.color_text();
  if (args[1].is_string()) {
    // An empty string puts back the standard colours.
    const std::string text = args[1].str().empty() ? color_string_text(ColorSpec{})
                                                   : color_string_text(parse_color_string(args[1].str(), con.colors()));
    ctx().sets.set_text(Set::Color, text);
  }
  return Value::string(std::move(old));
}

KESTREL_FUNCTION(ISCOLOR) { return Value::logical(console().is_color()); }

KESTREL_FUNCTION(SETBLINK) { return logical_setting(Set::Blink, args, 1); }

// --- Regions

KESTREL_FUNCTION(DISPBOX) {
  const Rect r = rect_args(args, 1);
  std::string_view frame = kFrameSingle;
  if (args[5].is_string()) frame = args[5].str();
  else if (args[5].is_numeric() && args[5].as_int() == 2) frame = kFrameDouble;
  console().box(r, frame, color_arg(args, 6));
  return {};
}

KESTREL_FUNCTION(SCROLL) {
  // Missing amounts become 0, 0, which clears the rectangle instead of moving its contents.
  console().scroll(rect_args(args, 1), args.opt_int(5).value_or(0), args.opt_int(6).value_or(0));
  return {};
}

KESTREL_FUNCTION(SAVESCREEN) { return Value::string(console().save(rect_args(args, 1))); }

KESTREL_FUNCTION(RESTSCREEN) {
  // The rectangle is given again by the caller and should be the one used for saving. Without a
  // string in the fifth argument nothing is drawn.
  if (args[5].is_string()) console().restore(rect_args(args, 1), args[5].str());
  return {};
}

KESTREL_FUNCTION(DISPBEGIN) {
  console().disp_begin();
  return {};
}

KESTREL_FUNCTION(DISPEND) {
  console().disp_end();
  return {};
}

KESTREL_FUNCTION(DISPCOUNT) { return Value::integer(console().disp_count()); }

// --- Keyboard

KESTREL_FUNCTION(INKEY) {
  double seconds = kNoWait;
  if (args[1].is_numeric()) {
    const double d = args[1].as_double();
    // Zero waits without limit, a positive number is a time in seconds, and negative numbers only
    // look. Without a numeric argument the read does not wait either.
    seconds = d == 0 ? kForever : d > 0 ? d : kNoWait;
  }
  std::optional<int> mask;
  // The mask stays empty unless a number was given; the console then uses its own event mask.
  if (args[2].is_numeric()) mask = args.opt_int(2).value_or(kEventKeyboard);
  return Value::integer(console().inkey(seconds, mask));
}

KESTREL_FUNCTION(NEXTKEY) {
  std::optional<int> mask;
  if (args[1].is_numeric()) mask = args.opt_int(1).value_or(kEventKeyboard);
  return Value::integer(console().next_key(mask));
}

KESTREL_FUNCTION(LASTKEY) { return Value::integer(console().last_key()); }

KESTREL_FUNCTION(HB_SETLASTKEY) {
  Console& con = console();
  const int old = con.last_key();
  if (args[1].is_numeric()) con.set_last_key(args.opt_int(1).value_or(old));
  return Value::integer(old);
}

// KEYBOARD: the type-ahead replaced by the keys given (emptied without an argument).
KESTREL_FUNCTION(__KEYBOARD) {
  std::vector<int> keys;
  // An argument that yields no keys leaves the list empty, and replacing the type-ahead with it
  // clears the buffer.
  keys_of(args[1], keys);
  console().keyboard(keys);
  return {};
}

// Keys put behind the ones already waiting.
KESTREL_FUNCTION(HB_KEYPUT) {
  std::vector<int> keys;
  keys_of(args[1], keys);
  // The keys go in one by one and in order, behind those waiting. When the buffer is full the key
  // is not taken, and the function does not report it.
  for (int k : keys) console().put_key(k);
  return {};
}

KESTREL_FUNCTION(HB_KEYCLEAR) {
  console().clear_typeahead();
  return {};
}

// SETKEY(key) gives the key's block; SETKEY(key, block) sets it, SETKEY(key, NIL) clears it.
KESTREL_FUNCTION(SETKEY) {
  if (!args[1].is_numeric()) return {};
  const int key = static_cast<int>(args[1].as_int());
  Value old = hotkey_block(key);
  // The argument count, not the value, tells a query from a change: a second argument of NIL still
  // counts as given. The old block was fetched above, before it can be replaced.
  if (args.count() >= 2) set_hotkey_block(key, args[2]);
  return old;
}

KESTREL_FUNCTION(SETCANCEL) { return logical_setting(Set::Cancel, args, 1); }

// --- Idle and background tasks

KESTREL_FUNCTION(HB_IDLEADD) {
  if (!args[1].is_block()) return Value::integer(0);
  const Value block = args[1];
  // The block is handed over twice: inside the function that evaluates it, and as the payload that
  // HB_IDLEDEL gives back. Whatever is not a block yields 0 and adds no task.
  return Value::integer(console().tasks().add_idle([block] { eval_block(block); }, block));
}

KESTREL_FUNCTION(HB_IDLEDEL) {
  if (!args[1].is_numeric()) return {};
  return block_task_payload(console().tasks().remove_idle(static_cast<int>(args[1].as_int())));
}

KESTREL_FUNCTION(HB_IDLESTATE) {
  console().idle_cycle();
  return {};
}

KESTREL_FUNCTION(HB_BACKGROUNDADD) {
  if (!args[1].is_block()) return Value::integer(0);
  const Value block = args[1];
  // Given in milliseconds and kept in seconds: 250 becomes 0.25. A negative interval counts as 0.
  const double interval = std::max(0.0, args.num_or(2, 0.0)) / 1000.0;
  const bool active = args[3].is_logical() ? args[3].as_bool() : true;
  return Value::integer(console().tasks().add_background([block] { eval_block(block); }, interval, active, block));
}

KESTREL_FUNCTION(HB_BACKGROUNDDEL) {
  if (!args[1].is_numeric()) return {};
  return block_task_payload(console().tasks().remove_background(static_cast<int>(args[1].as_int())));
}

KESTREL_FUNCTION(HB_BACKGROUNDACTIVE) {
  if (!args[1].is_numeric()) return Value::logical(false);
  Tasks& t = console().tasks();
  const int id = static_cast<int>(args[1].as_int());
  // Read before the switch, so the previous state is returned; without a logical second argument
  // the state is only reported.
  const bool old = t.active(id);
  if (args[2].is_logical()) t.set_active(id, args[2].as_bool());
  return Value::logical(old);
}

// With an identifier: that task now, when it is active. Without: every task that is due.
KESTREL_FUNCTION(HB_BACKGROUNDRUN) {
  Tasks& t = console().tasks();
  const double now = os::clock().monotonic();
  if (args[1].is_numeric()) t.run_background_one(static_cast<int>(args[1].as_int()), now);
  else {
    // A cycle is opened before the due tasks run, in the same order as in the console's
    // idle_cycle().
    t.begin_cycle();
    t.run_background(now);
  }
  return {};
}

KESTREL_FUNCTION(HB_BACKGROUNDRESET) {
  console().tasks().clear_background();
  return {};
}

// --- Sound and clipboard

KESTREL_FUNCTION(TONE) {
  os::tone(args.num_or(1, 0.0), args.num_or(2, 0.0));
  return {};
}

KESTREL_FUNCTION(GTGETCLIPBOARD) { return Value::string(os::clipboard_text()); }

KESTREL_FUNCTION(GTSETCLIPBOARD) {
  // Only a string reaches the clipboard. The result tells whether the argument was one, not
  // whether the system accepted the text.
  if (args[1].is_string()) os::set_clipboard_text(args[1].str());
  return Value::logical(args[1].is_string());
}

}  // namespace kestrel::term

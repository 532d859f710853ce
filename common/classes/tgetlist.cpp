/*
 * Runs the editing of a list of GET fields from the first key to the last. For each field, settle
 * turns the exit state that the previous field ended with into the next position, and reader then
 * runs WHEN, gives the field focus, hands keys to apply_key and runs VALID before letting go.
 * settle only returns the position, so its caller has to store pos and get, and call
 * post_active_get, before reader runs on the current GET. The steps talk through exit_state on the
 * GET and through last_exit_state, next_get and kill_read on the list. User blocks run in the
 * middle of this and may change the variable, the list or the read itself, so the code holds
 * references and rereads state after them. The last part exposes the list to xBase code as the
 * class HBGETLIST and registers it as the default reader.
 */
#include "common/classes/tgetlist.h"

#include <string_view>
#include <vector>

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"
#include "kestrel/core/error.h"
#include "kestrel/core/frame.h"
#include "kestrel/core/ops.h"
#include "kestrel/core/set.h"
#include "kestrel/os/clipboard.h"
#include "kestrel/rtl/valtext.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/console.h"
#include "kestrel/ui/readmodal.h"
#include "kestrel/ui/widgets.h"

namespace lodka {

using kestrel::Args;
using kestrel::Object;
using kestrel::Ref;
using kestrel::Set;
using kestrel::Value;
using kestrel::ui::GetObject;
namespace key = kestrel::key;

namespace {

constexpr std::string_view kModule = "tgetlist";

// Exit states of a GET.
enum ExitState : int {
  // Must stay 0: reader loops while a GET is in this state, and apply_key takes any greater value
  // as leaving the field.
  kEditing = 0,
  kUp = 1,
  kDown = 2,
  kTop = 3,
  kBottom = 4,
  kEnter = 5,
  kWrite = 6,
  kEscape = 7,
  // Set by pre_validate when WHEN says no; settle then keeps its earlier direction instead of
  // reading one from this state.
  kWhenRefused = 8,
  kJumpAccelerator = 9,
  kJumpMouse = 10,
};

// Cursor shapes while waiting for a key: insert mode shows an underline, overwrite a block.
constexpr int kInsertShape = 1;
constexpr int kOverwriteShape = 3;

kestrel::ui::Console& screen() { return kestrel::ui::port(); }
bool setting(Set s) { return kestrel::ctx().sets.logical(s); }

GetObject* as_get(const Value& v) { return dynamic_cast<GetObject*>(v.deref().object_ptr()); }

// The zero a numeric variable takes, in the variable's own width and decimals.
Value zero_like(const Value& v) {
  const Value& n = v.deref();
  // A value that is not numeric, or is an integer, gives an integer zero; a number with width 8
  // and 2 decimals gives 0.00 in those same 8 columns.
  if (!n.is_numeric() || n.is_integer()) return Value::integer(0, n.width());
  return Value::number(0, n.width(), n.decimals());
}

// Arrays, objects, blocks and pointers are compared by identity, so an array whose elements were
// changed in place still counts as the same value. A change of type is a difference even before
// the values are looked at.
bool same_value(const Value& a, const Value& b) {
  if (a.type_letter() != b.type_letter()) return false;
  if (a.is_array() || a.is_object() || a.is_block() || a.is_pointer()) return a.same(b);
  return kestrel::values_exact_equal(a, b);
}

// SETKEY's block of a key; a hot key set from C++ without a block runs through one.
Value hot_key_block(int k) {
  Value b = kestrel::term::hotkey_block(k);
  if (b.is_block()) return b;
  const kestrel::term::HotKey* hk = kestrel::term::console().hotkey(k);
  if (!hk || !hk->run) return {};
  // The wrapper returns NIL, which do_set_key takes as "key handled", so such a hot key does not
  // also reach the field.
  return kestrel::make_block([k](std::span<const Value>) {
    kestrel::term::console().run_hotkey(k);
    return Value();
  });
}

// Keys that a password field ignores: it is left only with Enter, Esc or a hot key, and its
// hidden text cannot be moved over, cut or copied.
bool ignored_in_password(int k) {
  switch (k) {
    case key::Up: case key::ShiftTab: case key::Down: case key::Tab: case key::PgUp: case key::PgDn:
    case key::CtrlHome: case key::MouseLeftDown: case key::MouseDoubleClick: case key::Home:
    case key::End: case key::Right: case key::Left: case key::CtrlRight: case key::CtrlLeft:
    case key::Del: case key::CtrlBackspace:
      return true;
    default:
      return k == key::ctrl('W') || k == key::ctrl('T') || k == key::ctrl('Y') || k == key::ctrl('C') ||
             k == key::ctrl('X') || k == key::ctrl('V');
  }
}

// The letter an Alt key stands for in a caption, 0 for other keys.
char accelerator_letter(int k) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm", "1234567890"};
  static constexpr int kFirst[] = {272, 286, 300, 376};
  // Each row of letters has consecutive key codes from its entry in kFirst. Key 288 is 16 past the
  // first row's start, beyond its 10 letters, but 2 past 286, which gives 'd'.
  for (int r = 0; r < 4; ++r) {
    int i = k - kFirst[r];
    if (i >= 0 && i < static_cast<int>(kRows[r].size())) return kRows[r][static_cast<std::size_t>(i)];
  }
  return 0;
}

// Only the first ampersand counts, and one at the very end marks nothing. The caption's letter is
// lowered before the comparison, so "&Save" matches 's'; the letter passed in must already be
// lower case.
bool caption_has_hot_letter(const Value& caption, char letter) {
  std::string_view c = caption.deref().str();
  std::size_t amp = c.find('&');
  if (amp == std::string_view::npos || amp + 1 >= c.size()) return false;
  return kestrel::cp866_lower(static_cast<unsigned char>(c[amp + 1])) == static_cast<unsigned char>(letter);
}

// The message line READMODAL was given: {row, left, right, colour}; every caller here passes
// none, so nothing shows.
struct MessageLine {
  int row = -1, left = 0, right = 0;
  std::string color;
  // Anything but an array of at least three elements with a numeric row leaves row at -1, which
  // show takes as "no message line".
  explicit MessageLine(const Value& m) {
    kestrel::Array* a = m.deref().array_ptr();
    if (!a || a->size() < 3 || !a->at1(1).is_numeric()) return;
    row = static_cast<int>(a->at1(1).as_int());
    left = a->at1(2).is_numeric() ? static_cast<int>(a->at1(2).as_int()) : 0;
    right = a->at1(3).is_numeric() ? static_cast<int>(a->at1(3).as_int()) : screen().max_col();
    if (a->size() >= 4 && a->at1(4).is_string()) color = std::string(a->at1(4).str());
  }
  // Both ends are inclusive: left 10 and right 19 give 10 columns. Longer text is cut and shorter
  // text padded with blanks, so a new message covers the old one and an empty text erases the
  // line.
  void show(std::string_view text) const {
    if (row < 0 || right < left) return;
    std::string line(text.substr(0, static_cast<std::size_t>(right - left + 1)));
    line.resize(static_cast<std::size_t>(right - left + 1), ' ');
    screen().write(row, left, line, color.empty() ? screen().color() : color);
  }
};

void show_message(const Value& line, const GetObject& g) { MessageLine(line).show(g.message.deref().str()); }
void erase_message(const Value& line) { MessageLine(line).show(""); }

// Clipboard text as typed into a GET: printable characters only, up to the first line end.
// A pasted list or a text with tabs must not put control bytes or later lines into a field.
std::string pasteable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') break;
    // The editor's soft line break: 141 followed by LF.
    if (c == 141 && i + 1 < text.size() && text[i + 1] == '\n') break;
    // Bytes from 128 up are kept, since they are letters in the code page; "12", a tab, "3" and a
    // line end followed by "45" give "123".
    if (c >= 32 && c != 127) out += static_cast<char>(c);
  }
  return out;
}

// Waits until a key is pending and leaves it so: the key that ends a message is still the user's.
void wait_for_pending_key() {
  kestrel::term::Console& con = kestrel::term::console();
  if (con.next_key() != 0) return;
  // inkey takes the key out of the type-ahead, so it goes back in front of whatever arrived after
  // it; otherwise the user's keys would be lost or change order.
  std::vector<int> keys{con.inkey(kestrel::term::kForever)};
  kestrel::term::TypeAhead& waiting = con.typeahead();
  while (!waiting.empty()) keys.push_back(waiting.pop());
  waiting.replace(keys);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The list.

GetObject* GetList::get_at(int position) const {
  kestrel::Array* a = get_list.deref().array_ptr();
  if (!a || position < 1 || static_cast<std::size_t>(position) > a->size()) return nullptr;
  return as_get(a->at1(static_cast<std::size_t>(position)));
}

GetObject* GetList::current() const { return as_get(get); }

int GetList::length() const {
  kestrel::Array* a = get_list.deref().array_ptr();
  return a ? static_cast<int>(a->size()) : 0;
}

Value GetList::self_value() { return Value::object(Ref<Object>(this)); }

// Starts a fresh read on the list: the first element becomes current, or NIL when there is none,
// and flags left from an earlier read are cleared. The format block, active GET and saved cursor
// shape are not touched.
void GetList::init(const Value& list) {
  get_list = list;
  kestrel::Array* a = list.deref().array_ptr();
  get = a && a->size() >= 1 ? a->at1(1) : Value();
  pos = 1;
  updated = kill_read = bump_top = bump_bot = false;
  last_exit_state = last_pos = 0;
  read_proc_name.clear();
  has_focus = invalid = false;
  hitcode = next_get = menu_id = 0;
}

// Works out where to go next; 0 means the read is over. With initial set, the given position
// itself is tried; otherwise the exit state of the GET there gives the direction. Position 0
// counts as moving down, so it leads to the first GET.
int GetList::settle(std::optional<int> position_in, bool initial) {
  int position = position_in.value_or(pos);
  const int n = length();
  if (position > n) position = n;
  int state;
  if (position <= 0) {
    position = 0;
    state = kDown;
  } else if (initial) {
    state = kEditing;
  } else {
    // Something in the list that is not a GET is passed over as if Enter were pressed there.
    GetObject* g = get_at(position);
    state = g ? g->exit_state : kEnter;
  }
  // Leaves before last_pos and the bump flags are touched: both states end the read wherever the
  // cursor is.
  if (state == kEscape || state == kWrite) return 0;

  // last_pos is the last field that was not refused. Say the user goes down from 2 in a list of 3
  // and field 3 refuses: last_pos stays 2, the next step reaches 4, and with Exit off the user is
  // put back on 2.
  if (state != kWhenRefused) {
    last_pos = position;
    bump_top = bump_bot = false;
  } else {
    // A refused GET: keep going the way the user was going.
    state = last_exit_state != 0 ? last_exit_state : (next_get < last_pos ? kUp : kDown);
  }

  switch (state) {
    case kUp: --position; break;
    case kDown: case kEnter: ++position; break;
    case kTop:
      position = 1;
      // The flag survives refusals. If every GET from the first one down refuses, running off the
      // end with bump_top set returns 0 instead of bouncing back and forth; bump_bot does the same
      // for the way up. The state turns to down so that a refusing first GET is passed downwards.
      bump_top = true;
      state = kDown;
      break;
    case kBottom:
      position = n;
      bump_bot = true;
      state = kUp;
      break;
    // Returns before last_exit_state is overwritten, because reader must still see the jump to
    // know that WHEN has been run.
    case kJumpAccelerator: case kJumpMouse: return next_get;
    default: break;
  }

  const bool exit_on = setting(Set::Exit);
  if (position == 0) {
    if (!exit_on && !bump_bot) {
      // Above the first GET: the user stays where they were.
      bump_top = true;
      position = last_pos;
      state = kDown;
    }
  } else if (position == n + 1) {
    // Enter on the last GET ends the read even with Exit off, while Down there keeps the user on
    // it: in a list of 3, Enter at 3 gives 0 and Down gives 3 with bump_bot set.
    if (!exit_on && state != kEnter && !bump_top) {
      bump_bot = true;
      position = last_pos;
      state = kUp;
    } else {
      position = 0;
    }
  }

  // Kept as the direction to go on in, should the WHEN of the new position refuse.
  last_exit_state = state;
  if (position != 0)
    if (GetObject* g = get_at(position)) g->exit_state = state;
  return position;
}

// Edits the current GET until it has an exit state that VALID accepts, or until the read is
// killed. If WHEN refuses, it returns before focus is given, leaving kWhenRefused for settle.
void GetList::reader(const Value& message_line) {
  kestrel::FrameGuard frame("HBGETLIST:READER", kModule);
  GetObject* g = current();
  if (!g) return;
  Ref<Object> keep(g);  // a block may rebuild the list under us
  invalid = false;
  // After a jump, accelerator has already run this field's WHEN; running it here again would
  // repeat its side effects.
  if (last_exit_state != kJumpAccelerator && last_exit_state != kJumpMouse && !pre_validate(g, message_line))
    return;
  kestrel::ui::Console& con = screen();
  show_message(message_line, *g);
  hitcode = 0;
  // Cleared after the test above, so that a jump state seen in the loop below can only come from a
  // key pressed in this field.
  last_exit_state = 0;
  g->set_focus();

  while (g->exit_state == kEditing && !kill_read) {
    // Nothing to edit, or typed to the end already: passed over as if Enter were pressed.
    if (g->buffer.empty() || g->type_out) g->exit_state = kEnter;
    while (g->exit_state == kEditing && !kill_read) {
      // The cursor is hidden after each key is read, so a shape other than 0 was set elsewhere,
      // for example by a block, and is taken over for the next wait. With no saved shape the
      // insert setting decides.
      if (int shape = con.cursor(); shape != 0) save_cursor = shape;
      con.set_cursor(save_cursor != 0 ? save_cursor
                                      : setting(Set::Insert) ? kInsertShape : kOverwriteShape);
      int k = con.inkey(0);
      con.set_cursor(0);
      apply_key(k, message_line);
      show_message(message_line, *g);
    }
    if (last_exit_state == kJumpAccelerator || last_exit_state == kJumpMouse) break;  // validated by the jump
    // A refused VALID puts the field back to editing and the outer loop starts over. Esc passes,
    // because post_validate accepts it unchecked.
    if (!post_validate(g, message_line)) g->exit_state = kEditing;
  }

  // Position and shape are saved around kill_focus, so that giving up focus does not move the
  // cursor or change its shape.
  int row = con.row(), col = con.col(), shape = con.cursor();
  g->kill_focus();
  con.set_pos(row, col);
  con.set_cursor(shape);
  erase_message(message_line);
}

// Order matters: a hot key's block comes first and may swallow the key, then an accelerator, then
// editing. A key that leaves the field only sets exit_state; reader does the validation, except
// for a jump, which is validated inside accelerator.
void GetList::apply_key(int k, const Value& message_line) {
  Value block = hot_key_block(k);
  if (block.is_block() && do_set_key(block)) return;
  // Read after the block has run, since the block may have changed the current GET.
  GetObject* g = current();
  if (!g) return;
  Ref<Object> keep(g);

  if (int target = accelerator(k, message_line)) {
    g->exit_state = kJumpAccelerator;
    last_exit_state = kJumpAccelerator;
    // settle hands this position back as its result when it sees the jump state.
    next_get = target;
  } else if (!(g->hide_input && ignored_in_password(k))) {
    const bool left_number = g->type == 'N' && g->left_align;
    switch (k) {
      case key::Up: case key::ShiftTab: g->exit_state = kUp; break;
      case key::Down: case key::Tab: g->exit_state = kDown; break;
      case key::Enter: g->exit_state = kEnter; break;
      case key::Esc:
        if (setting(Set::Escape)) {
          // The original text is restored before leaving, and post_validate then skips VALID for
          // this state. With Escape off the key does nothing.
          g->undo();
          g->exit_state = kEscape;
        }
        break;
      case key::PgUp: case key::PgDn: g->exit_state = kWrite; break;
      case key::CtrlHome: g->exit_state = kTop; break;
      case key::Ins: {
        bool insert = !setting(Set::Insert);
        kestrel::ctx().sets.set_logical(Set::Insert, insert);
        show_scoreboard();
        // reader prefers a saved shape to the insert setting, so a saved one has to follow the
        // switch; 0 is left alone because the setting is consulted anyway.
        if (save_cursor != 0) save_cursor = insert ? kInsertShape : kOverwriteShape;
        break;
      }
      case key::Home: g->home(); break;
      case key::End: g->end(); break;
      case key::Right: g->right(); break;
      case key::Left: g->left(); break;
      case key::CtrlRight: g->word_right(); break;
      case key::CtrlLeft: g->word_left(); break;
      case key::Backspace:
        g->backspace();
        if (left_number) g->redisplay_left();
        break;
      case key::Del:
        if (left_number) {
          // Without decimals the whole field is the whole part.
          int dec = g->dec_pos() ? g->dec_pos() : static_cast<int>(g->buffer.size()) + 1;
          if (g->pos > dec) {
            g->del();
          } else {
            g->backspace();
            g->redisplay_left();
          }
        } else {
          g->del();
        }
        break;
      case key::CtrlBackspace: g->del_word_left(); break;
      default:
        if (k == key::ctrl('W')) {
          g->exit_state = kWrite;
        } else if (k == key::ctrl('U')) {
          g->undo();
        } else if (k == key::ctrl('T')) {
          g->del_word_right();
        } else if (k == key::ctrl('Y')) {
          g->del_end();
          if (left_number) g->redisplay_left();
        } else if (k == key::ctrl('C') || k == key::ctrl('X')) {
          // The typed text goes into the variable first, because the clipboard text is made from
          // the variable's value and not from the buffer.
          g->assign();
          kestrel::os::set_clipboard_text(kestrel::rtl::value_text(g->var_get()));
          if (k == key::ctrl('X')) g->del_end();
        } else if (k == key::ctrl('V')) {
          paste(*g);
        } else if (k >= 32 && k <= 255) {
          typed_char(*g, static_cast<unsigned char>(k));
        }
        break;
    }
  }
  // Runs before VALID, so the block sees a tidied number.
  if (g->exit_state > kEditing && g->has_focus && g->type == 'N') numeric_write_back(*g);
}

// Puts one character into the field. In a number, a point or comma is not stored but moves the
// cursor to the decimals: after "12", typing "." and "5" puts the 5 in the first decimal place.
void GetList::typed_char(GetObject& g, unsigned char c) {
  const bool number = g.type == 'N';
  if (number && invalid) {
    // After a failed VALID the next character starts the number afresh when what stays is 0.
    g.del_end();
    if (g.untransform().as_double() == 0) g.clear = true;
  }
  if (number && (c == '.' || c == ',')) {
    g.changed = true;
    g.to_dec_pos();
  } else if (number && c == '-' && g.minus) {
    // A second minus is ignored.
  } else {
    g.put_char(c, setting(Set::Insert));
    // The field is full: it leaves as if Enter were pressed unless Confirm asks for a real one. A
    // number that came out as zero is stored again as a plain zero, so a typed "-0" keeps no sign.
    if (g.type_out) {
      if (setting(Set::Bell)) screen().bell();
      if (!setting(Set::Confirm)) g.exit_state = kEnter;
      if (number && g.untransform().as_double() == 0) {
        g.minus = false;
        g.var_put(zero_like(g.original));
        g.assign();
        g.update_buffer();
      }
    }
  }
  if (number && g.left_align) g.redisplay_left();
}

// Ctrl+V: the clipboard typed in with the insert action, as much as fits; it never leaves the
// field. A decimal point goes to the decimals as a typed one does, so a pasted amount keeps
// its value.
void GetList::paste(GetObject& g) {
  for (char ch : pasteable(kestrel::os::clipboard_text())) {
    auto c = static_cast<unsigned char>(ch);
    if (g.type == 'N' && (c == '.' || c == ',')) g.to_dec_pos();
    else g.put_char(c, true);
    // Stops at the end of the field and sets no exit state, so the rest of the clipboard text is
    // dropped.
    if (g.type_out) break;
  }
}

// A numeric field leaves no lone minus sign behind.
void GetList::numeric_write_back(GetObject& g) {
  if (g.untransform().as_double() == 0) {
    g.minus = false;
    g.var_put(zero_like(g.original));
    // The sign has to leave the buffer before assign, which stores what the buffer holds. Clearing
    // g.minus as well lets the next typed minus be accepted.
    for (char& ch : g.buffer)
      if (ch == '-') ch = ' ';
  }
  g.assign();
  g.update_buffer();
}

// Runs WHEN and records the answer in exit_state: kEditing lets reader go on, kWhenRefused sends
// settle further. A GET without a WHEN block is accepted.
bool GetList::pre_validate(GetObject* g, const Value& message_line) {
  if (!g) return false;
  bool ok = true;
  if (g->pre_block.is_block()) {
    bool saved = updated;
    Value result = kestrel::eval_block(g->pre_block, {Value::object(Ref<Object>(g)), message_line});
    ok = kestrel::truth(result, "WHEN");
    // A skipped field still shows its current value.
    if (!ok && g->control.is_nil()) g->display();
    show_scoreboard();
    updated = saved;  // a WHEN never counts as an update
    // The block may have run a read of its own, so this list is made the last one again; the other
    // block calls here do the same.
    kestrel::ui::set_last_getlist(self_value());
  }
  // A read killed from inside WHEN counts as escaped, whatever the block answered, so settle ends
  // it.
  if (kill_read) {
    g->exit_state = kEscape;
    return false;
  }
  g->exit_state = ok ? kEditing : kWhenRefused;
  return ok;
}

// Stores what was typed, then asks VALID; true means the field may be left. Esc is accepted
// without storing or asking.
bool GetList::post_validate(GetObject* g, const Value& message_line) {
  if (!g) return true;
  if (g->exit_state == kEscape) return true;
  if (g->bad_date()) {
    // Without this, reader would take the field as typed to the end, press Enter for the user and
    // come back to the same bad date without letting them correct it.
    g->type_out = false;
    date_msg();
    show_scoreboard();
    return false;
  }
  if (g->changed) {
    g->assign();
    updated = true;
  }
  {
    int shape = screen().cursor();
    g->reset();
    screen().set_cursor(shape);
  }
  bool ok = true;
  if (g->post_block.is_block()) {
    Value old = g->var_get();
    bool saved = updated;
    // During the block the cursor stands just behind the field: a field at column 10 with 5
    // characters puts it at 15. It returns to the field's start afterwards.
    screen().set_pos(g->row, g->col + static_cast<int>(g->buffer.size()));
    Value result = kestrel::eval_block(g->post_block, {Value::object(Ref<Object>(g)), message_line});
    screen().set_pos(g->row, g->col);
    // An answer that is not logical, NIL included, refuses the field.
    ok = result.is_logical() && result.as_bool();
    Value now = g->var_get();
    if (!same_value(old, now)) g->var_put(now);
    g->update_buffer();
    show_scoreboard();
    // A read nested in the block may have set the flag; only this field's own change, or the state
    // before the block, counts.
    updated = g->changed ? true : saved;
    kestrel::ui::set_last_getlist(self_value());
    if (kill_read) {
      g->exit_state = kEscape;
      ok = true;
    }
  }
  // Read by typed_char, which may then start a refused number afresh.
  invalid = !ok;
  return ok;
}

// Runs a hot key's block and tells whether the key is used up. Only a logical false lets the key
// go on to the field; NIL or any other answer counts as handled.
bool GetList::do_set_key(const Value& block) {
  GetObject* g = current();
  Ref<Object> keep(g);
  if (g && g->changed) {
    // The block sees what was typed.
    g->assign();
    updated = true;
  }
  // Taken after the typed text was stored, so that change counts as an update while anything the
  // block does to the flag is undone.
  bool saved = updated;
  Value result = kestrel::eval_block(
      block, {Value::string(read_proc_name), Value::integer(read_proc_line), Value::string(var_name)});
  bool ok = result.is_logical() ? result.as_bool() : true;
  show_scoreboard();
  if (g) g->update_buffer();  // the block may have changed the variable
  updated = saved;
  kestrel::ui::set_last_getlist(self_value());
  if (kill_read && g) g->exit_state = kEscape;
  return ok;
}

// Publishes the current GET and its variable name. It belongs after get is set and before reader,
// because do_set_key passes var_name to hot-key blocks.
void GetList::post_active_get() {
  active_get = get;
  GetObject* g = current();
  var_name = g ? read_var_of(*g) : std::string();
  show_scoreboard();
}

std::string GetList::read_var_of(const GetObject& g) const {
  std::string name = kestrel::cp866_upper(g.name.deref().str());
  if (kestrel::Array* subs = g.subscript.deref().array_ptr()) {
    for (const Value& s : subs->items) {
      // String subscripts are quoted and the leading blanks of numbers trimmed: name "arr" with
      // subscripts 2 and "k" gives ARR[2]["k"].
      std::string text = s.is_string() ? "\"" + std::string(s.str()) + "\"" : kestrel::rtl::value_text(s);
      std::size_t first = text.find_first_not_of(' ');
      name += "[" + (first == std::string::npos ? std::string() : text.substr(first)) + "]";
    }
  }
  return name;
}

void GetList::set_focus() {
  Value self = self_value();
  Value previous = kestrel::ui::active_getlist();
  if (GetList* other = dynamic_cast<GetList*>(previous.object_ptr()); other && other != this)
    other->has_focus = false;
  kestrel::ui::set_active_getlist(self);
  kestrel::ui::set_last_getlist(self);
  has_focus = true;
  if (GetObject* g = get_at(pos)) g->set_focus();
}

// Returns the position to jump to, or 0 when the key is no accelerator, no caption matches or the
// current field's VALID refuses. In the last case the key still goes on to the field.
int GetList::accelerator(int k, const Value& message_line) {
  char letter = accelerator_letter(k);
  if (!letter) return 0;
  const int n = length();
  int found = 0;
  // The GETs after the current one, then those from the first.
  for (int step = 1; step < n && !found && pos >= 1; ++step) {
    // Wraps round without ever trying the current GET: with 4 GETs and pos 3 the order is 4, 1, 2.
    int i = (pos - 1 + step) % n + 1;
    if (GetObject* g = get_at(i); g && caption_has_hot_letter(g->caption, letter)) found = i;
  }
  if (!found) return 0;
  if (!post_validate(current(), message_line)) return 0;
  pre_validate(get_at(found), message_line);  // run, but it does not stop the jump
  return found;
}

// Writes to the top row from column 60 and puts the cursor back, so it can be called in the middle
// of editing.
void GetList::show_scoreboard() {
  if (!setting(Set::Scoreboard)) return;
  kestrel::ui::Console& con = screen();
  int row = con.row(), col = con.col();
  con.write(0, 60,
            kestrel::ui::scoreboard_text(setting(Set::Insert) ? kestrel::ui::Scoreboard::Insert
                                                               : kestrel::ui::Scoreboard::Overwrite),
            con.color());
  con.set_pos(row, col);
}

// Shows the bad-date text until a key is waiting, then blanks exactly its length. With the
// scoreboard off it neither shows nor waits.
void GetList::date_msg() {
  if (!setting(Set::Scoreboard)) return;
  kestrel::ui::Console& con = screen();
  int row = con.row(), col = con.col();
  std::string text = kestrel::ui::scoreboard_text(kestrel::ui::Scoreboard::BadDate);
  con.write(0, 60, text, con.color());
  wait_for_pending_key();
  con.write(0, 60, std::string(text.size(), ' '), con.color());
  con.set_pos(row, col);
}

// ---------------------------------------------------------------------------------------
// The class: instance variables and messages.

namespace {

GetList& self_of(Object& o) { return static_cast<GetList&>(o); }
Value self_ref(Object& o) { return Value::object(Ref<Object>(&o)); }

// The GET a message names, else the current one.
GetObject* get_or_current(const GetList& l, const Value& v) {
  GetObject* g = as_get(v);
  return g ? g : l.current();
}

Value m_new(Object& o, Args& a) {
  self_of(o).init(a[1]);
  return self_ref(o);
}
Value m_settle(Object& o, Args& a) { return Value::integer(self_of(o).settle(a.opt_int(1), a.bool_or(2, false))); }
Value m_reader(Object& o, Args& a) {
  self_of(o).reader(a[2]);
  return self_ref(o);
}
Value m_apply_key(Object& o, Args& a) {
  // The key is the first argument and the message line the third; the second is not used.
  self_of(o).apply_key(static_cast<int>(a.int_or(1, 0)), a[3]);
  return self_ref(o);
}
Value m_pre_validate(Object& o, Args& a) {
  GetList& l = self_of(o);
  return Value::logical(l.pre_validate(get_or_current(l, a[1]), a[2]));
}
Value m_post_validate(Object& o, Args& a) {
  GetList& l = self_of(o);
  return Value::logical(l.post_validate(get_or_current(l, a[1]), a[2]));
}
Value m_do_set_key(Object& o, Args& a) {
  if (!a[1].is_block()) return Value::logical(false);
  return Value::logical(self_of(o).do_set_key(a[1]));
}
Value m_get_read_var(Object& o, Args&) {
  GetObject* g = self_of(o).current();
  return Value::string(g ? self_of(o).read_var_of(*g) : std::string());
}
Value m_set_format(Object& o, Args& a) {
  GetList& l = self_of(o);
  Value old = l.format;
  // A true second argument stores the first even when it was not given, which is the way to clear
  // the block.
  if (a.has(1) || a.bool_or(2, false)) l.format = a[1];
  return old;
}
Value m_kill_read(Object& o, Args& a) {
  GetList& l = self_of(o);
  Value old = Value::logical(l.kill_read);
  if (a.has(1)) l.kill_read = a[1].as_bool();
  return old;
}
Value m_get_active(Object& o, Args& a) {
  GetList& l = self_of(o);
  Value old = l.active_get;
  if (a.has(1)) l.active_get = a[1];
  return old;
}
Value m_read_var(Object& o, Args& a) {
  GetList& l = self_of(o);
  Value old = Value::string(l.var_name);
  if (a[1].is_string()) l.var_name = std::string(a[1].str());
  return old;
}
Value m_read_updated(Object& o, Args& a) {
  GetList& l = self_of(o);
  Value old = Value::logical(l.updated);
  if (a.has(1)) l.updated = a[1].as_bool();
  return old;
}
Value m_read_exit(Object&, Args& a) {
  bool old = setting(Set::Exit);
  // Changes the global Exit setting, not a field of this list, so settle sees it for every list; a
  // value that is not logical only queries it.
  if (a[1].is_logical()) kestrel::ctx().sets.set_logical(Set::Exit, a[1].as_bool());
  return Value::logical(old);
}
Value m_updated(Object& o, Args&) { return Value::logical(self_of(o).updated); }
Value m_accelerator(Object& o, Args& a) {
  return Value::integer(self_of(o).accelerator(static_cast<int>(a.int_or(1, 0)), a[2]));
}

// Holds the class per context, so getlist_class defines HBGETLIST once and later calls return the
// same object.
struct GetListClass final : kestrel::Service {
  const kestrel::Class* cls = nullptr;
};

// The program's reader: READMODAL of both programs reads through this class.
const bool registered = [] {
  kestrel::ui::set_default_get_reader(make_getlist);
  return true;
}();

}  // namespace

const kestrel::Class& getlist_class() {
  auto& holder = kestrel::ctx().service<GetListClass>();
  if (holder.cls) return *holder.cls;
  kestrel::ClassBuilder<GetList> c(kestrel::ctx().classes.define("HBGETLIST"));
  c.value<&GetList::get_list>("aGetList");
  c.value<&GetList::get>("oGet");
  c.number<&GetList::pos>("nPos");
  c.value<&GetList::format>("bFormat");
  c.logical<&GetList::updated>("lUpdated");
  c.logical<&GetList::kill_read>("lKillRead");
  c.logical<&GetList::bump_top>("lBumpTop");
  c.logical<&GetList::bump_bot>("lBumpBot");
  c.number<&GetList::last_exit_state>("nLastExitState");
  c.number<&GetList::last_pos>("nLastPos");
  c.value<&GetList::active_get>("oActiveGet");
  c.text<&GetList::read_proc_name>("cReadProcName");
  c.number<&GetList::read_proc_line>("nReadProcLine");
  c.text<&GetList::var_name>("cVarName");
  c.logical<&GetList::has_focus>("lHasFocus");
  c.logical<&GetList::invalid>("lInvalid");
  c.number<&GetList::save_cursor>("nSaveCursor");
  c.number<&GetList::hitcode>("nHitcode");
  c.number<&GetList::next_get>("nNextGet");
  c.number<&GetList::menu_id>("nMenuID");
  c.method("New", m_new);
  c.method("Settle", m_settle);
  c.method("Reader", m_reader);
  c.method("GetApplyKey", m_apply_key);
  c.method("GetPreValidate", m_pre_validate);
  c.method("GetPostValidate", m_post_validate);
  c.method("GetDoSetKey", m_do_set_key);
  c.action<&GetList::post_active_get>("PostActiveGet");
  c.method("GetReadVar", m_get_read_var);
  c.method("SetFormat", m_set_format);
  c.method("KillRead", m_kill_read);
  c.method("GetActive", m_get_active);
  c.action<&GetList::date_msg>("DateMsg");
  c.action<&GetList::show_scoreboard>("ShowScoreBoard");
  c.method("ReadUpdated", m_read_updated);
  c.method("ReadVar", m_read_var);
  c.method("ReadExit", m_read_exit);
  c.action<&GetList::set_focus>("SetFocus");
  c.method("Updated", m_updated);
  c.method("Accelerator", m_accelerator);
  holder.cls = &c.cls();
  return c.cls();
}

Value make_getlist() { return Value::object(kestrel::make_ref<GetList>(getlist_class())); }

}  // namespace lodka

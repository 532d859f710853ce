// The console: the screen buffer with its cursor and colours, the delayed-update counter,
// the type-ahead, hot keys (SETKEY), background and idle tasks, and the device that shows the
// screen and delivers keys. Drawing goes into the buffer; the device shows it when the program
// waits for a key, at the last DISPEND, or on refresh().
//
// Two kinds of key reads: `inkey` is INKEY (it runs idle and background tasks while it waits,
// but never hot keys: xBase code that reads keys itself calls their blocks itself), and
// `wait_key` is the runtime's own wait state (pick lists, menus, alerts, the editors), which
// runs the hot-key block of a key and goes on waiting.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrel/core/context.h"
#include "kestrel/os/process.h"
#include "kestrel/term/backend.h"
#include "kestrel/term/color.h"
#include "kestrel/term/screen.h"
#include "kestrel/term/tasks.h"
#include "kestrel/term/typeahead.h"

namespace kestrel::term {

// Wait times of a key read, in seconds: kNoWait takes a waiting key or none; kForever waits
// without limit (INKEY(0)).
inline constexpr double kNoWait = -1;
inline constexpr double kForever = 0;

// Event mask bits (SET EVENTMASK); only keyboard events exist here.
inline constexpr int kEventKeyboard = 128;

// Where a hot key was pressed: the procedure and line that waited, and READVAR.
struct HotKeyCall {
  int key = 0;
  std::string proc;
  int line = 0;
  std::string readvar;
};

struct HotKey {
  std::function<void(const HotKeyCall&)> run;
  std::any value = {};  // what SETKEY returns for the key (the block)
};

// Output that leaves the screen: SET DEVICE TO PRINTER for positioned output, and the copies
// of console output (SET PRINTER, SET ALTERNATE). The printer layer installs them.
struct OutputRoutes {
  std::function<bool()> device_is_printer;
  std::function<void(int row, int col)> device_pos;
  std::function<void(std::string_view text)> device_out;
  std::function<void(std::string_view text)> console_copy;  // console output as written, CR LF included
};

// A key event as the device reports it: a key that arrived, or a change of the Shift, Ctrl
// and Alt state (a press or a release of one of them, where the device can tell). Hooks see
// the events in the order they happen, between key reads: never inside a drawing call.
struct KeyEvent {
  enum Kind { Key, ModifierChange } kind = Key;
  int key = 0;          // for Key
  Modifiers mods = {};  // the state after the event
};
using KeyHook = std::function<void(const KeyEvent&)>;

// One per runtime context (a Service): term::console() in term.h finds it.
class Console : public Service, public os::TerminalHolder {
 public:
  Console();
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // --- Device
  // The console starts on a headless device with no keys; a program attaches the terminal.
  void attach(std::unique_ptr<Backend> device);
  std::unique_ptr<Backend> detach();  // back to a headless device
  Backend& device() { return *device_; }
  bool is_color() const { return device_->is_color(); }
  Modifiers modifiers() { return injected_mods_ ? *injected_mods_ : device_->modifiers(); }
  // Tests put a modifier state in place of the device's (nothing: the device's again); the
  // key hooks see it as a change at once.
  void inject_modifiers(std::optional<Modifiers> m) {
    injected_mods_ = m;
    check_modifiers();
  }
  // Hooks on the key events; the id removes it. While hooks are set the modifier state is
  // looked at each time the device is asked for keys.
  int add_key_hook(KeyHook hook);
  void remove_key_hook(int id);
  void beep() { device_->beep(); }
  // A child process gets the terminal (os::ForegroundTerminal); when it comes back the whole
  // screen is drawn again and the keys typed at the terminal meanwhile are dropped.
  void hand_over() override;
  void take_back() override;

  // --- Screen
  ScreenBuffer& screen() { return screen_; }
  const ScreenBuffer& screen() const { return screen_; }
  int max_row() const { return screen_.rows() - 1; }
  int max_col() const { return screen_.cols() - 1; }
  Rect whole() const { return {0, 0, max_row(), max_col()}; }
  // SETMODE: false (and nothing changed) when the device cannot show that size. The screen is
  // cleared and the cursor goes home.
  bool set_mode(int rows, int cols);

  int row() const { return row_; }
  int col() const { return col_; }
  void set_pos(int row, int col);
  int cursor() const { return shape_; }
  int set_cursor(int shape);  // returns the previous shape

  const ColorSpec& colors() const { return colors_; }
  std::string color_text() const { return color_string_text(colors_); }
  // SETCOLOR: returns the previous colour string; empty parts keep their colours.
  std::string set_color(std::string_view text);
  void set_colors(const ColorSpec& color_list);
  Attr attr(int slot = kStandard) const { return colors_[slot]; }
  bool blink() const { return blink_; }
  bool set_blink(bool on);  // returns the previous state
  // Called after the colours, the cursor shape or blink changed, so that the SET table
  // follows changes made from C++ (term.h ties it).
  std::function<void()> on_settings_change;

  // Text at a place in a colour; the cursor does not move.
  void write_at(int row, int col, std::string_view text, Attr attr);
  // DISPOUT: at the cursor, which moves behind the text; the standard colour by default.
  void disp_out(std::string_view text, std::optional<Attr> attr = std::nullopt);
  // DEVPOS / DEVOUT: the screen, or the printer when SET DEVICE says so.
  void dev_pos(int row, int col);
  void dev_out(std::string_view text, std::optional<Attr> attr = std::nullopt);
  // Console output (QOUT, QQOUT, ?): from the cursor, wrapping at the right edge and scrolling
  // the screen up past the last row; CR, LF, BS and BEL act. Nothing reaches the screen while
  // console output is off (SET CONSOLE OFF).
  void console_out(std::string_view text);
  void console_new_line() { console_out("\r\n"); }
  bool console_on() const { return console_on_; }
  bool set_console_on(bool on);

  // SCROLL; 0, 0 clears. Cells left behind take the standard colour.
  void scroll(Rect r, int rows, int cols);
  void clear(Rect r) { scroll(r, 0, 0); }
  // CLS: the whole screen cleared, the cursor home.
  void cls();
  // DISPBOX: the cursor goes inside the box's top-left corner.
  void box(Rect r, std::string_view frame, Attr attr);
  std::string save(Rect r) const { return screen_.save(r); }
  void restore(Rect r, std::string_view data);
  Cell cell(int row, int col) const { return screen_.get(row, col); }

  // DISPBEGIN / DISPEND: the device is not updated until the outermost DISPEND.
  void disp_begin() { ++disp_count_; }
  void disp_end();
  int disp_count() const { return disp_count_; }
  // Ends every pending delayed update, so that the screen shows the current state.
  void disp_end_all();
  // Shows what changed now (unless inside DISPBEGIN).
  void refresh();

  // --- Keyboard
  TypeAhead& typeahead() { return typeahead_; }
  // INKEY: waits up to `seconds` (kNoWait, kForever or a time, fractions allowed) for a key of
  // the event mask; 0 when none came. A key read becomes the last key.
  int inkey(double seconds = kNoWait, std::optional<int> mask = std::nullopt);
  // NEXTKEY: the key that INKEY would return next, left in the buffer (0 for none).
  int next_key(std::optional<int> mask = std::nullopt);
  int last_key() const { return last_key_; }
  void set_last_key(int key) { last_key_ = key; }
  // KEYBOARD: the type-ahead's contents replaced.
  void keyboard(std::span<const int> keys);
  void keyboard_text(std::string_view cp866);
  // One key behind the keys waiting; false when the buffer is full.
  bool put_key(int key);
  void clear_typeahead() { typeahead_.clear(); }
  void set_typeahead_size(int n) { typeahead_.set_capacity(n > 0 ? static_cast<std::size_t>(n) : 0); }
  int event_mask() const { return event_mask_; }
  void set_event_mask(int mask) { event_mask_ = mask; }

  // The runtime's wait state: like inkey(seconds), but a key with a hot key runs it (and the
  // wait goes on). Returns the first key without a hot key, or 0 after the time.
  int wait_key(double seconds = kForever);

  // --- Hot keys (SETKEY)
  void set_hotkey(int key, HotKey hk) { hotkeys_[key] = std::move(hk); }
  void clear_hotkey(int key) { hotkeys_.erase(key); }
  const HotKey* hotkey(int key) const;
  // Runs the key's hot key when it has one; false when it has none.
  bool run_hotkey(int key);
  // Who is waiting (procedure, line, READVAR); the runtime fills this in.
  std::function<HotKeyCall()> hotkey_caller;

  // --- SETCANCEL: Alt+C typed at the keyboard calls `on_cancel` (the runtime ends the program)
  bool cancel_enabled() const { return cancel_; }
  bool set_cancel(bool on);
  std::function<void()> on_cancel;

  // --- Background and idle tasks
  Tasks& tasks() { return tasks_; }
  bool background_on() const { return background_on_; }
  void set_background_on(bool on) { background_on_ = on; }
  // Background tasks get their chance every `every` ticks (SET BACKGROUNDTICK).
  void set_background_every(int every) { tick_countdown_ = tick_every_ = every > 0 ? every : 1; }
  // Called between runtime operations; cheap unless tasks are due.
  void background_tick() {
    if (background_on_ && --tick_countdown_ <= 0) background_tick_due();
  }
  // One idle cycle as a key wait runs it: the idle tasks, then the due background tasks.
  void idle_cycle();

  OutputRoutes routes;

  // How long one slice of a key wait is: idle tasks run between slices.
  static constexpr double kIdleSlice = 0.05;
  // Drawing outside DISPBEGIN reaches the device at least this often without a key wait.
  static constexpr double kShowEvery = 0.04;

 private:
  void pump(bool reading);
  void check_modifiers();
  void fire(const KeyEvent& e);
  bool key_ready(int mask) const;
  int read_key(double seconds, std::optional<int> mask, bool hotkeys);
  void background_tick_due();
  void show();
  void drawn();
  void console_line_feed();

  ScreenBuffer screen_;
  std::unique_ptr<Backend> device_;
  std::optional<Modifiers> injected_mods_;
  int row_ = 0, col_ = 0;
  int shape_ = kCursorNormal;
  ColorSpec colors_;
  bool blink_ = true;
  bool console_on_ = true;
  int disp_count_ = 0;
  std::uint64_t shown_version_ = ~0ull;
  double last_show_ = -1e300;
  ShowState shown_state_{-1, -1, -1, false};

  TypeAhead typeahead_;
  int last_key_ = 0;
  int event_mask_ = kEventKeyboard;
  std::map<int, HotKey> hotkeys_;
  bool cancel_ = true;

  Tasks tasks_;
  bool background_on_ = false;
  int tick_every_ = 1000;
  int tick_countdown_ = 1000;
  std::vector<int> incoming_;
  std::map<int, KeyHook> key_hooks_;
  int next_hook_id_ = 1;
  Modifiers hooked_mods_;  // the state the hooks saw last
};

// Saves a rectangle of the screen (and the cursor and colours) and puts it all back when it
// goes out of scope, a BREAK included.
class SavedScreen {
 public:
  explicit SavedScreen(Console& con);
  SavedScreen(Console& con, Rect r);
  ~SavedScreen();
  SavedScreen(const SavedScreen&) = delete;
  SavedScreen& operator=(const SavedScreen&) = delete;

 private:
  Console& con_;
  Rect rect_;
  std::string cells_;
  int row_, col_, shape_;
  ColorSpec colors_;
};

}  // namespace kestrel::term

/*
 * Keeps the text screen, the keyboard buffer and the timing of a program's waits together, in
 * front of a device that can be swapped. Drawing calls change the screen buffer and end in
 * drawn(), which passes the picture on at intervals; show() compares buffer version and cursor
 * state with what the device last got and skips equal pictures. Keys travel from the device
 * through pump() into the type-ahead, and read_key() takes them out, showing the screen first and
 * running tasks between short sleeps. The public members share this state without locks, and
 * hooks, hot keys and tasks run inside the calling read.
 */
#include "kestrel/term/console.h"

#include <algorithm>
#include <cmath>

#include "kestrel/os/clock.h"
#include "kestrel/term/headless.h"
#include "kestrel/term/keys.h"

namespace kestrel::term {

Console::Console() : device_(std::make_unique<HeadlessBackend>()) {}
Console::~Console() = default;

void Console::attach(std::unique_ptr<Backend> device) {
  // A null device turns into a headless one, so the other methods can use device_ without a check.
  device_ = device ? std::move(device) : std::make_unique<HeadlessBackend>();
  shown_version_ = ~0ull;  // the new device shows everything
  shown_state_ = {-1, -1, -1, false};
}

std::unique_ptr<Backend> Console::detach() {
  auto old = std::move(device_);
  attach(nullptr);
  return old;
}

bool Console::set_mode(int rows, int cols) {
  // The tests come before any change, so a refused size leaves buffer and cursor as they were.
  if (rows < 1 || cols < 1 || !device_->can_show(rows, cols)) return false;
  screen_.resize(rows, cols);
  row_ = col_ = 0;
  return true;
}

void Console::set_pos(int row, int col) {
  row_ = row;
  col_ = col;
}

int Console::set_cursor(int shape) {
  const int old = shape_;
  // A shape outside the range is ignored and the current one still returned. The callback runs on
  // a real change only, so a callback that sets the same shape again does not call itself without
  // end.
  if (shape >= kCursorNone && shape <= kCursorHalf) shape_ = shape;
  if (shape_ != old && on_settings_change) on_settings_change();
  return old;
}

std::string Console::set_color(std::string_view text) {
  std::string old = color_text();
  set_colors(parse_color_string(text, colors_));
  return old;
}

void Console::set_colors(const ColorSpec& color_list) {
  const bool changed = !(color_list == colors_);
  // Stored before the callback runs, so that the callback reads the new colours.
  colors_ = color_list;
  if (changed && on_settings_change) on_settings_change();
}

bool Console::set_blink(bool on) {
  const bool old = blink_;
  blink_ = on;
  if (old != on && on_settings_change) on_settings_change();
  return old;
}

bool Console::set_console_on(bool on) {
  const bool old = console_on_;
  console_on_ = on;
  return old;
}

bool Console::set_cancel(bool on) {
  const bool old = cancel_;
  cancel_ = on;
  return old;
}

void Console::write_at(int row, int col, std::string_view text, Attr attr) {
  screen_.write(row, col, text, attr);
  drawn();
}

void Console::restore(Rect r, std::string_view data) {
  screen_.restore(r, data);
  drawn();
}

// Drawing shows itself now and then, so that long work without key waits (a progress window
// over a batch job) is seen as it goes.
void Console::drawn() {
  // Between two shows at least kShowEvery must pass. After a show at 10.00 s, a drawing at 10.03
  // stays in the buffer and one at 10.05 shows both; a last drawing held back this way waits for
  // the next refresh().
  if (disp_count_ != 0) return;
  if (os::clock().monotonic() - last_show_ >= kShowEvery) show();
}

void Console::hand_over() {
  // show() and not refresh(): the picture goes out even inside DISPBEGIN, before the device is
  // suspended.
  show();
  device_->suspend();
}

void Console::take_back() {
  device_->resume();
  // Forgetting what was shown makes the comparison in show() fail, so the picture is sent although
  // the buffer may not have changed.
  shown_version_ = ~0ull;
  shown_state_ = ShowState{-1, -1, -1, false};
  show();
}

void Console::disp_out(std::string_view text, std::optional<Attr> attr) {
  screen_.write(row_, col_, text, attr.value_or(colors_[kStandard]));
  // One byte is one cell. The cursor may end up past the right edge, as nothing wraps here: 5
  // characters from column 78 leave it at 83.
  col_ += static_cast<int>(text.size());
  drawn();
}

void Console::dev_pos(int row, int col) {
  if (routes.device_pos && routes.device_is_printer && routes.device_is_printer()) {
    routes.device_pos(row, col);
    return;
  }
  set_pos(row, col);
}

void Console::dev_out(std::string_view text, std::optional<Attr> attr) {
  if (routes.device_out && routes.device_is_printer && routes.device_is_printer()) {
    routes.device_out(text);
    return;
  }
  disp_out(text, attr);
}

void Console::console_line_feed() {
  if (++row_ > max_row()) {
    screen_.scroll(whole(), row_ - max_row(), 0, colors_[kStandard]);
    row_ = max_row();
  }
}

void Console::console_out(std::string_view text) {
  // The copy is made before the console switch is tested, so it receives the text even while the
  // screen does not.
  if (routes.console_copy) routes.console_copy(text);
  if (!console_on_) return;
  // set_pos() takes any position, so the cursor is brought into range here. A column past the
  // right edge is left alone, since the loop wraps before it puts a character.
  if (row_ < 0) row_ = 0;
  if (row_ > max_row()) row_ = max_row();
  if (col_ < 0) col_ = 0;
  const Attr a = colors_[kStandard];
  for (char ch : text) {
    switch (ch) {
      case '\a': device_->beep(); break;
      case '\b': if (col_ > 0) --col_; break;
      case '\n': console_line_feed(); break;
      case '\r': col_ = 0; break;
      default:
        // The wrap waits for the next printable character. On 80 columns a full line leaves col_
        // at 80, and a CR LF after it moves down one row, not two.
        if (col_ > max_col()) {
          col_ = 0;
          console_line_feed();
        }
        screen_.put(row_, col_, static_cast<unsigned char>(ch), a);
        ++col_;
        break;
    }
  }
  drawn();
}

void Console::scroll(Rect r, int rows, int cols) {
  screen_.scroll(r, rows, cols, colors_[kStandard]);
  drawn();
}

void Console::cls() {
  screen_.fill(whole(), ' ', colors_[kStandard]);
  row_ = col_ = 0;
  drawn();
}

void Console::box(Rect r, std::string_view frame, Attr attr) {
  screen_.box(r, frame, attr);
  // The corners may come in either order: rows 10 and 2 with columns 5 and 20 put the cursor at 3,
  // 6.
  set_pos(std::min(r.top, r.bottom) + 1, std::min(r.left, r.right) + 1);
  drawn();
}

void Console::disp_end() {
  // The count never drops below zero here, so a DISPEND without its DISPBEGIN does nothing.
  if (disp_count_ > 0 && --disp_count_ == 0) refresh();
}

void Console::disp_end_all() {
  disp_count_ = 0;
  refresh();
}

void Console::refresh() {
  if (disp_count_ == 0) show();
}

void Console::show() {
  const ShowState st{row_, col_, shape_, blink_};
  if (screen_.version() == shown_version_ && st.row == shown_state_.row && st.col == shown_state_.col &&
      st.shape == shown_state_.shape && st.blink == shown_state_.blink)
    return;
  device_->show(screen_, st);
  last_show_ = os::clock().monotonic();
  shown_version_ = screen_.version();
  shown_state_ = st;
}

// --- Keyboard

int Console::add_key_hook(KeyHook hook) {
  const int id = next_hook_id_++;
  // The first hook starts from the present state, so keys held down before it was added are not
  // reported as a change.
  if (key_hooks_.empty()) hooked_mods_ = modifiers();
  key_hooks_[id] = std::move(hook);
  return id;
}

void Console::remove_key_hook(int id) { key_hooks_.erase(id); }

void Console::fire(const KeyEvent& e) {
  // A hook may remove itself (or another) while it runs.
  std::vector<KeyHook> hooks;
  // The copy fixes who is called for this event: a hook removed by an earlier one still runs this
  // time, and one added now starts with the next event.
  for (const auto& [id, hook] : key_hooks_) hooks.push_back(hook);
  for (const KeyHook& h : hooks) h(e);
}

void Console::check_modifiers() {
  if (key_hooks_.empty()) return;
  const Modifiers m = modifiers();
  if (m == hooked_mods_) return;
  // Stored before the hooks run, so a key read inside a hook does not report the same change
  // again.
  hooked_mods_ = m;
  fire({.kind = KeyEvent::ModifierChange, .mods = m});
}

void Console::pump(bool reading) {
  incoming_.clear();
  device_->read_keys(incoming_, typeahead_.size(), reading);
  for (int k : incoming_) {
    if (!key_hooks_.empty()) fire({.kind = KeyEvent::Key, .key = k, .mods = hooked_mods_});
    // Hooks have already seen the key, but it never enters the type-ahead. Keys from keyboard()
    // and put_key() do not pass here and so cannot cancel.
    if (k == key::alt('c') && cancel_ && on_cancel) {
      on_cancel();
      continue;
    }
    if (!typeahead_.push(k)) device_->beep();  // the buffer is full: the key is lost
  }
  // The state after the keys that came with it (a release typed behind a key).
  check_modifiers();
}

// A mask without the keyboard bit hides waiting keys but leaves them in the buffer.
bool Console::key_ready(int mask) const { return !typeahead_.empty() && (mask & kEventKeyboard); }

void Console::keyboard(std::span<const int> keys) { typeahead_.replace(keys); }

void Console::keyboard_text(std::string_view cp866) {
  std::vector<int> keys;
  keys.reserve(cp866.size());
  for (char c : cp866) keys.push_back(static_cast<unsigned char>(c));
  typeahead_.replace(keys);
}

bool Console::put_key(int key) { return typeahead_.push(key); }

int Console::next_key(std::optional<int> mask) {
  pump(false);
  return key_ready(mask.value_or(event_mask_)) ? typeahead_.peek() : 0;
}

const HotKey* Console::hotkey(int key) const {
  auto it = hotkeys_.find(key);
  return it == hotkeys_.end() ? nullptr : &it->second;
}

bool Console::run_hotkey(int key) {
  auto it = hotkeys_.find(key);
  // An entry without a function counts as no hot key, so a wait hands the key to its caller.
  if (it == hotkeys_.end() || !it->second.run) return false;
  HotKeyCall call = hotkey_caller ? hotkey_caller() : HotKeyCall{};
  call.key = key;
  auto run = it->second.run;  // the block may change or clear its own key
  run(call);
  return true;
}

void Console::idle_cycle() {
  tasks_.begin_cycle();
  tasks_.run_idle();
  if (background_on_) tasks_.run_background(os::clock().monotonic());
}

void Console::background_tick_due() {
  // Reset before the tasks run, so that ticks counted inside a task start from a full interval.
  tick_countdown_ = tick_every_;
  tasks_.begin_cycle();
  tasks_.run_background(os::clock().monotonic());
}

int Console::read_key(double seconds, std::optional<int> mask_opt, bool hotkeys) {
  const int mask = mask_opt.value_or(event_mask_);
  // NaN counts as no wait: compared with the clock it is always false, so such a deadline would
  // never be reached.
  const bool no_wait = seconds < 0 || std::isnan(seconds);
  const bool forever = !no_wait && seconds == 0;
  auto& clk = os::clock();
  // Fixed once for the whole call: time spent in hot keys and tasks counts against the wait.
  const double deadline = clk.monotonic() + (no_wait || forever ? 0 : seconds);
  for (;;) {
    refresh();
    pump(true);
    if (key_ready(mask)) {
      const int k = typeahead_.pop();
      // Set before the hot key runs, so its block finds its own key as the last key. After the
      // block the loop starts over with the same deadline.
      last_key_ = k;
      if (hotkeys && run_hotkey(k)) continue;
      return k;
    }
    if (no_wait) return 0;
    const double now = clk.monotonic();
    if (!forever && now >= deadline) return 0;
    idle_cycle();
    // The tasks may have drawn or typed something. Without this second look it would wait until
    // the next sleep is over.
    refresh();
    pump(true);
    if (key_ready(mask)) continue;
    // The last slice is cut to the time left: a wait of 0.12 s sleeps at most 0.05, 0.05 and 0.02,
    // less what the tasks used.
    const double slice = forever ? kIdleSlice : std::min(kIdleSlice, deadline - clk.monotonic());
    if (slice > 0 || forever) device_->wait_input(slice, forever);
  }
}

int Console::inkey(double seconds, std::optional<int> mask) { return read_key(seconds, mask, false); }

int Console::wait_key(double seconds) { return read_key(seconds, std::nullopt, true); }

// --- SavedScreen

SavedScreen::SavedScreen(Console& con) : SavedScreen(con, con.whole()) {}

SavedScreen::SavedScreen(Console& con, Rect r)
    : con_(con), rect_(r), cells_(con.save(r)), row_(con.row()), col_(con.col()), shape_(con.cursor()),
      colors_(con.colors()) {}

SavedScreen::~SavedScreen() {
  // The cells go back first, then cursor and colours. The console is held by reference and must
  // outlive this object.
  con_.restore(rect_, cells_);
  con_.set_pos(row_, col_);
  con_.set_cursor(shape_);
  con_.set_colors(colors_);
}

}  // namespace kestrel::term

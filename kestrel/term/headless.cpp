/*
 * Plays a prepared script of keys, pauses, modifier states and screen shots in place of a real
 * terminal, so that programs run without one. Scripts are queued by add() and used up from the
 * front by read_keys() and wait_input(); pauses shrink as time passes, on a given clock or by real
 * sleeping. The last picture passed to show() is kept as a copy, and the text functions turn it
 * into UTF-8.
 */
#include "kestrel/term/headless.h"

#include <algorithm>

#include "kestrel/core/cp866.h"

namespace kestrel::term {

KeyScript& KeyScript::key(int code) {
  steps.push_back({Step::Key, code, 0, {}});
  return *this;
}

KeyScript& KeyScript::keys(std::initializer_list<int> codes) {
  for (int c : codes) key(c);
  return *this;
}

KeyScript& KeyScript::text(std::string_view utf8) {
  // The text is converted first, so each character becomes one key of the CP866 code page, not one
  // per UTF-8 byte.
  for (char c : utf8_to_cp866(utf8)) key(static_cast<unsigned char>(c));
  return *this;
}

KeyScript& KeyScript::wait(double seconds) {
  steps.push_back({Step::Wait, 0, seconds, {}});
  return *this;
}

KeyScript& KeyScript::shot() {
  steps.push_back({Step::Shot, 0, 0, {}});
  return *this;
}

KeyScript& KeyScript::modifiers(Modifiers m) {
  m.known = true;
  steps.push_back({Step::Mods, 0, 0, m});
  return *this;
}

HeadlessBackend::HeadlessBackend(int rows, int cols) : shown_(rows, cols) {}

void HeadlessBackend::add(const KeyScript& script) {
  script_.insert(script_.end(), script.steps.begin(), script.steps.end());
}

void HeadlessBackend::show(const ScreenBuffer& screen, const ShowState& state) {
  shown_ = screen;
  state_ = state;
  ++shows_;
}

void HeadlessBackend::apply_leading_mods() {
  // Modifier steps take no time. They are applied as soon as they reach the front, so the other
  // code finds a key, a pause or a shot there.
  while (!script_.empty() && script_.front().kind == KeyScript::Step::Mods) {
    mods_ = script_.front().mods;
    script_.pop_front();
  }
}

void HeadlessBackend::read_keys(std::vector<int>& out, std::size_t waiting, bool reading) {
  apply_leading_mods();
  // A scripted key is given out only to a real read with an empty type-ahead. NEXTKEY passes false
  // and so cannot use up the script.
  if (!reading || waiting > 0) return;
  while (!script_.empty() && script_.front().kind == KeyScript::Step::Shot) {
    // The shot holds the last picture shown, which a key wait has refreshed just before it asks
    // for keys.
    shots.push_back(text());
    script_.pop_front();
    apply_leading_mods();
  }
  if (!script_.empty() && script_.front().kind == KeyScript::Step::Key) {
    out.push_back(script_.front().key);
    script_.pop_front();
    apply_leading_mods();
    return;
  }
  // An empty read costs a little time, so a program that only polls still gets through the
  // script's pauses.
  pass_time(kPollTime);
}

void HeadlessBackend::pass_time(double seconds) {
  double left = seconds;
  while (left > 0 && !script_.empty() && script_.front().kind == KeyScript::Step::Wait) {
    auto& w = script_.front();
    const double step = std::min(left, w.seconds);
    if (clock_) clock_->advance(step);
    else os::clock().sleep(step);
    left -= step;
    w.seconds -= step;
    // The small limit absorbs rounding errors, which could otherwise leave a tiny rest of the
    // pause in front of the next step.
    if (w.seconds <= 1e-12) script_.pop_front();
    apply_leading_mods();
    // Returns early with time left over: a pause of 0.02 s before a key ends a 0.05 s sleep after
    // 0.02 s.
    if (!script_.empty() && script_.front().kind != KeyScript::Step::Wait) return;  // a key is due
  }
  if (left > 0 && script_.empty()) {
    if (clock_) clock_->advance(left);
    else os::clock().sleep(left);
  }
}

void HeadlessBackend::wait_input(double seconds, bool forever) {
  apply_leading_mods();
  if (!script_.empty() && script_.front().kind != KeyScript::Step::Wait) return;  // input is due now
  // With no steps left, an endless wait could never finish, so it ends in an exception. A timed
  // wait goes on and lets its time pass.
  if (script_.empty() && forever) throw KeyScriptExhausted();
  pass_time(seconds);
}

std::string screen_row_text(const ScreenBuffer& screen, int row) {
  std::string s;
  // A row outside the screen gives an empty string.
  if (row < 0 || row >= screen.rows()) return s;
  const Cell* p = screen.row_cells(row);
  for (int c = 0; c < screen.cols(); ++c) append_utf8(s, cp866_screen_glyph(p[c].ch));
  return s;
}

std::string screen_text(const ScreenBuffer& screen) {
  std::string s;
  for (int r = 0; r < screen.rows(); ++r) {
    s += screen_row_text(screen, r);
    s += '\n';
  }
  return s;
}

std::string HeadlessBackend::text() const { return screen_text(shown_); }
std::string HeadlessBackend::row_text(int row) const { return screen_row_text(shown_, row); }

}  // namespace kestrel::term

// What the console needs of the device that shows the screen and delivers keys. Two exist:
// the terminal (ncursesw) and the headless one that tests drive with key scripts.
#pragma once

#include <cstddef>
#include <vector>

#include "kestrel/term/screen.h"

namespace kestrel::term {

// Cursor shapes as SETCURSOR numbers them.
enum CursorShape : int { kCursorNone = 0, kCursorNormal = 1, kCursorInsert = 2, kCursorBlock = 3, kCursorHalf = 4 };

struct ShowState {
  int row = 0, col = 0;
  int shape = kCursorNormal;
  bool blink = false;  // attribute bit 7 blinks (true) or brightens the background (false)
};

// Shift, Ctrl and Alt as held down now; `known` is false when the device cannot tell.
struct Modifiers {
  bool shift = false, ctrl = false, alt = false;
  bool known = false;
  bool operator==(const Modifiers&) const = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Shows the buffer (only what changed since the last call needs to be sent).
  virtual void show(const ScreenBuffer& screen, const ShowState& state) = 0;
  // Keys that have arrived, without waiting. `waiting` is how many keys the type-ahead holds
  // already and `reading` whether the program is taking a key now (not just peeking at one).
  virtual void read_keys(std::vector<int>& out, std::size_t waiting, bool reading) = 0;
  // Waits until input may have arrived or `seconds` passed. `forever` says that the program
  // waits for a key without limit (and only slices the wait to run its idle tasks).
  virtual void wait_input(double seconds, bool forever) = 0;

  virtual Modifiers modifiers() { return {}; }
  virtual void beep() {}
  virtual bool is_color() const { return true; }
  // The terminal given to a child process in its ordinary state, and taken back: the next
  // show() draws everything again, and keys typed meanwhile are gone.
  virtual void suspend() {}
  virtual void resume() {}
  // Whether the device can show a screen of this size.
  virtual bool can_show(int rows, int cols) const { return rows > 0 && cols > 0; }
};

}  // namespace kestrel::term

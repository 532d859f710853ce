// Headless console device for tests: keys come from a script (with pauses on a virtual clock),
// and the screen as last shown is read back as UTF-8 text and attributes.
#pragma once

#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/os/clock.h"
#include "kestrel/term/backend.h"

namespace kestrel::term {

// What a patient typist does: each key is typed when the program reads a key and none is
// waiting; a pause lets time pass first; a shot captures the screen at that moment.
class KeyScript {
 public:
  KeyScript& key(int code);
  KeyScript& keys(std::initializer_list<int> codes);
  // One key per character (its CP866 code).
  KeyScript& text(std::string_view utf8);
  KeyScript& wait(double seconds);
  KeyScript& shot();
  // The Shift/Ctrl/Alt state from this point on.
  KeyScript& modifiers(Modifiers m);

  struct Step {
    enum Kind { Key, Wait, Shot, Mods } kind = Key;
    int key = 0;
    double seconds = 0;
    Modifiers mods;
  };
  std::deque<Step> steps;
};

// Thrown when the program waits for a key without limit and the script has no more keys:
// in a test that is a failure to report, never a hang.
class KeyScriptExhausted : public std::runtime_error {
 public:
  KeyScriptExhausted() : std::runtime_error("the key script has no more keys") {}
};

class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(int rows = 25, int cols = 80);

  // Pauses advance this clock; without one they sleep on the clock in use.
  void set_clock(os::VirtualClock* clock) { clock_ = clock; }
  void add(const KeyScript& script);
  bool script_done() const { return script_.empty(); }

  void set_modifiers(Modifiers m) { mods_ = m; }
  void set_color(bool color) { color_ = color; }

  // The screen as last shown.
  const ScreenBuffer& shown() const { return shown_; }
  const ShowState& show_state() const { return state_; }
  std::string text() const;  // every row, UTF-8, each ended by '\n'
  std::string row_text(int row) const;
  Attr attr(int row, int col) const { return shown_.get(row, col).attr; }
  int shows() const { return shows_; }
  int beeps() const { return beeps_; }
  std::vector<std::string> shots;  // texts captured by the script's shots

  void show(const ScreenBuffer& screen, const ShowState& state) override;
  void read_keys(std::vector<int>& out, std::size_t waiting, bool reading) override;
  void wait_input(double seconds, bool forever) override;
  Modifiers modifiers() override { return mods_; }
  void beep() override { ++beeps_; }
  bool is_color() const override { return color_; }

  // Virtual time that one poll for a key takes, so that polling loops see time pass.
  static constexpr double kPollTime = 0.001;

 private:
  void pass_time(double seconds);
  void apply_leading_mods();

  ScreenBuffer shown_;
  ShowState state_;
  std::deque<KeyScript::Step> script_;
  os::VirtualClock* clock_ = nullptr;
  Modifiers mods_{false, false, false, true};
  bool color_ = true;
  int shows_ = 0;
  int beeps_ = 0;
};

// The screen as text: each row's glyphs in UTF-8, each row ended by '\n'.
std::string screen_text(const ScreenBuffer& screen);
std::string screen_row_text(const ScreenBuffer& screen, int row);

}  // namespace kestrel::term

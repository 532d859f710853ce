/*
 * Logs each tone in state shared with the two bell callbacks, rings when both are installed and
 * the first agrees, then sleeps for the tone's length.
 */
#include "kestrel/os/sound.h"

#include <deque>

#include "kestrel/os/clock.h"

namespace kestrel::os {

namespace {
struct SoundState {
  std::deque<Tone> log;
  std::function<bool()> bell_on;
  std::function<void()> ring;
};
SoundState& state() {
  static SoundState s;
  return s;
}
}  // namespace

void tone(double frequency, double ticks) {
  auto& s = state();
  s.log.push_back({frequency, ticks});
  if (s.log.size() > kToneLogSize) s.log.pop_front();
  if (s.bell_on && s.ring && s.bell_on()) s.ring();
  // 9.1 ticks sleep half a second; a zero or negative length is logged without waiting.
  if (ticks > 0) clock().sleep(ticks / kTicksPerSecond);
}

std::vector<Tone> tones_played() { return {state().log.begin(), state().log.end()}; }

void clear_tones() { state().log.clear(); }

void set_bell(std::function<bool()> bell_on, std::function<void()> ring) {
  state().bell_on = std::move(bell_on);
  state().ring = std::move(ring);
}

}  // namespace kestrel::os

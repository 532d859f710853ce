// Sound: TONE. The host has no speaker to drive, so a tone is recorded (tests read the record),
// takes its time on the clock as a real tone would, and rings the terminal bell when the bell
// is switched on (SET BELL).
#pragma once

#include <functional>
#include <vector>

namespace kestrel::os {

// A duration is in ticks of 1/18.2 second, as xBase counts them.
inline constexpr double kTicksPerSecond = 18.2;

struct Tone {
  double frequency = 0;
  double ticks = 0;
  bool operator==(const Tone&) const = default;
};

void tone(double frequency, double ticks);

// The last tones played, oldest first (at most kToneLogSize of them).
inline constexpr std::size_t kToneLogSize = 64;
std::vector<Tone> tones_played();
void clear_tones();

// How a tone reaches the user: `bell_on` says whether the bell may ring, `ring` rings it.
// The console installs both; without them a tone is silent.
void set_bell(std::function<bool()> bell_on, std::function<void()> ring);

}  // namespace kestrel::os

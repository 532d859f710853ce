/*
 * Checks date arithmetic, the virtual clock, tones and the clipboard. ClockScope puts a
 * VirtualClock in place of the clock in use, so sleeping and playing tones move simulated time
 * instead of waiting.
 */
#include "kestrel/os/clock.h"

#include <gtest/gtest.h>

#include "kestrel/os/clipboard.h"
#include "kestrel/os/sound.h"

namespace kestrel::os {
namespace {

TEST(CivilDays, RoundTripsAcrossCenturiesAndLeapDays) {
  struct Case {
    CivilDate date;
    std::int64_t days;
  };
  const Case cases[] = {{{1970, 1, 1}, 0},      {{2000, 2, 29}, 11016}, {{1900, 3, 1}, -25508},
                        {{1920, 1, 1}, -18263}, {{2026, 12, 31}, 20818}, {{1969, 12, 31}, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.date), c.days) << c.date.year << "-" << c.date.month;
    EXPECT_EQ(civil_from_days(c.days), c.date);
  }
}

TEST(VirtualClock, CrossesMidnightIntoTheNextDate) {
  // Starts half a second before midnight, so advancing by 1.25 seconds leaves 0.75 seconds, or 750
  // ms, in the new year.
  VirtualClock vc({2026, 12, 31}, 86399.5);
  EXPECT_EQ(vc.wall().ms, 86'399'500);
  const double start = vc.wall().seconds();
  vc.advance(1.25);
  const WallTime w = vc.wall();
  EXPECT_EQ(w.date, (CivilDate{2027, 1, 1}));
  EXPECT_EQ(w.ms, 750);
  // The end reading, 0.75, is smaller than the start, 86399.5, so the elapsed time has to count a
  // day of 86400 seconds in between.
  EXPECT_DOUBLE_EQ(seconds_elapsed(start, w.seconds()), 1.25);
  EXPECT_DOUBLE_EQ(vc.monotonic(), 1.25);
}

TEST(VirtualClock, SetMovesTheDateButNotMonotonicTime) {
  VirtualClock vc;
  vc.advance(10);
  vc.set({1999, 12, 31}, 3600);
  EXPECT_EQ(vc.wall().date, (CivilDate{1999, 12, 31}));
  EXPECT_EQ(vc.wall().ms, 3'600'000);
  EXPECT_DOUBLE_EQ(vc.monotonic(), 10);
  vc.advance(-5);  // time never runs back
  EXPECT_DOUBLE_EQ(vc.monotonic(), 10);
}

TEST(ClockScope, ReplacesAndRestoresTheClockInUse) {
  Clock* system = &clock();
  {
    VirtualClock vc;
    ClockScope scope(vc);
    EXPECT_EQ(&clock(), &vc);
    clock().sleep(60);  // a long wait costs nothing
    EXPECT_DOUBLE_EQ(vc.monotonic(), 60);
  }
  EXPECT_EQ(&clock(), system);
}

TEST(Tone, RecordsTakesItsTimeAndRingsOnlyWithTheBellOn) {
  VirtualClock vc;
  ClockScope scope(vc);
  clear_tones();
  bool bell_on = false;
  int rings = 0;
  set_bell([&] { return bell_on; }, [&] { ++rings; });
  tone(440, 10);
  bell_on = true;
  tone(300, 1);
  tone(300, 1);
  // Both callbacks refer to locals of this test and must be removed before it returns.
  set_bell({}, {});
  EXPECT_EQ(tones_played(), (std::vector<Tone>{{440, 10}, {300, 1}, {300, 1}}));
  EXPECT_EQ(rings, 2);
  // The tone played with the bell off takes its time too: 10 + 1 + 1 = 12 ticks.
  EXPECT_NEAR(vc.monotonic(), 12 / kTicksPerSecond, 1e-5);
  for (int i = 0; i < 100; ++i) tone(i, 0);
  // The log is bounded and drops the oldest tones, so the newest, 99, is still last.
  EXPECT_EQ(tones_played().size(), kToneLogSize);
  EXPECT_EQ(tones_played().back().frequency, 99);
  clear_tones();
}

TEST(Clipboard, HoldsOneStringWithAnyBytes) {
  // The explicit length keeps the zero byte; without it the string would end after "a".
  const std::string text("a\0b\x8F", 4);
  set_clipboard_text(text);
  EXPECT_EQ(clipboard_text(), text);
  set_clipboard_text("");
  EXPECT_EQ(clipboard_text(), "");
}

}  // namespace
}  // namespace kestrel::os

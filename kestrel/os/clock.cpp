/*
 * Serves time through one global pointer, which starts at the host's clock and which ClockScope
 * swaps and puts back. VirtualClock keeps wall and monotonic time as separate microsecond counts:
 * set moves the wall alone, advance moves both. Nothing here locks, so no thread may read the
 * pointer while another swaps it.
 */
#include "kestrel/os/clock.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace kestrel::os {

namespace {
SystemClock g_system_clock;
Clock* g_clock = &g_system_clock;
constexpr std::int64_t kUsPerDay = 86'400'000'000;
}  // namespace

WallTime SystemClock::wall() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  WallTime w;
  w.date = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  w.ms = (static_cast<std::int64_t>(tm.tm_hour) * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000 +
         ts.tv_nsec / 1'000'000;
  if (w.ms > 86'399'999) w.ms = 86'399'999;  // a leap second stays in its day
  return w;
}

double SystemClock::monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SystemClock::sleep(double seconds) {
  // Written as a negation so that NaN is turned away along with zero and negative times.
  if (!(seconds > 0)) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  // An interrupted nanosleep stores the time left in ts, so the retry waits only for the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

VirtualClock::VirtualClock(CivilDate date, double seconds_since_midnight) {
  set(date, seconds_since_midnight);
}

void VirtualClock::set(CivilDate date, double seconds_since_midnight) {
  wall_us_ = days_from_civil(date) * kUsPerDay +
             static_cast<std::int64_t>(std::llround(seconds_since_midnight * 1e6));
}

void VirtualClock::advance(double seconds) {
  if (!(seconds > 0)) return;
  const auto us = static_cast<std::int64_t>(std::llround(seconds * 1e6));
  wall_us_ += us;
  mono_us_ += us;
}

WallTime VirtualClock::wall() {
  std::int64_t days = wall_us_ / kUsPerDay;
  std::int64_t rest = wall_us_ % kUsPerDay;
  // Division truncates toward zero: -1 gives day 0 and rest -1, corrected here to day -1 and rest
  // 86'399'999'999.
  if (rest < 0) {
    rest += kUsPerDay;
    --days;
  }
  return {civil_from_days(days), rest / 1000};
}

double VirtualClock::monotonic() { return static_cast<double>(mono_us_) / 1e6; }

Clock& clock() { return *g_clock; }

ClockScope::ClockScope(Clock& c) : previous_(g_clock) { g_clock = &c; }
ClockScope::~ClockScope() { g_clock = previous_; }

}  // namespace kestrel::os

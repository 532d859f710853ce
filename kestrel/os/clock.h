// Clock: the one source of time for the runtime. Dates, seconds since midnight, timed waits and
// elapsed times all come from here, so that a test can put a virtual clock in its place: a
// 60-second wait then runs at once, and midnight can be crossed on purpose.
#pragma once

#include <compare>
#include <cstdint>

namespace kestrel::os {

struct CivilDate {
  int year = 2000;
  int month = 1;
  int day = 1;
  constexpr auto operator<=>(const CivilDate&) const = default;
};

// Days since 1970-01-01 in the proleptic Gregorian calendar, and back.
constexpr std::int64_t days_from_civil(CivilDate d) {
  const int y = d.year - (d.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = static_cast<int>(y - era * 400);
  const int mp = d.month + (d.month > 2 ? -3 : 9);
  const int doy = (153 * mp + 2) / 5 + d.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = static_cast<int>(z - era * 146097);
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int d = doy - (153 * mp + 2) / 5 + 1;
  const int m = mp + (mp < 10 ? 3 : -9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d};
}

// Local wall-clock time: the date and the milliseconds since its midnight.
struct WallTime {
  CivilDate date;
  std::int64_t ms = 0;  // 0 .. 86'399'999
  double seconds() const { return static_cast<double>(ms) / 1000.0; }
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime wall() = 0;
  // Seconds from an arbitrary start; never goes back, unaffected by the date or midnight.
  virtual double monotonic() = 0;
  // Lets the given time pass (a virtual clock just moves on).
  virtual void sleep(double seconds) = 0;
};

// The host's clocks (local time zone, CLOCK_MONOTONIC).
class SystemClock final : public Clock {
 public:
  WallTime wall() override;
  double monotonic() override;
  void sleep(double seconds) override;
};

// A clock that moves only when told to (or when something sleeps on it).
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(CivilDate date = {}, double seconds_since_midnight = 0.0);
  void set(CivilDate date, double seconds_since_midnight);
  void advance(double seconds);

  WallTime wall() override;
  double monotonic() override;
  void sleep(double seconds) override { advance(seconds); }

 private:
  std::int64_t wall_us_ = 0;  // microseconds since 1970-01-01 00:00 local
  std::int64_t mono_us_ = 0;
};

// The clock in use (the system clock unless a scope replaced it).
Clock& clock();

// Puts a clock in place for the scope's lifetime (tests).
class ClockScope {
 public:
  explicit ClockScope(Clock& c);
  ~ClockScope();
  ClockScope(const ClockScope&) = delete;
  ClockScope& operator=(const ClockScope&) = delete;

 private:
  Clock* previous_;
};

// Seconds between two readings of seconds-since-midnight, taken less than a day apart: a
// reading that went back crossed midnight.
constexpr double seconds_elapsed(double start, double now) {
  return now >= start ? now - start : now + 86400.0 - start;
}

}  // namespace kestrel::os

// Miscellaneous runtime facilities for C++ callers: memory figures, a seeded random source,
// and the trace facility.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel::rtl {

// MEMORY(n) in kilobytes: 0 free memory for values, 1 the largest free block, 2 memory for
// running programs; all three are the host's available memory. Other figures are 0.
std::int64_t memory_kb(int which);

// A pseudo-random source, seeded once per runtime context from the clock; tests seed it.
class RandomSource {
 public:
  RandomSource();
  void seed(std::uint64_t s);
  std::uint64_t next();
  double uniform();                                   // [0, 1)
  std::int64_t uniform_int(std::int64_t lo, std::int64_t hi);  // [lo, hi], lo <= hi

 private:
  std::uint64_t s_[4];
};
RandomSource& random_source();

// The trace facility. While SET TRACE is on, each record is appended to the file SET
// TRACEFILE names (a DOS name) as one line: the calling procedure and its line, then the
// values given in their default text, blank-separated. A trace that cannot be written is
// dropped: tracing never stops the program.
void trace_record(std::span<const Value> values);
void trace_record(std::initializer_list<Value> values);

// Switches tracing on for a scope and puts the former setting back on every way out.
class TraceOn {
 public:
  TraceOn();
  ~TraceOn();
  TraceOn(const TraceOn&) = delete;
  TraceOn& operator=(const TraceOn&) = delete;

 private:
  bool previous_;
};

}  // namespace kestrel::rtl

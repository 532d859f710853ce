// The progress window in a per-record loop: SCANIR against the same loop reading a field-like
// value and nothing else, on the headless console. SCANIR writes the count on every call and
// the bar and the time only when they change. After the run both loops must have summed one
// per pass, and the window must show the count of SCANIR's calls.
#include <benchmark/benchmark.h>

#include "common/obr.h"
#include "kestrel/core/core.h"
#include "kestrel/term/session.h"
#include "kestrel/term/term.h"

namespace {

using namespace kestrel;

void BM_LoopAlone(benchmark::State& state) {
  ContextScope scope;
  Value v = Value::integer(0);
  std::int64_t sum = 0;
  for (auto _ : state) {
    sum += v.as_int() + 1;
    benchmark::DoNotOptimize(sum);
  }
  if (sum != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("the loop did not count every pass");
}
BENCHMARK(BM_LoopAlone);

void BM_LoopWithScanir(benchmark::State& state) {
  ContextScope scope;
  term::HeadlessSession session;
  ctx().memvars.declare_public("CFGFILE");
  ctx().memvars.assign("CFGFILE", Value::string(""));
  lodka::COLOR();
  lodka::ScanSpec scan;
  scan.total = 1'000'000'000;
  Value st = lodka::SCAN(scan);
  Value v = Value::integer(0);
  std::int64_t sum = 0;
  for (auto _ : state) {
    sum += v.as_int() + 1;
    lodka::SCANIR(st);
    benchmark::DoNotOptimize(sum);
  }
  const auto passes = static_cast<std::int64_t>(state.iterations());
  if (sum != passes) state.SkipWithError("the loop did not count every pass");
  // The count stands right-aligned in six columns, 23 to the right of the bar's reference
  // column and three rows below the bar.
  const Array& slots = *st.array_ptr();
  const int row = static_cast<int>(slots.at1(1).as_int()) + 3, col = static_cast<int>(slots.at1(2).as_int()) + 23;
  std::string shown;
  for (int c = col; c < col + 6; ++c) shown += static_cast<char>(term::console().screen().row_cells(row)[c].ch);
  std::string want = std::to_string(passes);
  want = want.size() > 6 ? std::string(6, '*') : std::string(6 - want.size(), ' ') + want;
  if (slots.at1(4).as_int() != passes || shown != want)
    state.SkipWithError(("the window shows \"" + shown + "\" after " + std::to_string(passes) + " calls").c_str());
}
BENCHMARK(BM_LoopWithScanir);

}  // namespace

BENCHMARK_MAIN();

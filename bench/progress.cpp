// The progress window in a per-record loop: SCANIR against the same loop reading a field-like
// value and nothing else, on the headless console. SCANIR writes the count on every call and
// the bar and the time only when they change.
#include <benchmark/benchmark.h>

#include "common/obr.h"
#include "kestrel/core/core.h"
#include "kestrel/term/session.h"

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
}
BENCHMARK(BM_LoopWithScanir);

}  // namespace

BENCHMARK_MAIN();

// The function library's formatting over a million values, beside direct C++ formatting with
// snprintf (and a plain byte loop for upper case) in the same run. Before it is timed, each
// side's text for every value is checked against the other's; a difference stops the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/core/core.h"
#include "kestrel/rtl/rtl.h"

using namespace kestrel;

namespace {

// Both input lists hold this many entries in the same order, so one index means the same number in
// numbers() and values(). The checks in same_texts rely on that.
constexpr int kCount = 1'000'000;

// Built on the first call and shared by reference afterwards. The benchmarks call it before their
// timed loops, so generation is not timed.
const std::vector<double>& numbers() {
  static const std::vector<double> v = [] {
    std::vector<double> out;
    out.reserve(kCount);
    // A fixed start makes every run format the same numbers. It must not be zero, since the shifts
    // and xors below would then give zero for ever.
    std::uint64_t x = 88172645463325252ULL;
    for (int i = 0; i < kCount; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // The remainder is 0 to 99999999, so the results run from -300000.00 to 699999.99. The
      // longest text, "-300000.00", fills the ten columns exactly.
      out.push_back(static_cast<double>(x % 100000000) / 100.0 - 300000.0);
    }
    return out;
  }();
  return v;
}

const std::vector<Value>& values() {
  static const std::vector<Value> v = [] {
    std::vector<Value> out;
    out.reserve(kCount);
    for (double d : numbers()) out.push_back(Value::number(d, 10, 2));  // an N(10,2) field
    return out;
  }();
  return v;
}

const std::vector<Value>& texts() {
  static const std::vector<Value> v = [] {
    std::vector<Value> out;
    out.reserve(kCount);
    const std::string_view words[] = {"Иванов Пётр Сергеевич"_cp, "ООО \"Ромашка\", склад 3"_cp,
                                      "Accounts payable 2012"_cp, "ул. Ленина, д. 14, кв. 7"_cp};
    // The four texts take turns, so entry 5 is words[1]. The 4 must match the length of the array.
    for (int i = 0; i < kCount; ++i) out.push_back(Value::string(words[i % 4]));
    return out;
  }();
  return v;
}

std::string snprintf_text(double d) {
  char buf[64];
  // The return value is the length the whole text needs, not what was stored. It can serve as the
  // string's length only because ten characters fit well inside the buffer.
  const int n = std::snprintf(buf, sizeof buf, "%10.2f", d);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string upper_loop(std::string_view s) {
  std::string out(s.size(), '\0');
  // Cyrillic letters lie above 0x7F in this code page and would be negative where char is signed,
  // so each byte is made unsigned before the lookup.
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(cp866_upper(static_cast<unsigned char>(s[i])));
  return out;
}

// Whether the two sides give the same text for each of the kCount values; the first
// difference ends the run with an error.
template <class A, class B>
bool same_texts(benchmark::State& state, A&& a, B&& b) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(kCount); ++i) {
    const std::string x = a(i), y = b(i);
    if (x != y) {
      state.SkipWithError(("value " + std::to_string(i) + ": \"" + x + "\" against \"" + y + "\"").c_str());
      return false;
    }
  }
  return true;
}

void BM_Snprintf(benchmark::State& state) {
  const auto& in = numbers();
  char buf[64];
  for (auto _ : state) {
    for (double d : in) {
      int n = std::snprintf(buf, sizeof buf, "%10.2f", d);
      benchmark::DoNotOptimize(n);
    }
  }
  // The reported time is for a whole pass, while the item rate is per value: a pass of 100 ms
  // means 100 ns for each number.
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Snprintf)->Unit(benchmark::kMillisecond);

void BM_StrCpp(benchmark::State& state) {
  const auto& in = values();
  std::string out;
  if (!same_texts(
          state, [&](std::size_t i) { return snprintf_text(numbers()[i]); },
          [&](std::size_t i) {
            std::string t;
            rtl::append_number(t, in[i], 10, 2);
            return t;
          }))
    return;
  for (auto _ : state) {
    for (const Value& v : in) {
      // append_number adds to what is there, so the last text must go first. Reusing one string
      // also spares the loop a fresh string for each value.
      out.clear();
      rtl::append_number(out, v, 10, 2);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StrCpp)->Unit(benchmark::kMillisecond);

void BM_StrByName(benchmark::State& state) {
  ContextScope scope;
  const auto& in = values();
  // The lookup by name is done once, outside the loop. What is timed is the call through the
  // pointer, with its arguments and result.
  NativeFn str = ctx().find_function("STR");
  auto call_str = [&](const Value& v) {
    Value a[3] = {v, Value::integer(10), Value::integer(2)};
    // Args is built over the local array, so the array has to outlive the call, and the count must
    // match its length.
    Args args(a, 3);
    return str(args);
  };
  if (!same_texts(
          state, [&](std::size_t i) { return snprintf_text(numbers()[i]); },
          [&](std::size_t i) { return std::string(call_str(in[i]).str()); }))
    return;
  for (auto _ : state) {
    for (const Value& v : in) {
      Value r = call_str(v);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StrByName)->Unit(benchmark::kMillisecond);

void BM_TransformCpp(benchmark::State& state) {
  ContextScope scope;
  const auto& in = values();
  // Parsed once up front, so the loop times formatting alone. BM_TransformByName hands over the
  // picture as text on each call instead.
  rtl::Picture pic = rtl::parse_picture("@Z 9,999,999.99");
  for (auto _ : state) {
    for (const Value& v : in) {
      std::string s = rtl::format_value(v, pic);
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_TransformCpp)->Unit(benchmark::kMillisecond);

void BM_TransformByName(benchmark::State& state) {
  ContextScope scope;
  const auto& in = values();
  NativeFn transform = ctx().find_function("TRANSFORM");
  Value picture = Value::string("@Z 9,999,999.99");
  auto call_transform = [&](const Value& v) {
    Value a[2] = {v, picture};
    Args args(a, 2);
    return transform(args);
  };
  // Used only for the check, as the direct side of the comparison.
  const rtl::Picture pic = rtl::parse_picture("@Z 9,999,999.99");
  if (!same_texts(
          state, [&](std::size_t i) { return rtl::format_value(in[i], pic); },
          [&](std::size_t i) { return std::string(call_transform(in[i]).str()); }))
    return;
  for (auto _ : state) {
    for (const Value& v : in) {
      Value r = call_transform(v);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_TransformByName)->Unit(benchmark::kMillisecond);

void BM_UpperLoop(benchmark::State& state) {
  const auto& in = texts();
  for (auto _ : state) {
    for (const Value& v : in) {
      // A new string is made for each value, as the call by name also returns a new result each
      // time.
      std::string out = upper_loop(v.str());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_UpperLoop)->Unit(benchmark::kMillisecond);

void BM_UpperByName(benchmark::State& state) {
  ContextScope scope;
  const auto& in = texts();
  NativeFn upper = ctx().find_function("UPPER");
  auto call_upper = [&](const Value& v) {
    Value a[1] = {v};
    Args args(a, 1);
    return upper(args);
  };
  if (!same_texts(
          state, [&](std::size_t i) { return upper_loop(in[i].str()); },
          [&](std::size_t i) { return std::string(call_upper(in[i]).str()); }))
    return;
  for (auto _ : state) {
    for (const Value& v : in) {
      Value r = call_upper(v);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_UpperByName)->Unit(benchmark::kMillisecond);

}  // namespace

// Runs the benchmarks registered above. With a filter on the command line, only the inputs that
// the chosen ones ask for are built.
BENCHMARK_MAIN();

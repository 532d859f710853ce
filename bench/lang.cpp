// Evaluation speed of compiled expressions next to the same computation written in C++.
#include <benchmark/benchmark.h>

#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"

using namespace kestrel;

namespace {

// A record of three fields held in memory, so that the figures show the evaluator alone.
class OneRecord final : public FieldAccess {
 public:
  std::vector<std::string> names{"NAME", "SUM", "D"};
  std::vector<Value> values{Value::string("ivanov petr   "), Value::number(1234.5, 10, 2),
                            Value::date(Date::from_ymd(2012, 3, 1))};
  int current_area() override { return 1; }
  int area_of_alias(std::string_view) override { return 1; }
  std::uint64_t area_serial(int) override { return 1; }
  int field_pos(int, std::string_view name) override {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i + 1);
    return 0;
  }
  Value field_get(int, int pos) override { return values[static_cast<std::size_t>(pos - 1)]; }
  void field_put(int, int pos, const Value& v) override { values[static_cast<std::size_t>(pos - 1)] = v; }
  int select_area(int) override { return 1; }
  std::uint64_t current_serial(int& area) override {
    area = 1;
    return 1;
  }
};

std::string direct_upper_substr(std::string_view s, std::size_t from, std::size_t len) {
  std::string out(s.substr(from - 1, len));
  for (auto& c : out) c = static_cast<char>(cp866_upper(static_cast<unsigned char>(c)));
  return out;
}

KESTREL_FUNCTION(B_UPPER) { return Value::string(cp866_upper(args[1].str())); }
KESTREL_FUNCTION(B_SUBSTR) {
  return Value::string(args[1].str().substr(static_cast<std::size_t>(args[2].as_int() - 1),
                                            static_cast<std::size_t>(args[3].as_int())));
}

struct Fixture {
  ContextScope cs;
  OneRecord rec;
  // C++ code of the system reads fields through the same interface the evaluator uses; the
  // compiler must not see through it to the in-memory record.
  FieldAccess& fields = opaque(rec);
  static FieldAccess& opaque(FieldAccess& f) {
    FieldAccess* p = &f;
    benchmark::DoNotOptimize(p);
    return *p;
  }
  Fixture() {
    cs.context().fields = &rec;
    cs.context().memvars.assign("LIMIT", Value::date(Date::from_ymd(2012, 1, 1)));
    cs.context().memvars.assign("RATE", Value::number(1.2, 0, 1));
  }
};

void run_expr(benchmark::State& state, const char* text) {
  Fixture f;
  Ref<lang::Expr> e = lang::compile(text);
  for (auto _ : state) benchmark::DoNotOptimize(e->eval());
  state.SetItemsProcessed(state.iterations());
}

void BM_Expr_FieldArithmetic(benchmark::State& s) { run_expr(s, "SUM * RATE + 5"); }
void BM_Cpp_FieldArithmetic(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    Value sum = f.fields.field_get(1, 2);
    Value r = Value::number(sum.as_double() * 1.2 + 5, 0, 3);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Expr_StringConcat(benchmark::State& s) { run_expr(s, "B_UPPER(B_SUBSTR(NAME, 1, 6)) + 'X'"); }
void BM_Cpp_StringConcat(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    Value name = f.fields.field_get(1, 1);
    Value r = Value::string(direct_upper_substr(name.str(), 1, 6) + "X");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Expr_DateCompare(benchmark::State& s) { run_expr(s, "D >= LIMIT .AND. SUM > 100"); }
void BM_Cpp_DateCompare(benchmark::State& state) {
  Fixture f;
  Date limit = Date::from_ymd(2012, 1, 1);
  for (auto _ : state) {
    Value d = f.fields.field_get(1, 3);
    Value sum = f.fields.field_get(1, 2);
    Value r = Value::logical(d.as_date() >= limit && sum.as_double() > 100);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Macro_Cached(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(lang::evaluate("SUM * RATE + 5"));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Expr_FieldArithmetic);
BENCHMARK(BM_Cpp_FieldArithmetic);
BENCHMARK(BM_Expr_StringConcat);
BENCHMARK(BM_Cpp_StringConcat);
BENCHMARK(BM_Expr_DateCompare);
BENCHMARK(BM_Cpp_DateCompare);
BENCHMARK(BM_Macro_Cached);
BENCHMARK_MAIN();

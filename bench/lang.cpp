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

// The value of a memory variable, found as a compiled name finds it: through its symbol,
// resolved once.
const Value& memvar(Symbol& s) { return s.visible()->value; }
Symbol& symbol(const char* name) { return ctx().symbols.intern(name); }

// Both sides of a pair must give the same value, or the pair compares nothing.
bool same_answer(benchmark::State& state, const char* text, const Value& cpp) {
  Value expr = lang::compile(text)->eval();
  if (values_exact_equal(expr, cpp) && expr.type() == cpp.type()) return true;
  state.SkipWithError("the expression and the C++ code give different values");
  return false;
}

void run_expr(benchmark::State& state, const char* text) {
  Fixture f;
  Ref<lang::Expr> e = lang::compile(text);
  for (auto _ : state) benchmark::DoNotOptimize(e->eval());
  state.SetItemsProcessed(state.iterations());
}

// The C++ sides do the evaluator's work by hand: fields through the field access, memory
// variables through their symbols, the runtime's operators and the library's functions.
constexpr const char* kArithmetic = "SUM * RATE + 5";
Value cpp_arithmetic(FieldAccess& fields, Symbol& rate) {
  return op_add(op_mul(fields.field_get(1, 2), memvar(rate)), Value::integer(5));
}

constexpr const char* kStrings = "UPPER(SUBSTR(NAME, 1, 6)) + 'X'";
Value cpp_strings(FieldAccess& fields, NativeFn upper, NativeFn substr, const Value& x) {
  Value part[3] = {fields.field_get(1, 1), Value::integer(1), Value::integer(6)};
  Args part_args(part, 3);
  Value up[1] = {substr(part_args)};
  Args up_args(up, 1);
  return op_add(upper(up_args), x);
}

constexpr const char* kDates = "D >= LIMIT .AND. SUM > 100";
Value cpp_dates(FieldAccess& fields, Symbol& limit) {
  Value d = compare_values(CompareOp::GreaterEqual, fields.field_get(1, 3), memvar(limit));
  if (!truth(d, ".AND.")) return Value::logical(false);
  return Value::logical(truth(compare_values(CompareOp::Greater, fields.field_get(1, 2), Value::integer(100)), ".AND."));
}

void BM_Expr_FieldArithmetic(benchmark::State& s) { run_expr(s, kArithmetic); }
void BM_Cpp_FieldArithmetic(benchmark::State& state) {
  Fixture f;
  Symbol& rate = symbol("RATE");
  if (!same_answer(state, kArithmetic, cpp_arithmetic(f.fields, rate))) return;
  for (auto _ : state) benchmark::DoNotOptimize(cpp_arithmetic(f.fields, rate));
  state.SetItemsProcessed(state.iterations());
}

void BM_Expr_StringConcat(benchmark::State& s) { run_expr(s, kStrings); }
void BM_Cpp_StringConcat(benchmark::State& state) {
  Fixture f;
  NativeFn upper = ctx().find_function("UPPER");
  NativeFn substr = ctx().find_function("SUBSTR");
  Value x = Value::string("X");
  if (!same_answer(state, kStrings, cpp_strings(f.fields, upper, substr, x))) return;
  for (auto _ : state) benchmark::DoNotOptimize(cpp_strings(f.fields, upper, substr, x));
  state.SetItemsProcessed(state.iterations());
}

void BM_Expr_DateCompare(benchmark::State& s) { run_expr(s, kDates); }
void BM_Cpp_DateCompare(benchmark::State& state) {
  Fixture f;
  Symbol& limit = symbol("LIMIT");
  if (!same_answer(state, kDates, cpp_dates(f.fields, limit))) return;
  for (auto _ : state) benchmark::DoNotOptimize(cpp_dates(f.fields, limit));
  state.SetItemsProcessed(state.iterations());
}

void BM_Macro_Cached(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(lang::evaluate(kArithmetic));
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

// Fuzzes the expression compiler and evaluator: the first byte picks the error block, the
// rest is expression text compiled and evaluated every way the runtime does it (try_compile,
// compile, the macro cache of evaluate, compile_block). A clean run ends in a value, an
// unresolved Error or a BREAK; anything else (a crash, a sanitizer report, a hang) is a fault.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kestrel/lang/lang.h"

using namespace kestrel;

namespace {

// Two work areas with a few fields, so that names, aliases and alias->(expr) resolve.
class FakeAreas final : public FieldAccess {
 public:
  struct Area {
    std::string alias;
    std::vector<std::string> names;
    std::vector<Value> values;
  };
  std::map<int, Area> areas;
  int current = 1;

  FakeAreas() {
    areas[1] = {"T", {"NAME", "AMT", "D", "OK"},
                {Value::string("Ivanov    "), Value::number(12.5, 10, 2), Value::date(Date::from_ymd(2012, 3, 15)),
                 Value::logical(true)}};
    areas[2] = {"C", {"CODE", "NAME"}, {Value::integer(7, 3), Value::string("Petrov")}};
  }
  int current_area() override { return current; }
  int area_of_alias(std::string_view alias) override {
    for (auto& [n, a] : areas)
      if (a.alias == upper_name(alias)) return n;
    return 0;
  }
  std::uint64_t area_serial(int area) override { return areas.count(area) ? 1 : 0; }
  int field_pos(int area, std::string_view name) override {
    auto it = areas.find(area);
    if (it == areas.end()) return 0;
    for (std::size_t i = 0; i < it->second.names.size(); ++i)
      if (it->second.names[i] == upper_name(name)) return static_cast<int>(i + 1);
    return 0;
  }
  Value field_get(int area, int pos) override { return areas.at(area).values.at(static_cast<std::size_t>(pos - 1)); }
  void field_put(int area, int pos, const Value& v) override {
    areas.at(area).values.at(static_cast<std::size_t>(pos - 1)) = v;
  }
  int select_area(int area) override { return std::exchange(current, area); }
};

template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const ErrorException&) {
  } catch (const BreakException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ContextScope scope;
  fuzz::keep_pure_functions(ctx());
  FakeAreas areas;
  ctx().fields = &areas;
  Memvars& m = ctx().memvars;
  m.assign("X", Value::string("1+2"));
  m.assign("NM", Value::string("NAME"));
  m.assign("SELF", Value::string("&SELF"));
  m.assign("ARR", Value::array({Value::integer(1), Value::array({Value::integer(2), Value::string("a")})}));
  m.assign("N", Value::number(12.5, 10, 2));
  m.assign("S", Value::string("abc"));
  m.assign("BLK", lang::compile_block("{|a| a + 1}"));
  switch (data[0] % 3) {
    case 0: ctx().error_block = fuzz::substituting_block(); break;
    case 1: ctx().error_block = fuzz::breaking_block(); break;
    default: break;  // no block: errors are ErrorException
  }
  guarded([&] {
    lang::CompileError err;
    if (Ref<lang::Expr> e = lang::try_compile(text, &err)) {
      guarded([&] { e->eval(); });
      if (e->assignable()) guarded([&] { e->assign(Value::integer(3)); });
    }
  });
  guarded([&] { lang::compile(text)->eval(); });
  guarded([&] { lang::evaluate(text); });
  guarded([&] { lang::evaluate(text); });  // from the macro cache
  guarded([&] {
    Value b = lang::compile_block(text);
    eval_block(b, {Value::integer(1), Value::string("x")});
  });
  ctx().fields = nullptr;
  return 0;
}

// The interpreter's shared state: its public variables by name and its arrays by slot.
#include "common/engine.h"

#include <span>

#include "kestrel/core/core.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

// Serves every broken-state check in this file: the fields go into one error object, and args
// carries the offending values into the report.
void fatal_engine_error(int gen_code, int sub_code, std::string description, std::string operation,
                        std::vector<Value> args, std::string filename) {
  ErrorInfo e{.gen_code = gen_code,
              .sub_code = sub_code,
              .subsystem = "BASE",
              .description = std::move(description),
              .filename = std::move(filename),
              .operation = std::move(operation),
              .args = std::move(args)};
  // Neither a retry nor a default can mend a broken interpreter state: the handler ends.
  Ref<Object> error = make_error(e);
  launch_error(error);
  // If launch_error comes back, the throw still leaves the function. That keeps the [[noreturn]]
  // promise on which engine_var and engine_elem rely when they end without a return value.
  throw ErrorException(error);
}

Value& engine_var(std::string_view name) {
  if (Value* v = ctx().memvars.find(name)) return *v;
  fatal_engine_error(EG_NOVAR, 1003, "Variable does not exist", cp866_upper(name));
}

Value& engine_elem(Value& array, std::size_t i, std::string_view what) {
  // A value that is no array ends in the same EG_BOUND error as an index outside 1..size. A
  // negative number cast to size_t becomes huge and fails the upper test.
  Array* a = array.array_ptr();
  if (!a || i < 1 || i > a->size())
    fatal_engine_error(EG_BOUND, 1132, "Bound error: array access", std::string(what),
                       {array, Value::integer(static_cast<std::int64_t>(i))});
  return a->at1(i);
}

void make_public(std::string_view name, Value v) {
  Symbol& s = ctx().symbols.intern(name);
  // The value goes in through the symbol's public cell, because a lookup by name could reach a
  // private variable instead.
  ctx().memvars.declare_public(s);
  s.public_cell->value = std::move(v);
}

Value& step(StepSlot s) { return engine_elem(engine_var("SMP"), s, "SMP"); }

Value& step_line(std::size_t i) { return engine_elem(engine_var("SPAR"), i, "SPAR"); }

Value& stack_column(StackSlot s) { return engine_elem(engine_var("STK"), s, "STK"); }

Value& stack(StackSlot s, std::size_t level) { return engine_elem(stack_column(s), level, "STK"); }

std::size_t stack_level() {
  const Value& v = engine_var("USTK");
  // Zero, negative and non-numeric values count as level 0, so the cast cannot turn -1 into a huge
  // level.
  return v.is_numeric() && v.as_int() > 0 ? static_cast<std::size_t>(v.as_int()) : 0;
}

void set_stack_level(std::size_t level) {
  engine_var("USTK") = Value::integer(static_cast<std::int64_t>(level));
  for (std::size_t i = kStackCode; i <= kStackSlots; ++i) {
    Value& column = stack_column(static_cast<StackSlot>(i));
    // Going from level 3 to 2 cuts the third element of all five columns. A column that is no
    // array is replaced, losing its old value. Don't keep references from stack() across this
    // call.
    if (Array* a = column.array_ptr()) a->items.resize(level);
    else column = Value::array(make_ref<Array>(level));
  }
}

std::size_t block_size() {
  const Value& v = step(kStepLineCount);
  return v.is_numeric() && v.as_int() > 0 ? static_cast<std::size_t>(v.as_int()) : 0;
}

std::string block_line(std::size_t n) {
  if (n < 1 || n > block_size()) return {};
  const Value& first = step(kStepFirstLine);
  if (!first.is_numeric() || first.as_int() < 1) return {};
  const Value& line = step_line(static_cast<std::size_t>(first.as_int()) + n - 1);
  return std::string(line.str());
}

namespace {

int operation_of(std::string_view s) {
  // Only one digit counts after the blanks: " 2" gives 2, "12" gives 1, "x" gives 0.
  std::size_t i = s.find_first_not_of(' ');
  return i != std::string_view::npos && s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : 0;
}


std::string_view trimmed(std::string_view s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

StepRef parse_step_ref(std::string_view line) {
  StepRef s;
  // "2ABC015" gives operation 2, code "ABC" and label 15. Cutting one character first keeps a
  // blank operation from picking up a digit of the code. A short line leaves the later parts empty
  // or 0.
  s.operation = line.empty() ? 0 : operation_of(line.substr(0, 1));
  s.code = std::string(line.size() > 1 ? line.substr(1, 3) : std::string_view());
  s.label = line.size() > 4 ? rtl::leading_number(line.substr(4, 3)) : 0;
  return s;
}

StepRef step_ref_of(std::string_view operation, std::string_view code, std::string_view label) {
  // Here the code is trimmed, while parse_step_ref keeps its blanks.
  return {operation_of(operation), std::string(trimmed(code)), rtl::leading_number(trimmed(label))};
}

void take_step(const StepRef& s) {
  // The first line and line count in SMP stay as they were; block_line reads the old block until
  // they are set.
  engine_var("PRSTK") = Value::integer(s.operation);
  step(kStepCode) = Value::string(s.code);
  step(kStepLabel) = Value::integer(s.label);
}

Value call(std::string_view name, std::vector<Value> args) {
  return ctx().call(name, std::span<Value>(args.data(), args.size()));
}

}  // namespace lodka

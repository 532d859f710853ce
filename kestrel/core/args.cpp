/*
 * Unpacks the arguments of a native function. The typed readers go through operator[], which turns
 * an absent argument into NIL and follows references, so one type test covers both a missing and a
 * mistyped argument. Writing back takes another path, through ref, which needs the variable's cell
 * itself and not the value behind it.
 */
#include "kestrel/core/args.h"

#include <limits>

namespace kestrel {

const Value& Args::operator[](std::size_t i) const {
  // Static, so the reference handed out for an out-of-range index stays valid after the call.
  static const Value nil;
  if (i == 0 || i > v_.size()) return nil;
  return v_[i - 1].deref();
}

Value* Args::ref(std::size_t i) const {
  if (i == 0 || i > v_.size()) return nullptr;
  VarCell* c = v_[i - 1].cell();
  return c ? &c->value : nullptr;
}

void Args::set_ref(std::size_t i, Value v) const {
  if (Value* p = ref(i)) *p = std::move(v);
}

std::int64_t Args::int_or(std::size_t i, std::int64_t dflt) const {
  const Value& v = (*this)[i];
  return v.is_numeric() ? v.as_int() : dflt;
}

std::optional<int> Args::opt_int(std::size_t i) const {
  const Value& v = (*this)[i];
  if (!v.is_numeric()) return std::nullopt;
  // A number no int can hold is no screen position or count: treated as not given.
  const std::int64_t n = v.as_int();
  // Compared while still 64 bits wide: 3000000000 gives nullopt, where the cast alone would give a
  // different number.
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(n);
}

double Args::num_or(std::size_t i, double dflt) const {
  const Value& v = (*this)[i];
  return v.is_numeric() ? v.as_double() : dflt;
}

bool Args::bool_or(std::size_t i, bool dflt) const {
  const Value& v = (*this)[i];
  return v.is_logical() ? v.as_bool() : dflt;
}

std::string_view Args::text_or(std::size_t i, std::string_view dflt) const {
  const Value& v = (*this)[i];
  return v.is_string() ? v.str() : dflt;
}

std::vector<std::string> Args::texts(std::size_t i) const {
  std::vector<std::string> out;
  if (const Array* a = (*this)[i].array_ptr()) {
    out.reserve(a->items.size());
    // Elements of other types keep their place, so positions still match the source array.
    for (const Value& e : a->items) out.emplace_back(e.is_string() ? std::string(e.str()) : std::string());
  }
  return out;
}

std::vector<Value> Args::values() const {
  std::vector<Value> out;
  out.reserve(v_.size());
  for (auto& v : v_) out.push_back(v.deref());
  return out;
}

}  // namespace kestrel

// Arguments of a native function or method as xBase passes them: 1-based, missing ones are
// NIL, and an argument passed by reference (@var) can be written back.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel {

class Args {
 public:
  Args() = default;
  explicit Args(std::span<Value> values) : v_(values) {}
  Args(Value* values, std::size_t count) : v_(values, count) {}

  std::size_t count() const { return v_.size(); }
  // Argument i (1-based), references followed; NIL past the end.
  const Value& operator[](std::size_t i) const;
  bool has(std::size_t i) const { return !(*this)[i].is_nil(); }
  // The variable behind argument i when it was passed by reference, else nullptr.
  Value* ref(std::size_t i) const;
  // Writes through a by-reference argument; does nothing for a value argument.
  void set_ref(std::size_t i, Value v) const;

  std::span<Value> raw() const { return v_; }
  // All arguments as plain values (references followed), for error reports and blocks.
  std::vector<Value> values() const;

 private:
  std::span<Value> v_;
};

using NativeFn = Value (*)(Args&);

}  // namespace kestrel

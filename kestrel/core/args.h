// Arguments of a native function or method as xBase passes them: 1-based, missing ones are
// NIL, and an argument passed by reference (@var) can be written back.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

  // Typed reads, each with the default used when argument i is absent or of another type.
  // These are the one way a native function unpacks its arguments.
  std::int64_t int_or(std::size_t i, std::int64_t dflt) const;   // numeric -> whole number
  std::optional<int> opt_int(std::size_t i) const;               // numeric within int, else nothing
  double num_or(std::size_t i, double dflt) const;               // numeric -> double
  bool bool_or(std::size_t i, bool dflt) const;                  // logical
  std::string_view text_or(std::size_t i, std::string_view dflt = {}) const;  // character
  // An array of texts; an element that is not character becomes "". Empty for a non-array.
  std::vector<std::string> texts(std::size_t i) const;

  std::span<Value> raw() const { return v_; }
  // All arguments as plain values (references followed), for error reports and blocks.
  std::vector<Value> values() const;

 private:
  std::span<Value> v_;
};

using NativeFn = Value (*)(Args&);

}  // namespace kestrel

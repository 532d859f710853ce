// Small helpers shared by the library's function bodies (not a public interface).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrel/core/args.h"
#include "kestrel/core/error.h"

namespace kestrel::rtl::detail {

// A numeric argument or an absent one.
inline bool numeric_or_nil(const Value& v) { return v.is_numeric() || v.is_nil(); }

inline Value text(std::string s) { return Value::string(std::move(s)); }

inline Value arg_error(int sub_code, std::string_view op, const Args& a) {
  return raise_arg_error(sub_code, op, a.values());
}

// Strings longer than this are refused (REPLICATE, SPACE, PADx), so that a wrong count
// gives an error and not an exhausted machine.
inline constexpr std::int64_t kMaxString = 64 * 1024 * 1024;

Value string_overflow(std::string_view op, const Args& a);

}  // namespace kestrel::rtl::detail

// Test fixture of the function library: a fresh runtime context and calls by name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/core/core.h"

namespace kestrel::rtl_test {

inline Value V(int n) { return Value::integer(n); }
inline Value V(long long n) { return Value::integer(n); }
inline Value V(double d, int width = 0, int decimals = 0) { return Value::number(d, width, decimals); }
inline Value V(const char* s) { return Value::string(s); }
inline Value V(std::string_view s) { return Value::string(s); }
inline Value V(bool b) { return Value::logical(b); }
inline Value V(Date d) { return Value::date(d); }
inline Value V(Value v) { return v; }
inline Value Nil() { return {}; }
inline Date ymd(int y, int m, int d) { return Date::from_ymd(y, m, d); }

// A library function called by name, as an expression would.
inline Value call_fn(std::string_view name, std::vector<Value> args) { return ctx().call(name, args); }

class RtlTest : public ::testing::Test {
 protected:
  ContextScope scope;

  Value call(std::string_view name, std::vector<Value> args = {}) { return ctx().call(name, args); }
  template <class... A>
  Value fn(std::string_view name, A&&... a) {
    return call(name, {V(std::forward<A>(a))...});
  }
  template <class... A>
  std::string str(std::string_view name, A&&... a) {
    Value v = fn(name, std::forward<A>(a)...);
    EXPECT_TRUE(v.is_string()) << name;
    return std::string(v.str());
  }
  SetTable& sets() { return ctx().sets; }

  // The call raises a BASE argument error with this sub code and the operation named.
  void expect_arg_error(std::string_view name, std::vector<Value> args, int sub_code, std::string_view op = {}) {
    try {
      call(name, std::move(args));
      ADD_FAILURE() << name << ": no error raised";
    } catch (const ErrorException& e) {
      const Object& err = *e.error();
      EXPECT_EQ(err.slot(ERR_SUBSYSTEM).str(), "BASE") << name;
      EXPECT_EQ(err.slot(ERR_SUBCODE).as_int(), sub_code) << name;
      EXPECT_EQ(err.slot(ERR_OPERATION).str(), op.empty() ? name : op) << name;
    }
  }
};

}  // namespace kestrel::rtl_test

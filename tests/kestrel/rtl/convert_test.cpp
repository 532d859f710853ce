#include "kestrel/rtl/convert.h"

#include "kestrel/rtl/valtext.h"
#include "tests/kestrel/rtl/rtl_fixture.h"

namespace kestrel::rtl_test {
namespace {

using Convert = RtlTest;

TEST_F(Convert, EmptyByType) {
  struct Case { Value v; bool empty; };
  const Case cases[] = {
      {Nil(), true},          {V(false), true},     {V(true), false},
      {V(0), true},           {V(0.0, 6, 2), true}, {V(0.01), false},
      {V(""), true},          {V(" \t\r\n"), true}, {V(" x "), false},
      {V(Date{}), true},      {V(ymd(2012, 1, 1)), false},
      {Value::array(std::vector<Value>{}), true},  {Value::array({Nil()}), false},
      {make_block([](std::span<const Value>) { return Value(); }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(fn("EMPTY", c.v).as_bool(), c.empty) << c.v.type_letter();
}

TEST_F(Convert, TypeOfExpressionText) {
  ctx().memvars.declare_public("NUM");
  ctx().memvars.assign("NUM", V(5));
  ctx().memvars.declare_public("TXT");
  ctx().memvars.assign("TXT", Value::string("memo", true));
  struct Case { const char* text; const char* type; };
  const Case cases[] = {
      {"NUM", "N"},          {"num + 1", "N"},         {"TXT", "M"},
      {"'a' + 'b'", "C"},    {"NUM > 1", "L"},         {"{|| 1}", "B"},
      {"{1, 2}", "A"},       {"NIL", "U"},             {"UNKNOWN_NAME", "U"},
      {"", "U"},             {"1 +", "UE"},            {"'a' + 1", "UE"},
      {"UPPER('a')", "UI"},  {"(", "UE"},
  };
  for (const auto& c : cases) EXPECT_EQ(str("TYPE", c.text), c.type) << c.text;
  // The error block in place before is back afterwards.
  Value mine = make_block([](std::span<const Value>) { return Value::integer(1); });
  ctx().error_block = mine;
  EXPECT_EQ(str("TYPE", "'a' + 1"), "UE");
  EXPECT_TRUE(ctx().error_block.same(mine));
  ctx().error_block = Value();
  expect_arg_error("TYPE", {V(5)}, 1121);
}

TEST_F(Convert, BinaryPackings) {
  EXPECT_EQ(str("L2BIN", -2), std::string("\xFE\xFF\xFF\xFF", 4));
  EXPECT_EQ(fn("BIN2L", std::string_view("\xFE\xFF\xFF\xFF", 4)).as_int(), -2);
  EXPECT_EQ(str("I2BIN", 258), std::string("\x02\x01", 2));
  EXPECT_EQ(fn("BIN2I", std::string_view("\xFF\xFF", 2)).as_int(), -1);
  EXPECT_EQ(fn("BIN2W", std::string_view("\xFF\xFF", 2)).as_int(), 65535);
  EXPECT_EQ(fn("BIN2L", "\x01").as_int(), 1);  // short texts count as zero-filled
}

TEST_F(Convert, DefaultTextOfValues) {
  sets().set_text(Set::DateFormat, "dd/mm/yy");
  struct Case { Value v; std::string_view text; };
  const Case cases[] = {
      {V("abc"), "abc"},
      {V(5), "         5"},
      {V(2.5, 0, 2), "         2.50"},
      {V(123.45, 10, 2), "    123.45"},
      {V(ymd(2012, 3, 15)), "15/03/12"},
      {V(true), ".T."},
      {V(false), ".F."},
      {Nil(), "NIL"},
      {Value::array({V(1)}), "{...}"},
      {make_block([](std::span<const Value>) { return Value(); }), "{||...}"},
      {Value::pointer(reinterpret_cast<void*>(0xBEEF)), "0xBEEF"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtl::value_text(c.v), c.text) << c.text;
}

}  // namespace
}  // namespace kestrel::rtl_test

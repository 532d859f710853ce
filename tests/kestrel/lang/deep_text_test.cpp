// Text nested too deeply, and blocks and macros that call themselves, end in an error through
// the error block (and BREAK out of it), never in a stack overflow.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"

using namespace kestrel;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class DeepText : public ::testing::Test {
 protected:
  ContextScope cs;
  std::vector<int> codes;  // generic codes the error block saw
  void SetUp() override {
    // The application's kind of handler: note the error, substitute 0.
    cs.context().error_block = make_block([this](std::span<const Value> a) {
      codes.push_back(static_cast<int>(a[0].object_ptr()->slot(ERR_GENCODE).as_int()));
      return Value::integer(0);
    });
  }
};

TEST_F(DeepText, NestingPastTheLimitIsAComplexityError) {
  const std::string cases[] = {
      repeat("(", 100000) + "1" + repeat(")", 100000),
      repeat("(", 5000),
      repeat("!", 100000) + ".T.",
      repeat("-", 100000) + "1",
      repeat("{", 100000),
      repeat("&(", 100000) + "'1'",
      repeat("IIF(.T.,", 50000) + "1",
      repeat("X := ", 100000) + "1",
      repeat("A[", 100000) + "1",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 12));
    lang::CompileError err;
    EXPECT_FALSE(lang::try_compile(text, &err));
    EXPECT_TRUE(err.too_complex);
    codes.clear();
    Value v = lang::evaluate(text);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], EG_COMPLEXITY);
    EXPECT_EQ(v.as_int(), 0);
  }
  // Nesting that real control files use compiles as before.
  codes.clear();
  EXPECT_EQ(lang::evaluate(repeat("(", 100) + "1" + repeat(")", 100)).as_int(), 1);
  EXPECT_EQ(lang::evaluate(repeat("- ", 100) + "1").as_int(), 1);
  EXPECT_TRUE(codes.empty());
}

// Long chains of one operator build trees as deep as the chain is long: past the limit they
// are a complexity error too (evaluating or freeing them used to overflow the stack).
TEST_F(DeepText, LongChainsAreAComplexityError) {
  const std::string cases[] = {
      "1" + repeat("+1", 200000),
      "1" + repeat(" * 1", 200000),
      ".T." + repeat(".AND..T.", 200000),
      "1" + repeat("=1", 200000),
      "ARR" + repeat("[1]", 200000),
      repeat("(1+", 200) + "1" + repeat(repeat("+1", 10) + ")", 200),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 12));
    codes.clear();
    EXPECT_EQ(lang::evaluate(text).as_int(), 0);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], EG_COMPLEXITY);
  }
  codes.clear();
  EXPECT_EQ(lang::evaluate("1" + repeat("+1", 500)).as_int(), 501);
  EXPECT_TRUE(codes.empty());
}

TEST_F(DeepText, SelfCallingMacrosAndBlocksEndInAnError) {
  Memvars& m = cs.context().memvars;
  m.assign("SELF", Value::string("&SELF"));
  m.assign("PING", Value::string("1 + &PONG"));
  m.assign("PONG", Value::string("&(PING)"));
  m.assign("B", lang::compile_block("{|| EVAL(B) }"));
  m.assign("F", lang::compile_block("{|n| IIF(n <= 0, 0, 1 + EVAL(F, n - 1)) }"));
  struct Case {
    const char* text;
    bool assign;
  } cases[] = {{"&SELF", false}, {"&PING", false}, {"EVAL(B)", false}, {"&SELF", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    codes.clear();
    if (c.assign) {
      Ref<lang::Expr> e = lang::compile(c.text);
      ASSERT_TRUE(e->assignable());
      e->assign(Value::integer(1));
    } else {
      lang::evaluate(c.text);
    }
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], EG_COMPLEXITY);
  }
  // A handler that leaves with BREAK unwinds the whole recursion.
  cs.context().error_block = make_block([](std::span<const Value>) -> Value { do_break(Value::integer(7)); });
  Value got;
  begin_sequence([&] { lang::evaluate("EVAL(B)"); }, [&](const Value& v) { got = v; });
  EXPECT_EQ(got.as_int(), 7);
  // Recursion of a sensible depth still works.
  codes.clear();
  EXPECT_EQ(lang::evaluate("EVAL(F, 200)").as_int(), 200);
  EXPECT_TRUE(codes.empty());
}

}  // namespace

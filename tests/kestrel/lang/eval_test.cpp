/*
 * Compiles expression text and evaluates it against a small in-memory set of work areas and memory
 * variables. The fixture puts both into a fresh context for each test; a test then evaluates text,
 * and the result is turned into a short string to compare with a table. Names are resolved through
 * the fake areas' FieldAccess methods and the context's memvars, so changes made by one expression
 * are seen by the next in the same test. Errors go to the context's error block if one is set and
 * are thrown as ErrorException if not.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"

using namespace kestrel;

namespace {

// Two work areas with a few fields, enough to see name resolution and aliases.
class FakeAreas final : public FieldAccess {
 public:
  // names and values run in parallel: the value of names[i] is values[i], and both must have the
  // same length.
  struct Area {
    std::string alias;
    std::vector<std::string> names;
    std::vector<Value> values;
    // Has to change when an area is reopened with other fields, so that an expression compiled
    // earlier can tell that the field position it remembers no longer holds.
    std::uint64_t serial;
  };
  // Keyed by work area number. Zero must stay unused as a key, because area_of_alias returns it
  // for an unknown alias.
  std::map<int, Area> areas;
  int current = 1;

  int current_area() override { return current; }
  int area_of_alias(std::string_view alias) override {
    // The argument goes through upper_name but the stored alias does not, so aliases, and likewise
    // field names, have to be stored in upper case to be found.
    for (auto& [n, a] : areas)
      if (a.alias == upper_name(alias)) return n;
    return 0;
  }
  std::uint64_t area_serial(int area) override {
    auto it = areas.find(area);
    return it == areas.end() ? 0 : it->second.serial;
  }
  int field_pos(int area, std::string_view name) override {
    // at() throws for an area that isn't in the map, whereas area_serial answers 0 for it.
    auto& a = areas.at(area);
    // Positions count from one, which leaves 0 free for "no such field"; field_get and field_put
    // take the one off again.
    for (std::size_t i = 0; i < a.names.size(); ++i)
      if (a.names[i] == upper_name(name)) return static_cast<int>(i + 1);
    return 0;
  }
  Value field_get(int area, int pos) override { return areas.at(area).values[pos - 1]; }
  void field_put(int area, int pos, const Value& v) override { areas.at(area).values[pos - 1] = v; }
  // Returns the area that was current before, so the caller can switch back after evaluating
  // something like ORD->(NAME + '!').
  int select_area(int area) override { return std::exchange(current, area); }
};

// A compact text of a value for the case tables.
std::string show(const Value& v) {
  char buf[64];
  switch (v.type()) {
    case Type::Nil: return "NIL";
    case Type::Logical: return v.as_bool() ? ".T." : ".F.";
    case Type::Numeric:
      // Integers print bare and other numbers with the decimals they carry, so an expected "64.00"
      // checks the decimals as well as the value.
      if (v.is_integer()) return std::to_string(v.as_int());
      std::snprintf(buf, sizeof buf, "%.*f", v.decimals(), v.as_double());
      return buf;
    case Type::Character: return "\"" + std::string(v.str()) + "\"";
    case Type::Date: return "D" + v.as_date().dtos();
    case Type::Array: {
      std::string s = "{";
      // Calls itself for each item, so nested arrays print in full; an array must not contain
      // itself.
      for (std::size_t i = 0; i < v.array_ptr()->size(); ++i) s += (i ? "," : "") + show(v.array_ptr()->items[i]);
      return s + "}";
    }
    case Type::Block: return "B";
    case Type::Object: return "O";
    default: return "?";
  }
}

KESTREL_FUNCTION(T_UPPER) { return Value::string(cp866_upper(args[1].str())); }
KESTREL_FUNCTION(T_SUBSTR) {
  auto s = args[1].str();
  // The start counts from one. A start of 0 wraps round to a huge unsigned number, which the next
  // line cuts back to the length, giving an empty result; substr would throw on a start past the
  // end.
  auto from = static_cast<std::size_t>(args[2].as_int() - 1);
  if (from > s.size()) from = s.size();
  // Without a length the whole size is used, and substr stops at the end of the text: for "abc"
  // from 2, it asks for three characters from offset 1 and gets "bc".
  auto len = args.has(3) ? static_cast<std::size_t>(args[3].as_int()) : s.size();
  return Value::string(s.substr(from, len));
}
KESTREL_FUNCTION(T_DATE) { return Value::date(Date::from_ymd(2012, 3, 15)); }
KESTREL_FUNCTION(T_COUNT) { return Value::integer(static_cast<std::int64_t>(args.count())); }
KESTREL_FUNCTION(T_BUMP) {  // T_BUMP(@x) adds one to x
  // Writes through the reference to the caller's variable. The result then tells whether the
  // argument came by reference at all, so T_BUMP(@X) gives .T. as well as changing X.
  args.set_ref(1, Value::integer(args[1].as_int() + 1));
  return Value::logical(args.ref(1) != nullptr);
}

class Eval : public ::testing::Test {
 protected:
  ContextScope cs;
  FakeAreas areas;
  void SetUp() override {
    // NAME exists as a field in both areas and as a memory variable, each with a different value,
    // so a result shows which of them was picked.
    areas.areas[1] = {"CUST", {"NAME", "SUM", "D"}, {Value::string("Иванов   "), Value::number(12.5, 10, 2), Value::date(Date::from_ymd(2012, 3, 1))}, 1};
    areas.areas[2] = {"ORD", {"KOD", "NAME"}, {Value::integer(7, 5), Value::string("order")}, 2};
    // The context points at the fixture's own areas, so a test can change them and the next
    // evaluation sees it.
    cs.context().fields = &areas;
    Memvars& m = cs.context().memvars;
    m.declare_public("X");
    m.assign("X", Value::integer(10));
    m.assign("S", Value::string("abc"));
    m.assign("ARR", Value::array({Value::integer(1), Value::array({Value::integer(2), Value::integer(3)})}));
    m.assign("NAME", Value::string("memvar name"));
    m.assign("MAC", Value::string("X + 1"));
    m.assign("PART", Value::string("AR"));
    m.assign("FN", Value::string("T_COUNT"));
  }
  std::string run(const char* text) { return show(lang::evaluate(text)); }
};

}  // namespace

// The rows share one context and run in order, so a row can depend on those before it. X starts at
// 10, becomes 11, then 16, 17 after X++, 18 after ++X and 17 after --X, which is why &MAC, holding
// "X + 1", gives 18. T_BUMP then leaves X at 18 for the block rows. Moving or removing an
// assignment changes the results after it.
TEST_F(Eval, TableOfExpressions) {
  struct Case { const char* text; const char* expect; };
  // Powers group from the left, (2 ^ 3) ^ 2 = 64, and unary minus binds tighter than a power, so
  // -2 ** 2 is 4. The 1/0 in the IF row would throw here, as no error block is set, so the row
  // also proves that the branch not chosen isn't evaluated. In &PART.R[1] the dot ends the macro
  // name: "AR" joined to "R" reads ARR[1].
  const Case cases[] = {
      // literals and precedence
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"2 ^ 3 ^ 2", "64.00"},
      {"-2 ** 2", "4.00"},
      {"10 % 4 + 7 / 2", "5.50"},
      {"1.50 + 1", "2.50"},
      {"'a' + \"b\" + [c]", "\"abc\""},
      {".T. .AND. .F. .OR. .T.", ".T."},
      {".NOT. .T. .OR. .T.", ".T."},
      {"! 1 = 2", ".T."},
      {"1 < 2 .and. 'b' > 'a'", ".T."},
      {"NIL", "NIL"},
      {"{1, 'a', {}, , NIL}", "{1,\"a\",{},NIL,NIL}"},
      {"(1, 2, 3)", "3"},
      {"IIF(X > 5, 'big', 'small')", "\"big\""},
      {"IF(.F., 1/0, 2)", "2"},
      // comparison: '=' under SET EXACT off, '==' exact
      {"'abc' = 'ab'", ".T."},
      {"'ab' = 'abc'", ".F."},
      {"'abc' == 'ab'", ".F."},
      {"'abc' = ''", ".T."},
      {"'ab ' != 'ab'", ".F."},  // the left one starts with the right one
      {"'bc' $ 'abcd'", ".T."},
      {"'x' $ 'abcd'", ".F."},
      // dates
      {"T_DATE() + 17", "D20120401"},
      {"T_DATE() - D", "14"},
      {"D < T_DATE()", ".T."},
      // names: field of the current area first, M-> forces the variable
      {"NAME", "\"Иванов   \""},
      {"M->NAME", "\"memvar name\""},
      {"MEMVAR->X", "10"},
      {"FIELD->SUM * 2", "25.00"},
      {"ORD->KOD + 1", "8"},
      {"ORD->NAME", "\"order\""},
      {"ORD->(NAME + '!')", "\"order!\""},
      {"2->KOD", "7"},
      {"T_UPPER(T_SUBSTR(S, 2)) + 'x'", "\"BCx\""},
      {"T_COUNT(1,,3)", "3"},
      {"T_COUNT()", "0"},
      {"t_count(1,)", "2"},
      // arrays
      {"ARR[2][1]", "2"},
      {"ARR[2, 2]", "3"},
      {"LEN_NOT_USED := ARR[1]", "1"},
      // assignment forms
      {"X := X + 1", "11"},
      {"X += 5", "16"},
      {"X++", "16"},
      {"++X", "18"},
      {"--X", "17"},
      {"ARR[2][1] := 'z'", "\"z\""},
      {"ARR[2]", "{\"z\",3}"},
      {"ORD->KOD := 9", "9"},
      {"ORD->KOD", "9"},
      {"NEWVAR := 5", "5"},
      // macros
      {"&MAC", "18"},
      {"&('X' + '*2')", "34"},
      {"&PART.R[1]", "1"},
      {"&FN.(1,2)", "2"},
      {"T_BUMP(@X)", ".T."},
      {"X", "18"},
      // blocks
      {"EVAL({|a, b| a * b}, 6, 7)", "42"},
      {"EVAL({|| X})", "18"},
      {"EVAL({|a| EVAL({|b| a + b}, 2)}, 40)", "42"},
      {"EVAL({|a| a := a + 1, a * 10}, 1)", "20"},
      {"EVAL({||})", "NIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.text), c.expect);
  }
  // The assignment to ORD->KOD must have reached area 2 itself, and assigning to the unknown name
  // NEWVAR must have created a variable.
  EXPECT_EQ(show(areas.field_get(2, 1)), "9");
  EXPECT_TRUE(cs.context().memvars.exists("NEWVAR"));
}

TEST_F(Eval, ExactComparisonFollowsTheSetting) {
  cs.context().sets.set_logical(Set::Exact, true);
  EXPECT_EQ(run("'abc' = 'ab'"), ".F.");
  EXPECT_EQ(run("'ab  ' = 'ab'"), ".T.");
  // The == operator counts trailing blanks even with EXACT on, unlike = in the row above.
  EXPECT_EQ(run("'ab  ' == 'ab'"), ".F.");
}

TEST_F(Eval, AssignmentPrefersAVisibleVariableOverAField) {
  // NAME is both a field of CUST and a memory variable: reading sees the field, assigning
  // changes the variable; a name that only a field has is assigned to the field.
  EXPECT_EQ(run("NAME := 'new'"), "\"new\"");
  EXPECT_EQ(run("M->NAME"), "\"new\"");
  EXPECT_EQ(run("NAME"), "\"Иванов   \"");
  EXPECT_EQ(run("SUM := 1"), "1");
  EXPECT_EQ(show(areas.field_get(1, 2)), "1");
}

TEST_F(Eval, AFieldCacheFollowsAreaChanges) {
  // Compiled once and evaluated three times, so anything the expression remembers about NAME has
  // to be checked again at each evaluation. The last time area 2 has a new serial and no NAME
  // field, and the lookup falls back to the variable.
  Ref<lang::Expr> e = lang::compile("NAME");
  EXPECT_EQ(show(e->eval()), "\"Иванов   \"");
  areas.current = 2;
  EXPECT_EQ(show(e->eval()), "\"order\"");
  areas.areas[2] = {"ORD", {"KOD"}, {Value::integer(1)}, 3};  // reopened with another structure
  EXPECT_EQ(show(e->eval()), "\"memvar name\"");
}

TEST_F(Eval, BlocksFromTextAndCapturedParameters) {
  Value b = lang::compile_block("{|n| {|| n * 2}}");
  Value inner = eval_block(b, {Value::integer(21)});
  EXPECT_EQ(show(eval_block(inner)), "42");  // the inner block outlives the outer call
  Value bare = lang::compile_block("X * 2");
  EXPECT_EQ(show(eval_block(bare)), "20");
  EXPECT_EQ(b.block_ptr()->text(), "{|n| {|| n * 2}}");
}

TEST_F(Eval, BadTextGivesErrorObjects) {
  struct Case { const char* text; int gen_code; const char* operation; };
  // In the last row S holds "abc", so the macro expands to a variable name that doesn't exist, and
  // the error names ABC rather than S.
  const Case cases[] = {
      {"1 +", EG_SYNTAX, "&"},
      {"(1, 2", EG_SYNTAX, "&"},
      {"'abc", EG_SYNTAX, "&"},
      {"1 := 2", EG_SYNTAX, "&"},
      {"a ? b", EG_SYNTAX, "&"},
      {"NOSUCHVAR + 1", EG_NOVAR, "NOSUCHVAR"},
      {"NOSUCHFUNC(1)", EG_NOFUNC, "NOSUCHFUNC"},
      {"'a' + 1", EG_ARG, "+"},
      {"1 / 0", EG_ZERODIV, "/"},
      {"ARR[5]", EG_BOUND, "array access"},
      {"NOALIAS->X", EG_NOALIAS, "NOALIAS"},
      {"ORD->NOFIELD", EG_NOVAR, "NOFIELD"},
      {"X:NOMETHOD()", EG_NOMETHOD, "NOMETHOD"},
      {"&S", EG_NOVAR, "ABC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ref<Object> seen;
    // The block refers to seen, which lives for one row, so each row installs its own block and
    // none may be called after its row has ended.
    cs.context().error_block = make_block([&](std::span<const Value> a) {
      seen = a[0].object_ref();
      return Value::integer(0);
    });
    Value v;
    EXPECT_NO_THROW(v = lang::evaluate(c.text));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->slot(ERR_GENCODE).as_int(), c.gen_code);
    EXPECT_EQ(seen->slot(ERR_OPERATION).str(), c.operation);
    EXPECT_FALSE(seen->slot(ERR_DESCRIPTION).str().empty());
  }
  lang::CompileError err;
  EXPECT_FALSE(lang::try_compile("1 + * 2", &err));
  // The star, where an operand was expected, is the fifth character of the text.
  EXPECT_EQ(err.position, 5u);
  // Without an error block the error surfaces as a C++ exception, never a crash.
  cs.context().error_block = Value();
  EXPECT_THROW(lang::evaluate("(((("), ErrorException);
}

TEST_F(Eval, BreakUnwindsOutOfAnExpression) {
  Value got;
  // BREAK leaves in the middle of the addition, so the sum is not finished and 5 goes straight to
  // the recovery function.
  begin_sequence([&] { lang::evaluate("1 + BREAK(5)"); }, [&](const Value& v) { got = v; });
  EXPECT_EQ(show(got), "5");
}

TEST_F(Eval, NumberLiteralsCarryTheirWrittenWidth) {
  struct Case { const char* text; int width; int decimals; };
  // The width counts the characters as written, sign and point included: "-2.5" is 4 and "123.450"
  // is 7 with 3 decimals. Negating a variable isn't a literal, so "- X" carries no width.
  const Case cases[] = {{"2.5", 3, 1}, {"-2.5", 4, 1}, {"123.450", 7, 3}, {".5", 3, 1} /* shown as 0.5 */, {"- X", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Value v = lang::evaluate(c.text);
    EXPECT_EQ(v.width(), c.width);
    EXPECT_EQ(v.decimals(), c.decimals);
  }
}

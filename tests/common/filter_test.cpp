/*
 * Checks how typed values become a database filter, from the text of a single literal up to the
 * filter set on an open table. Values are turned into source text, put in place of the aVal[n]
 * marks of a template, and the result is joined to the filter already in force. The table tests
 * queue their keystrokes before the call that reads them, then look at the filter text, the
 * records still visible and the key left in the keyboard buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/obr.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/term/keys.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ProcedureScreenTest;
namespace key = kestrel::key;

namespace {

TEST(FilterLiterals, EveryTextReadsBackAsTyped) {
  ContextScope scope;
  // The fifth text holds both kinds of quote and both brackets, so no single pair of string
  // delimiters can enclose it.
  const std::vector<std::string> texts = {"abc", "it's", "say \"hi\"", "both ' and \"", "\"'[]", "", "aVal[1]"};
  for (const std::string& t : texts) {
    std::string literal = value_literal(Value::string(t));
    Value back = lang::evaluate(literal);
    ASSERT_TRUE(back.is_string()) << literal;
    EXPECT_EQ(std::string(back.str()), t) << literal;
  }
  // The width of 10 adds no padding, while the declared decimals are kept: 2.5 with two decimals
  // gives "2.50".
  EXPECT_EQ(value_literal(Value::number(100, 10, 0)), "100");
  EXPECT_EQ(value_literal(Value::number(2.5, 10, 2)), "2.50");
  EXPECT_EQ(value_literal(Value::logical(true)), ".T.");
}

TEST(FilterLiterals, PlaceholdersAreExactTextFilledInOnePass) {
  ContextScope scope;
  std::vector<Value> values;
  for (int i = 1; i <= 10; ++i) values.push_back(Value::integer(i * 100));
  // aVal[1] does not match inside aVal[10]; "aval[1]" and "aVal[ 1]" are not placeholders.
  EXPECT_EQ(fill_placeholders("A=aVal[1].and.B=aVal[10].or.aval[1]=aVal[ 1]", values),
            "A=100.and.B=1000.or.aval[1]=aVal[ 1]");
  // A value that reads like a placeholder stays a literal.
  std::vector<Value> tricky = {Value::string("aVal[2]"), Value::string("x")};
  // Scanning the inserted text again would turn the first value into "x" as well.
  EXPECT_EQ(fill_placeholders("N=aVal[1].or.N=aVal[2]", tricky), "N=\"aVal[2]\".or.N=\"x\"");
  // A placeholder beyond the values stays.
  EXPECT_EQ(fill_placeholders("aVal[3]", tricky), "aVal[3]");
}

class FilterTest : public ProcedureScreenTest {
 protected:
  void SetUp() override {
    ProcedureScreenTest::SetUp();
    eval("DBCREATE(\"C:\\S.DBF\",{{\"SUMMA\",\"N\",6,0},{\"KOD\",\"C\",2,0}})");
    eval("DBUSEAREA(.T.,,\"C:\\S.DBF\",\"S\",.F.)");
    struct Row {
      int summa;
      const char* kod;
    } rows[] = {{50, "AB"}, {150, "AB"}, {200, "CD"}, {300, "AB"}};
    for (const Row& r : rows)
      eval("(DBAPPEND(), FIELDPUT(1," + std::to_string(r.summa) + "), FIELDPUT(2,\"" + r.kod + "\"))");
    make_public("AVAL", Value::array(std::vector<Value>{}));
  }
  // Counts by walking the filtered table, which moves the record pointer. N_ must already be
  // public, so tests create it first.
  long visible() { return eval("(DBGOTOP(), N_:=0, DBEVAL({|| N_:=N_+1}), N_)").as_int(); }
  std::string filter() { return std::string(eval("DBFILTER()").str()); }
};

// SUMMA>100 leaves 150, 200 and 300; adding KOD="AB" leaves 150 and 300. The brackets keep each
// condition whole when they are joined.
TEST_F(FilterTest, CallsNarrowTheFilterStepByStep) {
  make_public("N_", Value::integer(0));
  session_->keys(term::KeyScript().text("100").key(key::Enter));
  eval("SETFILTER(2,53,{\"Сумма больше\"},{0},\"SUMMA>aVal[1]\")");
  EXPECT_EQ(filter(), "SUMMA>100");
  EXPECT_EQ(session_->console().inkey(), key::CtrlPgUp);
  session_->keys(term::KeyScript().text("AB").key(key::Enter));
  eval("SETFILTER(2,53,{\"Код\"},{\"  \"},\"KOD=aVal[1]\")");
  EXPECT_EQ(filter(), "(SUMMA>100).and.(KOD=\"AB\")");
  EXPECT_EQ(visible(), 2);
}

TEST_F(FilterTest, EscChangesNothingAndAnEmptyTemplateClears) {
  make_public("N_", Value::integer(0));
  eval("SET_FILT(\"SUMMA>100\")");
  session_->keys(term::KeyScript().text("5").key(key::Esc));
  eval("SETFILTER(2,53,{\"Код\"},{\"  \"},\"KOD=aVal[1]\")");
  EXPECT_EQ(filter(), "SUMMA>100");
  // The key is posted even after Esc, though the filter stays as it was.
  EXPECT_EQ(session_->console().inkey(), key::CtrlPgUp);
  eval("SETFILTER(2,53,{},{},\"\")");
  EXPECT_EQ(filter(), "");
  // Read before visible(), which would move the pointer.
  EXPECT_EQ(eval("RECNO()").as_int(), 1);  // on the first record
  EXPECT_EQ(visible(), 4);
}

// While FLAG_FUNC is set the call returns early: the flag is kept and no key is posted.
TEST_F(FilterTest, NothingHappensWhileAHotKeyFunctionRuns) {
  engine_var("FLAG_FUNC") = Value::integer(1);
  eval("SETFILTER(2,53,{},{},\"\")");
  EXPECT_EQ(number("FLAG_FUNC"), 1);
  EXPECT_EQ(session_->console().inkey(), 0);
}

TEST_F(FilterTest, ValeditGivesBackOneValueOrTheSameArray) {
  session_->keys(term::KeyScript().text("42").key(key::Enter));
  EXPECT_EQ(eval("VALEDIT(5,10,7)").as_int(), 42);
  make_public("ARR", Value::array({Value::integer(1), Value::string("ab"), Value::integer(3)}));
  // The last Enter accepts the third value untouched, so it stays 3. The edits land in ARR itself,
  // and == holds because the same array is returned.
  session_->keys(term::KeyScript().text("9").key(key::Enter).text("zz").key(key::Enter).key(key::Enter));
  EXPECT_TRUE(eval("VALEDIT({5,6,7},10,ARR) == ARR").as_bool());
  EXPECT_EQ(eval("ARR[1]").as_int(), 9);
  EXPECT_EQ(std::string(eval("ARR[2]").str()), "zz");
  EXPECT_EQ(eval("ARR[3]").as_int(), 3);
}

}  // namespace

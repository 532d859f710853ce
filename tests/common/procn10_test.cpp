/*
 * Runs short scripts through procedure n10 and checks what they leave behind: variables, breaks,
 * the next step and error details. A script is written into a control file as the step of label 2,
 * and the interpreter is then started on it. Results come back through public variables, since
 * privates of the script vanish with its step. The test of assignment targets needs no interpreter
 * and calls the scanner directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine.h"
#include "common/main.h"
#include "common/procn10.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::EngineTest;

namespace {

class ScriptTest : public EngineTest {
 protected:
  // Runs a script as the step of label 2 (its first line returns) through the interpreter.
  void run_script(const std::string& lines, const std::string& first = "0") {
    build_pair("@1\nn10002\n@2\n" + first + "\n" + lines);
    start_pass();
    MANAGER(0);
  }
  bool exists(std::string_view name) { return ctx().memvars.exists(name); }
};

TEST_F(ScriptTest, DeclarationsAndAutoPrivates) {
  make_public("A", Value::integer(1));
  make_public("TMP", Value::integer(5));
  // X and Y are assigned without a declaration and become privates of the step, so they are gone
  // afterwards just like B, C and D. PRI works as a short form of PRIVATE.
  run_script(
      "PUBLIC NSUM,SEEN\n"
      "PRI A,B\n"
      "X:=5\n"
      "Y := X + 1\n"
      "NSUM:=Y\n"
      "SEEN:=(A==NIL .AND. B==NIL)\n"
      "PRIVATE C, D\n"
      "C:=D:=7\n"
      "RELEASE TMP\n");
  EXPECT_EQ(var("NSUM").as_int(), 6);
  EXPECT_TRUE(var("SEEN").as_bool());
  EXPECT_EQ(var("A").as_int(), 1);  // the step's private A hid the public only for the step
  for (const char* gone : {"B", "X", "Y", "C", "D"}) EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_TRUE(var("TMP").is_nil());
}

TEST(ScriptTargets, PlainNamesOnly) {
  struct Case {
    std::string line;
    // Names are expected in the order they appear, spelled as in the line. Targets inside call
    // brackets or a code block count, while fields, array elements and text in quotes do not.
    std::vector<std::string> want;
  } cases[] = {
      {"X:=5", {"X"}},
      {"X := Y := 0", {"X", "Y"}},
      {"A->KOD:=1", {}},
      {"ARR[1]:=2", {}},
      {"F(Z:=3)", {"Z"}},
      {"\"a:=b\"", {}},
      {"EVAL({|q| q:=1})", {"q"}},
      {"NOTHING()", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(script_assignment_targets(c.line), c.want) << c.line;
}

TEST_F(ScriptTest, FieldAndElementTargetsDeclareNothing) {
  make_public("ARR", Value::array({Value::integer(0)}));
  // A private ARR declared for this line would hide the public array, and its element would stay
  // 0.
  run_script("ARR[1]:=2\n");
  EXPECT_EQ(var("ARR").array_ptr()->at1(1).as_int(), 2);
}

TEST_F(ScriptTest, BreakValuesEndTheScriptOrPassTheBreakOn) {
  // The numbers 1 and -3 and a one-character string are passed on, and the caller then receives
  // NIL instead of the value. The other values just end the script. In both cases the line after
  // the break must not run.
  struct Case {
    const char* line;
    bool passed_on;
  } cases[] = {
      {"BREAK(1)", true}, {"BREAK(-3)", true}, {"BREAK('x')", true}, {"BREAK(1000)", false},
      {"BREAK(0)", false}, {"BREAK()", false}, {"BREAK('xy')", false}, {"BREAK(.T.)", false},
      {"FBRK(0, , , 1)", false},
  };
  for (const auto& c : cases) {
    make_public("AFTER", Value::logical(false));
    bool broke = false;
    try {
      run_script(std::string(c.line) + "\nAFTER:=.T.\n");
    } catch (const BreakException& b) {
      broke = true;
      EXPECT_TRUE(b.value.is_nil()) << c.line;
    }
    EXPECT_EQ(broke, c.passed_on) << c.line;
    EXPECT_FALSE(var("AFTER").as_bool()) << c.line;
    EXPECT_TRUE(ctx().error_block.is_nil()) << c.line;  // the previous handler is back
    os::low_files().close_all();
  }
}

TEST_F(ScriptTest, ScriptLinesCanSetTheNextStep) {
  ctx().register_function("PROCT09", [](Args&) -> Value {
    *ctx().memvars.find("PRSTK") = Value::integer(0);
    *ctx().memvars.find("VISITED") = Value::logical(true);
    return {};
  });
  // The stub for t09 writes through the pointer found for VISITED, so the variable must exist
  // before the script runs.
  make_public("VISITED", Value::logical(false));
  // The script's own first line returns; the script turns that into a goto to t09.
  run_script("FBRK(1, 't09', 2)\n");
  EXPECT_TRUE(var("VISITED").as_bool());
}

TEST_F(ScriptTest, AnErrorCarriesTheLineToTheHandler) {
  std::vector<Value> cargo;
  Value handler = make_block([&](std::span<const Value> a) -> Value {
    cargo.push_back(a[0].object_ptr()->slot(ERR_CARGO));
    // The 0 stands in for the failed sum, so the script continues and reaches the DONE line.
    return Value::integer(0);  // substitute and go on
  });
  ctx().error_block = handler;
  run_script(
      "PUBLIC DONE\n"
      "Q := 1 + 'a'\n"
      "DONE := .T.\n");
  ASSERT_EQ(cargo.size(), 1u);
  Array* rec = cargo[0].array_ptr();
  ASSERT_TRUE(rec && rec->size() == 3);
  EXPECT_EQ(rec->at1(1).str(), "PROCN10");
  // Lines are counted from the start of the step: its return line is 1, PUBLIC DONE is 2 and the
  // failing assignment is 3.
  EXPECT_EQ(rec->at1(2).as_int(), 3);
  EXPECT_EQ(rec->at1(3).str(), "Q := 1 + 'a'");
  EXPECT_TRUE(var("DONE").as_bool());
  EXPECT_TRUE(ctx().error_block.same(handler));
}

}  // namespace

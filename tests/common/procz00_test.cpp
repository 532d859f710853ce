/*
 * Runs one offset/control pair from inside another, through a z00 step of the outer pair or
 * through PROCZ00() in an expression, and checks that the outer pair comes back. The fixture
 * builds the inner pair under extension 5; its blocks add 1 or 2 to SUB and copy OFFSET to WHERE,
 * so the totals tell which label ran and under which pair. A test builds its outer pair before it
 * calls start_pass(), and MANAGER(0) or PROCZ00() follows. The file name rules are tested without
 * running a pair.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/engine.h"
#include "common/main.h"
#include "common/procz00.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/term/session.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ProcedureScreenTest;

namespace {

TEST(SubProgramNames, ExtensionsBackslashesAndTheDerivedControlName) {
  struct Case {
    const char* offset;
    const char* control;
    const char* directory;
    const char* want_offset;
    const char* want_control;
  } cases[] = {
      {".5", "", "C:\\APP\\", "C:\\APP\\offset.5", "C:\\APP\\control.5"},
      {"offset.ab", "", "C:\\APP\\", "C:\\APP\\offset.ab", "C:\\APP\\CONTROL.AB"},
      {".ab", ".cd", "", "offset.ab", "control.cd"},
      {"D:\\SUB\\offset.1", "", "C:\\APP\\", "D:\\SUB\\offset.1", "D:\\SUB\\CONTROL.1"},
      {"offset.1", "D:\\SUB\\ctl.1", "C:\\APP\\", "offset.1", "D:\\SUB\\ctl.1"},
      {"menu.idx", "menu.ctl", "X\\", "X\\menu.idx", "X\\menu.ctl"},
      {".12345", "", "", ".12345", ".12345"},  // five characters are a name, not an extension
  };
  for (const Case& c : cases) {
    PairNames n = sub_program_names(c.offset, c.control, c.directory);
    EXPECT_EQ(n.offset, c.want_offset) << c.offset;
    EXPECT_EQ(n.control, c.want_control) << c.offset;
  }
}

class SubProgramTest : public ProcedureScreenTest {
 protected:
  void SetUp() override {
    ProcedureScreenTest::SetUp();
    for (const char* n : {"SUB", "AFTER"}) make_public(n, Value::integer(0));
    make_public("WHERE", Value::string(""));
    // The sub-program's pair: label 1 counts and notes the pair in use; label 4 counts twice.
    build_pair("@1\nn10002\n@2\n0\nSUB:=SUB+1\nWHERE:=OFFSET\n@4\n0\nSUB:=SUB+2\n", "5");
  }
  std::string text(std::string_view name) { return std::string(var(name).str()); }
  std::size_t depth(std::string_view name) { return var(name).array_ptr()->size(); }
};

TEST_F(SubProgramTest, ProcedureRunsThePairAndReturns) {
  // Label 1 is a z00 step on block 2. Its first line, 0, names no step, so the inner pair starts
  // at its label 1 and SUB grows by 1.
  build_pair("@1\nz00002\n@2\n0\n.5\n");
  start_pass();
  MANAGER(0);
  EXPECT_EQ(number("SUB"), 1);
  EXPECT_EQ(text("WHERE"), "offset.5");
  EXPECT_EQ(text("OFFSET"), "offset.0");  // the outer pair is loaded again
  EXPECT_EQ(text("CONTROL"), "control.0");
  EXPECT_EQ(depth("MSPR"), 0u);
  EXPECT_EQ(depth("MOFF"), 0u);
}

TEST_F(SubProgramTest, FirstLineGivesTheFirstStepAndTheStepAfter) {
  // The sub-program starts at its label 4; when it ends, z00 goes to label 3 of the outer pair.
  build_pair("@1\nz00002\n@2\n1n10003n10004\n.5\n@3\n0\nAFTER:=AFTER+1\nWHERE:=OFFSET\n");
  start_pass();
  MANAGER(0);
  // 2 and not 3: the inner pair ran from label 4 and did not pass through label 2.
  EXPECT_EQ(number("SUB"), 2);
  EXPECT_EQ(number("AFTER"), 1);
  EXPECT_EQ(text("WHERE"), "offset.0");
}

TEST_F(SubProgramTest, NestedSubProgramsComeBackInOrder) {
  build_pair("@1\nz00002\n@2\n0\n.6\n");
  build_pair("@1\nz00002\n@2\n1n10003\n.5\n@3\n0\nAFTER:=AFTER+1\nWHERE:=OFFSET\n", "6");
  start_pass();
  MANAGER(0);
  EXPECT_EQ(number("SUB"), 1);
  EXPECT_EQ(number("AFTER"), 1);
  // Label 3 of pair 6 overwrites the WHERE that pair 5 had set, so offset.6 shows that the return
  // went one level up and not straight to the outermost pair.
  EXPECT_EQ(text("WHERE"), "offset.6");
  EXPECT_EQ(text("OFFSET"), "offset.0");
}

// The function form called from a procedure at level 3 gives the caller back its level, stack
// operation, step and block, whatever operation the caller had set.
TEST_F(SubProgramTest, FunctionFormLeavesTheCallerAsItWas) {
  build_pair("@1\nn10002\n@2\n0\n");
  for (int op : {0, 1, 2}) {
    start_pass();
    set_stack_level(3);
    for (std::size_t level = 1; level <= 3; ++level) {
      stack(kStackCode, level) = Value::string("n10");
      // Labels 11, 12 and 13 differ by level, so an entry lost or shifted by the call shows in the
      // check below.
      stack(kStackLabel, level) = Value::integer(static_cast<std::int64_t>(level) + 10);
      stack(kStackBlockStart, level) = Value::integer(static_cast<std::int64_t>(level));
      stack(kStackBlockLength, level) = Value::integer(1);
    }
    Array* lines = var("SPAR").array_ptr();
    lines->items.assign(3, Value::string("0"));
    step(kStepCode) = Value::string("f00");
    step(kStepLabel) = Value::integer(42);
    step(kStepFirstLine) = Value::integer(3);
    step(kStepLineCount) = Value::integer(1);
    engine_var("PRSTK") = Value::integer(op);

    lang::evaluate("PROCZ00(\"5\")");

    EXPECT_EQ(stack_level(), 3u) << op;
    EXPECT_EQ(number("PRSTK"), op);
    EXPECT_EQ(std::string(step(kStepCode).str()), "f00") << op;
    EXPECT_EQ(step(kStepLabel).as_int(), 42) << op;
    EXPECT_EQ(step(kStepFirstLine).as_int(), 3) << op;
    EXPECT_EQ(step(kStepLineCount).as_int(), 1) << op;
    for (std::size_t level = 1; level <= 3; ++level)
      EXPECT_EQ(stack(kStackLabel, level).as_int(), static_cast<std::int64_t>(level) + 10) << op << " " << level;
    EXPECT_EQ(text("OFFSET"), "offset.0") << op;
    EXPECT_EQ(depth("MSPR"), 0u) << op;
  }
  EXPECT_EQ(number("SUB"), 3);
}

TEST_F(SubProgramTest, FunctionFormFromAGivenStep) {
  build_pair("@1\nn10002\n@2\n0\nPROCZ00(\"5\",NIL,\"n10\",4)\nAFTER:=USTK\n");
  start_pass();
  MANAGER(0);
  // Starting at label 4 gives 2. USTK, read by the line after the call, is back at the caller's
  // level 1.
  EXPECT_EQ(number("SUB"), 2);
  EXPECT_EQ(number("AFTER"), 1);
}

}  // namespace

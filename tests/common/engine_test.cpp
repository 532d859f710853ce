/*
 * Checks how a pass over a control and offset pair is set up, run and ended. Plain tests parse
 * argument lists and offset bytes; the fixture tests build a pair on a temporary drive C, call
 * start_pass and then, in most cases, MANAGER. start_pass has to come first because it loads the
 * label index and the first step that MANAGER works from. record_and_jump, registered under
 * several procedure names, notes the interpreter's variables in the vector behind g_seen and then
 * moves on. Failures show as a QuitException with code 1 while a pass starts and as an
 * ErrorException once MANAGER runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/main.h"
#include "common/service.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/session.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::EngineTest;

namespace {

// ---- Command line

TEST(CommandLine, ArgumentsByKeyPositionAndOptionString) {
  struct Case {
    std::vector<std::string> args;
    std::string ext, cpath, spath, cfg;
    std::vector<std::string> options;
    std::string ckpril;
  } cases[] = {
      {{}, "0", "", "", "flagco.txt", {}, ""},
      {{"ext=5", "a", "b", "x"}, "5", "a", "b", "x", {}, ""},
      {{"CPATH=d:\\p"}, "0", "d:\\p", "", "flagco.txt", {}, ""},
      {{"c:/x"}, "0", "", "", "flagco.txt", {":", "x"}, ""},
      {{"/a/^^x,y/b"}, "0", "", "", "flagco.txt", {"a", "^x,y", "b"}, "[X],[Y]"},
      {{"/a//b"}, "0", "", "", "flagco.txt", {}, ""},
      {{"/one", "/two/^ab,cd"}, "0", "", "", "flagco.txt", {"two", "^ab,cd"}, "[AB],[CD]"},
      {{"1", "2", "3", "4", "5"}, "1", "2", "3", "4", {}, ""},
      {{"a", "ext=e", "Cfg=w.txt", "b"}, "e", "b", "", "w.txt", {}, ""},  // "a" took the extension's place
  };
  // In these cases a plain argument fills the first place still free among extension, cpath, setup
  // directory and configuration file, and a KEY= argument sets its place in any letter case. An
  // argument with a slash is an option string: it loses its first character and is split at the
  // slashes, and the last such string counts. An item after a caret also fills ckpril, so "^ab,cd"
  // gives "[AB],[CD]".
  for (const auto& c : cases) {
    CommandLine cl = parse_command_line(c.args);
    std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(cl.extension, c.ext) << where;
    EXPECT_EQ(cl.cpath, c.cpath) << where;
    EXPECT_EQ(cl.setup_dir, c.spath) << where;
    EXPECT_EQ(cl.cfgfile, c.cfg) << where;
    EXPECT_EQ(cl.options, c.options) << where;
    EXPECT_EQ(cl.ckpril, c.ckpril) << where;
  }
}

// ---- Offset file

TEST(OffsetFile, RecordsByLabelLaterOnesWinShortTailIgnored) {
  // Records are 11 characters: label in 3, offset in 5, line count in 3. The header's middle
  // field, 3, gives slots 0 to 3, used by label. Label 1 comes twice and keeps 40 and 5 from the
  // later record, label 2 has none and stays NIL, and the two bytes at the end are too short for a
  // record.
  LabelIndex index;
  ASSERT_TRUE(parse_offset_file("   00003   "
                                "  1    0  2"
                                "00300120  0"
                                "  1   40  5"
                                "\r\n",
                                index));
  ASSERT_EQ(index.offsets.size(), 4u);
  EXPECT_EQ(index.offsets[1].as_int(), 40);
  EXPECT_EQ(index.counts[1].as_int(), 5);
  EXPECT_TRUE(index.offsets[2].is_nil());
  EXPECT_EQ(index.offsets[3].as_int(), 120);
  EXPECT_EQ(index.counts[3].as_int(), 0);
}

TEST(OffsetFile, FilesThatCannotServeNameTheirProblem) {
  struct Case {
    std::string bytes;
    LabelIndex::Problem problem;
  } cases[] = {
      {"", LabelIndex::Unreadable},
      {"00000000000", LabelIndex::NoLabels},
      {"00000004000", LabelIndex::NoFirstLabel},  // header only: four empty slots
      {"00000002000"
       "00200000001",
       LabelIndex::NoFirstLabel},
      {"00000002000"
       "00100000001"
       "00300000001",
       LabelIndex::LabelOutside},
  };
  // A usable index needs at least one slot, a record for label 1, where a pass starts, and no
  // label above the header's number. The last case has label 1 but also label 3 with just two
  // slots.
  for (const auto& c : cases) {
    LabelIndex index;
    EXPECT_FALSE(parse_offset_file(c.bytes, index)) << c.bytes;
    EXPECT_EQ(index.problem, c.problem) << c.bytes;
  }
}

// ---- CRSPAR

TEST_F(EngineTest, CrsparLoadsTheIndexAndReturnsTheFirstLine) {
  build_pair("@1\nz00002 first\n@2\nsecond\n");
  start_pass();
  // The first line "z00002 first" splits into the procedure code "z00" and the next label, 2.
  EXPECT_EQ(elem("SMP", 1).str(), "z00");
  EXPECT_EQ(elem("SMP", 2).as_int(), 2);
  Array* msme = var("MSME").array_ptr();
  ASSERT_EQ(msme->size(), 2u);
  // MSME holds the offsets and then the line counts, both by label. Label 2 starts at 13: the 12
  // characters of the first line and one terminator.
  EXPECT_EQ(msme->at1(1).array_ptr()->at1(2).as_int(), 13);
  EXPECT_EQ(msme->at1(2).array_ptr()->at1(2).as_int(), 1);
  // The control file stays open after loading, because later blocks are read from it through
  // HANDS.
  EXPECT_TRUE(os::low_files().is_open(static_cast<int>(var("HANDS").as_int())));
}

TEST_F(EngineTest, MissingOrBrokenFilesEndTheProgramWithExitCodeOne) {
  struct Case {
    const char* offset;   // nullptr: no offset file
    bool control;
  } cases[] = {{nullptr, true}, {"00000001000" "00100000001", false}, {"00000001000", true}, {"00000000000", true}};
  term::HeadlessSession session;
  for (const auto& c : cases) {
    session.keys(term::KeyScript().key(key::Esc));  // closes the message
    // The cases share one directory, so files of the previous case would otherwise hide that this
    // one lacks them.
    std::filesystem::remove(host("offset.0"));
    std::filesystem::remove(host("control.0"));
    if (c.offset) write_file("offset.0", c.offset);
    // The explicit length keeps the zero byte, which a plain literal would lose.
    if (c.control) write_file("control.0", std::string("x\0", 2));
    // Reset for each case, so the 1 left by the previous one cannot satisfy the check at the end.
    ctx().error_level = 0;
    try {
      start_pass();
      ADD_FAILURE() << "the pass started";
    } catch (const QuitException& q) {
      EXPECT_EQ(q.code, 1);
    }
    EXPECT_EQ(ctx().error_level, 1);
  }
}

// ---- MANAGER

// What the test procedures saw when they were called.
struct Seen {
  std::string code;
  std::int64_t prstk, label, first, count, level;
  std::size_t spar_size;
};
// The procedures are registered as a plain function without captures, so they reach the running
// test's vector through this pointer. SetUp sets it and TearDown clears it.
std::vector<Seen>* g_seen = nullptr;

Value record_and_jump(Args&) {
  Context& c = ctx();
  auto num = [&](const char* n) { return c.memvars.find(n)->as_int(); };
  Array* smp = c.memvars.find("SMP")->array_ptr();
  // The values are copied before jump, which takes the next step and so changes these variables.
  // SMP holds the code, the label, and the first line and line count of the step's block in SPAR.
  Seen s{std::string(smp->at1(1).str()), num("PRSTK"), smp->at1(2).as_int(), smp->at1(3).as_int(),
         smp->at1(4).as_int(), num("USTK"), c.memvars.find("SPAR")->array_ptr()->size()};
  g_seen->push_back(s);
  // A resumed procedure returns; a fresh one takes the step of its first line.
  if (s.prstk == 0) *c.memvars.find("PRSTK") = Value::integer(0);
  else jump();
  return {};
}

class ManagerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_seen = &seen;
    // MANAGER looks a procedure up by PROC and the upper-case code, so a step "t01" calls PROCT01.
    for (const char* name : {"PROCT01", "PROCT02", "PROCT03", "PROCT04"}) ctx().register_function(name, record_and_jump);
  }
  void TearDown() override {
    g_seen = nullptr;
    EngineTest::TearDown();
  }
  std::vector<Seen> seen;
};

TEST_F(ManagerTest, CallsGotosAndReturnsAcrossLevels) {
  build_pair(
      "@1\n"
      "t01002\n"
      "@2\n"
      "2t02003\n"      // level 1 calls
      "@3\n"
      "2t03004\n"      // level 2 calls
      "extra line\n"
      "@4\n"
      "1t04005\n"      // level 3 goes to label 5
      "@5\n"
      "5t03006\n"      // operation 5 is a goto too
      "@6\n"
      "0\n");          // return to level 2
  start_pass();
  MANAGER(0);
  struct Want {
    const char* code;
    std::int64_t prstk, label, first, count, level;
    std::size_t spar_size;
  } want[] = {
      {"t01", 1, 2, 1, 1, 1, 1},  // entered afresh
      {"t02", 2, 3, 2, 2, 2, 3},  // called: its block behind the caller's
      {"t03", 2, 4, 4, 1, 3, 4},
      {"t04", 1, 5, 4, 1, 3, 4},  // goto: level 3's block replaced, levels 1 and 2 keep theirs
      {"t03", 5, 6, 4, 1, 3, 4},
      {"t02", 0, 3, 2, 2, 2, 4},  // resumed with its own step and block
      {"t01", 0, 2, 1, 1, 1, 4},
  };
  // Five fresh entries and two resumptions. PRSTK tells them apart: 0 after a return, otherwise
  // the operation that led here. On the way back SPAR keeps its 4 lines; first and count mark the
  // block that belongs to the level.
  ASSERT_EQ(seen.size(), std::size(want));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].code, want[i].code);
    EXPECT_EQ(seen[i].prstk, want[i].prstk);
    EXPECT_EQ(seen[i].label, want[i].label);
    EXPECT_EQ(seen[i].first, want[i].first);
    EXPECT_EQ(seen[i].count, want[i].count);
    EXPECT_EQ(seen[i].level, want[i].level);
    EXPECT_EQ(seen[i].spar_size, want[i].spar_size);
  }
  EXPECT_EQ(var("USTK").as_int(), 0);
  EXPECT_EQ(elem("SPAR", 3).str(), "extra line");
}

TEST_F(ManagerTest, ALineOf256CharactersIsReadWholeAndTheNextFollowsIt) {
  // The leading 0 makes this line a return, so MANAGER ends after one procedure; with the 255
  // letters it is 256 characters long.
  std::string long_line = "0" + std::string(255, 'w');
  build_pair("@1\nt01002\n@2\n" + long_line + "\nafter\n");
  start_pass();
  MANAGER(0);
  EXPECT_EQ(elem("SPAR", 1).str(), long_line);
  EXPECT_EQ(elem("SPAR", 2).str(), "after");
}

TEST_F(ManagerTest, ABlockPastTheEndOfTheControlFileIsAReadError) {
  build_pair("@1\nt01002\n@2\n1t01003\n@3\n0\n");
  // The control file loses its last block: the index no longer matches it.
  std::string control = read_file("control.0");
  // The last block, "0" and its terminator, takes two bytes. Without them label 3's offset is
  // exactly the end of the file. start_pass still succeeds, since the first step does not need
  // that block.
  write_file("control.0", control.substr(0, control.size() - 2));
  start_pass();
  Ref<Object> reported;
  // Answering false declines the error, so it is thrown as an ErrorException; the reference keeps
  // the error object for the checks below.
  ctx().error_block = make_block([&](std::span<const Value> a) -> Value {
    reported = a[0].object_ref();
    return Value::logical(false);
  });
  EXPECT_THROW(MANAGER(0), ErrorException);
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->slot(ERR_GENCODE).as_int(), EG_READ);
  EXPECT_EQ(reported->slot(ERR_FILENAME).str(), "control.0");
  // The block refers to a local variable, so it must be removed before that variable goes out of
  // scope.
  ctx().error_block = Value();
}

TEST_F(ManagerTest, UnknownProcedureOrLabelIsARunTimeError) {
  struct Case {
    const char* source;
    int gen_code;
    std::string operation;
  } cases[] = {
      {"@1\nx99002\n@2\n0\n", EG_NOFUNC, "PROCX99"},
      {"@1\nt01002\n@2\n1t01007\n@9\n0\n", EG_BOUND, "MANAGER"},  // label 7 has no record
      {"@1\nt01002\n@2\n1t01099\n", EG_BOUND, "MANAGER"},          // label 99 beyond the slots
  };
  for (const auto& c : cases) {
    build_pair(c.source);
    start_pass();
    Ref<Object> reported;
    ctx().error_block = make_block([&](std::span<const Value> a) -> Value {
      reported = a[0].object_ref();
      return Value::logical(false);
    });
    EXPECT_THROW(MANAGER(0), ErrorException) << c.source;
    ASSERT_TRUE(reported) << c.source;
    EXPECT_EQ(reported->slot(ERR_GENCODE).as_int(), c.gen_code);
    EXPECT_EQ(reported->slot(ERR_OPERATION).str(), c.operation);
    ctx().error_block = Value();
    // start_pass leaves control.0 open, so it is closed before the next case writes a pair under
    // the same names.
    os::low_files().close_all();
  }
}

}  // namespace

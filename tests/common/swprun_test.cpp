// EXECUTE, SWPRUNCMD and the exit-code file with real batch files and child processes.
#include "common/swprun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "common/main.h"
#include "engine_fixture.h"
#include "kestrel/term/session.h"
#include "services_fixture.h"

using namespace kestrel;
using namespace kestrel::literals;

namespace lodka {
namespace {

class SwprunTest : public testing::DriveCTest {
 protected:
  SwprunTest() {
    ctx().sets.set_text(Set::TraceFile, "C:\\trace.log");
    ctx().sets.set_logical(Set::Trace, false);
  }

  // A batch file that writes `file_text` into the exit-code file and then ends with `code`.
  void exit_code_batch(const std::string& file_text, int code) {
    write("job.bat", "@echo off\r\n@echo " + file_text + "> errorlvl.log\r\n@exit " + std::to_string(code) + "\r\n");
  }
};

TEST_F(SwprunTest, TheExitCodeFileStandsForTheExitCodeWhenItHoldsANumber) {
  struct Case {
    std::string file_text;  // what the batch file writes ("" = it writes no file)
    int interpreter_code;
    int expected;
  } cases[] = {
      {"3", 0, 3},        // the Part's case: the file's 3 wins over the interpreter's 0
      {"3 ", 5, 3},       // the trailing blank of "echo %ERRORLEVEL% > ..." is fine
      {"   12", 0, 12},   // leading blanks allowed
      {"-1", 4, 4},       // a negative value is ignored
      {"abc", 2, 2},      // not a number: the exit code stands
      {"", 6, 6},         // "echo> file" writes the echo state, no number
      {"123456", 0, 12345},  // only the first five characters count
      {"0", 7, 0},        // zero is a value too
  };
  for (const auto& c : cases) {
    exit_code_batch(c.file_text, c.interpreter_code);
    EXPECT_TRUE(SWPRUNCMD("job.bat")) << c.file_text;
    EXPECT_EQ(SWPERRLEV(), c.expected) << c.file_text;
    EXPECT_FALSE(exists("errorlvl.log")) << c.file_text;
  }
}

TEST_F(SwprunTest, AnEmptyExitCodeFileDoesNotOverrideTheExitCode) {
  std::ofstream(dir_.host("empty.txt"));
  write("job3.bat", "@copy empty.txt errorlvl.log > nul\r\n@exit 9\r\n");
  EXPECT_TRUE(SWPRUNCMD("job3.bat"));
  EXPECT_EQ(SWPERRLEV(), 9);
  EXPECT_FALSE(exists("errorlvl.log"));
}

TEST_F(SwprunTest, AStaleExitCodeFileIsDeletedBeforeTheCommand) {
  write("errorlvl.log", "42");
  EXPECT_TRUE(SWPRUNCMD("false"));
  EXPECT_EQ(SWPERRLEV(), 1);
}

TEST_F(SwprunTest, ExecuteMakesTheCommandsExitCodeTheProgramsOwn) {
  ctx().error_level = 0;
  write("job.bat", "@exit 17\r\n");
  EXPECT_TRUE(EXECUTE("job.bat", std::nullopt, true));
  EXPECT_EQ(ctx().error_level, 17);
  EXPECT_TRUE(lang::evaluate("EXECUTE('true', , .T.)").as_bool());
  EXPECT_EQ(ctx().error_level, 0);
}

TEST_F(SwprunTest, ACommandThatDidNotRunIsAFailedRunAndOnlyTheTraceSaysWhy) {
  ctx().error_level = 5;
  SWPERRLEV(3);
  EXPECT_FALSE(SWPRUNCMD("x", kDefaultRunMemoryKb, "Q:\\"));  // no drive Q
  EXPECT_EQ(SWPERRLEV(), 0);
  EXPECT_FALSE(ctx().sets.logical(Set::Trace));  // put back
  std::string trace = read("trace.log");
  EXPECT_NE(trace.find("RUN 0 1001 SWPRUNCMD "), std::string::npos) << trace;
  EXPECT_NE(trace.find("Невозможно перейти на диск: Q"_cp), std::string::npos);

  EXPECT_FALSE(SWPRUNCMD("   "));
  EXPECT_NE(read("trace.log").find("Не задана команда для исполнения"_cp), std::string::npos);
  EXPECT_FALSE(SWPRUNCMD("echo x", kDefaultRunMemoryKb, "C:\\NO\\SUCH"));
  EXPECT_NE(read("trace.log").find("1002"), std::string::npos);
  EXPECT_FALSE(SWPRUNCMD("no-such-program-anywhere"));
  EXPECT_NE(read("trace.log").find("1004"), std::string::npos);
  EXPECT_FALSE(SWPRUNCMD("true", 1 << 30));  // a terabyte of memory for programs
  EXPECT_NE(read("trace.log").find("1003"), std::string::npos);

  // EXECUTE sees the failure; the program's exit code stays.
  EXPECT_FALSE(EXECUTE("no-such-program-anywhere", std::nullopt, true));
  EXPECT_EQ(ctx().error_level, 5);
}

TEST_F(SwprunTest, AFailureWithAQuitCodeEndsTheProgramWithIt) {
  try {
    EXECUTE("no-such-program-anywhere", 23, true);
    FAIL() << "EXECUTE came back";
  } catch (const QuitException& q) {
    EXPECT_EQ(q.code, 23);
    EXPECT_EQ(ctx().error_level, 23);
  }
}

TEST_F(SwprunTest, TheCommandRunsInTheWorkingDirectoryAndTheProgramComesBack) {
  write("work/sub/x.txt", "x");
  write("other/y.txt", "y");
  os::dos_names().change_dir("C:\\OTHER");
  EXPECT_TRUE(SWPRUNCMD("echo here > where.txt", kDefaultRunMemoryKb, "C:\\work\\sub"));
  EXPECT_EQ(read("work/sub/where.txt"), "here \r\n");
  EXPECT_EQ(os::dos_names().current_dos_dir(), "C:\\OTHER");
  // The exit-code file is read in the working directory.
  write("work/sub/job.bat", "@echo 8> errorlvl.log\r\n");
  EXPECT_TRUE(SWPRUNCMD("job.bat", kDefaultRunMemoryKb, "C:\\work\\sub"));
  EXPECT_EQ(SWPERRLEV(), 8);
  EXPECT_FALSE(exists("work/sub/errorlvl.log"));
}

TEST_F(SwprunTest, KeysTypedWhileTheCommandRanAreDiscarded) {
  term::console().put_key('a');
  term::console().put_key('b');
  keys(term::KeyScript().text("typed"));
  EXPECT_TRUE(SWPRUNCMD("true"));
  EXPECT_EQ(term::console().next_key(), 0);
}

TEST_F(SwprunTest, ExecuteQuotesAProgramPathWithBlanks) {
  write("Program Files/Tool/tool.exe",
        "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> \"" + dir_.host("args.out") + "\"\n");
  chmod(dir_.host("Program Files/Tool/tool.exe").c_str(), 0755);
  EXPECT_EQ(quote_program_path("C:\\Program Files\\Tool\\tool.exe /x"),
            "\"\"C:\\Program Files\\Tool\\tool.exe\" /x\"");
  EXPECT_EQ(quote_program_path("C:\\Program Files\\Tool\\tool.exe"), "\"\"C:\\Program Files\\Tool\\tool.exe\"\"");
  EXPECT_EQ(quote_program_path("C:\\Program Files\\Tool\\tool.exe /x C:\\data\\a.txt"),
            "\"\"C:\\Program Files\\Tool\\tool.exe\" /x C:\\data\\a.txt\"");
  EXPECT_EQ(quote_program_path("\"C:\\x y\\p.exe\" a"), "\"C:\\x y\\p.exe\" a");  // has a quote
  EXPECT_EQ(quote_program_path("tool /x"), "tool /x");                            // has no "\"
  EXPECT_EQ(quote_program_path("C:\\No Such\\prog a"), "\"C:\\No Such\\prog a\"");

  EXPECT_TRUE(EXECUTE("C:\\Program Files\\Tool\\tool.exe /x"));
  EXPECT_TRUE(EXECUTE("C:\\Program Files\\Tool\\tool.exe"));
  EXPECT_EQ(read("args.out"), "[/x]\n\n");
  // The walk is in the trace file.
  std::string trace = read("trace.log");
  for (const char* record : {"Dir1", "File2", "End parce"})
    EXPECT_NE(trace.find(record), std::string::npos) << record;
  EXPECT_FALSE(ctx().sets.logical(Set::Trace));
}

TEST_F(SwprunTest, WithTheNoParseFlagTheCommandRunsUnchanged) {
  write("a b/p.bat", "@echo ran> ran.txt\r\n");
  // Unquoted, "C:\a" is the program and b\p.bat its argument: there is no such program.
  EXPECT_FALSE(EXECUTE("C:\\a b\\p.bat", std::nullopt, true));
  EXPECT_FALSE(exists("ran.txt"));
  EXPECT_TRUE(EXECUTE("C:\\a b\\p.bat"));
  EXPECT_EQ(read("ran.txt"), "ran\r\n");
}

TEST_F(SwprunTest, CommandWordsAreQuoted) {
  EXPECT_EQ(command_word("C:\\My Files\\a&b.txt"), "\"C:\\My Files\\a&b.txt\"");
  write("My Files/a&b.txt", "data");
  EXPECT_TRUE(SWPRUNCMD("copy " + command_word("C:\\My Files\\a&b.txt") + " out.txt > nul"));
  EXPECT_EQ(read("out.txt"), "data");
}

}  // namespace
}  // namespace lodka

// The whole program: a script line runs a command through EXECUTE, and the program ends with
// the command's exit code; the trace file is "trace.log" in the start directory.
namespace lodka {
namespace {

class SwprunProgramTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    session_ = std::make_unique<term::HeadlessSession>();
  }
  void TearDown() override {
    session_.reset();
    EngineTest::TearDown();
  }
  std::unique_ptr<term::HeadlessSession> session_;
};

TEST_F(SwprunProgramTest, TheLastCommandsExitCodeIsTheProgramsAndTheTraceIsInTheStartDirectory) {
  write_file("job.bat", "@exit 7\r\n");
  build_pair("@1\nn10002\n@2\n0\nEXECUTE('job.bat', , .T.)\n");
  std::vector<std::string> no_args;
  EXPECT_EQ(MAIN(no_args), 7);
  EXPECT_NE(read_file("trace.log").find("EXECUTE(0) job.bat"), std::string::npos) << read_file("trace.log");
}

}  // namespace
}  // namespace lodka

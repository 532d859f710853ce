// The command interpreter against real files and real child processes on two temporary drives.
#include "kestrel/os/command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_drives.h"

namespace kestrel::os {
namespace {

using testing::TempDrives;

// Starts each test in the root of drive C. The files are real ones on the temporary drives, so
// they carry over from one command to the next within a test.
class CommandTest : public TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    names().change_drive('C');
    names().change_dir("C:\\");
  }
  CommandInterpreter interpreter(InterpreterSettings settings = {}) { return CommandInterpreter(names(), settings); }
  // Each call builds a new interpreter, so the current directory and error level of one line don't
  // reach the next. Tests that need them to last keep an interpreter of their own.
  CommandOutcome run(const std::string& line, InterpreterSettings settings = {}) {
    CommandInterpreter ci(names(), settings);
    return ci.run_line(line);
  }
  // A small program for the tests: writes its working directory and its arguments, one per
  // line, into the file named by ARGS_OUT, then exits with the code in EXIT_WITH.
  void make_recorder(const std::string& rel) {
    // The host path of args.out is written into the script itself, so every recorder overwrites
    // the same file and a test reads the latest run. The exit code is 0 unless EXIT_WITH is set
    // and not empty.
    make_file(rel,
              "#!/bin/sh\n"
              "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" + host("args.out") + "\"\n"
              "exit ${EXIT_WITH:-0}\n");
    // The host can't start the script without its execute permission.
    chmod(host(rel).c_str(), 0755);
  }
  void make_batch(const std::string& rel, const std::string& text) { make_file(rel, text); }
};

TEST_F(CommandTest, EchoWritesItsTextByteForByteAndRedirectionAppends) {
  // A blank before the > belongs to the text, so "hello " is written with it. One character after
  // ECHO, a blank or a dot, is taken as the separator; a second blank is kept, as in " two
  // blanks".
  struct Case {
    std::string line, file, expected;
  } cases[] = {
      {"echo hello > out.txt", "out.txt", "hello \r\n"},
      {"echo hello>out.txt", "out.txt", "hello\r\n"},
      {"ECHO. > empty.txt", "empty.txt", " \r\n"},
      {"echo.>empty2.txt", "empty2.txt", "\r\n"},
      {"@echo  two  blanks>b.txt", "b.txt", " two  blanks\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(run(c.line).ran) << c.line;
    EXPECT_EQ(contents(c.file), c.expected) << c.line;
  }
  run("echo more>>out.txt");
  EXPECT_EQ(contents("out.txt"), "hello\r\nmore\r\n");
}

TEST_F(CommandTest, TheExitCodeFileProtocolOfGeneratedBatchFiles) {
  // The blank before > ends up in the log, hence "1 " there. The level survives both the ECHO and
  // its redirection.
  make_batch("job.bat",
             "@echo off\r\n"
             "false\r\n"
             "echo %ERRORLEVEL% > errorlvl.log\r\n");
  CommandOutcome r = run("job.bat");
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.exit_code, 1);  // ECHO leaves the level of "false"
  EXPECT_EQ(contents("errorlvl.log"), "1 \r\n");
}

TEST_F(CommandTest, ExitCodesComeFromTheLastProgramAndFromExit) {
  EXPECT_EQ(run("false").exit_code, 1);
  EXPECT_EQ(run("true.exe").exit_code, 0);  // the extension is left out on the host
  // EXIT ends the batch file at once, so its second line must not create a file. The batch is then
  // started as "five", without its extension.
  make_batch("five.bat", "exit 5\r\necho never > never.txt\r\n");
  EXPECT_EQ(run("five").exit_code, 5);
  EXPECT_FALSE(host_exists("never.txt"));
  // EXIT /B ends just the inner file: the outer one goes on, reads 3 as the level and, as ECHO
  // leaves that alone, ends with 3 itself.
  make_batch("inner.bat", "@exit /b 3\r\n");
  make_batch("outer.bat", "@call inner.bat\r\n@echo %ERRORLEVEL%>after.txt\r\n");
  EXPECT_EQ(run("outer.bat").exit_code, 3);
  EXPECT_EQ(contents("after.txt"), "3\r\n");
}

TEST_F(CommandTest, AProgramGetsItsArgumentsVerbatimAndTheCurrentDirectory) {
  make_dir("Program Files/Tool");
  make_dir("work");
  make_recorder("Program Files/Tool/tool.exe");
  names().change_dir("C:\\WORK");
  // The outer pair of quotes encloses the whole line and is taken off, leaving the quoted program
  // path with its blank. The dollar sign, semicolon, backquotes and star reach the program
  // unchanged, which would fail if a shell handled the line.
  CommandOutcome r = run("\"\"C:\\Program Files\\Tool\\tool.exe\" /x \"a b\" $HOME;rm `x` *\"");
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(contents("args.out"), host("work") + "\n/x\na b\n$HOME;rm\n`x`\n*\n");
  // The program's own exit code comes back.
  setenv("EXIT_WITH", "7", 1);
  // The child inherits the variable from the test process; it is unset afterwards so that later
  // recorders exit with 0 again.
  EXPECT_EQ(run("\"C:\\Program Files\\Tool\\tool.exe\"").exit_code, 7);
  unsetenv("EXIT_WITH");
}

TEST_F(CommandTest, AHostProgramGetsDosFileNamesOfTheDriveTableAsHostPaths) {
  make_dir("tool");
  make_dir("Data");
  make_file("Data/Ledger.Dbf", "x");
  make_recorder("tool/rec");
  // An existing file is passed with its host spelling, Data/Ledger.Dbf. NEW.ZIP doesn't exist yet,
  // but its directory does, so it is converted too, which lets a program create it. A missing
  // directory, an unknown drive and a bare "C:" leave the word as typed.
  CommandOutcome r = run("C:\\TOOL\\REC C:\\DATA\\LEDGER.DBF C:\\DATA\\NEW.ZIP C:\\NOSUCH\\X.ZIP Q:\\X -d C:");
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(contents("args.out"), c_root() + "\n" + host("Data/Ledger.Dbf") + "\n" + host("Data/NEW.ZIP") +
                                      "\nC:\\NOSUCH\\X.ZIP\nQ:\\X\n-d\nC:\n");
}

TEST_F(CommandTest, ProgramsAreFoundInAnyCaseAndThroughTheProgramSetting) {
  make_dir("bin");
  make_recorder("bin/arc");
  make_recorder("bin/Conv");
  // The host file is "arc", so both the case and the .EXE ending have to be bridged to find it.
  EXPECT_TRUE(run("C:\\BIN\\ARC.EXE one").ran);
  EXPECT_EQ(contents("args.out"), c_root() + "\none\n");
  EXPECT_TRUE(run("c:\\bin\\conv.com two").ran);
  EXPECT_EQ(contents("args.out"), c_root() + "\ntwo\n");
  // Entries are separated by semicolons, and blanks around the name and the equals sign don't
  // matter. The name is matched without regard to case or extension, so pkzip32.exe starts
  // bin/arc.
  InterpreterSettings s = InterpreterSettings::parse("PKZIP32=" + host("bin/arc") + "; CVT = true");
  EXPECT_TRUE(run("pkzip32.exe -add x.zip", s).ran);
  EXPECT_EQ(contents("args.out"), c_root() + "\n-add\nx.zip\n");
  EXPECT_EQ(run("CVT -c cvt.cfg", s).exit_code, 0);
}

TEST_F(CommandTest, ALineThatNamesNoProgramDidNotRun) {
  CommandOutcome r = run("no-such-program-here /x");
  EXPECT_FALSE(r.ran);
  // A caller has to look at ran to tell a program that was not found from one that failed with a
  // code of its own.
  EXPECT_EQ(r.exit_code, 9009);
  // Inside a batch file the batch ran; the level tells the rest of it.
  make_batch("b.bat", "@no-such-program-here\r\n@if errorlevel 1 echo failed>f.txt\r\n");
  EXPECT_TRUE(run("b.bat").ran);
  EXPECT_EQ(contents("f.txt"), "failed\r\n");
}

TEST_F(CommandTest, PipesAndCommandSeparatorsAreRefused) {
  // The line is refused as a whole before any part runs, so not even the redirection creates
  // p.txt.
  for (std::string line : {"echo a | cat > p.txt", "echo a & echo b > p.txt", "true && echo x > p.txt"}) {
    CommandOutcome r = run(line);
    EXPECT_EQ(r.exit_code, 1) << line;
    EXPECT_FALSE(host_exists("p.txt")) << line;
  }
  // Inside quotes the same characters are plain text, and ECHO writes the quotes too.
  EXPECT_EQ(run("echo \"a | b & c\" > q.txt").exit_code, 0);
  EXPECT_EQ(contents("q.txt"), "\"a | b & c\" \r\n");
}

TEST_F(CommandTest, RedirectionOfAProgramAndTheNullDevice) {
  make_file("in.txt", "line\n");
  EXPECT_TRUE(run("cat < in.txt > copy.txt").ran);
  EXPECT_EQ(contents("copy.txt"), "line\n");
  // ls fails but did start, so ran is true; its message goes to the error stream and reaches the
  // log through 2>&1.
  EXPECT_TRUE(run("ls no-such-file > log.txt 2>&1").ran);
  EXPECT_NE(contents("log.txt"), "");
  EXPECT_TRUE(run("echo x > NUL").ran);
  EXPECT_FALSE(host_exists("NUL"));
}

TEST_F(CommandTest, DriveChangeAndDirectoriesStayWithTheInterpreter) {
  make_dir("sub");
  CommandInterpreter ci = interpreter();
  // The first file lands on drive D because the redirection follows the drive change made one line
  // earlier; the second lands in sub after the return to C and the CD.
  make_batch("go.bat", "@D:\r\n@echo on d > d.txt\r\n@C:\r\n@cd sub\r\n@echo in sub > s.txt\r\n");
  ci.run_line("go.bat");
  EXPECT_EQ(contents("sub/s.txt"), "in sub \r\n");
  std::ifstream d(d_root() + "/d.txt");
  EXPECT_TRUE(d.good());
  // The caller's names did not move.
  EXPECT_EQ(names().current_dos_dir(), "C:\\");
  // The interpreter works on its own names, and these keep the directory after the batch file has
  // ended.
  EXPECT_EQ(ci.names().current_dos_dir(), "C:\\sub");
}

TEST_F(CommandTest, EachFileCommand) {
  make_file("a.txt", "AAA");
  make_file("b.txt", "BB");
  make_file("x1.tmp");
  make_file("x2.tmp");
  make_file("keep.dat");
  // The steps depend on their order. The first makes the c.txt that REN renames, MD creates "out"
  // along with "out\deep", and RD removes just the inner one, so the later "md out" fails because
  // the directory is still there. Failures give level 1.
  struct Step {
    std::string line;
    int level;
  } steps[] = {
      {"copy a.txt c.txt", 0},   {"copy /b a.txt+b.txt ab.txt", 0}, {"md out\\deep", 0},
      {"copy a.txt out", 0},     {"ren c.txt d.txt", 0},           {"del *.tmp", 0},
      {"rd out\\deep", 0},       {"copy a.txt a.txt", 1},          {"ren a.txt b.txt", 1},
      {"md out", 1},             {"rd no-such-dir", 1},            {"copy none.txt z.txt", 1},
  };
  for (const auto& s : steps) EXPECT_EQ(run(s.line).exit_code, s.level) << s.line;
  EXPECT_EQ(contents("ab.txt"), "AAABB");
  EXPECT_EQ(contents("out/a.txt"), "AAA");
  EXPECT_EQ(contents("d.txt"), "AAA");
  EXPECT_FALSE(host_exists("c.txt"));
  EXPECT_FALSE(host_exists("x1.tmp") || host_exists("x2.tmp"));
  EXPECT_TRUE(host_exists("keep.dat"));
  EXPECT_FALSE(host_exists("out/deep"));
  EXPECT_EQ(contents("a.txt"), "AAA");  // not copied onto itself
  EXPECT_EQ(contents("b.txt"), "BB");   // not renamed over
}

TEST_F(CommandTest, ConditionsLabelsAndCalls) {
  make_file("here.txt");
  make_dir("dir");
  make_batch("sub.bat", "@echo sub %1 %2>>trace.txt\r\n");
  // IF ERRORLEVEL n is true for n or more, so after "false" the test for 1 jumps and "not
  // errorlevel 2" holds as well. A directory is recognised by the name nul inside it. REM swallows
  // its redirection, so rem.txt must not appear, and GOTO :EOF ends the file without needing a
  // label.
  make_batch("main.bat",
             "@echo off\r\n"
             "rem a remark > rem.txt\r\n"
             ":: a comment\r\n"
             "if exist here.txt echo exists>>trace.txt\r\n"
             "if not exist gone.txt echo gone>>trace.txt\r\n"
             "if exist dir\\nul echo dir>>trace.txt\r\n"
             "false\r\n"
             "if errorlevel 1 goto failed\r\n"
             "echo not reached>>trace.txt\r\n"
             ":failed\r\n"
             "if not errorlevel 2 echo level one>>trace.txt\r\n"
             "if \"%1\"==\"go\" echo arg %1>>trace.txt\r\n"
             "if not %1==stop echo not stop>>trace.txt\r\n"
             "call sub.bat x y\r\n"
             "goto :eof\r\n"
             "echo after eof>>trace.txt\r\n");
  // The vector supplies the parameters, so %1 is "go" in this file, while the called sub.bat sees
  // its own x and y.
  CommandOutcome r = interpreter().run_batch("main.bat", {"go"});
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(contents("trace.txt"), "exists\r\ngone\r\ndir\r\nlevel one\r\narg go\r\nnot stop\r\nsub x y\r\n");
  EXPECT_FALSE(host_exists("rem.txt"));
}

TEST_F(CommandTest, ABatchStartedWithoutCallDoesNotComeBack) {
  // Without CALL, control passes to the second file for good and the rest of the first is dropped.
  make_batch("second.bat", "@echo second>>t.txt\r\n");
  make_batch("first.bat", "@second\r\n@echo first again>>t.txt\r\n");
  run("first");
  EXPECT_EQ(contents("t.txt"), "second\r\n");
}

TEST_F(CommandTest, AMissingLabelEndsTheBatchFile) {
  make_batch("l.bat", "@goto nowhere\r\n@echo reached>r.txt\r\n");
  // A missing label gives level 1, and the lines after the GOTO are not run.
  EXPECT_EQ(run("l.bat").exit_code, 1);
  EXPECT_FALSE(host_exists("r.txt"));
}

TEST_F(CommandTest, CommandSlashCIsThisInterpreterAgain) {
  make_dir("sub");
  CommandInterpreter ci = interpreter();
  // The CD works in a nested interpreter, so the outer one stays where it was, while an exit code
  // does come back.
  EXPECT_EQ(ci.run_line("cmd /c \"cd sub\"").exit_code, 0);
  EXPECT_EQ(ci.names().current_dos_dir(), "C:\\");
  EXPECT_EQ(ci.run_line("COMMAND.COM /C exit 4").exit_code, 4);
}

TEST_F(CommandTest, BatchFilesCannotCallThemselvesForEver) {
  make_batch("loop.bat", "@call loop.bat\r\n");
  // The file calls itself with no condition to stop it, so this returns only if the interpreter
  // limits the depth of calls.
  EXPECT_TRUE(run("loop.bat").ran);
}

TEST_F(CommandTest, WordsOfACommandTail) {
  // Quotes group blanks into a word and are removed, even when they open in the middle of one: d"e
  // f"g becomes "de fg".
  EXPECT_EQ(CommandInterpreter::split_words("  a \"b c\"  d\"e f\"g "),
            (std::vector<std::string>{"a", "b c", "de fg"}));
}

}  // namespace
}  // namespace kestrel::os

namespace kestrel::os {
namespace {

TEST_F(CommandTest, MalformedLinesAreRefusedWithoutHarm) {
  make_file("keep.txt", "keep");
  // Several of these would do damage if a missing part were guessed: a bare DEL, a REN with one
  // name, or an IF ERRORLEVEL whose level isn't a number and whose command writes y.txt.
  const std::vector<std::string> lines = {"\"", "%", "%%", "%ERRORLEVEL", ">", "> ", "2>", "<", "< nothing.txt",
                         "echo \"unterminated > x", "if", "if not", "if exist", "if errorlevel x echo y > y.txt",
                         "if a== echo", "if ==b echo", "goto", "call", "exit abc", "cd", "md", "rd", "ren keep.txt",
                         "copy", "copy a b c", "del", "@", "@@@", ":", "::", "C:", "Q:", "cmd", "cmd /c",
                         "echo > \"\"", "echo x > C:\\no\\such\\dir\\f.txt", std::string(5000, 'x')};
  for (const std::string& line : lines) {
    // A new interpreter for each line keeps a CD or drive change from affecting the next. The line
    // runs directly and then from a batch file, and the results are ignored: what counts is that
    // both return and the files are intact.
    CommandInterpreter ci = interpreter();
    ci.run_line(line);
    make_batch("odd.bat", line + "\r\n");
    ci.run_line("odd.bat");
  }
  EXPECT_EQ(contents("keep.txt"), "keep");
  EXPECT_FALSE(host_exists("y.txt"));
}

}  // namespace
}  // namespace kestrel::os

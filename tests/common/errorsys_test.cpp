// The run-time error handler: silent answers, the alert, the fatal screen and the error report.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/errorsys.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "tests/common/services_fixture.h"

namespace lodka::testing {
namespace {

using kestrel::ctx;
using kestrel::ErrorInfo;
using kestrel::Value;

// Message texts and the log file are CP866, while screen shots are compared as UTF-8, so this is
// used for the first two and not for shots.
std::string cp(std::string_view utf8) { return kestrel::utf8_to_cp866(utf8); }

// Binary mode keeps the "\r\n" line ends that the report checks look for. A missing file gives an
// empty result and no failure here.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The base error of these tests. Tests set can_retry, can_default or os_code on their copy to
// bring up more buttons or lines in the alert.
ErrorInfo argument_error() {
  ErrorInfo i;
  i.gen_code = kestrel::EG_ARG;
  i.sub_code = 1081;
  i.subsystem = "BASE";
  i.description = "Argument error";
  i.operation = "+";
  i.args = {Value::string("abc"), Value::integer(12)};
  return i;
}

TEST(ErrorText, MessageArgumentsAndValueTexts) {
  kestrel::ContextScope scope;
  auto e = kestrel::make_error(argument_error());
  // A known general code is shown in Russian in place of the English description, with the
  // operation after the colon.
  EXPECT_EQ(error_message_text(*e), cp("Ошибка BASE/1081  Ошибка аргумента: +"));
  // Severity 1 turns the heading into a warning, and a NIL subsystem or code is shown as question
  // marks. Code 999 has no translation, so the error's own description is used. A file name takes
  // the operation's place after the colon, though "+" is still set.
  e->slot(kestrel::ERR_SEVERITY) = Value::integer(1);
  e->slot(kestrel::ERR_SUBSYSTEM) = Value();
  e->slot(kestrel::ERR_SUBCODE) = Value();
  e->slot(kestrel::ERR_GENCODE) = Value::integer(999);
  e->slot(kestrel::ERR_DESCRIPTION) = Value::string("own text");
  e->slot(kestrel::ERR_FILENAME) = Value::string("A.DBF");
  // The question marks are escaped because two of them followed by a slash form a trigraph, which
  // compilers that support trigraphs turn into a backslash.
  EXPECT_EQ(error_message_text(*e), cp("Предупреждение \?\?\?/\?\?\?  own text: A.DBF"));

  Value args = Value::array({Value::string("abc"), Value::integer(12), Value::logical(true),
                             Value::date(kestrel::Date::from_ymd(2026, 12, 21)), Value(),
                             Value::array({Value::integer(1), Value::integer(2)}),
                             kestrel::make_block([](std::span<const Value>) { return Value(); })});
  // NIL has a type but no value part, an array shows just its size, and a block has a fixed text.
  EXPECT_EQ(ARGUMENTS(args),
            " [ 1] = Type: C Val: abc [ 2] = Type: N Val: 12 [ 3] = Type: L Val: .T."
            " [ 4] = Type: D Val: 20261221 [ 5] = Type: U [ 6] = Type: A Val: { Array of 2 Items }"
            " [ 7] = Type: B Val: {|| Block }");

  // Strings come back in upper case. The second argument turns a logical into ON or OFF instead of
  // .T. or .F., and types without a short text, such as NIL and arrays, give nothing.
  EXPECT_EQ(STRVALUE(Value::string("dir\\x")), "DIR\\X");
  EXPECT_EQ(STRVALUE(Value::logical(true), true), "ON");
  EXPECT_EQ(STRVALUE(Value::logical(false), true), "OFF");
  EXPECT_EQ(STRVALUE(Value::logical(false)), ".F.");
  EXPECT_EQ(STRVALUE(Value::integer(1920)), "1920");
  EXPECT_EQ(STRVALUE(Value()), "");
  EXPECT_EQ(STRVALUE(Value::array(std::vector<Value>{})), "");
}

class ErrorHandlerTest : public ServicesTest {
 protected:
  ErrorHandlerTest() {
    ctx().sets.set_text(kestrel::Set::ErrorLog, log_dos());
    ctx().sets.set_logical(kestrel::Set::ErrorLogAppend, false);
    // The current directory is the same temporary one as the log's, so a report that falls back to
    // the current directory also lands where log() reads.
    kestrel::os::dos_names().change_dir(dir_.dos());
    // Installs the handler under test; without it the errors raised below would not reach it.
    ERRORSYS();
  }
  std::string log_dos() const { return dir_.dos("error.log"); }
  std::string log() const { return slurp(dir_.host("error.log")); }
  bool log_exists() const { return std::filesystem::exists(dir_.host("error.log")); }
  // Builds the error object from the description and returns the handler's answer. If the handler
  // ends the program instead, a QuitException passes through to the caller.
  kestrel::ErrorAnswer raise(const ErrorInfo& i) { return kestrel::launch_error(kestrel::make_error(i)); }
  // Runs the raise and expects the program to end with exit code 1.
  void expect_quit(const ErrorInfo& i) {
    try {
      raise(i);
      ADD_FAILURE() << "the handler returned";
    } catch (const kestrel::QuitException& q) {
      EXPECT_EQ(q.code, 1);
      EXPECT_EQ(ctx().error_level, 1);
    }
  }

  // Members are built before the constructor body runs, so the paths taken from it there are
  // valid.
  TempDir dir_;
};

TEST_F(ErrorHandlerTest, SilentAnswers) {
  // Division by zero is answered with the value 0, with no alert and no report.
  EXPECT_EQ(kestrel::lang::evaluate("10 / 0").as_int(), 0);

  ErrorInfo lock;
  lock.gen_code = kestrel::EG_LOCK;
  lock.can_retry = true;
  EXPECT_EQ(raise(lock).kind, kestrel::ErrorAnswer::Retry);

  for (int gen : {kestrel::EG_OPEN, kestrel::EG_APPENDLOCK}) {
    // NETERR is cleared in each round, so the true value from the first error code cannot pass for
    // the second.
    std::vector<Value> off{Value::logical(false)};
    ctx().call("NETERR", off);
    ErrorInfo busy;
    busy.gen_code = gen;
    busy.os_code = 32;
    busy.can_default = true;
    busy.can_retry = true;
    EXPECT_EQ(raise(busy).kind, kestrel::ErrorAnswer::Default);
    EXPECT_TRUE(ctx().call("NETERR").as_bool());
  }
  // Silent means both: no report file and not one picture sent to the device.
  EXPECT_FALSE(log_exists());
  EXPECT_EQ(device_->shows(), 0);
}

TEST_F(ErrorHandlerTest, ATableHeldExclusivelyElsewhereSetsNetErrQuietly) {
  const std::string t = dir_.dos("busy.dbf");
  kestrel::lang::evaluate("DBCREATE('" + t + "', {{'NAME', 'C', 10, 0}})");
  // Opened with the shared argument false, so this area holds the table for itself and the shared
  // open on the next line must fail.
  kestrel::lang::evaluate("DBUSEAREA(.T., NIL, '" + t + "', 'FIRST', .F.)");
  kestrel::lang::evaluate("DBUSEAREA(.T., NIL, '" + t + "', 'SECOND', .T.)");
  EXPECT_TRUE(kestrel::lang::evaluate("NETERR()").as_bool());
  // The failed open had already selected a new area, and that area has no table in it. The first
  // table is still open in its own.
  EXPECT_FALSE(kestrel::lang::evaluate("USED()").as_bool());
  EXPECT_FALSE(log_exists());
  EXPECT_EQ(device_->shows(), 0);
  // Closes the table while its temporary directory is still in use by the test.
  kestrel::lang::evaluate("DBCLOSEALL()");
}

TEST_F(ErrorHandlerTest, RetryAndSkipAfterTheReport) {
  ErrorInfo i = argument_error();
  i.can_retry = true;
  i.can_default = true;
  i.os_code = 5;
  // The buttons stand in the order quit, retry, skip. One Right therefore answers Retry here, and
  // two answer Default further down.
  keys(term::KeyScript().shot().key(key::Right).key(key::Enter));
  EXPECT_EQ(raise(i).kind, kestrel::ErrorAnswer::Retry);
  const std::string& shot = device_->shots.at(0);
  EXPECT_NE(shot.find("Завершить"), std::string::npos);
  EXPECT_NE(shot.find("Повторить"), std::string::npos);
  EXPECT_NE(shot.find("Пропустить"), std::string::npos);
  // The line with the DOS code appears because os_code is not 0; the fatal screen test checks that
  // it is absent otherwise.
  EXPECT_NE(shot.find("(Код DOS-ошибки: 5)"), std::string::npos);
  // Unlike the silent answers, an error that reaches the alert is reported even when the user goes
  // on.
  EXPECT_TRUE(log_exists());

  keys(term::KeyScript().key(key::Right).key(key::Right).key(key::Enter));
  EXPECT_EQ(raise(i).kind, kestrel::ErrorAnswer::Default);
}

TEST_F(ErrorHandlerTest, ReportSections) {
  app_console().write_at(3, 5, "visible text", 0x07);
  // The guards put two frames on the call stack and keep them there until the test ends, so both
  // exist while the report is written.
  kestrel::FrameGuard outer("PROCOUTER", "outer", 12);
  kestrel::FrameGuard inner("PROCINNER", "inner", 1234);
  ErrorInfo i = argument_error();
  i.can_default = true;
  // Retry is not allowed for this error, so skip is the second button and one Right reaches it.
  keys(term::KeyScript().key(key::Right).key(key::Enter));
  raise(i);
  const std::string r = log();
  const auto has = [&](std::string_view s) { return r.find(s) != std::string::npos; };
  // The title line is 30 dashes, 19 characters of title and 30 dashes, with the line end 81
  // characters in all.
  EXPECT_EQ(r.substr(0, 81), std::string(30, '-') + " Kestrel Error Log " + std::string(30, '-') + "\r\n");
  EXPECT_TRUE(has("\r\nKestrel version...: "));
  EXPECT_TRUE(has("\r\nSET ALTERNATE......: OFF\r\n"));
  EXPECT_TRUE(has("\r\nSET EOL............: 13\r\n"));
  EXPECT_TRUE(has("\r\nSET ERRORLOG.......: " + kestrel::cp866_upper(log_dos()) + ",.F.\r\n"));
  EXPECT_TRUE(has("\r\nSET BLINK..........: .T.\r\n"));
  EXPECT_TRUE(has("Detailed Work Area Items"));
  EXPECT_TRUE(has(" Internal Error Handling Information  "));
  EXPECT_TRUE(has("\r\nSubsystem Call ....: BASE\r\n"));
  EXPECT_TRUE(has("\r\nSystem Code .......: 1081\r\n"));
  EXPECT_TRUE(has("\r\nDefault Status ....: .T.\r\n"));
  EXPECT_TRUE(has("\r\nArguments .........:  [ 1] = Type: C Val: abc [ 2] = Type: N Val: 12\r\n"));
  // Line numbers are right-aligned with a comma for thousands, so 1234 is written as 1,234.
  EXPECT_TRUE(has("\r\nPROCINNER             :   1,234 in Module: inner\r\n"));
  EXPECT_TRUE(has("\r\nPROCOUTER             :      12 in Module: outer\r\n"));
  EXPECT_TRUE(has(" Video Screen Dump "));
  // The dump puts a bar before each screen row, so text written at column 5 follows the bar after
  // five spaces.
  EXPECT_TRUE(has("|     visible text"));
  // 80 columns give dump lines of 82 characters; no table open: the area title only.
  const auto border = r.find("+--");
  ASSERT_NE(border, std::string::npos);
  EXPECT_EQ(r.find("\r\n", border) - border, 82u);
  EXPECT_FALSE(has("Work Area No"));
  // The settings section has its 70 lines.
  int settings = 0;
  // Counts lines that begin with SET. Each round moves one character past the last match, so the
  // same line is not found twice.
  for (std::size_t p = 0; (p = r.find("\r\nSET ", p)) != std::string::npos; ++p) ++settings;
  EXPECT_EQ(settings, 70);
}

TEST_F(ErrorHandlerTest, ReportListsTheOpenWorkAreas) {
  const std::string t = dir_.dos("t.dbf");
  kestrel::lang::evaluate("DBCREATE('" + t + "', {{'NAME', 'C', 10, 0}})");
  kestrel::lang::evaluate("DBUSEAREA(.T., NIL, '" + t + "', 'CLIENTS')");
  kestrel::lang::evaluate("DBAPPEND()");
  // The filter is given as a block and as text. The report shows the text, since a block has no
  // readable source to print.
  kestrel::lang::evaluate("DBSETFILTER({|| NAME = 'x'}, \"NAME = 'x'\")");
  ErrorInfo i = argument_error();
  i.can_default = true;
  keys(term::KeyScript().key(key::Right).key(key::Enter));
  raise(i);
  const std::string r = log();
  EXPECT_NE(r.find("\r\nWork Area No ......: 1\r\nAlias .............: CLIENTS\r\nCurrent Recno .....: 1\r\n"
                   "Current Filter ....: NAME = 'x'\r\n"),
            std::string::npos);
  EXPECT_NE(r.find("\r\nCurrent Area ......:1\r\n"), std::string::npos);
  kestrel::lang::evaluate("DBCLOSEALL()");
}

TEST_F(ErrorHandlerTest, EachReportReplacesThePreviousOne) {
  ErrorInfo i = argument_error();
  i.can_default = true;
  // The operation is part of the message, so it serves as a marker that tells the two reports
  // apart.
  i.operation = "FIRST";
  keys(term::KeyScript().key(key::Right).key(key::Enter));
  raise(i);
  i.operation = "SECOND";
  keys(term::KeyScript().key(key::Right).key(key::Enter));
  raise(i);
  const std::string r = log();
  EXPECT_EQ(r.find("FIRST"), std::string::npos);
  EXPECT_NE(r.find("SECOND"), std::string::npos);
}

TEST_F(ErrorHandlerTest, AppendPutsTheNewReportFirstAndKeepsTheOld) {
  {
    // The stream is a temporary and closes at the end of the statement, so the old report is on
    // disk before the handler opens the file.
    std::ofstream(dir_.host("error.log"), std::ios::binary) << "OLD REPORT\r\n";
  }
  ctx().sets.set_logical(kestrel::Set::ErrorLogAppend, true);
  ErrorInfo i = argument_error();
  i.can_default = true;
  keys(term::KeyScript().key(key::Right).key(key::Enter));
  raise(i);
  const std::string r = log();
  // A reverse search limited to position 0 tests whether the log starts with the new title line.
  EXPECT_EQ(r.rfind("---", 0), 0u);
  // The old report is 12 characters with its line end and must close the file unchanged.
  EXPECT_EQ(r.substr(r.size() - 12), "OLD REPORT\r\n");
  // No helper file of this name may be left beside the log.
  EXPECT_FALSE(std::filesystem::exists(dir_.host("_error.log")));
}

TEST_F(ErrorHandlerTest, UncreatableReportGoesToTheCurrentDirectory) {
  // The directory does not exist, so the file cannot be created. The report then goes to error.log
  // in the current directory, which is the file log() reads.
  ctx().sets.set_text(kestrel::Set::ErrorLog, dir_.dos("missing/dir/report.log"));
  ErrorInfo i = argument_error();
  i.can_default = true;
  keys(term::KeyScript().key(key::Right).key(key::Enter));
  raise(i);
  EXPECT_NE(log().find(" Kestrel Error Log "), std::string::npos);
}

TEST_F(ErrorHandlerTest, QuitShowsTheFatalScreen) {
  kestrel::FrameGuard proc("PROCF00", "procf00", 3);
  auto& mv = ctx().memvars;
  for (const char* n : {"CONTROL", "STK", "USTK"}) mv.declare_public(n);
  mv.assign("CONTROL", Value::string("c:\\app\\control.0"));
  // STK holds the procedure codes and then the labels, both by level. With USTK at 1 the label is
  // 7, which the screen shows as 007.
  mv.assign("STK", Value::array({Value::array({Value::string("f00")}), Value::array({Value::integer(7)})}));
  mv.assign("USTK", Value::integer(1));
  ErrorInfo i = argument_error();  // neither retry nor default: "Завершить" alone
  // Esc is no answer: the alert comes again.
  keys(term::KeyScript().key(key::Esc).shot().key(key::Enter).shot());
  expect_quit(i);
  ASSERT_EQ(device_->shots.size(), 2u);
  EXPECT_NE(device_->shots[0].find("Завершить"), std::string::npos);
  EXPECT_EQ(device_->shots[0].find("Повторить"), std::string::npos);
  EXPECT_EQ(device_->shots[0].find("Код DOS-ошибки"), std::string::npos);
  const std::string& fatal = device_->shots[1];
  EXPECT_NE(fatal.find("Ошибка BASE/1081  Ошибка аргумента: + Список аргументов: ( [ 1]"),
            std::string::npos);
  // The control file's path is shown in upper case and the label padded to three digits.
  EXPECT_NE(fatal.find("Файл параметров C:\\APP\\CONTROL.0 [ Метка 007 ]"), std::string::npos);
  EXPECT_NE(fatal.find("Алиас  [ Запись "), std::string::npos);
  EXPECT_NE(fatal.find("Ошибка в ...: PROCF00(3) в Модуле: procf00"), std::string::npos);
  EXPECT_NE(fatal.find("Запишите сообщение об ошибке и нажмите любую клавишу ..."), std::string::npos);
  // The prompt in W/N, moved up one row by the closing new line.
  EXPECT_EQ(attr(23, 0), *term::parse_color_pair("W/N"));
}

TEST_F(ErrorHandlerTest, FatalScreenWithoutALabelNumberAndWithAStatement) {
  auto& mv = ctx().memvars;
  for (const char* n : {"CONTROL", "STK", "USTK"}) mv.declare_public(n);
  mv.assign("CONTROL", Value::string("control.0"));
  // The level exists but its label is NIL, which must be shown as 000 and not fail inside the
  // handler.
  mv.assign("STK", Value::array({Value::array({Value()}), Value::array({Value()})}));
  mv.assign("USTK", Value::integer(1));
  kestrel::FrameGuard caller("PROCI00", "proci00", 9);
  kestrel::FrameGuard script("PROCN10", "procn10", 4);
  ErrorInfo i = argument_error();
  auto e = kestrel::make_error(i);
  // The cargo carries the procedure, the line and the text of the failing statement. The screen
  // adds them as a command and a caller line, and the report repeats the command.
  e->slot(kestrel::ERR_CARGO) =
      Value::array({Value::string("PROCN10"), Value::integer(4), Value::string("x := 1 + 'a'")});
  // This innermost frame belongs to the script's own handler. The trace must leave it out and
  // start at PROCN10, where the error arose.
  kestrel::FrameGuard script_handler("ERRORHANDLERN10", "procn10");
  keys(term::KeyScript().key(key::Enter).shot());
  try {
    // Called directly because raise would build a new error object, without the cargo set above.
    kestrel::launch_error(e);
    ADD_FAILURE();
  } catch (const kestrel::QuitException& q) {
    EXPECT_EQ(q.code, 1);
  }
  const std::string& fatal = device_->shots.at(0);
  EXPECT_NE(fatal.find("[ Метка 000 ]"), std::string::npos);
  EXPECT_NE(fatal.find("Команда x := 1 + 'a'"), std::string::npos);
  EXPECT_NE(fatal.find("Вызов из PROCN10(4)"), std::string::npos);
  EXPECT_NE(fatal.find("Ошибка в ...: PROCN10(4) в Модуле: procn10"), std::string::npos);
  EXPECT_NE(fatal.find("Вызов из : PROCI00(9) в Модуле: proci00"), std::string::npos);
  EXPECT_EQ(fatal.find("ERRORHANDLERN10"), std::string::npos);
  EXPECT_NE(log().find(cp("Команда ............. : x := 1 + 'a'")), std::string::npos);
}

TEST_F(ErrorHandlerTest, FatalScreenEndsAfterSixtySecondsWithoutAKey) {
  // Enter answers the alert and nothing is left for the fatal screen, so it has to end by itself.
  // The wait is measured on the fixture's clock.
  const double start = clock_.monotonic();
  keys(term::KeyScript().key(key::Enter));
  expect_quit(argument_error());
  EXPECT_GE(clock_.monotonic() - start, 60.0);
}

TEST_F(ErrorHandlerTest, AnErrorInsideTheHandlerEndsTheProgram) {
  // The handler calls quick_help while it works, so a version that itself fails brings a second
  // error inside the handler. It must show its own failure text and quit with code 1 instead of
  // starting over.
  ctx().register_function("quick_help", [](kestrel::Args&) -> Value {
    return kestrel::lang::evaluate("1 + 'a'");
  });
  keys(term::KeyScript().shot().key(key::Enter));
  expect_quit(argument_error());
  EXPECT_NE(device_->shots.at(0).find("Сбой в системе обнаружения ошибок!"), std::string::npos);
}

}  // namespace
}  // namespace lodka::testing

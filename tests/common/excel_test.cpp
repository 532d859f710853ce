#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/excel.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/process.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/session.h"
#include "tests/support/command_output.h"

using namespace kestrel;
using namespace lodka;
namespace term = kestrel::term;
namespace key = kestrel::key;

namespace {

// The settings of the spreadsheet program, put back as they were after each test.
class SpreadsheetTest : public lodka::testing::ProcedureScreenTest {
 protected:
  void SetUp() override {
    ProcedureScreenTest::SetUp();
    ctx().sets.set_text(Set::TraceFile, "C:\\trace.log");
    for (const char* name : {"LODKA_CALC", "LODKA_CALC_PIPE", "LODKA_CALC_PYTHON"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    ProcedureScreenTest::TearDown();
  }
  static void use(const std::string& program, const std::string& python, const std::string& pipe) {
    ::setenv("LODKA_CALC", program.c_str(), 1);
    ::setenv("LODKA_CALC_PYTHON", python.c_str(), 1);
    ::setenv("LODKA_CALC_PIPE", pipe.c_str(), 1);
  }
  // EXCELOPEN answering a message box with Enter; the box as the screen showed it.
  bool open_answering_the_box(const std::string& name, std::string& box) {
    session_->keys(term::KeyScript().shot().key(key::Enter));
    const bool result = EXCELOPEN(name);
    box = shots().empty() ? std::string() : shots().back();
    return result;
  }
  std::string trace() { return cp866_to_utf8(read_file("trace.log")); }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SpreadsheetTest, WithoutTheProgramOrItsBridgeItIsNotReachable) {
  struct Case {
    const char* what;
    const char* program;
    const char* python;
  } cases[] = {
      {"no spreadsheet program", "/nonexistent/soffice", "/usr/bin/python3"},
      {"no Python for the bridge", "soffice", "/nonexistent/python3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(host("trace.log"));
    use(c.program, c.python, "lodka_calc_test_none");
    std::string box;
    EXPECT_FALSE(open_answering_the_box("export.csv", box));
    EXPECT_NE(box.find("Excel не доступен !"), std::string::npos) << box;
    const std::string t = trace();
    EXPECT_NE(t.find("Excel не доступен !"), std::string::npos) << t;
    EXPECT_NE(t.find("UNO 0 1 "), std::string::npos) << t;
    // The trace was switched on for the record only.
    EXPECT_FALSE(ctx().sets.logical(Set::Trace));
  }
}

// A real headless instance of the spreadsheet program on a pipe and a profile of the test's
// own; the test stops it at the end.
class RealSpreadsheetTest : public SpreadsheetTest {
 protected:
  void SetUp() override {
    SpreadsheetTest::SetUp();
    soffice_ = os::find_on_host_path("soffice");
    if (soffice_.empty()) GTEST_SKIP() << "no spreadsheet program (libreoffice-calc-nogui) on this machine";
    if (lodka::testing::command_output("/usr/bin/python3 -c 'import uno; print(1)' 2>/dev/null") != "1\n")
      GTEST_SKIP() << "no UNO bridge for /usr/bin/python3 (python3-uno) on this machine";
    pipe_ = "lodka_calc_test_" + std::to_string(::getpid());
    profile_ = host("profile");
    use(soffice_ + ";--headless;-env:UserInstallation=file://" + profile_, "/usr/bin/python3", pipe_);
  }
  void TearDown() override {
    if (!pipe_.empty()) {
      probe("d.terminate()");
      stop_leftovers();
    }
    SpreadsheetTest::TearDown();
  }
  // A few lines of Python with `d`, the program's desktop, as the bridge gives it.
  std::string probe(const std::string& body) {
    const std::string script =
        "import uno\n"
        "l = uno.getComponentContext()\n"
        "r = l.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', l)\n"
        "c = r.resolve('uno:pipe,name=" + pipe_ + ";urp;StarOffice.ComponentContext')\n"
        "d = c.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', c)\n" + body + "\n"
        "import os, sys\n"
        "sys.stdout.flush()\n"
        "os._exit(0)\n";  // the bridge can crash the interpreter's own teardown
    std::ofstream(host("probe.py")) << script;
    return lodka::testing::command_output("/usr/bin/python3 " + host("probe.py") + " 2>&1");
  }
  // Each open document: its file name and the text of cell A1.
  std::string documents() {
    return probe(
        "e = d.getComponents().createEnumeration()\n"
        "names = []\n"
        "while e.hasMoreElements():\n"
        "    x = e.nextElement()\n"
        "    names.append(x.getURL().split('/')[-1] + ':' + x.Sheets.getByIndex(0).getCellByPosition(0, 0).getString())\n"
        "print(' '.join(sorted(names)))");
  }
  // The instance this test started, should it outlive its terminate call.
  void stop_leftovers() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      // A process may end while it is read: its command line is then simply not there.
      std::string cmd;
      if (std::FILE* f = std::fopen((entry.path() / "cmdline").c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) cmd.append(buf, n);
        std::fclose(f);
      }
      if (cmd.find(profile_) == std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
      if (pid > 0 && pid != ::getpid()) ::kill(pid, SIGKILL);
    }
  }
  void export_table(const std::string& name, const std::string& first) {
    lang::evaluate(utf8_to_cp866("DBCREATE('klient', {{'NAME','C',20,0}, {'SUMMA','N',10,2}})"));
    lang::evaluate("DBUSEAREA(.T., , 'klient', 'KLIENT', .F.)");
    lang::evaluate(utf8_to_cp866("DBAPPEND(), FIELDPUT(1, '" + first + "'), FIELDPUT(2, 12.5)"));
    lang::evaluate(utf8_to_cp866("__DBDELIM(.T., '" + name + "', '', {})"));
    lang::evaluate("DBCLOSEAREA()");
  }

  std::string soffice_, pipe_, profile_;
};

TEST_F(RealSpreadsheetTest, OpensExportedFilesInOneInstanceAndSaysWhenAFileFailsToOpen) {
  export_table("export.csv", "Иванов");
  export_table("second.csv", "Петров");
  session_->keys(term::KeyScript());  // no message box may come up
  // None running: one is started, and the file opens in it, read as CP866.
  EXPECT_TRUE(EXCELOPEN(" export.csv "));
  EXPECT_EQ(documents(), "export.csv:Иванов\n");
  // Running: the next file opens in the same instance.
  EXPECT_TRUE(EXCELOPEN("second.csv"));
  EXPECT_EQ(documents(), "export.csv:Иванов second.csv:Петров\n");
  // An empty name only reaches the program.
  EXPECT_TRUE(EXCELOPEN(""));
  // A file it cannot open: the message with the absolute name, the trace record, and still .T.
  std::string box;
  EXPECT_TRUE(open_answering_the_box("nofile.xls", box));
  EXPECT_NE(box.find("Ошибка открытия в Excel файла :"), std::string::npos) << box;
  EXPECT_NE(box.find("C:\\nofile.xls"), std::string::npos) << box;
  const std::string t = trace();
  EXPECT_NE(t.find("Ошибка открытия в Excel файла C:\\nofile.xls UNO 0 2 open"), std::string::npos) << t;
  EXPECT_FALSE(ctx().sets.logical(Set::Trace));
}

}  // namespace

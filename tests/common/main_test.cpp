// MAIN on the headless console: command line, start-up settings, restart after a BREAK,
// failures of the control files, statement-script errors and the sample application.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/main.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/term/session.h"
#include "kestrel/term/term.h"
#include "tests/support/screen_text.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::EngineTest;
using lodka::testing::screen_text;

namespace {

// What a test procedure saw of the pass it ran in.
struct PassView {
  std::string cpath, cfgfile, ckpril, offset, control, set_up;
  std::vector<std::string> adospar = {};
  std::int64_t label = 0, hands = 0;
  bool leftover = false;
  int rows = 0, cols = 0;
};
std::vector<PassView>* g_passes = nullptr;

std::string text_of(std::string_view name) {
  Value* v = ctx().memvars.find(name);
  return v && v->is_string() ? std::string(v->str()) : std::string("<none>");
}

PassView view_pass() {
  PassView p;
  p.cpath = text_of("CPATH");
  p.cfgfile = text_of("CFGFILE");
  p.ckpril = text_of("CKPRIL");
  p.offset = text_of("OFFSET");
  p.control = text_of("CONTROL");
  p.set_up = text_of("SET_UP");
  if (Array* a = ctx().memvars.find("ADOSPAR")->array_ptr())
    for (auto& v : a->items) p.adospar.emplace_back(v.str());
  p.label = ctx().memvars.find("SMP")->array_ptr()->at1(2).as_int();
  p.hands = ctx().memvars.find("HANDS")->as_int();
  p.leftover = ctx().memvars.exists("LEFTOVER");
  p.rows = term::console().max_row() + 1;
  p.cols = term::console().max_col() + 1;
  return p;
}

// The first pass breaks out (leaving a variable behind); the second returns.
Value break_once(Args&) {
  g_passes->push_back(view_pass());
  if (g_passes->size() == 1) {
    make_public("LEFTOVER", Value::integer(1));
    do_break(Value::integer(1));
  }
  *ctx().memvars.find("PRSTK") = Value::integer(0);
  return {};
}

class MainTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    session_ = std::make_unique<term::HeadlessSession>();
    g_passes = &passes;
    ctx().register_function("PROCT01", break_once);
  }
  void TearDown() override {
    g_passes = nullptr;
    session_.reset();
    EngineTest::TearDown();
  }
  int run(std::vector<std::string> args) { return MAIN(args); }
  std::string shot(std::size_t i) const {
    const auto& shots = session_->device().shots;
    return i < shots.size() ? shots[i] : std::string();
  }

  std::unique_ptr<term::HeadlessSession> session_;
  std::vector<PassView> passes;
};

TEST_F(MainTest, CommandLineNamesTheFilesAndTheSetupTable) {
  struct Case {
    std::vector<std::string> args;
    std::string dir, ext;
    PassView want;
  } cases[] = {
      {{}, "", "0", {"", "flagco.txt", "", "offset.0", "control.0", "Setup"}},
      {{"ext=5", "a", "b", "x"}, "a", "5", {"a\\", "x", "", "a\\offset.5", "a\\control.5", "b\\Setup"}},
      {{"CPATH=C:\\p", "/o/^k1,k2"}, "p", "0", {"C:\\p\\", "flagco.txt", "[K1],[K2]", "C:\\p\\offset.0", "C:\\p\\control.0", "Setup"}},
  };
  for (const auto& c : cases) {
    passes.clear();
    ctl::ControlPair pair = ctl::build_control("@1\nt01002\n@2\n0\n");
    if (!c.dir.empty()) std::filesystem::create_directories(host(c.dir));
    std::string prefix = c.dir.empty() ? "" : c.dir + "/";
    // The first pass breaks; the pair stays for the second.
    write_file(prefix + "control." + c.ext, pair.control);
    write_file(prefix + "offset." + c.ext, pair.offset);
    EXPECT_EQ(run(c.args), 0);
    ASSERT_EQ(passes.size(), 2u);
    const PassView& p = passes[1];
    std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.cpath, c.want.cpath) << where;
    EXPECT_EQ(p.cfgfile, c.want.cfgfile) << where;
    EXPECT_EQ(p.ckpril, c.want.ckpril) << where;
    EXPECT_EQ(p.offset, c.want.offset) << where;
    EXPECT_EQ(p.control, c.want.control) << where;
    EXPECT_EQ(p.set_up, c.want.set_up) << where;
  }
}

TEST_F(MainTest, ABreakRestartsAtLabelOneKeepingTheStartUpSettings) {
  build_pair("@1\nt01002\n@2\n0\n");
  // The console starts larger than the program's 25 x 80 and gets its size back at the end.
  ASSERT_TRUE(term::console().set_mode(43, 80));
  EXPECT_EQ(run({"cpath=C:\\", "cfg=w.txt", "/a/^x"}), 0);
  ASSERT_EQ(passes.size(), 2u);
  for (const PassView& p : passes) {
    EXPECT_EQ(p.cpath, "C:\\");
    EXPECT_EQ(p.cfgfile, "w.txt");
    EXPECT_EQ(p.adospar, (std::vector<std::string>{"a", "^x"}));
    EXPECT_EQ(p.ckpril, "[X]");
    EXPECT_EQ(p.label, 2);
    EXPECT_EQ(p.rows, 25);
  }
  EXPECT_FALSE(passes[1].leftover);
  // The failed pass's control file was closed: its handle was free for the next pass.
  EXPECT_EQ(passes[1].hands, passes[0].hands);
  EXPECT_FALSE(os::low_files().is_open(static_cast<int>(passes[1].hands)));
  EXPECT_EQ(term::console().max_row(), 42);
  EXPECT_FALSE(ctx().memvars.exists("CPATH"));
}

TEST_F(MainTest, MissingOffsetFileShowsItsMessageAndEndsWithExitCodeOne) {
  session_->keys(term::KeyScript().shot().key(key::Esc));
  EXPECT_EQ(run({"ext=7"}), 1);
  std::string s = shot(0);
  EXPECT_NE(s.find("Ошибка при открытии файла смещения"), std::string::npos) << s;
  EXPECT_NE(s.find("OFFSET.7"), std::string::npos) << s;
  EXPECT_NE(s.find("(код ошибки  2)"), std::string::npos) << s;
}

TEST_F(MainTest, OffsetFileWithoutLabelOneIsNamed) {
  build_pair("@2\n0\n");
  session_->keys(term::KeyScript().shot().key(key::Esc));
  EXPECT_EQ(run({}), 1);
  EXPECT_NE(shot(0).find("В файле смещения нет метки 1"), std::string::npos) << shot(0);
}

TEST_F(MainTest, AnErrorInAScriptLineShowsItsCommandOnTheFatalScreen) {
  build_pair(
      "@1\nn10002\n@2\n0\n"
      "PUBLIC N\n"
      "N := 1 + 'a'\n");
  // The alert offers only "Завершить"; the fatal screen waits for a key.
  session_->keys(term::KeyScript().shot().key(key::Enter).shot().key(key::Enter));
  EXPECT_EQ(run({}), 1);
  EXPECT_NE(shot(0).find("Завершить"), std::string::npos) << shot(0);
  std::string fatal = shot(1);
  EXPECT_NE(fatal.find("Команда N := 1 + 'a'"), std::string::npos) << fatal;
  EXPECT_NE(fatal.find("Файл параметров CONTROL.0 [ Метка 002 ]"), std::string::npos) << fatal;
  std::string report = cp866_to_utf8(read_file("error.log"));
  EXPECT_NE(report.find("Команда ............. : N := 1 + 'a'"), std::string::npos) << report;
}

TEST_F(MainTest, QuitEndsTheProgramWithItsExitCode) {
  build_pair("@1\nn10002\n@2\n0\nQUIT(3)\n");
  EXPECT_EQ(run({}), 3);
  EXPECT_FALSE(os::low_files().is_open(5));
}

TEST_F(MainTest, UnknownProcedureCodeEndsThroughTheErrorHandler) {
  build_pair("@1\nq42002\n@2\n0\n");
  session_->keys(term::KeyScript().shot().key(key::Enter).shot().key(key::Enter));
  EXPECT_EQ(run({}), 1);
  // One message line and the button row: the box's top is INT((24 - 2) / 2) - 1 = 10; the
  // line is 46 wide, so the box's left is INT((79 - 46) / 2) - 1 = 15 and the text starts two
  // columns in.
  EXPECT_EQ(screen_text(shot(0), 11, 17, 46), "Ошибка BASE/1001  Неизвестная функция: PROCQ42") << shot(0);
  EXPECT_EQ(screen_text(shot(0), 13, 35, 9), "Завершить") << shot(0);
}

TEST(SampleApplication, CheckedInPairIsWhatItsSourceBuilds) {
  std::string dir = std::string(LODKA_SOURCE_DIR) + "/examples/demo/";
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ctl::ControlPair pair = ctl::build_control(slurp(dir + "demo.ctl"));
  ASSERT_TRUE(pair.ok()) << pair.error;
  EXPECT_EQ(pair.control, slurp(dir + "control.0"));
  EXPECT_EQ(pair.offset, slurp(dir + "offset.0"));
}

TEST_F(EngineTest, SampleApplicationSetupTableNamesItsTables) {
  std::string dir = std::string(LODKA_SOURCE_DIR) + "/examples/demo/";
  for (const char* f : {"Setup.DBF", "Setup.ntx", "kontr.DBF", "kontr.ntx", "tovar.DBF"})
    std::filesystem::copy_file(dir + f, host(f));
  make_public("SET_UP", Value::string("Setup"));
  make_public("ISET_UP", Value::string("Setup"));
  // The logical name klient is the file kontr; tovar is itself; both shared.
  make_public("N", Value::string("klient"));
  EXPECT_EQ(lang::evaluate("NET_OPN(@n)").as_int(), 1);
  EXPECT_EQ(lang::evaluate("n").str(), "kontr");
  make_public("N", Value::string("tovar"));
  EXPECT_EQ(lang::evaluate("NET_OPN(@n)").as_int(), 1);
  EXPECT_EQ(lang::evaluate("n").str(), "tovar");
  lang::evaluate("DBUSEAREA(.T., , 'kontr', 'KONTR', .T., .T.), DBSETINDEX('kontr')");
  EXPECT_EQ(lang::evaluate("LASTREC()").as_int(), 3);
  EXPECT_EQ(cp866_to_utf8(lang::evaluate("TRIM(GOROD)").str()), "Архангельск");
  lang::evaluate("DBCLOSEALL()");
}

TEST_F(MainTest, SampleApplicationOpensItsTablesThroughItsSetupTableAndGreets) {
  std::string dir = std::string(LODKA_SOURCE_DIR) + "/examples/demo/";
  for (const char* f : {"control.0", "offset.0", "flagco.txt", "Setup.DBF", "Setup.ntx", "kontr.DBF", "kontr.ntx",
                        "tovar.DBF"})
    std::filesystem::copy_file(dir + f, host(f));
  // The menu bar first: Справка, its pull-down, О программе; after the greeting Esc closes
  // the pull-down and Esc on the bar ends the program.
  session_->keys(term::KeyScript()
                     .keys({key::Right, key::Enter, key::Enter})
                     .shot()
                     .keys({key::Esc, key::Esc, key::Esc}));
  EXPECT_EQ(run({"ext=0", "cpath=.", "spath=.", "cfg=flagco.txt"}), 0);
  // Five lines and a shadowed button, centred: the box spans rows 7-15 from column 22, and
  // each line is centred in it. The counts come from the two tables that f00 opened by their
  // logical names (klient is the file kontr).
  EXPECT_EQ(screen_text(shot(0), 7, 22, 1), "┌") << shot(0);
  EXPECT_EQ(screen_text(shot(0), 8, 28, 25), "Добро пожаловать в lodka!") << shot(0);
  EXPECT_EQ(screen_text(shot(0), 10, 24, 32), "Это демонстрационное приложение.") << shot(0);
  EXPECT_EQ(screen_text(shot(0), 11, 26, 28), "Контрагентов: 3, товаров: 3.") << shot(0);
  EXPECT_EQ(screen_text(shot(0), 15, 22, 1), "└") << shot(0);
}

}  // namespace

// Printing from the viewer: a direct profile's bytes at a printer port and at a print queue
// (the start string once, copies, eject strings, page markers, the sheet prompt and pauses),
// a converter profile through a converter program of the test's own, the virtual printer's
// spool file, the test page and the sheet eject, a stopped queue, and the settings dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/proci20.h"
#include "kestrel/os/printer.h"
#include "tests/common/engine_fixture.h"
#include "tests/common/net_fixture.h"
#include "tests/support/cups_server.h"

namespace lodka {
namespace {

using namespace kestrel;
using testing::cp;
using testing::CupsServer;

// Readable escape strings: each byte sequence the printer gets says what it is.
constexpr std::string_view kProfiles =
    "Принтеры отдела\r\n"
    "[1]\r\n"
    "ИМЯ=Матричный\r\n"
    "RESET={R}\r\n"
    "КНИГА={P}\r\n"
    "АЛЬБОМ={L}\r\n"
    "ОТСТУП={M#LTRIM(STR(MARGIN))#}\r\n"
    "СЖАТИЕ=1;Обычный~;{C1};80;120\r\n"
    "СЖАТИЕ=2;Сжатый~;{C2};96;160\r\n"
    "ВЫБРОС={E}\r\n"
    "ПодчеркДа={U}\r\nПодчеркНет={u}\r\nВыделитьДа={B}\r\nВыделитьНет={b}\r\n"
    "[2]\r\n"
    "ИМЯ=Лазерный WINDOWS-\r\n"
    "RESET={W}\r\n"
    "ВсегдаГотов=да\r\n"
    "СЖАТИЕ=1;Обычный;{WC};80;120\r\n"
    "[3]\r\n"
    "ИМЯ=В очередь WINDOWS- ВИРТУАЛЬНЫЙ\r\n"
    "RESET={V}\r\n"
    "ВсегдаГотов=да\r\n"
    "[4]\r\n"
    "ИМЯ=Без выброса\r\n"
    "RESET={R4}\r\n";

// A converter of the test's own: its arguments to cvt.log, the start file and the text file
// it was given to cvt.out, and the exit code that cvt.rc holds.
constexpr std::string_view kConverter =
    "#!/usr/bin/env python3\n"
    "import os, sys\n"
    "a = sys.argv[1:]\n"
    "open('cvt.log', 'a').write('|'.join(a) + '\\n')\n"
    "open('cvt.out', 'ab').write(open(a[2], 'rb').read() + open(a[4], 'rb').read())\n"
    "sys.exit(int(open('cvt.rc').read()) if os.path.exists('cvt.rc') else 0)\n";

class ViewerPrintTest : public testing::NetTest {
 protected:
  ViewerPrintTest() {
    make_public("UPRVIV", Value::string("Fforma.out"));
    ctx().memvars.assign("CFGFILE", Value::string("flagco.txt"));
    std::ofstream(dir_.host("printer.cfg"), std::ios::binary) << cp(kProfiles);
  }
  ~ViewerPrintTest() override { ::unsetenv("KESTREL_PRINTERS"); }

  void workstation(std::string_view text) { std::ofstream(dir_.host("flagco.txt"), std::ios::binary) << cp(text); }
  std::string file(const std::string& name) const {
    std::ifstream in(dir_.host(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // LPT1 as a port whose device is a file of the test (set before the printer is first used).
  void port_to_file() {
    std::ofstream(dir_.host("lpt1.dev")).flush();
    ::setenv("KESTREL_PRINTERS", ("LPT1=" + dir_.host("lpt1.dev")).c_str(), 1);
  }

  // A viewer over the text with the print settings a block would give.
  ViewerState viewer(std::string_view text, std::string target = "LPT1") {
    ViewerState v;
    v.text = load_segments(cp(text), SegmentSizes{}, true);
    v.window = v.block_window = {1, 0, 23, 79};
    v.frame_color = 31;
    v.print.printer = 1;
    v.print.mode = 1;
    v.print.margin = 5;
    v.print.feed = 1;
    v.print.eject = 1;
    v.print.target = std::move(target);
    return v;
  }
  std::string shot_row(std::size_t shot, int r) const {
    std::istringstream in(device_->shots.at(shot));
    std::string line;
    for (int i = 0; i <= r && std::getline(in, line); ++i) {
    }
    return line;
  }
  std::vector<std::string> job_files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string ext = e.path().extension().string();
      if (ext == ".cvt" || ext == ".prn" || ext == ".swp") out.push_back(e.path().filename().string());
    }
    return out;
  }
};

const std::string kStart = "{R}{P}{M5}{C1}";

// F5 takes "П Е Ч А Т Ь" at once; Space at the sheet prompt prints.
TEST_F(ViewerPrintTest, ADirectProfileSendsItsPiecesToThePortByTheFeedAndEjectSettings) {
  struct Case {
    const char* what;
    int feed, eject;
    std::string_view text;
    std::string body;
    int pauses;  // sheet pauses, each answered with Space
  };
  const Case cases[] = {
      {"continuous paper, eject at page breaks", 1, 1, "a\r\nb\r\n\f\r\nc\r\n", "a\r\nb\r\n{E}\r\nc\r\n", 0},
      {"continuous paper without eject: a marker line", 1, 0, "a\r\n\f\r\nc\r\n", "a\r\n=\r\n\r\nc\r\n", 0},
      {"a last line of a lone form feed, eject", 1, 1, "a\r\n\f", "a\r\n{E}", 0},
      {"a last line of a lone form feed, no eject", 1, 0, "a\r\n\f", "a\r\n", 0},
      {"a pause for each sheet", 0, 0, "a\r\n\f\r\nc\r\n", "a\r\n\r\nc\r\n", 1},
  };
  port_to_file();
  workstation("1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir_.host("lpt1.dev"), std::ios::trunc).flush();
    ViewerState v = viewer(c.text);
    v.print.feed = c.feed;
    v.print.eject = c.eject;
    term::KeyScript k;
    k.key(key::Space);
    // Later: a key waiting between pieces would be taken for Esc's place.
    for (int i = 0; i < c.pauses; ++i) k.wait(1).shot().key(key::Space);
    keys(k);
    viewer_print(v, false);
    EXPECT_EQ(file("lpt1.dev"), kStart + c.body);
    if (c.pauses) {
      EXPECT_NE(shot_row(device_->shots.size() - 1, 14).find("Вставьте лист и нажмите"), std::string::npos);
    }
  }
}

TEST_F(ViewerPrintTest, CopiesGetTheStartStringOnceAndEscAtAPauseEndsThemAll) {
  port_to_file();
  workstation("1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  ViewerState v = viewer("a\r\nb\r\n");
  v.print.copies = 2;
  keys(term::KeyScript().key(key::Space));
  viewer_print(v, false);
  EXPECT_EQ(file("lpt1.dev"), kStart + "a\r\nb\r\na\r\nb\r\n");

  // Sheet pauses: Esc at the first one ends the run, the second copy never starts.
  std::ofstream(dir_.host("lpt1.dev"), std::ios::trunc).flush();
  v = viewer("a\r\n\f\r\nb\r\n");
  v.print.copies = 2;
  v.print.feed = 0;
  keys(term::KeyScript().key(key::Space).wait(1).key(key::Esc));
  viewer_print(v, false);
  EXPECT_EQ(file("lpt1.dev"), kStart + "a\r\n{E}\r\n");

  // Esc typed while printing: the printer's pause, and Esc there ends the run as well.
  std::ofstream(dir_.host("lpt1.dev"), std::ios::trunc).flush();
  v = viewer("a\r\nb\r\nc\r\n");
  v.print.copies = 2;
  keys(term::KeyScript().key(key::Space).key(key::Esc).wait(1).shot().key(key::Esc));
  viewer_print(v, false);
  EXPECT_EQ(file("lpt1.dev"), kStart + "a\r\n");
  EXPECT_NE(device_->shots.back().find("Подождите остановки принтера"), std::string::npos);
}

TEST_F(ViewerPrintTest, PrintingFromTheCursorLineStartsThere) {
  port_to_file();
  workstation("1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  ViewerState v = viewer("one\r\ntwo\r\nthree\r\n");
  v.line = 2;
  keys(term::KeyScript().key(key::Space));
  viewer_print(v, true);
  EXPECT_EQ(file("lpt1.dev"), kStart + "two\r\nthree\r\n");
}

TEST_F(ViewerPrintTest, TheSheetPromptPrintsNothingOnEscAndOpensTheDialogOnAnotherKey) {
  port_to_file();
  workstation("1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  ViewerState v = viewer("a\r\n");
  // Another key: the dialog, where Esc leaves without printing (nothing changed, no question).
  keys(term::KeyScript().shot().key('x').shot().key(key::Esc));
  viewer_print(v, false);
  EXPECT_EQ(file("lpt1.dev"), "");
  ASSERT_EQ(device_->shots.size(), 2u);
  EXPECT_NE(shot_row(0, 14).find("Вставьте лист и нажмите"), std::string::npos);
  EXPECT_NE(shot_row(0, 14).find("Пробел"), std::string::npos);
  EXPECT_NE(shot_row(0, 15).find("ESC-выход, другие кл.- настройка"), std::string::npos);
  EXPECT_NE(shot_row(1, 6).find(" Печать "), std::string::npos);
  EXPECT_NE(shot_row(1, 7).find("Матричный"), std::string::npos);
  EXPECT_NE(shot_row(1, 14).find("П Е Ч А Т Ь"), std::string::npos);
  // Esc at the sheet prompt: nothing either.
  keys(term::KeyScript().key(key::Esc));
  viewer_print(v, false);
  EXPECT_EQ(file("lpt1.dev"), "");
}

TEST_F(ViewerPrintTest, APrintQueueGetsTheWholeRunAsOneRawJob) {
  CupsServer server;
  if (!server.skip_reason().empty()) GTEST_SKIP() << server.skip_reason();
  workstation("1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  ViewerState v = viewer("строка\r\n\f\r\nконец\r\n", "office");
  v.print.copies = 2;
  v.print.feed = 0;  // a pause for each sheet, answered with Space
  keys(term::KeyScript().key(key::Space).wait(1).key(key::Space).wait(1).key(key::Space));
  viewer_print(v, false);
  const std::string page = cp("строка\r\n{E}\r\nконец\r\n");
  std::vector<std::string> jobs = server.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], kStart + page + page);
}

TEST_F(ViewerPrintTest, AStoppedQueueIsNotReady) {
  CupsServer server;
  if (!server.skip_reason().empty()) GTEST_SKIP() << server.skip_reason();
  ASSERT_TRUE(server.pause());
  workstation("1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  ViewerState v = viewer("a\r\n", "office");
  // Before the run: the question, refused.
  keys(term::KeyScript().shot().key(key::Esc));
  viewer_print(v, false);
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_NE(device_->shots[0].find("Внимание ! Принтер не готов"), std::string::npos);
  EXPECT_NE(device_->shots[0].find("Отказаться"), std::string::npos);
  // The test page.
  keys(term::KeyScript().shot().key(key::Enter));
  viewer_test_page(v);
  ASSERT_EQ(device_->shots.size(), 2u);
  EXPECT_NE(device_->shots[1].find("Принтер не готов"), std::string::npos);
  // The eject.
  keys(term::KeyScript().shot().key(key::Enter));
  viewer_eject(v);
  ASSERT_EQ(device_->shots.size(), 3u);
  EXPECT_NE(device_->shots[2].find("Выброс листа не выполнен"), std::string::npos);
  ASSERT_TRUE(server.resume());
  EXPECT_TRUE(server.jobs(0).empty());
}

TEST_F(ViewerPrintTest, AConverterProfileHandsItsJobFilesToTheConverterAndChecksItsExitCode) {
  make_setup({{"cvt", "CVT", 1, ""}, {"*cvtcfg*", "CFG", 1, ""}});
  std::filesystem::create_directory(dir_.host("CVT"));
  std::ofstream(dir_.host("CVT/cvt.exe"), std::ios::binary) << kConverter;
  ::chmod(dir_.host("CVT/cvt.exe").c_str(), 0755);
  workstation("1\r\ni20_Printer= 2\r\ni20_PrInit= 2\r\n");
  ViewerState v = viewer("первая\r\nвторая\r\n");
  v.print.printer = 2;
  keys(term::KeyScript().key(key::Space));
  viewer_print(v, false);
  EXPECT_EQ(file("cvt.out"), "{W}{WC}" + cp("первая\r\nвторая\r\n"));
  std::string log = file("cvt.log");
  EXPECT_EQ(log.substr(0, log.find('|', 3)), "-c|CFG\\cvt.cfg");
  EXPECT_NE(log.find(".cvt|+|"), std::string::npos);
  EXPECT_TRUE(job_files().empty());

  // From the cursor line; a converter that fails is reported.
  std::filesystem::remove(dir_.host("cvt.out"));
  std::ofstream(dir_.host("cvt.rc")) << "3";
  v.line = 2;
  keys(term::KeyScript().key(key::Space).shot().key(key::Enter));
  viewer_print(v, true);
  EXPECT_EQ(file("cvt.out"), "{W}{WC}" + cp("вторая\r\n"));
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_NE(device_->shots[0].find("не выполнена"), std::string::npos);
  EXPECT_TRUE(job_files().empty());
}

TEST_F(ViewerPrintTest, AVirtualPrinterPutsOneJobFileIntoTheSpoolDirectory) {
  make_setup({{"spool", "SPOOL", 1, ""}});
  std::filesystem::create_directory(dir_.host("SPOOL"));
  workstation("1\r\ni20_Printer= 3\r\ni20_PrInit= 3\r\n");
  ViewerState v = viewer("текст\r\n");
  v.print.printer = 3;
  v.print.copies = 2;
  keys(term::KeyScript().key(key::Space));
  viewer_print(v, false);
  std::vector<std::string> spooled;
  for (const auto& e : std::filesystem::directory_iterator(dir_.host("SPOOL"))) spooled.push_back(e.path().string());
  ASSERT_EQ(spooled.size(), 2u);  // one per copy
  for (const std::string& f : spooled) {
    std::ifstream in(f, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{V}" + cp("текст\r\n"));
  }
  EXPECT_TRUE(job_files().empty());
}

TEST_F(ViewerPrintTest, TheTestPageAndTheSheetEject) {
  port_to_file();
  workstation("1\r\ni20_Printer= 1\r\n");
  ViewerState v = viewer("a\r\n");
  keys(term::KeyScript().shot().key(key::Enter));
  viewer_test_page(v);
  const std::string sample = cp("{U}подчеркнутая{u}{B} выделенная{b}\r\n");
  EXPECT_EQ(file("lpt1.dev"), "{R}{L}" + std::string("{M0}{C1}") + cp("Обычный~ ") + sample + "{M5}{C2}" +
                                  cp("Сжатый~ ") + sample + "{M10} " + sample + "{M15} " + sample + "{E}");
  EXPECT_NE(device_->shots.at(0).find("Страница пошла"), std::string::npos);
  EXPECT_EQ(v.print.margin, 5);  // the page's own margins leave the setting as it was

  std::ofstream(dir_.host("lpt1.dev"), std::ios::trunc).flush();
  keys(term::KeyScript().shot().key(key::Enter));
  viewer_eject(v);
  EXPECT_EQ(file("lpt1.dev"), "{E}");
  EXPECT_NE(device_->shots.at(1).find("На принтер подана команда"), std::string::npos);

  workstation("1\r\ni20_Printer= 4\r\n");  // a profile without an eject string
  keys(term::KeyScript().shot().key(key::Enter));
  viewer_eject(v);
  EXPECT_EQ(file("lpt1.dev"), "{E}");
  EXPECT_NE(device_->shots.at(2).find("выброс листа невозможен"), std::string::npos);
}

TEST_F(ViewerPrintTest, TheSettingsDialogChoosesTheModeFromTheTextWidthAndStoresTheChoice) {
  workstation("1\r\ni20_Printer= 1\r\ni20_Orientation=0\r\ni20_PrInit= 1\r\n");
  ViewerState v = viewer("a\r\n");
  v.print.text_width = 80;  // with the margin of 5: the first mode of at least 85 characters
  v.print.width_pending = true;  // as the viewer starts
  v.print.workstation_orientation = true;
  // The menu starts on "Сжатие": up to "Ориентация", landscape; then down to "Запомнить".
  term::KeyScript k;
  k.shot().key(key::Up).key(key::Enter).key(key::Down).key(key::Enter).shot();
  for (int i = 0; i < 5; ++i) k.key(key::Down);
  k.key(key::Enter);
  keys(k);
  viewer_print_settings(v);
  ASSERT_EQ(device_->shots.size(), 2u);
  EXPECT_NE(shot_row(0, 6).find(" Настройка параметров печати "), std::string::npos);
  EXPECT_NE(shot_row(0, 9).find("80+5: Сжатый (до 96 символов)"), std::string::npos);
  EXPECT_NE(shot_row(1, 9).find("80+5: Обычный (до 120 символов)"), std::string::npos);
  EXPECT_EQ(v.print.orientation, 1);
  EXPECT_EQ(v.print.mode, 1);
  EXPECT_EQ(file("flagco.txt"), "1\r\ni20_Printer= 1\r\ni20_Orientation=1\r\ni20_PrInit= 1\r\n");
}

TEST_F(ViewerPrintTest, AChangeTheUserWouldNotKeepServesThisPrintOnly) {
  port_to_file();
  const std::string stored = "1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n";
  workstation(stored);
  ViewerState v = viewer("a\r\n");
  term::KeyScript k;
  k.key('x');  // at the sheet prompt: the dialog, on "П Е Ч А Т Ь"
  for (int i = 0; i < 5; ++i) k.key(key::Up);
  k.key(key::Enter).key(key::Down).key(key::Enter);  // landscape
  for (int i = 0; i < 5; ++i) k.key(key::Down);
  k.key(key::Enter).shot().key(key::Right).key(key::Enter);  // print; "Нет" to keeping it
  k.key(key::Space);
  keys(k);
  viewer_print(v, false);
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_NE(device_->shots[0].find("Сохранить изменения"), std::string::npos);
  EXPECT_EQ(file("lpt1.dev"), "{R}{L}{M5}{C1}a\r\n");
  EXPECT_EQ(v.print.orientation, 0);
  EXPECT_EQ(file("flagco.txt"), cp(stored));
}

TEST_F(ViewerPrintTest, APrinterThatStopsTakingOutputIsAskedAboutBetweenPieces) {
  // The port's device is not there: every readiness test fails.
  ::setenv("KESTREL_PRINTERS", ("LPT1=" + dir_.host("no-such-device")).c_str(), 1);
  workstation("1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  ViewerState v = viewer("a\r\n");
  keys(term::KeyScript()
           .key(key::Enter)  // " Продолжить " before the run
           .key(key::Space)  // the sheet
           .shot()
           .wait(6)  // no key within 5 seconds: go on, and the box comes again
           .shot()
           .key(key::Esc));  // refused: the run ends
  viewer_print(v, false);
  ASSERT_EQ(device_->shots.size(), 2u);
  for (const std::string& shot : device_->shots) {
    EXPECT_NE(shot.find("Внимание ! Принтер не готов"), std::string::npos);
    EXPECT_NE(shot.find(" Продолжить "), std::string::npos);
    EXPECT_NE(shot.find(" Отказаться "), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.host("no-such-device")));
}

TEST_F(ViewerPrintTest, TheCopiesAreEditedInTheDialogAndNoneMeansNothingIsPrinted) {
  port_to_file();
  workstation("1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  ViewerState v = viewer("a\r\n");
  v.print.copies = 3;
  keys(term::KeyScript()
           .key('x')  // the dialog, on "П Е Ч А Т Ь"
           .key(key::Down)
           .key(key::Enter)
           .key('0')  // the one digit fills the field and ends the edit
           .shot()
           .key(key::Up)
           .key(key::Enter)
           .key(key::Space));
  viewer_print(v, false);
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_NE(shot_row(0, 15).find("число копий 0"), std::string::npos) << shot_row(0, 15);
  EXPECT_EQ(v.print.copies, 0);
  EXPECT_EQ(file("lpt1.dev"), "");
}

TEST_F(ViewerPrintTest, ATextOfSeveralSegmentsIsPrintedOnceWhole) {
  port_to_file();
  workstation("1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\r\n";
  ViewerState v = viewer("");
  // Segments of 60 bytes sharing 17 with the next: lines are cut between segments.
  v.text = load_segments(text, SegmentSizes{60, 17}, true);
  ASSERT_GT(v.text.segments.size(), 3u);
  keys(term::KeyScript().key(key::Space));
  viewer_print(v, false);
  EXPECT_EQ(file("lpt1.dev"), kStart + text);

  // From a line of the third segment on.
  std::ofstream(dir_.host("lpt1.dev"), std::ios::trunc).flush();
  v.segment = 2;
  v.lines_before = v.text.lines[0] + v.text.lines[1];
  v.line = 2;
  const std::string& third = v.text.segments[2];
  const std::string from = third.substr(viewer_line_start(third, 2));
  keys(term::KeyScript().key(key::Space));
  viewer_print(v, true);
  EXPECT_EQ(file("lpt1.dev"), kStart + text.substr(text.find(from.substr(0, from.find("\r\n") + 2))));
}

// The whole way: F5 in the viewer run by the interpreter prints the print file by the block's
// settings (mode 1, margin 0, portrait, continuous paper, eject, two copies).
class PrintFromTheViewerTest : public testing::ProcedureScreenTest {};

TEST_F(PrintFromTheViewerTest, F5PrintsTheFileWithTheBlocksSettingsAndTheViewerGoesOn) {
  testing::NoPrintServer no_server;  // the port of the setting is the viewer's printer
  write_file("lpt1.dev", "");
  ::setenv("KESTREL_PRINTERS", ("LPT1=" + host("lpt1.dev")).c_str(), 1);
  write_file("printer.cfg", cp(kProfiles));
  write_file("flagco.txt", "1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  kestrel::ctx().memvars.assign("CFGFILE", Value::string("flagco.txt"));
  write_file("forma.out", cp("Счёт\r\n\f\r\nИтого\r\n"));
  make_public("UPRVIV", Value::string("Fforma.out"));
  session_->device().add(term::KeyScript().key(key::f(5)).key(key::Space).wait(1).shot().key(key::Esc));
  build_pair("@1\ni20002\n@2\n000000000;0;0;0;1;1;2\n030220710331\nОтчёт\n");
  start_pass();
  MANAGER(0);
  ::unsetenv("KESTREL_PRINTERS");
  const std::string page = cp("Счёт\r\n{E}\r\nИтого\r\n");
  EXPECT_EQ(read_file("lpt1.dev"), "{R}{P}{M0}{C1}" + page + page);
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_NE(shots()[0].find("Отчёт"), std::string::npos);  // back in the viewer
}

}  // namespace
}  // namespace lodka

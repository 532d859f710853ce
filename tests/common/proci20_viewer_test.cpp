// The print viewer: the keys of its user function, and the viewer run on the screen.
#include <gtest/gtest.h>

#include <string>

#include "common/proci20.h"
#include "common/scrio.h"
#include "common/main.h"
#include "engine_fixture.h"
#include "tests/support/screen_text.h"
#include "kestrel/core/core.h"
#include "kestrel/term/console.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/term.h"

using namespace kestrel;
using namespace kestrel::literals;

namespace lodka {
namespace {

using testing::ProcedureScreenTest;

constexpr int kAltW = key::alt('w');

// A state of three segments of 30 lines each, in a window of 10 rows between its frames.
ViewerState three_segments() {
  ViewerState v;
  v.text.segments = {std::string(900, 'a'), std::string(900, 'b'), std::string(900, 'c')};
  v.text.lines = {30, 30, 30};
  v.text.overlap = 100;
  v.window = {5, 0, 16, 79};  // bottom - top = 11
  return v;
}

class ViewerKeysTest : public ProcedureScreenTest {
 protected:
  // USERI20 as the editor calls it, by name, after the key was read.
  int call(int mode, long line, long column, int last) {
    app_console().clear_typeahead();
    app_console().set_last_key(last);
    std::vector<Value> args{Value::integer(mode), Value::integer(line), Value::integer(column)};
    return static_cast<int>(ctx().call("UserI20", args).as_int());
  }
};

TEST_F(ViewerKeysTest, KeysWithAnActionEndTheEditorWithTheActionPending) {
  using A = ViewerAction;
  struct Case {
    int key;
    std::size_t segment;
    long line;
    bool edit;
    int zoom;
    A action;
  } cases[] = {
      {key::f(2), 0, 1, false, 1, A::Save},
      {key::alt_f(2), 0, 1, false, 1, A::Save},
      {key::f(4), 0, 1, false, 1, A::Zoom},
      {key::f(4), 0, 1, false, 3, A::None},  // a full-size window cannot grow
      {key::shift_f(4), 0, 1, false, 3, A::Shrink},
      {key::f(5), 0, 1, false, 1, A::Print},
      {key::alt_f(5), 0, 1, false, 1, A::PrintFromCursor},
      {key::f(6), 0, 1, false, 1, A::PrintSettings},
      {key::f(3), 0, 1, false, 1, A::Eject},
      {key::alt_f(6), 0, 1, false, 1, A::PrinterStart},
      {key::alt_f(9), 0, 1, false, 1, A::TestPage},
      {key::f(7), 0, 1, false, 1, A::Search},
      {key::f(8), 0, 1, false, 1, A::CodePage},
      {key::alt_f(4), 0, 1, false, 1, A::EditMode},
      {key::f(9), 0, 1, false, 1, A::None},  // page breaks only in edit mode
      {key::f(9), 0, 1, true, 1, A::PageBreak},
      {key::CtrlPgUp, 2, 5, false, 1, A::FirstSegment},
      {key::CtrlPgDn, 0, 5, false, 1, A::LastSegment},
      // Up within the first window's height of a later segment goes back one segment.
      {key::Up, 1, 10, false, 1, A::PreviousSegment},
      {key::PgUp, 1, 10, false, 1, A::PreviousSegment},
      {key::Up, 1, 11, false, 1, A::None},
      {key::Up, 0, 3, false, 1, A::None},
      // Down more than a window's height into the overlap goes on to the next segment.
      {key::Down, 0, 42, false, 1, A::NextSegment},
      {key::PgDn, 1, 42, false, 1, A::NextSegment},
      {key::Down, 0, 41, false, 1, A::None},
      {key::Down, 2, 42, false, 1, A::None},  // the last segment has no next
      {'x', 0, 1, true, 1, A::None},
      {key::Left, 0, 1, false, 1, A::None},
  };
  for (const Case& c : cases) {
    ViewerState v = three_segments();
    v.segment = c.segment;
    v.edit = c.edit;
    v.zoom = c.zoom;
    RunningViewer running(v);
    const int answer = call(1, c.line, 4, c.key);
    EXPECT_EQ(answer, 0) << c.key;
    EXPECT_EQ(v.pending, c.action) << c.key << " line " << c.line;
    EXPECT_EQ(v.line, c.line);
    EXPECT_EQ(v.column, 4);
    EXPECT_EQ(app_console().next_key(), c.action == A::None ? 0 : kAltW) << c.key;
    EXPECT_EQ(ctx().memvars.find("FKEY")->as_int(), static_cast<int>(c.action));
  }
}

TEST_F(ViewerKeysTest, EscAndF10EndTheViewAndAreNotTheEditorsKeys) {
  for (int k : {key::Esc, key::F10}) {
    ViewerState v = three_segments();
    RunningViewer running(v);
    EXPECT_EQ(call(2, 3, 0, k), 32);
    EXPECT_EQ(v.pending, ViewerAction::Exit);
    EXPECT_EQ(app_console().next_key(), kAltW);
  }
}

TEST_F(ViewerKeysTest, TheSaveKeysChooseTheCodePageOfTheSave) {
  ViewerState v = three_segments();
  RunningViewer running(v);
  call(1, 1, 0, key::alt_f(2));
  EXPECT_EQ(v.cp_save, "1251");
  EXPECT_EQ(ctx().memvars.find("CPSAVE")->str(), "1251");
  call(1, 1, 0, key::f(2));
  EXPECT_EQ(v.cp_save, "866");
}

TEST_F(ViewerKeysTest, StartUpCallsChangeNothing) {
  ViewerState v = three_segments();
  v.line = 7;
  RunningViewer running(v);
  EXPECT_EQ(call(3, 1, 1, key::f(7)), 0);
  EXPECT_EQ(v.pending, ViewerAction::None);
  EXPECT_EQ(v.line, 7);
  EXPECT_EQ(app_console().next_key(), 0);
}

TEST_F(ViewerKeysTest, TheInnermostViewerIsTheRunningOne) {
  ViewerState outer = three_segments();
  RunningViewer a(outer);
  {
    ViewerState inner = three_segments();
    RunningViewer b(inner);
    call(1, 2, 0, key::f(7));
    EXPECT_EQ(inner.pending, ViewerAction::Search);
    EXPECT_EQ(outer.pending, ViewerAction::None);
  }
  call(1, 2, 0, key::f(8));
  EXPECT_EQ(outer.pending, ViewerAction::CodePage);
}

// Numbered CR LF lines: "0001 строка" ... (CP866).
std::string numbered(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d ", i);
    out += buf + std::string("строка"_cp) + (i < n ? "\r\n" : "");
  }
  return out;
}

class ViewerRunTest : public ProcedureScreenTest {
 protected:
  // The viewer over forma.out as the next step of label 1; line 1 after the step reference is
  // `modes` (edit, keep, then the compression and print settings).
  void view(const std::string& modes, const term::KeyScript& script, const std::string& window = "030220710331",
            const std::string& title = "Отчёт", const std::string& uprviv = "Fforma.out") {
    make_public("UPRVIV", Value::string(uprviv));
    session_->device().add(script);
    build_pair("@1\ni20002\n@2\n0000000" + modes + "\n" + window + "\n" + title + "\n");
    start_pass();
    MANAGER(0);
  }
  std::string shot(std::size_t i) const { return i < shots().size() ? shots()[i] : std::string(); }
  static std::string at(const std::string& screen, int r, int c, int n) { return testing::screen_text(screen, r, c, n); }
};

TEST_F(ViewerRunTest, TheFileShowsInItsFrameWithTheHintBar) {
  write_file("forma.out", numbered(40));
  ctx().sets.set_logical(Set::Insert, false);
  view("00", term::KeyScript().shot().key(key::Esc));
  const std::string s = shot(0);
  ASSERT_FALSE(s.empty());
  // Window rows 3-20, columns 2-71: the title centred in the top border, DOS at column 4.
  EXPECT_EQ(at(s, 3, 2, 1), "┌");
  EXPECT_EQ(at(s, 3, 4, 3), "DOS");
  EXPECT_NE(at(s, 3, 3, 68).find("Отчёт"), std::string::npos) << at(s, 3, 0, 80);
  EXPECT_EQ(at(s, 4, 3, 11), "0001 строка");
  EXPECT_EQ(at(s, 19, 3, 11), "0016 строка");
  EXPECT_EQ(at(s, 20, 4, 6), " 1:0 ─");
  EXPECT_NE(at(s, 24, 0, 80).find("Выход"), std::string::npos) << at(s, 24, 0, 80);
  // Delete mode: the file is gone at the end.
  EXPECT_FALSE(std::filesystem::exists(host("forma.out")));
  // The printer target is traced while the viewer runs; tracing is off again afterwards.
  EXPECT_NE(read_file("trace.log").find("PRINTER"), std::string::npos) << read_file("trace.log");
  EXPECT_FALSE(ctx().sets.logical(Set::Trace));
  EXPECT_FALSE(ctx().sets.logical(Set::Insert));  // on for the view only
}

// The bottom border's position counter: " line:column".
std::string position(const std::string& screen) {
  std::string row = testing::screen_text(screen, 20, 4, 14);
  return row.substr(0, row.find(" ─"));
}

TEST_F(ViewerRunTest, PagingRunsAcrossTheSegmentsOfALargeFile) {
  // 3000 lines of 13 bytes (CR LF included): two segments sharing 5500 bytes; the first one's
  // own lines end near line 1962.
  const std::string text = numbered(3000);
  ASSERT_EQ(load_segments(text, SegmentSizes{}, true).segments.size(), 2u);
  write_file("forma.out", text);
  term::KeyScript keys;
  for (int i = 0; i < 150; ++i) keys.key(key::PgDn);
  keys.shot();
  for (int i = 0; i < 40; ++i) keys.key(key::PgUp);
  keys.shot().key(key::CtrlPgDn).shot().key(key::CtrlPgUp).shot();
  for (int i = 0; i < 3; ++i) keys.key(key::PgDn);
  keys.shot().key(key::Esc);
  view("00", keys);
  ASSERT_EQ(shots().size(), 5u);
  // 150 pages of 16 rows down: the cursor on line 2401, in the second segment, on the window's
  // first row as it was at the start, with the text below it as it is in the file.
  EXPECT_EQ(position(shot(0)), " 2401:0");
  EXPECT_EQ(at(shot(0), 4, 3, 11), "2401 строка") << shot(0);
  EXPECT_EQ(at(shot(0), 19, 3, 11), "2416 строка");
  // 40 pages back up: into the first segment again.
  EXPECT_EQ(position(shot(1)), " 1761:0");
  EXPECT_EQ(at(shot(1), 4, 3, 11), "1761 строка") << shot(1);
  // Ctrl+PgDn: the last line; Ctrl+PgUp: the first.
  EXPECT_EQ(position(shot(2)), " 3000:11");
  EXPECT_EQ(at(shot(2), 19, 3, 11), "3000 строка");
  EXPECT_EQ(position(shot(3)), " 1:0");
  EXPECT_EQ(at(shot(3), 4, 3, 11), "0001 строка");
  EXPECT_EQ(position(shot(4)), " 49:0");
}

TEST_F(ViewerRunTest, AnEditInTheSharedPartOfTwoSegmentsIsSavedOnce) {
  // Line 1969 lies in the bytes both segments hold: reached going down it is in the first
  // segment's tail, reached from below in the second one's head.
  const std::string text = numbered(3000);
  std::string expected = text;
  expected.insert(expected.find("1969 "), "X");
  struct Case {
    int down, up;
  } cases[] = {{123, 0}, {124, 1}};
  for (const Case& c : cases) {
    write_file("forma.out", text);
    term::KeyScript keys;
    for (int i = 0; i < c.down; ++i) keys.key(key::PgDn);
    for (int i = 0; i < c.up; ++i) keys.key(key::PgUp);
    keys.shot().text("X").key(key::f(2)).text("big.txt").key(key::Enter).key(key::Enter).key(key::Space).key(key::Esc);
    view("11", keys);
    ASSERT_FALSE(shots().empty());
    EXPECT_EQ(position(shots().back()), " 1969:0") << c.down;
    EXPECT_TRUE(read_file("big.txt") == expected) << c.down << ": " << read_file("big.txt").size() << " bytes";
    session_->device().shots.clear();
  }
}

TEST_F(ViewerRunTest, SearchFindsTextInALaterSegmentAndSaysWhenThereIsNone) {
  write_file("forma.out", numbered(2000));
  view("00", term::KeyScript()
                 .key(key::f(7)).text("1777 стр").key(key::Enter).shot()
                 .key(key::f(7)).text("нет такого").key(key::Enter).shot().key(key::Esc)
                 .key(key::Esc));
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_EQ(position(shot(0)), " 1777:0");
  EXPECT_NE(shot(0).find("1777 строка"), std::string::npos);
  EXPECT_EQ(at(shot(1), 3, 56, 12), " Не найдено ");
  EXPECT_EQ(at(shot(1), 10, 36, 7), " Поиск ");
}

TEST_F(ViewerRunTest, AnEditSavedUnderANewNameInEitherCodePage) {
  write_file("forma.out", std::string("один\r\nдва\r\nтри"_cp));
  // Edit mode, keep the file: type on line 2, F9 on line 3, save in DOS, then in WIN.
  view("11", term::KeyScript()
                 .key(key::Down).text("новое ")
                 .key(key::Down).key(key::f(9))
                 .key(key::f(2)).text("dos.txt").key(key::Enter).key(key::Space)
                 .key(key::alt_f(2)).text("win.txt").key(key::Enter).key(key::Space)
                 .key(key::Esc));
  EXPECT_EQ(read_file("dos.txt"), std::string("один\r\nновое два\r\n\f\r\nтри"_cp));
  EXPECT_EQ(read_file("win.txt"), "\xEE\xE4\xE8\xED\r\n\xED\xEE\xE2\xEE\xE5 \xE4\xE2\xE0\r\n\f\r\n\xF2\xF0\xE8");
  // Kept: the shown file is as it was.
  EXPECT_EQ(read_file("forma.out"), std::string("один\r\nдва\r\nтри"_cp));
}

TEST_F(ViewerRunTest, InsSwitchesTheInsertModeWithTheViewersCursorShapes) {
  write_file("forma.out", std::string("abc"));
  struct Probe {
    std::vector<int> shapes;
    std::vector<bool> inserts;
  } probe;
  // Alt+Z notes the cursor shape and the insert mode.
  const int kProbe = key::alt('z');
  term::set_hotkey_block(kProbe, make_block([&probe](std::span<const Value>) -> Value {
                           probe.shapes.push_back(app_console().cursor());
                           probe.inserts.push_back(ctx().sets.logical(Set::Insert));
                           return {};
                         }));
  view("11", term::KeyScript().key(kProbe).key(key::Ins).key(kProbe).text("X").key(key::Ins).key(kProbe)
                 .key(key::f(2)).text("ins.txt").key(key::Enter).key(key::Space).key(key::Esc).key(key::Right).key(key::Enter));
  EXPECT_EQ(probe.inserts, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(probe.shapes, (std::vector<int>{1, 3, 1}));
  EXPECT_EQ(read_file("ins.txt"), "Xbc");  // typed over the "a"
}

TEST_F(ViewerRunTest, F9TwiceOnALineLeavesTheTextAsItWas) {
  const std::string text(std::string("один\r\nдва\r\nтри"_cp));
  write_file("forma.out", text);
  view("11", term::KeyScript()
                 .key(key::Down).key(key::f(9)).shot().key(key::f(9)).shot()
                 .key(key::f(2)).text("same.txt").key(key::Enter).key(key::Space).key(key::Esc));
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_EQ(at(shot(0), 6, 3, 3), "два");  // the page-break line above the cursor's line
  EXPECT_EQ(at(shot(1), 5, 3, 3), "два");
  EXPECT_EQ(read_file("same.txt"), text);
  // View mode: F9 does nothing.
  view("01", term::KeyScript().key(key::f(9)).key(key::f(2)).text("view.txt").key(key::Enter).key(key::Space).key(key::Esc));
  EXPECT_EQ(read_file("view.txt"), text);
}

TEST_F(ViewerRunTest, TheSearchTextIsKeptForTheNextView) {
  write_file("forma.out", numbered(30));
  view("01", term::KeyScript().key(key::f(7)).text("0020").key(key::Enter).key(key::Esc));
  view("01", term::KeyScript().key(key::f(7)).shot().key(key::Enter).shot().key(key::Esc));
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_EQ(at(shot(0), 12, 28, 4), "0020");
  EXPECT_EQ(position(shot(1)), " 20:0");
}

TEST_F(ViewerRunTest, InDeleteModeAFileSavedUnderItsOwnNameIsKept) {
  const std::string text(std::string("один\r\nдва"_cp));
  struct Case {
    const char* name;
    std::vector<int> save;  // after F2
    bool kept;
  } cases[] = {
      {"saved over itself", {key::Enter, key::Enter, key::Space}, true},  // the offered name, "Да"
      {"not saved", {}, false},
      {"Нет to the overwrite question", {key::Enter, key::Right, key::Enter}, false},
  };
  for (const Case& c : cases) {
    write_file("report.txt", text);
    term::KeyScript keys;
    keys.text("X");
    if (!c.save.empty()) keys.key(key::f(2));
    for (int k : c.save) keys.key(k);
    keys.key(key::Esc);
    view("10", keys, "030220710331", "Отчёт", "Freport.txt");
    EXPECT_EQ(std::filesystem::exists(host("report.txt")), c.kept) << c.name;
    if (c.kept) EXPECT_EQ(read_file("report.txt"), std::string("Xодин\r\nдва"_cp)) << c.name;
  }
}

TEST_F(ViewerRunTest, TheOfferedNameForThePrintFileIsRefused) {
  write_file("forma.out", std::string("один\r\nдва"_cp));
  // Enter on the offered "forma.out" is refused; Esc leaves the prompt without a save.
  view("11", term::KeyScript().text("x").key(key::f(2)).key(key::Enter).shot().key(key::Esc).key(key::Esc)
                 .key(key::Down).key(key::Enter));  // "Нет" to the save question
  ASSERT_GE(shots().size(), 1u);
  EXPECT_NE(shot(0).find("Введите имя файла:"), std::string::npos);
  EXPECT_EQ(read_file("forma.out"), std::string("один\r\nдва"_cp));
}

TEST_F(ViewerRunTest, TheWindowGrowsToTheWholeScreenAndShrinks) {
  write_file("forma.out", numbered(40));
  view("00", term::KeyScript()
                 .key(key::f(4)).shot().key(key::f(4)).shot()
                 .key(key::shift_f(4)).shot()
                 .keys({key::shift_f(4), key::shift_f(4), key::shift_f(4), key::shift_f(4), key::shift_f(4), key::shift_f(4),
                        key::shift_f(4), key::shift_f(4)})
                 .shot().key(key::Esc));
  ASSERT_EQ(shots().size(), 4u);
  // Enlarged: the frame on row 0 and row 23, the text from row 1; the hint shows the way back.
  EXPECT_EQ(at(shot(0), 0, 0, 1), "┌");
  EXPECT_EQ(at(shot(0), 23, 79, 1), "┘");
  EXPECT_EQ(at(shot(0), 1, 1, 11), "0001 строка");
  EXPECT_NE(at(shot(0), 24, 0, 80).find("Окно→←"), std::string::npos) << at(shot(0), 24, 0, 80);
  // Back: the window of the block over the screen as it was.
  EXPECT_EQ(at(shot(1), 3, 2, 1), "┌");
  EXPECT_EQ(at(shot(1), 0, 0, 1), " ");
  EXPECT_NE(at(shot(1), 24, 0, 80).find("Окно←→"), std::string::npos);
  // Shift+F4: one row less at the top and at the bottom; it stops at four rows.
  EXPECT_EQ(at(shot(2), 4, 2, 1), "┌");
  EXPECT_EQ(at(shot(2), 19, 2, 1), "└");
  EXPECT_EQ(at(shot(2), 3, 2, 1), " ");
  EXPECT_EQ(at(shot(3), 10, 2, 1), "┌");
  EXPECT_EQ(at(shot(3), 13, 2, 1), "└");
}

TEST_F(ViewerRunTest, AFullSizeWindowCannotGrow) {
  write_file("forma.out", numbered(40));
  view("00", term::KeyScript().shot().key(key::f(4)).shot().key(key::F10), "000023790331");  // F10 leaves too
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_EQ(shot(1), shot(0));
  EXPECT_EQ(at(shot(0), 24, 26, 6), "      ");  // the F4 slot is empty
}

TEST_F(ViewerRunTest, F8SwitchesTheTextBetweenDosAndWin) {
  write_file("forma.out", std::string("строка один\r\nстрока два"_cp));
  view("00", term::KeyScript().key(key::f(8)).shot().key(key::f(8)).shot().key(key::Esc));
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_EQ(at(shot(0), 3, 4, 3), "WIN");
  EXPECT_NE(at(shot(0), 24, 0, 80).find("кодDOS"), std::string::npos);
  EXPECT_NE(at(shot(0), 4, 3, 11), "строка один");  // CP1251 bytes shown as CP866
  EXPECT_EQ(at(shot(1), 3, 4, 3), "DOS");
  EXPECT_EQ(at(shot(1), 4, 3, 11), "строка один");
}

TEST_F(ViewerRunTest, AFileInWinCodeIsRecognised) {
  write_file("forma.out", "\xF1\xF2\xF0\xEE\xEA\xE0 \xEE\xE4\xE8\xED");  // "строка один" in CP1251
  view("00", term::KeyScript().shot().key(key::f(8)).shot().key(key::Esc));
  EXPECT_EQ(at(shot(0), 3, 4, 3), "WIN");
  EXPECT_EQ(at(shot(1), 3, 4, 3), "DOS");
  EXPECT_EQ(at(shot(1), 4, 3, 11), "строка один");
}

TEST_F(ViewerRunTest, LeavingAChangedKeptTextAsksWhetherToSaveIt) {
  const std::string text(std::string("один\r\nдва"_cp));
  struct Case {
    const char* name;
    std::vector<int> answer;
    std::string file;
  } cases[] = {
      {"yes", {key::Enter}, std::string("Xодин\r\nдва"_cp)},
      {"no", {key::Right, key::Enter}, text},
      {"Esc goes back to the text", {key::Esc, key::Esc, key::Right, key::Enter}, text},
  };
  for (const Case& c : cases) {
    write_file("forma.out", text);
    term::KeyScript keys;
    keys.text("X").key(key::Esc).shot();
    for (int k : c.answer) keys.key(k);
    view("11", keys);
    ASSERT_FALSE(shots().empty()) << c.name;
    EXPECT_NE(shots()[0].find("Сохранить внесенные изменения ?"), std::string::npos) << c.name;
    EXPECT_EQ(read_file("forma.out"), c.file) << c.name;
    session_->device().shots.clear();
  }
}

TEST_F(ViewerRunTest, AnUnchangedOrSegmentedTextEndsWithoutTheQuestion) {
  // Changed, but in two segments: no question, nothing written.
  const std::string text = numbered(3000);
  write_file("forma.out", text);
  view("11", term::KeyScript().text("X").key(key::Esc));
  EXPECT_EQ(read_file("forma.out"), text);
  // Unchanged: none either.
  write_file("forma.out", "один"_cp.data());
  view("11", term::KeyScript().key(key::Down).key(key::Esc));
  EXPECT_EQ(read_file("forma.out"), std::string("один"_cp));
}

TEST_F(ViewerRunTest, TheKeyHelpAndTheEditModeNotice) {
  write_file("forma.out", numbered(5));
  view("00", term::KeyScript().key(key::F1).shot().key(key::Esc).key(key::alt_f(4)).shot().key(key::alt_f(4)).shot()
                 .key(key::Esc));
  ASSERT_EQ(shots().size(), 3u);
  EXPECT_EQ(at(shot(0), 2, 6, 28), " Просмотр и печать: версия 5");
  EXPECT_EQ(at(shot(0), 19, 5, 15), "F10,ESC - выход");
  EXPECT_NE(at(shot(1), 20, 17, 54).find(" включен режим редактирования "), std::string::npos) << at(shot(1), 20, 0, 80);
  EXPECT_EQ(at(shot(2), 20, 17, 54).find("включен"), std::string::npos);
}

TEST_F(ViewerRunTest, WithF1TakenHelpIsOnAltF1) {
  write_file("forma.out", numbered(5));
  term::set_hotkey_block(key::F1, make_block([](std::span<const Value>) -> Value { return {}; }));
  view("00", term::KeyScript().shot().key(key::alt_f(1)).shot().key(key::Esc).key(key::Esc));
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_EQ(at(shot(0), 20, 55, 15), " помощь:Alt+F1 ");
  EXPECT_EQ(at(shot(1), 2, 6, 19), " Просмотр и печать:");
  EXPECT_TRUE(term::hotkey_block(key::F1).is_block());  // the caller's F1 stays
}

TEST_F(ViewerRunTest, AVeryLargeFileOffersACopyAndKeepsNoUnchangedText) {
  std::string text = numbered(9999);
  while (text.size() <= 1500000) text += "\r\n" + numbered(9999);
  write_file("forma.out", text);
  // "Нет" is the default; Left then Enter is "Да".
  view("11", term::KeyScript().shot().key(key::Enter).text("X").key(key::Esc));
  ASSERT_FALSE(shots().empty());
  EXPECT_NE(shot(0).find("Внимание! Возможна некорректная работа."), std::string::npos);
  EXPECT_NE(shot(0).find("Копировать в файл Double00.tmp ?"), std::string::npos) << shot(0);
  EXPECT_FALSE(std::filesystem::exists(host("Double00.tmp")));  // the name reserved for it is given back
  EXPECT_TRUE(read_file("forma.out") == text);  // no copies kept: no question, nothing written

  view("11", term::KeyScript().key(key::Left).key(key::Enter).key(key::Esc));
  EXPECT_TRUE(read_file("Double00.tmp") == text);
}

TEST_F(ViewerRunTest, AWindowWithoutRoomForTheTextIsAFaultOfTheBlock) {
  write_file("forma.out", numbered(4));
  for (const char* window : {"", "1010", "200099990331", "100510060331", "100510300331"}) {
    try {
      view("00", term::KeyScript().key(key::Esc), window);
      ADD_FAILURE() << window << ": no error";
    } catch (const ErrorException& e) {
      EXPECT_EQ(e.error()->slot(ERR_OPERATION).str(), "PROCI20") << window;
    }
    EXPECT_EQ(read_file("forma.out"), numbered(4)) << window;  // the file stays
  }
}

TEST_F(ViewerKeysTest, ThePrintSettingsOfTheFirstLine) {
  write_file("flagco.txt", "1\r\ni20_Printer= 2\r\ni20_Orientation=1\r\ni20_Mode= 3\r\ni20_Margin= 7\r\n"
                           "i20_ElPause=1\r\ni20_ElEject=1\r\n");
  make_public("CFGFILE", Value::string("flagco.txt"));
  struct Case {
    const char* line;
    int mode, margin, orientation, width, feed, eject, copies;
    bool ws_mode, ws_margin;
  } cases[] = {
      {"0000000", 1, 7, 1, 0, 1, 1, 1, false, true},             // short: mode 1, the rest the workstation's
      {"0000000005", 5, 7, 1, 0, 1, 1, 1, false, true},         // no ";": the workstation's settings
      {"000000000a;2;0;0;0;0;0", 3, 2, 0, 12, 0, 0, 1, true, false},  // width 0: the longest line
      {"000000000&1+1;&3*2", 2, 6, 0, 0, 0, 0, 1, false, false},      // expressions; missing ones 0, copies 1
      {"0000000000;a;0;80;a;1;1", 3, 7, 0, 80, 1, 1, 1, true, true},  // the help's block
      {"0000000009;1;a;;a;1;3", 9, 1, 1, 0, 1, 1, 3, false, false},   // an empty width is none
  };
  for (const Case& c : cases) {
    ViewerState v;
    v.text = load_segments("ab\r\n123456789012\r\nxyz", SegmentSizes{}, true);
    read_viewer_print_settings(v, c.line);
    const ViewerPrintSettings& p = v.print;
    EXPECT_EQ(p.mode, c.mode) << c.line;
    EXPECT_EQ(p.margin, c.margin) << c.line;
    EXPECT_EQ(p.orientation, c.orientation) << c.line;
    EXPECT_EQ(p.text_width, c.width) << c.line;
    EXPECT_EQ(p.width_pending, c.width != 0) << c.line;
    EXPECT_EQ(p.feed, c.feed) << c.line;
    EXPECT_EQ(p.eject, c.eject) << c.line;
    EXPECT_EQ(p.copies, c.copies) << c.line;
    EXPECT_EQ(p.workstation_mode, c.ws_mode) << c.line;
    EXPECT_EQ(p.workstation_margin, c.ws_margin) << c.line;
  }
}

}  // namespace
}  // namespace lodka

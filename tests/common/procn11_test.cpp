#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/main.h"
#include "common/obr.h"
#include "common/procn11.h"
#include "common/scrio.h"
#include "engine_fixture.h"
#include "tests/kestrel/rdd/child.h"
#include "tests/support/command_output.h"
#include "tests/support/screen_text.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/session.h"
#include "kestrel/term/term.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::screen_text;
namespace term = kestrel::term;
namespace key = kestrel::key;

namespace {

constexpr int kNote = key::f(5);  // the tests' hot key: notes what the browse shows
constexpr int kPicture = key::f(6);

class DbBrowseTest : public lodka::testing::ScreenEngineTest {
 protected:
  void TearDown() override {
    rdd::Tables::get().close_all();
    ScreenEngineTest::TearDown();
  }
  void eval(const std::string& utf8) { lang::evaluate(utf8_to_cp866(utf8)); }
  // KLIENT: KOD 10, 20, ... with names and amounts; indexed on KOD when asked.
  void make_table(int records, bool indexed, bool shared = false) {
    eval("DBCREATE('klient', {{'KOD','N',5,0}, {'NAME','C',20,0}, {'SUMMA','N',10,2}, {'PRIM','M',10,0}})");
    eval("DBUSEAREA(.T., , 'klient', 'KLIENT', .F.)");
    for (int i = 1; i <= records; ++i)
      eval("DBAPPEND(), FIELDPUT(1, " + std::to_string(10 * i) + "), FIELDPUT(2, 'Клиент " + std::to_string(i) +
           "'), FIELDPUT(3, " + std::to_string(i) + ".5), FIELDPUT(4, '" + (i % 2 ? "примечание" : "") + "')");
    if (indexed) eval("DBCREATEINDEX('klkod', 'KOD', {|| KOD})");
    eval("DBCLOSEAREA()");
    eval(std::string("DBUSEAREA(.T., , 'klient', 'KLIENT', ") + (shared ? ".T." : ".F.") + ")");
    if (indexed) eval("DBSETINDEX('klkod')");
    eval("DBGOTOP()");
  }
  // Label 1 starts the browse of label 2; labels 5.. are scripts that note SMP[5] and return.
  void run(const std::string& block, const term::KeyScript& keys) {
    build_pair("@1\nn11002\n@2\n" + block + "@5\n0\nLOG := LOG + 'sel' + STR(SMP[5], 3) + STR(RECNO(), 3)\n");
    start_pass();
    COLOR();
    make_public("LOG", Value::string(""));
    make_public("KODER", Value::integer(1));
    session_->keys(keys);
    MANAGER(0);
  }
  // F5 notes the expression's value in NOTES.
  void note_on_f5(const std::string& expr) {
    make_public("NOTES", Value::string(""));
    Value block = lang::compile_block(utf8_to_cp866("NOTES := NOTES + " + expr + " + '|'"));
    term::set_hotkey_block(kNote, block);
  }
  std::string notes() { return cp866_to_utf8(var("NOTES").str()); }
  // F6 takes a picture of the screen as the browse drew it (stable: hot keys run after the
  // browse is complete).
  void pictures_on_f6() {
    term::set_hotkey_block(kPicture, make_block([this](std::span<const Value>) {
      pictures_.push_back(session_->screen());
      return Value();
    }));
  }
  std::string shot(std::size_t i) const { return i < pictures_.size() ? pictures_[i] : std::string(); }
  // The first n cells of a row of a shot.
  std::string cells(const std::string& screen, int r, int n) const { return screen_text(screen, r, 0, n); }

  std::vector<std::string> pictures_;
};

// Window rows 1..10, columns 0..50, single frame, wide separators, no timed refresh.
const std::string kLineOne = "0;n11;1;1;0;10;50;0;0;1;0;0;0;0;0;1\n";
const std::string kColours = "02;03;04;05;06\n";

TEST_F(DbBrowseTest, ColumnLayoutWithSeparatorsFrameAndMemo) {
  make_table(30, false);
  pictures_on_f6();
  run(kLineOne + "\n" + kColours +
          "F;Код;KOD\n"
          "F;Клиент;NAME\n"
          "F;Сумма;SUMMA\n"
          "F;Прим;PRIM\n",
      term::KeyScript().key(kPicture).key(key::Esc));
  std::string s = shot(0);
  // Frame at rows 1 and 10; headings on row 2, their separator on row 3, data from row 4; the
  // footing separator runs on the frame's bottom line.
  EXPECT_EQ(cells(s, 1, 51), "┌─────────────────────────────────────────────────┐");
  EXPECT_EQ(cells(s, 2, 51), "│Код     Клиент                 Сумма        Прим │");
  EXPECT_EQ(cells(s, 3, 51), "│──────┬──────────────────────┬────────────┬──────│");
  EXPECT_EQ(cells(s, 4, 51), "│   10 │ Клиент 1             │       1.50 │ Текст│");
  EXPECT_EQ(cells(s, 5, 51), "│   20 │ Клиент 2             │       2.50 │      │");
  EXPECT_EQ(cells(s, 10, 51), "└──────┴──────────────────────┴────────────┴──────┘");
  EXPECT_EQ(var("KODER").as_int(), 0);
}

TEST_F(DbBrowseTest, HiddenColumnsAreSkippedAndTheListsFollowTheColumns) {
  make_table(5, false);
  pictures_on_f6();
  note_on_f5("STR(CPOSS,2) + STR(CPOS,2) + APIC[CPOSS] + '/' + STR(LEN(COLUMNS),2)");
  run(kLineOne + "\n" + kColours +
          "F;A;KOD;;;;P1\n"
          "F;B;NAME;;;0;P2\n"
          "F;C;SUMMA;;;;P3\n"
          "F;D;NAME;;;0;P4\n"
          "F;E;KOD;;;;P5\n",
      term::KeyScript().key(kNote).keys({key::Right, key::Right}).key(kNote).key(key::Left).key(kNote).key(kPicture).key(
          key::Esc));
  EXPECT_EQ(notes(), " 1 1P1/ 3| 3 5P5/ 3| 2 3P3/ 3|");
  EXPECT_EQ(cells(shot(0), 2, 28), "│A       C            E     ");
  EXPECT_EQ(cells(shot(0), 4, 28), "│   10 │       1.50 │    10 ");
}

TEST_F(DbBrowseTest, AllFieldColumnsHiddenKeepsTheFirstAsAnEmptyColumn) {
  make_table(5, false);
  note_on_f5("STR(CPOSS,2) + STR(LEN(COLUMNS),2) + STR(DB:COLWIDTH(1),2)");
  run(kLineOne + "\n" + kColours + "F;A;KOD;;;0\nM;B;'x';;3\nF;C;NAME;;;0\n",
      term::KeyScript().key(kNote).key(key::Left).key(kNote).key(key::Esc));
  // The first hidden field stays as a column of width 0; the cursor rests on the computed one.
  EXPECT_EQ(notes(), " 2 2 0| 2 2 0|");
}

TEST_F(DbBrowseTest, FrozenColumnStaysWhenPanning) {
  make_table(5, false);
  pictures_on_f6();
  run(kLineOne + "\n" + kColours +
          "F;Код;KOD;;;;;;;1\n"
          "F;Клиент;NAME\n"
          "F;Клиент2;NAME\n"
          "F;Сумма;SUMMA\n",
      term::KeyScript().key(key::CtrlEnd).key(kPicture).key(key::Esc));
  std::string heads = screen_text(shot(0), 2, 0, 80);
  EXPECT_NE(heads.find("Код"), std::string::npos) << heads;
  EXPECT_NE(heads.find("Сумма"), std::string::npos) << heads;
  EXPECT_EQ(heads.find("Клиент "), std::string::npos) << heads;
}

TEST_F(DbBrowseTest, ScopeKeysAndWhileCondition) {
  make_table(40, true);  // KOD 10 .. 400
  note_on_f5("STR(KOD,4)");
  run(kLineOne + "\n" + kColours +
          "F;Код;KOD\n"
          "B;100\n"
          "E;200\n"
          "I;KOD >= 100 .AND. KOD < 250\n",
      term::KeyScript()
          .key(kNote)            // the start moved into the scope: the "B" key
          .key(key::CtrlPgDn)    // the last key below the end key
          .key(kNote)
          .keys({key::PgDn, key::PgDn})  // the WHILE condition stops at 240
          .key(kNote)
          .key(key::CtrlPgUp)
          .key(kNote)
          .key(key::Esc));
  EXPECT_EQ(notes(), " 100| 190| 240| 100|");
  EXPECT_EQ(var("KODER").as_int(), 0);
}

TEST_F(DbBrowseTest, ARecordOutsideTheWhileConditionEndsWithNinetyNine) {
  make_table(10, true);
  // The scope holds no record: the seek lands on 100, which fails the condition.
  run(kLineOne + "\n" + kColours + "F;Код;KOD\nB;95\nI;KOD > 500\n", term::KeyScript());
  EXPECT_EQ(var("KODER").as_int(), 99);
}

TEST_F(DbBrowseTest, AnAreaWithoutATableShowsAnEmptyWindow) {
  pictures_on_f6();
  run(kLineOne + "\n" + kColours + "F;Код;KOD\n", term::KeyScript().keys({key::Down, key::PgDn, kPicture, key::Esc}));
  EXPECT_EQ(cells(shot(0), 4, 8), "│       ");
  EXPECT_EQ(var("KODER").as_int(), 0);
}

TEST_F(DbBrowseTest, OnlyComputedColumnsBrowseWithoutAScopeAndF10Ends) {
  make_table(20, true);
  note_on_f5("STR(KOD,4)");
  // "B" and "I" would put the start at 100 and end the browse at once: without a field
  // column they do not apply. F10 ends the browse as Esc does.
  run(kLineOne + "\n" + kColours + "M;Код;KOD\nB;100\nI;KOD >= 100\n",
      term::KeyScript().keys({key::Down, kNote, key::F10}));
  EXPECT_EQ(notes(), "  20|");
  EXPECT_EQ(var("KODER").as_int(), 0);
}

TEST_F(DbBrowseTest, SelectModeSetsTheNextStep) {
  make_table(10, false);
  std::string select_line = "0;n11;1;1;0;10;50;0;0;1;1;0;0;0;0;1\n";
  run(select_line + "1n10005\n" + kColours + "F;Код;KOD\n",
      term::KeyScript().keys({key::Down, key::Down, key::Enter}));
  EXPECT_EQ(cp866_to_utf8(var("LOG").str()), "sel  3  3");
  // Esc: no selection, the step of line 1 stands (a return).
  run(select_line + "1n10005\n" + kColours + "F;Код;KOD\n", term::KeyScript().keys({key::Down, key::Esc}));
  EXPECT_EQ(var("LOG").str(), "");
}

TEST_F(DbBrowseTest, EnterOnAComputedColumnMovesRightAndALetterDoesNothing) {
  make_table(5, false);
  note_on_f5("STR(CPOSS,2)");
  make_public("CNT", Value::integer(0));
  run(kLineOne + "\n" + kColours + "M;Выч;KOD*2\nF;Код;KOD\nM;;(CNT := CNT + 1, '')\n",
      term::KeyScript()
          .wait(0.1).key('x')
          .wait(0.1).key(kNote)
          .wait(0.1).key(key::Enter)
          .wait(0.1).key(kNote)
          .wait(0.1).key(key::Down)
          .wait(0.1).key(key::Esc));
  EXPECT_EQ(notes(), " 1| 2|");
  // The hidden computed column's expression ran every time the browse became stable.
  EXPECT_GE(var("CNT").as_int(), 4);
}

TEST_F(DbBrowseTest, KeysTypedWhileStabilisingAreKeptHotKeysIncluded) {
  make_table(50, false);
  note_on_f5("STR(KOD,4)");
  // Typed ahead: each is read while the browse stabilises, the hot key among them runs.
  const int ahead[] = {key::PgDn, kNote, key::Down};
  term::console().keyboard(ahead);
  run(kLineOne + "\n" + kColours + "F;Код;KOD\n", term::KeyScript().key(kNote).key(key::Esc));
  EXPECT_EQ(notes(), "  70|  80|");
}

TEST_F(DbBrowseTest, RefreshPeriodOfTheFixedLineOne) {
  make_table(3, false);
  note_on_f5("STR(RATE,3) + STR(SCROL,3) + STR(NZZ,2)");
  struct Case {
    const char* rate;
    const char* want;
  } cases[] = {{"  ", "  5  0 0|"}, {"00", "  0  0 0|"}, {"03", "  5  0 0|"}, {"30", " 30  0 0|"}, {" 7", "  7  0 0|"}};
  for (const auto& c : cases) {
    // Step, rows 1-10, columns 0-50, no restore or shadow, single frame, no select, wide.
    std::string line = std::string("0n1100201001050001") + "00" + c.rate + "0" + "00\n";
    make_public("NOTES", Value::string(""));
    run(line + "\n" + kColours + "F;Код;KOD\n", term::KeyScript().key(kNote).key(key::Esc));
    EXPECT_EQ(notes(), c.want) << c.rate;
  }
}

TEST_F(DbBrowseTest, TimedRefreshRereadsTheWindowAndRunsTheActions) {
  make_table(3, false);
  make_public("CNT", Value::integer(0));
  note_on_f5("STR(CNT,2)");
  // RATE 10 and no key for 25 seconds: two rereadings, each followed by the "O" action, after
  // the one run when the browse first became stable.
  std::string line = "0;n11;1;1;0;10;50;0;0;1;0;0;10;0;0;1\n";
  run(line + "\n" + kColours + "F;Код;KOD\nO;CNT := CNT + 1\n", term::KeyScript().wait(25).key(kNote).key(key::Esc));
  EXPECT_EQ(notes(), " 3|");
}

TEST_F(DbBrowseTest, HintBarAndMemoWindowFromTheirLines) {
  make_table(3, false);
  note_on_f5("STR(MEMO_M[1],3) + STR(MEMO_M[3],3) + MEMO_M[5] + STR(MEMO_M[6],3)");
  pictures_on_f6();
  run(kLineOne + "\n" + kColours + "F;Код;KOD\nN;1Помощь;0Выход\nT;5;;20;;17\n",
      term::KeyScript().keys({kNote, kPicture, key::Esc}));
  EXPECT_EQ(notes(), "  5 20W/B 80|");  // absent elements keep their defaults; colour COLR[17]
  std::string bar = screen_text(shot(0), 24, 0, 80);
  EXPECT_NE(bar.find("Помощь"), std::string::npos) << bar;
  EXPECT_NE(bar.find("Выход"), std::string::npos) << bar;
}

TEST_F(DbBrowseTest, TimedRefreshShowsAnotherProcessesChange) {
  make_table(5, false, true);
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  std::string root = root_;
  pid_t child = fork();
  if (child == 0) {
    char go;
    if (read(to_child[0], &go, 1) != 1) _exit(2);
    ContextScope other;  // a workstation of its own
    os::DriveTable drives;
    drives.map('C', root);
    os::file_service().names = os::DosNames(drives);
    lang::evaluate("DBUSEAREA(.T., , 'klient', 'KLIENT', .T.)");
    lang::evaluate("DBGOTO(2), DBRLOCK(2)");
    lang::evaluate(utf8_to_cp866("FIELDPUT(2, 'Изменено'), DBCOMMIT(), DBUNLOCK(), DBCLOSEAREA()"));
    (void)!write(from_child[1], "d", 1);
    _exit(0);
  }
  bool asked = false;
  term::console().tasks().add_idle([&] {
    if (asked) return;
    asked = true;
    (void)!write(to_child[1], "g", 1);
    char done;
    (void)!read(from_child[0], &done, 1);
  });
  // RATE 5: the window is reread after more than five seconds without a key.
  std::string line = "0;n11;1;1;0;10;50;0;0;1;0;0;5;0;0;1\n";
  run(line + "\n" + kColours + "F;Клиент;NAME\n", term::KeyScript().wait(1).shot().wait(5).shot().key(key::Esc));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto& shots = session_->device().shots;
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_NE(shots[0].find("Клиент 2"), std::string::npos) << shots[0];
  EXPECT_NE(shots[1].find("Изменено"), std::string::npos) << shots[1];
}

// ---- Cell and memo editing ----------------------------------------------------------------------

// The table as an independent reader (Debian's python3-dbf) sees it: one line per record, the
// fields joined by "|", texts in UTF-8 with trailing blanks cut, whole numbers without decimals.
constexpr const char* kPythonReader = R"(
import sys, dbf
t = dbf.Table(sys.argv[1], codepage='cp866')
t.open(dbf.READ_ONLY)
out = []
for r in t:
    f = []
    for v in r:
        if isinstance(v, float) and v == int(v): v = int(v)
        f.append(str(v).rstrip() if v is not None else '-')
    out.append('|'.join(f))
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)";

class CellEditTest : public DbBrowseTest {
 protected:
  void SetUp() override {
    DbBrowseTest::SetUp();
    if (std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbf missing";
    write_file("read.py", kPythonReader);
    ctx().sets.set_logical(Set::Insert, false);
    ctx().sets.set_logical(Set::Scoreboard, false);  // as the program runs
  }
  const std::vector<std::string>& shots() const { return session_->device().shots; }
  // KLIENT as python3-dbf reads it, after the browse closed it.
  std::string python_klient() {
    rdd::Tables::get().close_all();
    return lodka::testing::command_output("/usr/bin/python3 " + host("read.py") + " " + host("klient.DBF"));
  }
  // Typed text: one key per CP866 character.
  static term::KeyScript& typed(term::KeyScript& k, const std::string& utf8) {
    for (unsigned char c : utf8_to_cp866(utf8)) k.key(c);
    return k;
  }
  std::string line_of(const std::string& text, int n) {
    std::size_t from = 0;
    for (int i = 1; i < n && from != std::string::npos; ++i) from = text.find('\n', from) + 1;
    return text.substr(from, text.find('\n', from) - from);
  }
  // A second workstation on the same table: it opens KLIENT shared, and on each byte from
  // the parent: 'l' locks record 1 and answers 'y' or 'n', keeping the lock; 'u' unlocks it and
  // answers 'u'; 't' tries record 1 and lets go at once, answering 'y' or 'n'; 'q' ends.
  std::unique_ptr<kestrel::testing::Child> second_station() {
    std::string root = root_;
    return std::make_unique<kestrel::testing::Child>([root](kestrel::testing::Child& me) {
      ContextScope other;
      os::DriveTable drives;
      drives.map('C', root);
      os::file_service().names = os::DosNames(drives);
      lang::evaluate("DBUSEAREA(.T., , 'klient', 'KLIENT', .T.), DBGOTO(1)");
      for (;;) {
        char c = me.receive();
        if (c == 0 || c == 'q') break;
        if (c == 'l') me.send(lang::evaluate("DBRLOCK(1)").as_bool() ? 'y' : 'n');
        if (c == 'u') lang::evaluate("DBUNLOCK()"), me.send('u');
        if (c == 't') {
          bool got = lang::evaluate("DBRLOCK(1)").as_bool();
          lang::evaluate("DBUNLOCK()");
          me.send(got ? 'y' : 'n');
        }
      }
      lang::evaluate("DBCLOSEAREA()");
      return 0;
    });
  }
  // F1 (kept in the memo window) asks the second station and notes its answer.
  void ask_on_f1(kestrel::testing::Child& station, char question) {
    make_public("NOTES", Value::string(""));
    term::set_hotkey_block(key::F1, make_block([&station, question](std::span<const Value>) {
      station.send(question);
      char answer = station.receive();
      Value& n = *ctx().memvars.find("NOTES");
      n = Value::string(std::string(n.str()) + answer);
      return Value();
    }));
  }
};

TEST_F(CellEditTest, CellEditsWriteTheFieldsThroughOneGetEach) {
  make_table(3, false, true);
  // Inside the GET, F5 notes its picture and column.
  note_on_f5("GET_OB:PICTURE + STR(GET_OB:COL, 3)");
  term::KeyScript k;
  typed(k, "Иванов").key(kNote).key(key::Enter);
  k.key(key::Right).key(key::Down);
  typed(k, "42").key(kNote).key(key::Up);  // Up writes the value and moves the browse
  k.key('7').key(key::F10);                // F10 writes and ends the browse
  run(kLineOne + "\n" + kColours + "F;Клиент;NAME;;;15\nF;Сумма;SUMMA;;;12\n", k);
  // A 20-character field in a column of 15 scrolls; a number of 10 characters in a column of
  // 12 starts two columns right of the cell.
  EXPECT_EQ(notes(), "@S15  1|@S10 21|");
  std::string table = python_klient();
  EXPECT_EQ(line_of(table, 1), "10|Иванов 1|7|примечание") << table;
  EXPECT_EQ(line_of(table, 2), "20|Клиент 2|42|") << table;
  EXPECT_EQ(var("KODER").as_int(), 0);
}

TEST_F(CellEditTest, MemoIsWrittenOnF2AndOnYesAndKeptOnNo) {
  make_table(3, false, true);
  ctx().sets.set_logical(Set::Insert, true);
  term::KeyScript k;
  k.key(key::Enter);
  typed(k, "Новое ").shot().key(key::F2);                     // record 1: written
  k.key(key::Down).key(key::Enter);
  typed(k, "второе").key(key::Esc).shot().key(key::Enter);   // record 2: "  Да  "
  k.key(key::Down).key(key::Enter);
  typed(k, "zz").key(key::Esc).key(key::Right).key(key::Enter);  // record 3: "  Нет  "
  k.key(key::Esc);
  run(kLineOne + "\n" + kColours + "F;Прим;PRIM\n", k);
  ASSERT_EQ(shots().size(), 2u);
  // The window of MEMO_M: its frame with the heading, the hint bar of the memo editor.
  std::string top = screen_text(shots()[0], 10, 3, 73);
  EXPECT_NE(top.find("──  Прим  ──"), std::string::npos) << top;
  EXPECT_EQ(screen_text(shots()[0], 11, 4, 16), "Новое примечание");
  std::string bar = screen_text(shots()[0], 24, 0, 80);
  EXPECT_NE(bar.find("Запись"), std::string::npos) << bar;
  EXPECT_NE(bar.find("Выход"), std::string::npos) << bar;
  EXPECT_NE(shots()[1].find("Записать изменения ?"), std::string::npos) << shots()[1];
  std::string table = python_klient();
  EXPECT_EQ(line_of(table, 1), "10|Клиент 1|1.5|Новое примечание") << table;
  EXPECT_EQ(line_of(table, 2), "20|Клиент 2|2.5|второе") << table;
  EXPECT_EQ(line_of(table, 3), "30|Клиент 3|3.5|примечание") << table;
}

TEST_F(CellEditTest, F4TogglesTheMemoWindowAndKeepsTheEdits) {
  make_table(1, false, true);
  ctx().sets.set_logical(Set::Insert, true);
  term::KeyScript k;
  k.key(key::Enter);
  typed(k, "А").key(key::f(4)).shot();
  typed(k, "Б").key(key::f(4)).shot().key(key::F10).key(key::Esc);
  run(kLineOne + "\n" + kColours + "F;Прим;PRIM\n", k);
  ASSERT_EQ(shots().size(), 2u);
  // The whole screen but the hint bar's row, then the window of MEMO_M again.
  EXPECT_EQ(screen_text(shots()[0], 0, 0, 1), "┌");
  EXPECT_EQ(screen_text(shots()[0], 23, 79, 1), "┘");
  EXPECT_EQ(screen_text(shots()[0], 1, 1, 11), "Апримечание");
  EXPECT_EQ(screen_text(shots()[1], 10, 3, 1), "┌");
  EXPECT_EQ(screen_text(shots()[1], 11, 4, 12), "БАпримечание");  // each pass starts at the top
  std::string table = python_klient();
  EXPECT_EQ(line_of(table, 1), "10|Клиент 1|1.5|БАпримечание") << table;
}

TEST_F(CellEditTest, TheMemoRecordStaysLockedFromReadingToStoring) {
  make_table(2, false, true);
  auto station = second_station();
  ask_on_f1(*station, 't');
  ctx().sets.set_logical(Set::Insert, true);
  term::KeyScript k;
  k.key(key::Enter).key(key::F1);  // the memo is open: the other station is kept out
  typed(k, "x").key(key::F2);
  k.key(key::F1).key(key::Esc);    // stored and let go
  run(kLineOne + "\n" + kColours + "F;Прим;PRIM\n", k);
  station->send('q');
  EXPECT_EQ(station->wait(), 0);
  EXPECT_EQ(var("NOTES").str(), "ny");
  EXPECT_EQ(line_of(python_klient(), 1), "10|Клиент 1|1.5|xпримечание");
}

TEST_F(CellEditTest, ARecordHeldElsewhereIsNotEdited) {
  make_table(2, false, true);
  auto station = second_station();
  station->send('l');
  ASSERT_EQ(station->receive(), 'y');
  term::KeyScript k;
  typed(k, "Я").wait(0.1).shot();           // the cell: one try, refused without a word
  k.key(key::Right).key(key::Enter).wait(0.1).shot();  // the memo: the busy-record dialog
  k.key(key::Right).key(key::Enter);         // "Отказаться"
  k.key(key::Esc);
  run(kLineOne + "\n" + kColours + "F;Клиент;NAME\nF;Прим;PRIM\n", k);
  station->send('u');
  EXPECT_EQ(station->receive(), 'u');
  station->send('q');
  EXPECT_EQ(station->wait(), 0);
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_EQ(shots()[0].find("захвачена"), std::string::npos) << shots()[0];
  EXPECT_NE(shots()[1].find("Запись в файле klient.dbf захвачена другим пользователем"), std::string::npos)
      << shots()[1];
  std::string table = python_klient();
  EXPECT_EQ(line_of(table, 1), "10|Клиент 1|1.5|примечание") << table;
}

TEST(YmemoTest, AnswersZeroAtStartUpWhateverTheLastKey) {
  ContextScope scope;
  make_public("MEMO_M", Value::array({Value::integer(10), Value::integer(3), Value::integer(22), Value::integer(75),
                                      Value::string("W/B"), Value::integer(80)}));
  for (int last : {key::f(4), key::f(2), key::Ins, key::Esc}) {
    term::console().set_last_key(last);
    EXPECT_EQ(YMEMO(3, 1, 0).as_int(), 0) << last;
    EXPECT_EQ(YMEMO(0, 1, 0).as_int(), 0) << last;
  }
}

}  // namespace

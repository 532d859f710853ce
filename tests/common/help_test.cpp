// The help system: topic codes of a place, the help table, help texts with links, and the
// viewer driven by key scripts from a browse, a form and directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/errorsys.h"
#include "common/help.h"
#include "common/main.h"
#include "common/menubar.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/session.h"
#include "kestrel/term/term.h"
#include "tests/support/screen_text.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::screen_text;
namespace term = kestrel::term;
namespace key = kestrel::key;

namespace {

Value texts(std::initializer_list<std::string_view> items) {
  std::vector<Value> v;
  for (auto i : items) v.push_back(Value::string(std::string(i)));
  return Value::array(std::move(v));
}

// ---- Topic codes ------------------------------------------------------------------------------

class HelpCodeTest : public lodka::testing::EngineTest {
 protected:
  // The interpreter at one level: the current block's first line is SPAR[1], the innermost
  // stack level holds the step `code`/`label`.
  void place(std::string_view offset, std::string_view first_line, std::string_view code, long label) {
    make_public("OFFSET", Value::string(std::string(offset)));
    make_public("SPAR", texts({first_line}));
    make_public("SMP", Value::array({Value::string(std::string(code)), Value::integer(label), Value::integer(1),
                                     Value::integer(1), Value::integer(0), Value::integer(0)}));
    make_public("USTK", Value::integer(1));
    make_public("STK", Value::array({texts({code}), Value::array({Value::integer(label)}), Value::array({Value::integer(1)}),
                                     Value::array({Value::integer(1)}), Value::array({Value()})}));
    make_public("MOFF", Value::array(std::vector<Value>{}));
    make_public("MSPR", Value::array(std::vector<Value>{}));
  }
};

TEST_F(HelpCodeTest, BothCodesOfAPlace) {
  struct Case {
    const char* offset;
    const char* first_line;
    std::vector<std::string_view> moff, mspr;  // nested levels, outermost first
    const char* code;
    const char* code_new;
  } cases[] = {
      // "0  1i00002": 048 032 032 049 105 048 048 048 048 050, digit by position summed;
      // one element "0  i00002": '0' 48 + 32 = 'P', ' ' 32 + 32 = '@', 'i' 105 mod 95 + 32 = '*'.
      {"offset.0", "1i00002 rest of the line", {}, {}, "1550", "1P@@*PPPPR"},
      // "0011i00002"; one element "001i00002", '1' 49 + 32 = 'Q'.
      {"offset.001", "1i00002", {}, {}, "1662", "1PPQ*PPPPR"},
      // Nested: "1  2m01005" then "0011i00002"; elements "1  m01005" and "001i00002".
      {"offset.001", "1i00002", {"offset.1"}, {"2m01005"}, "6559", "2\"pq8!\"!!("},
      // A name without an extension counts as three blanks.
      {"OFFSET", "1i00002", {}, {}, "1530", "1@@@*PPPPR"},
  };
  for (const Case& c : cases) {
    place(c.offset, c.first_line, "i00", 2);
    for (auto m : c.moff) var("MOFF").array_ptr()->items.push_back(Value::string(std::string(m)));
    for (auto m : c.mspr) var("MSPR").array_ptr()->items.push_back(Value::string(std::string(m)));
    EXPECT_EQ(HELP_CODE(), c.code) << c.offset << " " << c.moff.size();
    EXPECT_EQ(HELP_CODE_NEW(), c.code_new) << c.offset << " " << c.moff.size();
  }
}

// ---- Texts and files ------------------------------------------------------------------------

TEST(HelpTextTest, TitleLinksAndPlainBraces) {
  HelpText t = help_text({std::string("!  Главная  "_cp), "", "", "see {Accounts@ acc.txt } and {Banks@bank.txt}",
                          "a {b} c", "open { without close @x", "{@}", "last"});
  EXPECT_EQ(t.title, std::string(36, ' ') + std::string("Главная"_cp) + std::string(37, ' '));
  // The blank lines after the title went with it.
  ASSERT_EQ(t.lines.size(), 5u);
  EXPECT_EQ(t.lines[0], "see Accounts and Banks");
  EXPECT_EQ(t.lines[1], "a {b} c");
  EXPECT_EQ(t.lines[2], "open { without close @x");
  EXPECT_EQ(t.lines[3], "");
  ASSERT_EQ(t.links.size(), 3u);
  EXPECT_EQ(t.links[0].caption, "Accounts");
  EXPECT_EQ(t.links[0].target, "ACC.TXT");
  EXPECT_EQ(t.links[0].line, 1);
  EXPECT_EQ(t.links[0].column, 5);
  EXPECT_EQ(t.links[1].target, "BANK.TXT");
  EXPECT_EQ(t.links[1].column, 18);
  // A link with an empty caption and target still counts (it closes the help).
  EXPECT_EQ(t.links[2].target, "");
  EXPECT_EQ(t.links[2].line, 4);
}

TEST(HelpTextTest, BlankLinesAreRemovedFromTheLineBeforeTheTitle) {
  // The title line in the middle: the removal starts at the line before it.
  HelpText t = help_text({"one", "", "!T", "", "two"});
  EXPECT_EQ(t.lines, (std::vector<std::string>{"one", "two"}));
  // The line before it is not blank: nothing more goes.
  t = help_text({"one", "!T", "", "two"});
  EXPECT_EQ(t.lines, (std::vector<std::string>{"one", "", "two"}));
}

TEST(HelpTextTest, TheShortFileNameIsTheNameWithoutItsDirectory) {
  struct Case {
    const char* path;
    const char* shown;
  } cases[] = {{"C:\\HELP\\MAIN.TXT", "main.txt"}, {"C:/help/Sub/X.TXT", "x.txt"}, {"MAIN.TXT", "main.txt"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(help_short_name(c.path), c.shown) << c.path;
}

class HelpFileTest : public lodka::testing::EngineTest {};

TEST_F(HelpFileTest, ReadCutsAtCrLfOnly) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nlast", {"a", "last"}},
      {"a\r\n   ", {"a"}},                       // a blank tail is no line
      {"lone\rcr\nlf\r\n", {"lone\rcr\nlf"}},    // a lone CR or LF is part of the line
      {std::string(100, 'x') + "\r\n" + std::string(170, 'y'), {std::string(100, 'x'), std::string(170, 'y')}},
      {"", {}},
  };
  for (const Case& c : cases) {
    write_file("T.TXT", c.bytes);
    std::vector<std::string> lines{"old"};
    EXPECT_TRUE(HELP_READ(" C:\\T.TXT ", lines));
    EXPECT_EQ(lines, c.lines) << c.bytes.substr(0, 20);
  }
  std::vector<std::string> lines;
  EXPECT_FALSE(HELP_READ("C:\\NONE.TXT", lines));
  std::filesystem::create_directory(host("DIR"));
  EXPECT_FALSE(HELP_READ("C:\\DIR", lines));
}

// ---- The help table -------------------------------------------------------------------------

class HelpTableTest : public lodka::testing::ProcedureScreenTest {
 protected:
  void SetUp() override {
    ProcedureScreenTest::SetUp();
    std::filesystem::create_directory(host("HELP"));
  }
  struct Row {
    std::string kp, kod, fname;
    int p_u;
  };
  void make_table(const std::vector<Row>& rows, bool deleted_last = false) {
    lang::evaluate("DBCREATE('C:\\HELP\\HELPS.DBF', {{'KP','C',4,0},{'KOD','C',10,0},{'FNAME','C',12,0},{'P_U','N',1,0}})");
    lang::evaluate("DBUSEAREA(.T., , 'C:\\HELP\\HELPS.DBF', 'MAKE', .F.)");
    for (const Row& r : rows)
      lang::evaluate("DBAPPEND(), FIELDPUT(1,'" + r.kp + "'), FIELDPUT(2,'" + r.kod + "'), FIELDPUT(3,'" + r.fname +
                     "'), FIELDPUT(4," + std::to_string(r.p_u) + ")");
    if (deleted_last) lang::evaluate("DBDELETE()");
    lang::evaluate("DBCLOSEAREA()");
  }
  // A help file under C:\HELP with CR LF line ends.
  void help_file(const std::string& name, const std::vector<std::string>& utf8_lines) {
    std::string bytes;
    for (const auto& l : utf8_lines) bytes += utf8_to_cp866(l) + "\r\n";
    write_file("HELP/" + name, bytes);
  }
};

TEST_F(HelpTableTest, TheFirstEnabledRowOfTheApplicationAndTopicNamesTheFile) {
  make_table({{"BK", "1550", "OFF.TXT", 1},      // disabled
              {"XX", "1550", "OTHER.TXT", 0},    // another application
              {" bk ", " 1550", "MAIN.TXT", 0},  // codes compared trimmed, KP in upper case
              {"BK", "1550", "LATER.TXT", 0},
              {"BK", "77", "SEVEN.TXT", 0}});
  make_public("HLPPATH", Value::string("C:\\HELP\\"));
  lang::evaluate("DBSELECTAREA(3)");
  struct Case {
    const char* app;
    const char* topic;
    const char* file;
  } cases[] = {{"bkz", "1550", "MAIN.TXT"}, {"BK", "77 ", "SEVEN.TXT"}, {"BK", "9", ""}, {"ZZ", "1550", ""}};
  for (const Case& c : cases) {
    const HelpLocation l = HELP_NAME(c.app, c.topic, 2);
    EXPECT_EQ(l.dir, "C:\\HELP\\");
    EXPECT_EQ(l.file, c.file) << c.app << "/" << c.topic;
  }
  // The table is closed again and the caller's area selected.
  EXPECT_EQ(rdd::Tables::get().current(), 3);
  EXPECT_EQ(rdd::Tables::get().find_alias("HLP"), 0);
}

TEST_F(HelpTableTest, DeletedRowsArePassedOverAndTheDirectoryComesFromTheMode) {
  make_table({{"BK", "5", "GONE.TXT", 0}}, true);
  make_public("HLPPATH", Value::string("C:\\HELP\\"));
  EXPECT_EQ(HELP_NAME("BK", "5", 2).file, "");
  EXPECT_EQ(HELP_NAME("BK", "5", 3).dir, "C:\\HELP\\");
  // Mode 1: the setup table's directory of HLP (here from its cache).
  make_public("ARR_SET", Value::array({texts({"hlp     "}), texts({"C:\\HELP"}), Value::array({Value::integer(1)}), texts({""})}));
  EXPECT_EQ(HELP_NAME("BK", "5", 1).dir, "C:\\HELP\\");
  // Without a table: the directory and no file.
  ctx().memvars.assign("HLPPATH", Value::string("C:\\NOHELP\\"));
  const HelpLocation none = HELP_NAME("BK", "5", 2);
  EXPECT_EQ(none.dir, "C:\\NOHELP\\");
  EXPECT_EQ(none.file, "");
  EXPECT_EQ(HELP_NAME("BK", "5", 9).dir, "");
}

TEST_F(HelpTableTest, ATableHeldByAnotherStationBringsUpTheBusyDialog) {
  ERRORSYS();
  make_table({{"BK", "5", "MAIN.TXT", 0}});
  make_public("HLPPATH", Value::string("C:\\HELP\\"));
  // Another station holds it exclusively (an area of its own is its own lock owner).
  lang::evaluate("DBSELECTAREA(5), DBUSEAREA(, , 'C:\\HELP\\HELPS.DBF', 'HOLD', .F.), DBSELECTAREA(2)");
  session_->keys(term::KeyScript().shot().key(key::Right).key(key::Enter));  // "Отказаться"
  bool broke = false;
  begin_sequence([&] { HELP_NAME("BK", "5", 2); }, [&](const Value& v) { broke = v.is_numeric() && v.as_int() == 1; });
  EXPECT_TRUE(broke);
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_NE(shots()[0].find("Файл helps.dbf захвачен другим пользователем"), std::string::npos) << shots()[0];
  EXPECT_EQ(rdd::Tables::get().current(), 2);
  EXPECT_EQ(rdd::Tables::get().find_alias("HLP"), 0);
}

// ---- The viewer -----------------------------------------------------------------------------

constexpr int kProbe = key::alt('z');  // not on the key stack: works inside the viewer

class HelpViewerTest : public HelpTableTest {
 protected:
  void SetUp() override {
    HelpTableTest::SetUp();
    help_file("MAIN.TXT", {"!Главная", "", "see {Accounts@acc.txt} and {Banks@bank.txt}", "second line"});
    help_file("ACC.TXT", {"!Счета", "Accounts text"});
    // Found whatever the letter case of the link.
    help_file("bank.txt", {"!Банки", "Banks text {Accounts@acc.txt}"});
  }
  // Alt+Z notes the caption shown in the selected link colour on a row.
  void probe_selected(int row) {
    make_public("SEEN", Value::string(""));
    app_console().set_hotkey(kProbe, {.run = [row](const term::HotKeyCall&) {
                                 const term::Attr want = color_attr(app_console(), colr(53));
                                 std::string seen;
                                 for (int c = 0; c < 80; ++c) {
                                   const term::Cell cell = app_console().screen().get(row, c);
                                   seen += cell.attr == want ? static_cast<char>(cell.ch) : ' ';
                                 }
                                 Value& v = *ctx().memvars.find("SEEN");
                                 v = Value::string(std::string(v.str()) + std::string(rtl::alltrim_view(seen)) + "|");
                               }});
  }
  std::string seen() { return std::string(var("SEEN").str()); }
  // A browse at label 2 of a one-record table K (KOD 7) whose F1 runs `help`; the pass started.
  void browse_with_help(const std::string& help) {
    lang::evaluate("DBCREATE('C:\\K.DBF', {{'KOD','N',5,0}})");
    lang::evaluate("DBUSEAREA(.T., , 'C:\\K.DBF', 'K', .F.)");
    lang::evaluate("DBAPPEND(), FIELDPUT(1, 7)");
    lang::evaluate("SETKEY(28, {|| " + help + "})");
    build_pair("@1\nn11002\n@2\n0;n11;1;1;0;10;50;0;0;1;0;0;0;0;0;1\n\n02;03;04;05;06\nF;Код;KOD\n");
    start_pass();
  }
  std::string row(const std::string& shot, int r, int c = 0, int n = 80) { return screen_text(shot, r, c, n); }
  // As many characters at the place as `want` has.
  std::string at(const std::string& shot, int r, int c, const std::string& want) {
    int n = 0;
    for (unsigned char ch : want) n += (ch & 0xC0) != 0x80;
    return screen_text(shot, r, c, n);
  }
};

TEST_F(HelpViewerTest, LinksAreFollowedAndBackReturnsToTheLinkLeftFrom) {
  probe_selected(2);
  session_->keys(term::KeyScript()
                     .shot()
                     .key(kProbe)
                     .key(key::Down)
                     .key(kProbe)
                     .key(key::Enter)  // Banks
                     .shot()
                     .key(key::Enter)  // its own Accounts link
                     .shot()
                     .key(key::Backspace)  // back to Banks, Accounts selected
                     .key(kProbe)
                     .key(key::Backspace)  // back to the first text, Banks still selected
                     .shot()
                     .key(kProbe)
                     .key(key::Esc));
  EXPECT_EQ(HELPER("C:\\HELP", "MAIN.TXT"), "EXIT");
  ASSERT_EQ(shots().size(), 4u);
  const std::string& main = shots()[0];
  EXPECT_EQ(row(main, 0), std::string(36, ' ') + "Главная" + std::string(37, ' '));
  EXPECT_EQ(row(main, 2, 0, 24), "│see Accounts and Banks ");
  EXPECT_EQ(row(main, 3, 0, 13), "│second line ");
  EXPECT_EQ(row(main, 23, 0, 5), "└┤1├─");
  EXPECT_EQ(row(main, 23, 72), "───────┘");
  EXPECT_EQ(row(main, 24, 0, 16), " 1Инфо   2Истори");
  // The first text has no way back; a followed one has, on its top border.
  EXPECT_EQ(row(main, 1, 0, 13), "┌────────────");
  const std::string& bank = shots()[1];
  EXPECT_EQ(row(bank, 0, 37, 5), "Банки");
  EXPECT_EQ(row(bank, 1, 0, 13), "┌┤←BackSpace├");
  EXPECT_EQ(row(bank, 2, 1, 20), "Banks text Accounts ");
  EXPECT_EQ(row(shots()[2], 2, 1, 14), "Accounts text ");
  EXPECT_EQ(row(shots()[3], 0, 36, 7), "Главная");
  EXPECT_EQ(seen(), "Accounts|Banks|Accounts|Banks|");
  // The screen below came back.
  EXPECT_EQ(session_->row(2).find("Accounts"), std::string::npos);
}

TEST_F(HelpViewerTest, PagesLinkMovesAcrossPagesAndAPageWithoutLinks) {
  // Page 1: lines 1-21 with links on lines 3 and 5; page 2 none; page 3 a link on line 45.
  std::vector<std::string> lines;
  for (int i = 1; i <= 46; ++i) lines.push_back("line " + std::to_string(i));
  lines[2] = "{one@a.txt}";
  lines[4] = "{two@b.txt}";
  lines[44] = "x {three@c.txt}";
  help_file("LONG.TXT", lines);
  session_->keys(term::KeyScript()
                     .shot()         // page 1, link one
                     .key(key::Up)   // before the first link of the text: the last of the page
                     .key(kProbe)
                     .key(key::Down)  // past the last of the page: page 3 (page 2 has none)
                     .shot()
                     .key(kProbe)
                     .key(key::PgUp)  // page 2: no links
                     .shot()
                     .key(key::Down)  // from a page without links: the next link below
                     .key(kProbe)
                     .key(key::PgUp)
                     .key(key::PgUp)  // page 1, its last link
                     .key(kProbe)
                     .key(key::PgDn)
                     .key(key::Enter));  // Enter on a page without links closes the help
  std::string seen_rows;
  app_console().set_hotkey(kProbe, {.run = [&](const term::HotKeyCall&) {
                               const term::Attr want = color_attr(app_console(), colr(53));
                               for (int r = 2; r <= 22; ++r)
                                 if (app_console().screen().get(r, 1).attr == want ||
                                     app_console().screen().get(r, 3).attr == want)
                                   seen_rows += std::to_string(r) + "|";
                             }});
  EXPECT_EQ(HELPER("C:\\HELP\\", "LONG.TXT"), "");
  ASSERT_EQ(shots().size(), 3u);
  // Page 1: PgDn on the bottom border, no PgUp.
  EXPECT_EQ(row(shots()[0], 1, 72), "───────┐");
  EXPECT_EQ(row(shots()[0], 23, 72), "┤PgDn↓├┘");
  EXPECT_EQ(row(shots()[0], 2, 1, 6), "line 1");
  EXPECT_EQ(row(shots()[0], 4, 1, 4), "one ");
  // Page 3: PgUp on the top border, the plain corner at the bottom.
  EXPECT_EQ(row(shots()[1], 1, 72), "┤PgUp↑├┐");
  EXPECT_EQ(row(shots()[1], 23, 72), "───────┘");
  EXPECT_EQ(row(shots()[1], 23, 0, 5), "└┤3├─");
  EXPECT_EQ(row(shots()[1], 2, 1, 7), "line 43");
  EXPECT_EQ(row(shots()[2], 23, 0, 5), "└┤2├─");
  // Up on the first link selected the page's last (row 6); Down went to page 3's link (row 4,
  // line 45), and so did Down on page 2; PgUp twice came to page 1 with its last link.
  EXPECT_EQ(seen_rows, "6|4|4|6|");
}

TEST_F(HelpViewerTest, AMissingTargetComesBackToThePageAndLinkItWasChosenFrom) {
  help_file("M.TXT", {"!M", "{good@acc.txt} {missing@nofile.txt}"});
  probe_selected(2);
  session_->keys(term::KeyScript().key(key::Down).key(key::Enter).shot().key(kProbe).key(key::Esc));
  EXPECT_EQ(HELPER("C:\\HELP", "M.TXT"), "EXIT");
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_EQ(row(shots()[0], 1, 0, 13), "┌────────────");  // the first text again, not a followed one
  EXPECT_EQ(seen(), "missing|");
}

TEST_F(HelpViewerTest, ALinkBeyondTheWindowsRightEdgeCanStillBeFollowed) {
  // A shown line runs over the border; its link starts past the screen's last column.
  help_file("WIDE.TXT", {std::string(100, 'x') + "{far@acc.txt}"});
  session_->keys(term::KeyScript().key(key::Enter).shot().key(key::Esc).key(key::Esc));
  EXPECT_EQ(HELPER("C:\\HELP", "WIDE.TXT"), "EXIT");
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_EQ(row(shots()[0], 2, 1, 13), "Accounts text");
}

TEST_F(HelpViewerTest, FromExpressionsTheFrameArrayIsFilledInAndTheLinesComeBackByReference) {
  make_public("AF", texts({"C:\\HELP\\MAIN.TXT"}));
  make_public("AL", Value());
  session_->keys(term::KeyScript().key(key::Down).key(key::Enter));
  EXPECT_EQ(std::string(lang::evaluate("HELP_VIEW(AF)").str()), "BANK.TXT");
  // Five fields: the title the viewer read, the page and the link left from, the depth.
  EXPECT_EQ(lang::evaluate("LEN(AF)").as_int(), 5);
  EXPECT_EQ(std::string(lang::evaluate("ALLTRIM(AF[2])").str()), std::string("Главная"_cp));
  EXPECT_EQ(lang::evaluate("AF[3]").as_int(), 0);
  EXPECT_EQ(lang::evaluate("AF[4]").as_int(), 2);
  EXPECT_EQ(lang::evaluate("AF[5]").as_int(), 0);
  for (const char* bad : {"HELP_VIEW()", "HELP_VIEW({})", "HELP_VIEW('x')", "HELP_VIEW({'C:\\HELP\\NONE.TXT'})"})
    EXPECT_EQ(std::string(lang::evaluate(bad).str()), "ERROR") << bad;
  EXPECT_TRUE(lang::evaluate("HELP_READ('C:\\HELP\\ACC.TXT', @AL)").as_bool());
  EXPECT_EQ(std::string(lang::evaluate("AL[2]").str()), "Accounts text");
  EXPECT_FALSE(lang::evaluate("HELP_KEYS('')").as_bool());
  EXPECT_FALSE(lang::evaluate("HELP_HISTORY({})").as_bool());
}

TEST_F(HelpViewerTest, SpecialTargetsActAsTheirResults) {
  struct Case {
    const char* target;
    const char* result;
  } cases[] = {{"exit", "EXIT"}, {"Back", "BACK"}, {"history ", "HISTORY"}, {"", ""}};
  for (const Case& c : cases) {
    help_file("S.TXT", {std::string("{go@") + c.target + "}"});
    // HISTORY with nothing on the back stack shows the same text again: Esc leaves it.
    const bool history = std::string(c.result) == "HISTORY";
    term::KeyScript keys = term::KeyScript().key(key::Enter);
    if (history) keys.key(key::Esc);
    session_->keys(keys);
    const std::string want = history ? "EXIT" : c.result;
    EXPECT_EQ(HELPER("C:\\HELP", "S.TXT"), want) << c.target;
  }
  // Nothing to show at all: no file name and no application code.
  EXPECT_EQ(HELPER("C:\\HELP", ""), "ERROR");
  EXPECT_EQ(HELPER("C:\\HELP", "NONE.TXT"), "ERROR");
}

TEST_F(HelpViewerTest, TheKeyListAndTheHistoryOfFrames) {
  make_public("AKPRIL", texts({"bkx"}));
  session_->keys(term::KeyScript()
                     .key(key::F1)
                     .shot()
                     .key(key::Space)
                     .key(key::Down)
                     .key(key::Enter)  // Banks
                     .key(key::F2)
                     .shot()
                     .key(key::Esc)
                     .shot()
                     .key(key::Esc));
  EXPECT_EQ(HELPER("C:\\HELP", "MAIN.TXT"), "EXIT");
  ASSERT_EQ(shots().size(), 3u);
  const std::string& keys = shots()[0];
  struct Text {
    int row, col;
    std::string want;
  } texts_at[] = {
      {5, 11, "┌─ Инфо ───────"},
      {6, 12, "Приложение" + std::string(4, ' ') + "- BK"},
      {7, 12, "Файл помощи" + std::string(3, ' ') + "- main.txt"},
      {8, 11, "├─ Клавиши ─"},
      {9, 12, "PgDn↓" + std::string(9, ' ') + "- листание на следующую страницу"},
      {12, 26, "- перемещение курсора не предыдущую ссылку"},
      {14, 12, "←BackSpace" + std::string(4, ' ') + "- возврат"},
      {16, 12, "F10" + std::string(11, ' ') + "- выход"},
      {17, 11, "└─"},
  };
  for (const Text& t : texts_at) EXPECT_EQ(at(keys, t.row, t.col, t.want), t.want) << t.row;
  const std::string& history = shots()[1];
  EXPECT_NE(history.find("Какие пункты помощи загружены:"), std::string::npos);
  EXPECT_NE(history.find("Главная (main.txt)"), std::string::npos);
  // The same frame again after the list.
  EXPECT_EQ(row(shots()[2], 0, 37, 5), "Банки");
}

TEST_F(HelpViewerTest, PrintFailuresLeaveTheHelpScreenAsItWas) {
  // A print file that cannot be created: F5 then, on the help again, Esc.
  make_public("UPRVIV", Value::string("FC:\\NODIR\\H.OUT"));
  session_->keys(term::KeyScript().shot().key(key::f(5)).shot().key(key::Esc));
  EXPECT_EQ(HELPER("C:\\HELP", "MAIN.TXT"), "EXIT");
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_EQ(shots()[1], shots()[0]);
  // The same from C++: false, and nothing written; without UPRVIV: false.
  EXPECT_FALSE(HELP_PRINT("T", {"a"}));
  EXPECT_FALSE(std::filesystem::exists(host("NODIR")));
  ctx().memvars.clear_except({});
  EXPECT_FALSE(HELP_PRINT("T", {"a"}));
}

TEST_F(HelpViewerTest, HoldingShiftShowsTheApplicationsBarAndLeavingStopsTheScan) {
  make_public("nort", ONORTNEW({std::string("1Помощь"_cp)}, {std::string("2Шифт"_cp)}));
  NRTBACKGTSK(true);
  ONORTSCAN("nort");
  std::string bar_row;
  app_console().set_hotkey(kProbe, {.run = [&](const term::HotKeyCall&) {
                             app_console().inject_modifiers(term::Modifiers{.shift = true, .known = true});
                             app_console().idle_cycle();
                             bar_row = session_->row(24);
                             app_console().inject_modifiers(term::Modifiers{.known = true});
                             app_console().idle_cycle();
                           }});
  session_->keys(term::KeyScript().key(kProbe).key(key::Esc));
  EXPECT_EQ(HELPER("C:\\HELP", "MAIN.TXT"), "EXIT");
  // The application's Shift line over the help's own bar.
  EXPECT_EQ(screen_text(bar_row + "\n", 0, 0, 16), " 1       2Шифт  ");
  EXPECT_FALSE(app_console().tasks().active(static_cast<int>(NRTSTATUS().array_ptr()->at1(5).as_int())));
  NRTBACKGTSK(false);
}

TEST_F(HelpViewerTest, AScriptsTopicCodeTakesThePlaceOfTheComputedOne) {
  make_table({{"BK", "77", "ACC.TXT", 0}});
  make_public("AKPRIL", texts({"BK"}));
  make_public("HELP_POS", Value::string("77"));
  session_->keys(term::KeyScript().shot().key(key::Esc));
  // The directory given, the file found through the table.
  EXPECT_EQ(HELPER("C:\\HELP"), "EXIT");
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_EQ(row(shots()[0], 2, 1, 13), "Accounts text");
  // A topic the table does not know: nothing is shown.
  ctx().memvars.assign("HELP_POS", Value::string("78"));
  EXPECT_EQ(HELPER("C:\\HELP"), "ERROR");
  EXPECT_EQ(shots().size(), 1u);
}

TEST_F(HelpViewerTest, PrintWritesTheShownTextAndOpensThePrintViewerBehindTheCurrentBlock) {
  browse_with_help("HELPER('C:\\HELP', 'MAIN.TXT')");
  make_public("UPRVIV", Value::string("FC:\\HELP.OUT"));
  make_public("TXTPATH", Value::string("C:\\SAVED\\"));
  // Alt+Z notes the print file, the current block and SPAR's length where it is pressed.
  std::string printed;
  std::vector<std::string> blocks;
  term::set_hotkey_block(kProbe, make_block([&](std::span<const Value>) {
                           if (const std::string now = read_file("HELP.OUT"); !now.empty()) printed = now;
                           const auto first = static_cast<std::size_t>(step(kStepFirstLine).as_int());
                           std::string block = std::to_string(var("SPAR").array_ptr()->size()) + ":";
                           for (std::size_t i = 0; i < static_cast<std::size_t>(step(kStepLineCount).as_int()); ++i)
                             block += std::string(step_line(first + i).str()) + "|";
                           blocks.push_back(block);
                           return Value();
                         }));
  session_->keys(term::KeyScript()
                     .key(key::F1)
                     .key(kProbe)
                     .shot()
                     .key(key::f(5))
                     .shot()
                     .key(kProbe)
                     .key(key::Esc)
                     .shot()
                     .key(kProbe)
                     .key(key::Esc)
                     .key(key::Esc));
  MANAGER(0);
  ASSERT_EQ(shots().size(), 3u);
  // The centred title, an empty line, the shown lines with the captions in place of the links.
  EXPECT_EQ(printed, std::string(36, ' ') + std::string("Главная"_cp) + std::string(37, ' ') +
                         "\r\n\r\nsee Accounts and Banks\r\nsecond line\r\n");
  // The viewer's block right behind the browse's: the step the browse goes on with (PRSTK,
  // SMP[1] and SMP[2] as the browse left them), the window, the title, TXTPATH.
  ASSERT_EQ(blocks.size(), 3u);
  const std::string browse = blocks[0].substr(blocks[0].find(':'));
  const std::size_t lines = std::stoul(blocks[0]);
  EXPECT_EQ(blocks[1], std::to_string(lines + 4) + ":0n11  1000;a;0;80;a;1;1|000023790331|" +
                           std::string("Предварительный просмотр"_cp) + "|C:\\SAVED\\|");
  // Afterwards the browse's block again, and SPAR ends with it.
  EXPECT_EQ(blocks[2], blocks[0]);
  EXPECT_NE(browse.find("0;n11;1"), std::string::npos) << browse;
  EXPECT_NE(shots()[1].find("Предварительный просмотр"), std::string::npos) << shots()[1];
  EXPECT_NE(shots()[1].find("see Accounts and Banks"), std::string::npos);
  // Back on the help as it was; the print file was the viewer's to delete.
  EXPECT_EQ(shots()[2], shots()[0]);
  EXPECT_FALSE(std::filesystem::exists(host("HELP.OUT")));
}

TEST_F(HelpViewerTest, PrintingTheHelpThroughTheViewerToAPrinterPort) {
  // LPT1 is a file of the test's; one direct profile whose escape strings say what they are.
  std::ofstream(host("lpt1.dev")).flush();
  ::setenv("KESTREL_PRINTERS", ("LPT1=" + host("lpt1.dev")).c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("KESTREL_PRINTERS"); }
  } unset;
  write_file("printer.cfg", utf8_to_cp866("[1]\r\nИМЯ=Матричный\r\nRESET={R}\r\nКНИГА={P}\r\nАЛЬБОМ={L}\r\n"
                                          "ОТСТУП={M#LTRIM(STR(MARGIN))#}\r\nСЖАТИЕ=1;Обычный~;{C1};80;120\r\n"
                                          "ВЫБРОС={E}\r\n"));
  write_file("flagco.txt", "1\r\ni20_Printer= 1\r\ni20_PrInit= 1\r\n");
  ctx().memvars.assign("CFGFILE", Value::string("flagco.txt"));
  browse_with_help("HELPER('C:\\HELP', 'MAIN.TXT')");
  make_public("UPRVIV", Value::string("FC:\\HELP.OUT"));
  // F1 the help, F5 the viewer, F5 there prints at once; Space at the sheet prompt.
  session_->keys(term::KeyScript()
                     .key(key::F1)
                     .key(key::f(5))
                     .key(key::f(5))
                     .key(key::Space)
                     .wait(1)
                     .key(key::Esc)
                     .key(key::Esc)
                     .key(key::Esc));
  MANAGER(0);
  // The start string of the profile (portrait, the workstation's margin 0, the mode for 80
  // columns), then the print file as it was written.
  EXPECT_EQ(read_file("lpt1.dev"), "{R}{P}{M0}{C1}" + std::string(36, ' ') + std::string("Главная"_cp) +
                                       std::string(37, ' ') + "\r\n\r\nsee Accounts and Banks\r\nsecond line\r\n");
}

// ---- From a browse and a form -----------------------------------------------------------------

TEST_F(HelpViewerTest, TheTopicOfABrowseAndOfAForm) {
  // The browse's block begins "0;n11;1": "0  0;n11;1" gives 1815; the form's "0000000": 1837.
  make_table({{"BK", "1815", "BROWSE.TXT", 0}, {"BK", "1837", "FORM.TXT", 0}});
  help_file("BROWSE.TXT", {"!Просмотр", "browse help"});
  help_file("FORM.TXT", {"!Форма", "form help {more@acc.txt}"});
  make_public("AKPRIL", texts({"BK"}));
  make_public("HLPPATH", Value::string("C:\\HELP\\"));
  make_public("NAME", Value::string("     "));
  browse_with_help("HELPER()");
  std::string after;
  term::set_hotkey_block(kProbe, make_block([&](std::span<const Value>) {
                           after = session_->screen();
                           return Value();
                         }));
  session_->keys(term::KeyScript().key(key::F1).shot().key(key::Esc).key(kProbe).key(key::Esc));
  MANAGER(0);
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_EQ(row(shots()[0], 2, 1, 11), "browse help");
  // The browse again after the help.
  EXPECT_EQ(row(after, 4, 0, 7), "│    7 ") << after;

  build_pair("@1\nn31003\n@3\n0000000" "05" "10" "15" "60" "02" "53" "0   \nG;1;2;;NAME;;;;\n");
  session_->device().shots.clear();
  // In the form's help: its link followed and back, the key list; then the help a second time.
  session_->keys(term::KeyScript()
                     .text("ab")
                     .key(key::F1)
                     .shot()
                     .key(key::Enter)
                     .shot()
                     .key(key::Backspace)
                     .key(key::F1)
                     .shot()
                     .key(key::Space)
                     .key(key::Esc)
                     .text("c")
                     .key(key::F1)
                     .shot()
                     .key(key::Esc)
                     .key(key::Enter)
                     .key(key::Esc));
  start_pass();
  MANAGER(0);
  ASSERT_EQ(shots().size(), 4u);
  EXPECT_EQ(row(shots()[0], 2, 1, 9), "form help");
  EXPECT_EQ(row(shots()[0], 0, 37, 5), "Форма");
  EXPECT_EQ(row(shots()[1], 2, 1, 13), "Accounts text");
  EXPECT_EQ(at(shots()[2], 7, 12, "Файл помощи   - form.txt"), "Файл помощи   - form.txt");
  EXPECT_EQ(row(shots()[3], 2, 1, 9), "form help");
  // The field kept what was typed before the help and took what came after it.
  EXPECT_EQ(std::string(var("NAME").str()), "abc  ");
}

}  // namespace

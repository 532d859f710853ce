#include <gtest/gtest.h>

#include <string>

#include "common/engine.h"
#include "common/main.h"
#include "common/obr.h"
#include "common/procm01.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/session.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ProcedureScreenTest;
namespace key = kestrel::key;

namespace {

TEST(PopupBox, RowsAndColumnsFollowTheItems) {
  struct Case {
    const char* name;
    PopupBox asked;
    int count, width;
    PopupBox want;
  } cases[] = {
      // (24 - 5) / 2 - 1 = 8, 8 + 5 + 1 = 14; (79 - 10) / 2 - 1 = 33, 33 + 10 + 3 = 46.
      {"centred", {0, 0, 0, 0}, 5, 10, {8, 33, 14, 46}},
      // 15 + 2 is not below 24 - 7: the tall box from row 3 to row 20.
      {"tall", {0, 0, 0, 0}, 15, 4, {3, 36, 20, 43}},
      // A bottom past the items shrinks to them; the given right column is replaced.
      {"given", {2, 10, 20, 70}, 3, 6, {2, 10, 6, 19}},
      {"bottom kept when smaller", {2, 10, 4, 0}, 9, 6, {2, 10, 4, 19}},
  };
  for (const Case& c : cases) {
    PopupBox b = popup_box(c.asked, c.count, c.width, 24, 79);
    EXPECT_EQ(b.top, c.want.top) << c.name;
    EXPECT_EQ(b.left, c.want.left) << c.name;
    EXPECT_EQ(b.bottom, c.want.bottom) << c.name;
    EXPECT_EQ(b.right, c.want.right) << c.name;
  }
}

class PopupTest : public ProcedureScreenTest {
 protected:
  // Runs the control source from label 1 with the keys; the program ends when level 1 returns.
  void run(const std::string& source, const term::KeyScript& keys) {
    build_pair(source);
    session_->keys(keys);
    start_pass();
    MANAGER(0);
  }
  // `width` characters of a shot's row from a column (UTF-8).
  static std::string text_at(const std::string& shot, int row, int col, int width) {
    std::size_t start = 0;
    for (int i = 0; i < row; ++i) start = shot.find('\n', start) + 1;
    std::string line = shot.substr(start, shot.find('\n', start) - start);
    std::u32string cells;
    for (std::size_t i = 0; i < line.size();) {
      char32_t cp;
      if (!decode_utf8(line, i, cp)) break;
      cells += cp;
    }
    std::string out;
    for (std::size_t c = static_cast<std::size_t>(col); c < cells.size() && c < static_cast<std::size_t>(col + width); ++c)
      append_utf8(out, cells[c]);
    return out;
  }
};

// Label 1 runs the menu of label 2 at level 1; its items call scripts that count their runs.
const char* kThreeItems =
    "@1\nm01002\n"
    "@2\n"
    "0;0;0;0;1;2;30;1;2;1;1\n"
    "2;n10;3;\"Первый\";.t.;;\n"
    "2;n10;4;\"Второй\";.t.;;\n"
    "2;n10;5;\"Третий\";.t.;;\n"
    "@3\n0\nFIRST:=FIRST+1\n"
    "@4\n0\nSECOND:=SECOND+1\n"
    "@5\n0\nTHIRD:=THIRD+1\n";

TEST_F(PopupTest, ACalledStepReturnsToTheSameItem) {
  for (const char* n : {"FIRST", "SECOND", "THIRD"}) make_public(n, Value::integer(0));
  // Down and Enter run the second item; the menu comes back on it, so Enter runs it again.
  run(kThreeItems, term::KeyScript().key(key::Down).key(key::Enter).shot().key(key::Enter).key(key::Esc));
  EXPECT_EQ(number("FIRST"), 0);
  EXPECT_EQ(number("SECOND"), 2);
  EXPECT_EQ(number("THIRD"), 0);
  // Three items of 6 characters, centred: box rows 9-13, columns 35-44; the texts from column 37.
  ASSERT_FALSE(session_->device().shots.empty());
  EXPECT_EQ(text_at(session_->device().shots[0], 10, 37, 6), "Первый");
  EXPECT_EQ(text_at(session_->device().shots[0], 12, 37, 6), "Третий");
  EXPECT_EQ(text_at(session_->device().shots[0], 9, 35, 1), "┌");
  EXPECT_EQ(text_at(session_->device().shots[0], 13, 44, 1), "┘");
}

TEST_F(PopupTest, NestedMenusKeepTheirOwnItems) {
  for (const char* n : {"X", "Y1", "Y2"}) make_public(n, Value::integer(0));
  run("@1\nm01002\n@2\n0;0;0;0;1;2\n2;n10;4;\"Итоги\";.t.;;\n2;m01;3;\"Дальше\";.t.;;\n"
      "@3\n5;10;0;0;1;2\n2;n10;5;\"Один\";.t.;;\n2;n10;6;\"Два\";.t.;;\n"
      "@4\n0\nX:=X+1\n@5\n0\nY1:=Y1+1\n@6\n0\nY2:=Y2+1\n",
      term::KeyScript()
          .key(key::Down).key(key::Enter)  // into the inner menu
          .key(key::Down).key(key::Enter)  // its second item
          .key(key::Enter)                 // again: it came back on its second item
          .key(key::Esc)                   // back to the outer menu, on its second item
          .key(key::Enter)                 // a fresh inner menu starts on its first item
          .key(key::Enter).key(key::Esc).key(key::Esc));
  EXPECT_EQ(number("X"), 0);
  EXPECT_EQ(number("Y1"), 1);
  EXPECT_EQ(number("Y2"), 2);
}

TEST_F(PopupTest, TheListWrapsWhenItFitsTheBox) {
  for (const char* n : {"FIRST", "SECOND", "THIRD"}) make_public(n, Value::integer(0));
  // Up from the first item goes to the last; Down from there back to the first.
  run(kThreeItems, term::KeyScript().key(key::Up).key(key::Enter).key(key::Down).key(key::Enter).key(key::Esc));
  EXPECT_EQ(number("THIRD"), 1);
  EXPECT_EQ(number("FIRST"), 1);
}

TEST_F(PopupTest, FirstLettersHomeAndEnd) {
  for (const char* n : {"FIRST", "SECOND", "THIRD"}) make_public(n, Value::integer(0));
  run(kThreeItems, term::KeyScript()
                       .text("Т").key(key::Enter)      // the item beginning with "Т"
                       .key(key::Home).key(key::Enter)  // the first item
                       .key(key::End).key(key::Enter)   // the last item
                       .key(key::Right));               // Right leaves like Esc
  EXPECT_EQ(number("THIRD"), 2);
  EXPECT_EQ(number("FIRST"), 1);
  EXPECT_EQ(number("SECOND"), 0);
}

TEST_F(PopupTest, AnItemWhoseStepReturnsActsLikeEsc) {
  make_public("ACTED", Value::integer(0));
  run("@1\nm01002\n@2\n0;0;0;0;1;2\n0;n10;3;\"Выход\";.t.;;ACTED:=1\n@3\n0\n", term::KeyScript().key(key::Enter));
  EXPECT_EQ(number("ACTED"), 0);  // the action belongs to a step that is taken
  EXPECT_EQ(number("PRSTK"), 0);
}

TEST_F(PopupTest, IncludeAndSelectableConditions) {
  make_public("SEEN", Value::integer(0));
  make_public("HIDE", Value::logical(true));
  // The hidden item is left out; the unselectable one is skipped by Down.
  run("@1\nm01002\n@2\n0;0;0;0;1;2\n"
      "2;n10;3;\"Один\";.t.;;SEEN:=1\n"
      "2;n10;3;\"Скрытый\";.t.;!HIDE;SEEN:=2\n"
      "2;n10;3;\"Серый\";.f.;;SEEN:=3\n"
      "2;n10;3;\"Четыре\";.t.;;SEEN:=4\n"
      "@3\n0\n",
      term::KeyScript().key(key::Down).key(key::Enter).key(key::Esc));
  EXPECT_EQ(number("SEEN"), 4);
}

// A fixed-form menu whose second item's condition is false; characters 19-20 given.
std::string fixed_menu(const char* unselectable) {
  return std::string("@1\nm01002\n@2\n") + "00000000" + "01" + "02" + "0" + "00" + "1" + "01" + unselectable +
         "\n2n10003Один\n2n10004Два/.F.\n2n10005Три\n@3\n0\nSEEN:=1\n@4\n0\nSEEN:=2\n@5\n0\nSEEN:=3\n";
}

TEST_F(PopupTest, FixedFormLeavesOutFalseItemsWithDoubleZero) {
  make_public("SEEN", Value::integer(0));
  run(fixed_menu("00"), term::KeyScript().shot().key(key::Down).key(key::Enter).key(key::Esc));
  EXPECT_EQ(number("SEEN"), 3);
  ASSERT_EQ(session_->device().shots.size(), 1u);
  EXPECT_EQ(session_->device().shots[0].find("Два"), std::string::npos);
}

TEST_F(PopupTest, FixedFormShowsFalseItemsUnselectableOtherwise) {
  make_public("SEEN", Value::integer(0));
  run(fixed_menu("30"), term::KeyScript().shot().key(key::Down).key(key::Enter).key(key::Esc));
  EXPECT_EQ(number("SEEN"), 3);  // Down passes over it
  ASSERT_EQ(session_->device().shots.size(), 1u);
  EXPECT_NE(session_->device().shots[0].find("Два"), std::string::npos);
}

class PopupRecordsTest : public PopupTest {
 protected:
  void SetUp() override {
    PopupTest::SetUp();
    std::string dbf = "C:\\CITY.DBF";  // drive C is the test directory
    lang::evaluate("DBCREATE(\"" + dbf + "\",{{\"NAME\",\"C\",10,0},{\"N\",\"N\",3,0}})");
    lang::evaluate("DBUSEAREA(.T.,,\"" + dbf + "\",\"CITY\",.F.)");
    for (const char* name : {"Москва", "Тверь", "Омск"})
      lang::evaluate(utf8_to_cp866(std::string("(DBAPPEND(), FIELDPUT(1,\"") + name + "\"))"));
    lang::evaluate("DBSELECTAREA(1)");
  }
  bool city_open() { return rdd::Tables::get().find_alias("CITY") != 0; }
};

TEST_F(PopupRecordsTest, AChosenRecordBecomesCurrentAndTheAreaStays) {
  make_public("PICKED", Value());
  run("@1\nm01002\n@2\n0;0;0;0;1;2\nf;2;n10;3;\"CITY\";NAME;1;.t.;\n@3\n0\nPICKED:=CITY->NAME\n",
      term::KeyScript().key(key::Down).key(key::Down).key(key::Enter).key(key::Esc));
  Value* picked = ctx().memvars.find("PICKED");
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(std::string(picked->str()), std::string("Омск"_cp) + std::string(6, ' '));
  EXPECT_FALSE(city_open());  // Esc at the end closed it (close flag 1)
}

TEST_F(PopupRecordsTest, EscClosesTheListAreaOnlyWithTheCloseFlag) {
  run("@1\nm01002\n@2\n0;0;0;0;1;2\nf;2;n10;3;\"CITY\";1;0;.t.;\n@3\n0\n", term::KeyScript().key(key::Esc));
  EXPECT_TRUE(city_open());
  EXPECT_EQ(rdd::Tables::get().current(), 1);  // the caller's area is selected again
  run("@1\nm01002\n@2\n0;0;0;0;1;2\nf;2;n10;3;\"CITY\";1;1;.t.;\n@3\n0\n", term::KeyScript().key(key::Esc));
  EXPECT_FALSE(city_open());
}

TEST_F(PopupRecordsTest, RecordConditionsPickWhatIsListed) {
  make_public("PICKED", Value());
  // "Тверь" is left out by the include condition: the second row is "Омск".
  run("@1\nm01002\n@2\n0;0;0;0;1;2\nf;2;n10;3;\"CITY\";NAME;0;.t.;RECNO()<>2\n@3\n0\nPICKED:=RECNO()\n",
      term::KeyScript().key(key::Down).key(key::Enter).key(key::Esc));
  EXPECT_EQ(number("PICKED"), 3);
}

}  // namespace

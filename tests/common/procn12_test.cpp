#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/main.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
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

constexpr int kNote = key::f(5);  // the tests' hot key: notes an expression's value
constexpr int kPicture = key::f(6);

class ArrayBrowseTest : public lodka::testing::ProcedureScreenTest {
 protected:
  void SetUp() override {
    ProcedureScreenTest::SetUp();
    ctx().sets.set_logical(Set::Insert, true);  // as MAIN leaves it
  }
  void set(const std::string& utf8) { lang::evaluate(utf8_to_cp866(utf8)); }
  // Label 1 starts the browse of label 2; label 5 notes the selection and returns.
  void run(const std::string& block, const term::KeyScript& keys) {
    build_pair("@1\nn12002\n@2\n" + block + "@5\n0\nLOG := LOG + 'sel' + STR(SMP[5], 3)\n");
    start_pass();
    COLOR();
    make_public("LOG", Value::string(""));
    make_public("KODER", Value::integer(7));
    session_->keys(keys);
    MANAGER(0);
  }
  // F5 notes the expression's value in NOTES; F6 takes a picture of the screen.
  void note_on_f5(const std::string& expr) {
    make_public("NOTES", Value::string(""));
    term::set_hotkey_block(kNote, lang::compile_block(utf8_to_cp866("NOTES := NOTES + " + expr + " + '|'")));
    term::set_hotkey_block(kPicture, make_block([this](std::span<const Value>) {
      pictures_.push_back(session_->screen());
      return Value();
    }));
  }
  std::string notes() { return cp866_to_utf8(var("NOTES").str()); }
  std::string picture(std::size_t i) const { return i < pictures_.size() ? pictures_[i] : std::string(); }
  // The public array as "a|b|c", each element as the expression text gives it.
  std::string elements(const std::string& expr) { return cp866_to_utf8(eval(expr).str()); }
  static term::KeyScript& typed(term::KeyScript& k, const std::string& utf8) {
    for (unsigned char c : utf8_to_cp866(utf8)) k.key(c);
    return k;
  }

  std::vector<std::string> pictures_;
};

// Step (a return), rows 1-10, columns 0-40, no restore or shadow, single frame, rows may be
// inserted and deleted, wide separators, no select, no frozen columns.
const std::string kLineOne = "0n12002010010400011000\n";
const std::string kColours = "02030405\n";

TEST_F(ArrayBrowseTest, ColumnsOfDifferentLengthsShowAndMoveWithinTheirOwnRows) {
  set("(PUB_A := {'один', 'два', 'три', 'четыре', 'пять'}, PUB_B := {10, 20, 30})");
  note_on_f5("STR(AINDEX,2) + STR(CPOS,2) + STR(MAXLEN,2)");
  term::KeyScript k;
  k.key(kPicture);
  k.keys({key::Down, key::Down, key::Down, key::Down, key::Down, kNote});  // the first column: row 5
  k.keys({key::Right, kNote, kPicture});                                   // the second keeps row 5
  k.keys({key::Up, kNote, key::Down, kNote});                              // up, but no further down
  k.keys({key::CtrlPgUp, key::Down, key::Down, key::Down, key::Down, kNote});  // its rows end at 3
  k.keys({key::CtrlPgDn, kNote, key::Esc});  // the bottom is the first array column's
  run(kLineOne + "\n" + kColours + "A;Имя;PUB_A;;6\nA;Сумма;PUB_B;;6\nN;1Помощь\n", k);
  EXPECT_EQ(notes(), " 5 1 5| 5 2 5| 4 2 5| 4 2 5| 3 2 5| 5 2 5|");
  // Frame on rows 1 and 10, headings on row 2, the rows from row 4; the numbers through
  // "@R 999999"; the cells below the end of the shorter array are empty.
  for (const std::string& p : {picture(0), picture(1)}) {
    EXPECT_EQ(screen_text(p, 1, 0, 17), "┌────────────────");
    EXPECT_EQ(screen_text(p, 2, 0, 17), "│Имя      Сумма  ");
    EXPECT_EQ(screen_text(p, 3, 0, 17), "│───────┬────────");
    EXPECT_EQ(screen_text(p, 4, 0, 17), "│один   │     10 ");
    EXPECT_EQ(screen_text(p, 6, 0, 17), "│три    │     30 ");
    EXPECT_EQ(screen_text(p, 7, 0, 17), "│четыре │        ");
    EXPECT_EQ(screen_text(p, 8, 0, 17), "│пять   │        ");
    EXPECT_EQ(screen_text(p, 10, 0, 17), "└───────┴────────");
    EXPECT_EQ(screen_text(p, 24, 0, 8), " 1Помощь");
  }
  EXPECT_EQ(number("KODER"), 7);  // the array browse leaves it
}

TEST_F(ArrayBrowseTest, NumbersAreEditedAsTheirTextAndStoredAsNumbers) {
  set("PUB_N := {5, 1234}");
  term::KeyScript k;
  typed(k, "42").key(key::Enter);  // Enter stores and stays on the row
  k.key(key::Down);
  typed(k, "7").key(key::F10);  // F10 stores the cell and ends the browse
  run(kLineOne + "\n" + kColours + "A;Число;PUB_N;;6\n", k);
  EXPECT_EQ(elements("VALTYPE(PUB_N[1]) + STR(PUB_N[1], 3) + VALTYPE(PUB_N[2]) + STR(PUB_N[2], 3)"), "N 42N  7");
}

TEST_F(ArrayBrowseTest, TextsAreEditedInPlaceWithTheirPictureAndValid) {
  set("PUB_T := {'Иванов    ', 'Петров    '}");
  note_on_f5("GETACTIVE():PICTURE");
  term::KeyScript k;
  typed(k, "С").key(kNote).key(key::Down);  // Down stores the cell and moves the browse
  typed(k, "x").key(key::Enter);             // VALID refuses an "x" at the start ...
  k.key(key::Home).key(key::Del).key(key::Enter).key(key::Esc);  // ... and takes the text without it
  run(kLineOne + "\n" + kColours + "A;Фамилия;PUB_T;;10;@!;;LEFT(PUB_T[AINDEX],1) <> 'X'\n", k);
  EXPECT_EQ(notes(), "@!|");
  EXPECT_EQ(elements("PUB_T[1] + '|' + PUB_T[2]"), "СИванов   |Петров    ");
}

TEST_F(ArrayBrowseTest, PlusInsertsABlankRowBelowTheCurrentOne) {
  set("PUB_T := {'строка 1  ', 'строка 2  ', 'строка 3  '}");
  note_on_f5("STR(AINDEX,2) + STR(CPOS,2) + STR(MAXLEN,2)");
  run(kLineOne + "\n" + kColours + "A;Текст;PUB_T\n",
      term::KeyScript().keys({key::Down, '+', kNote, key::Esc}));
  EXPECT_EQ(notes(), " 3 1 4|");
  EXPECT_EQ(elements("PUB_T[1] + '|' + PUB_T[2] + '|' + PUB_T[3] + '|' + PUB_T[4]"),
            "строка 1  |строка 2  |          |строка 3  ");
}

TEST_F(ArrayBrowseTest, ARowThatIsAnArrayIsCopiedBlankAndEveryArrayGrows) {
  set("(PUB_R := {{1, 'аб', CTOD('01/02/03'), .T.}, {2, 'вг', CTOD('04/05/06'), .F.}}, PUB_S := {'x', 'y'})");
  run(kLineOne + "\n" + kColours + "M;Ном;STR(PUB_R[AINDEX][1],2)\nA;Ряд;PUB_R\nA;Знак;PUB_S\n",
      term::KeyScript().keys({'+', key::Esc}));
  EXPECT_EQ(elements("STR(LEN(PUB_R),1) + STR(LEN(PUB_S),1)"), "33");
  // The new row is a copy, blanked; the row it was made from keeps its values.
  EXPECT_EQ(elements("STR(PUB_R[2][1],1) + '[' + PUB_R[2][2] + ']' + DTOS(PUB_R[2][3]) + IF(PUB_R[2][4], 'T', 'F')"),
            "0[  ]        T");
  EXPECT_EQ(elements("STR(PUB_R[1][1],1) + PUB_R[1][2] + STR(PUB_R[3][1],1)"), "1аб2");
  EXPECT_EQ(elements("PUB_S[1] + '[' + PUB_S[2] + ']' + PUB_S[3]"), "x[ ]y");
}

TEST_F(ArrayBrowseTest, MinusDeletesTheRowAndBlanksTheLastOne) {
  set("PUB_D := {'а', 'б', 'в'}");
  note_on_f5("STR(AINDEX,2) + STR(LEN(PUB_D),2)");
  run(kLineOne + "\n" + kColours + "A;Буква;PUB_D\n",
      term::KeyScript().keys({key::Down, '-', kNote, '-', kNote, '-', kNote, key::Esc}));
  // Row 2 goes and the cursor is on row 1; then row 1 goes; the one row left is blanked.
  EXPECT_EQ(notes(), " 1 2| 1 1| 1 1|");
  EXPECT_EQ(elements("'[' + PUB_D[1] + ']'"), "[ ]");
}

TEST_F(ArrayBrowseTest, ShorterArraysGainOrLoseOnlyRowsTheyHave) {
  set("(PUB_A := {'a1', 'a2', 'a3', 'a4', 'a5'}, PUB_B := {'b1', 'b2', 'b3'})");
  note_on_f5("STR(AINDEX,2) + STR(MAXLEN,2) + STR(LEN(PUB_A),2) + STR(LEN(PUB_B),2)");
  term::KeyScript k;
  k.keys({key::CtrlPgDn, '+', kNote});  // row 5: only the first array has it
  k.keys({'-', kNote});                 // the new row 6 goes again, from the first array only
  k.keys({key::CtrlPgUp, key::Down, key::Down, '-', kNote, key::Esc});  // row 3: from both
  run(kLineOne + "\n" + kColours + "A;A;PUB_A\nA;B;PUB_B\n", k);
  EXPECT_EQ(notes(), " 6 6 6 3| 5 5 5 3| 2 4 4 2|");
  EXPECT_EQ(elements("PUB_A[3] + PUB_A[4] + PUB_B[1] + PUB_B[2]"), "a4a5b1b2");
}

TEST_F(ArrayBrowseTest, WithoutRowEditingPlusAndMinusDoNothing) {
  set("PUB_T := {'а', 'б'}");
  run("0n12002010010400010000\n\n" + kColours + "A;Буква;PUB_T\n", term::KeyScript().keys({'+', '-', key::Esc}));
  EXPECT_EQ(elements("STR(LEN(PUB_T),1) + PUB_T[1] + PUB_T[2]"), "2аб");
}

TEST_F(ArrayBrowseTest, AComputedColumnOfWidthZeroTakesNoRoomAndStillRuns) {
  set("(PUB_A := {'один', 'два'}, PUB_B := {10, 20})");
  make_public("CNT", Value::integer(0));
  note_on_f5("STR(CPOS,2)");
  run(kLineOne + "\n" + kColours + "M;;(CNT := CNT + 1, 'xxx');;0\nA;Имя;PUB_A;;6\nM;;(CNT := CNT + 1, 'xxx');;0\nA;Сумма;PUB_B;;6\n",
      term::KeyScript().keys({kNote, kPicture, key::Right, kNote, key::Esc}));
  // The cursor starts on the first column with room and steps over the empty one.
  EXPECT_EQ(notes(), " 2| 4|");
  EXPECT_EQ(screen_text(picture(0), 4, 0, 17), "│один   │     10 ");
  EXPECT_GE(var("CNT").as_int(), 4);
}

TEST_F(ArrayBrowseTest, WhenAndComputedColumnsAreNotEdited) {
  set("(PUB_A := {'один', 'два'}, PUB_E := {})");
  note_on_f5("STR(CPOS,2)");
  term::KeyScript k;
  k.keys({'x', key::Enter, kNote});  // WHEN false: the letter is dropped, Enter moves right
  k.keys({'y', key::Enter, kNote, key::Esc});  // an empty array is shown as a computed column
  run(kLineOne + "\n" + kColours + "A;Имя;PUB_A;;6;;.F.\nA;Пусто;PUB_E;;3\nM;Выч;'z'\n", k);
  EXPECT_EQ(notes(), " 2| 3|");
  EXPECT_EQ(elements("PUB_A[1] + STR(LEN(PUB_E),1)"), "один0");
}

TEST_F(ArrayBrowseTest, AHotKeyThatSetsCposMovesTheColumnCursor) {
  set("(PUB_A := {'а'}, PUB_B := {'б'}, PUB_C := {'в'})");
  note_on_f5("STR(CPOS,2)");
  term::set_hotkey_block(key::f(7), lang::compile_block("CPOS := 3"));
  run(kLineOne + "\n" + kColours + "A;A;PUB_A\nA;B;PUB_B\nA;C;PUB_C\n",
      term::KeyScript().keys({key::f(7), kNote, key::Esc}));
  EXPECT_EQ(notes(), " 3|");
}

TEST_F(ArrayBrowseTest, SelectModeEndsOnEnterWithTheRow) {
  set("PUB_A := {'а', 'б', 'в', 'г'}");
  const std::string select_line = "0n12002010010400011010\n";
  run(select_line + "1n10005\n" + kColours + "A;Буква;PUB_A\n",
      term::KeyScript().keys({key::Down, key::Down, key::Enter}));
  EXPECT_EQ(cp866_to_utf8(var("LOG").str()), "sel  3");
  // Esc: no selection, the step of line 1 stands; Enter never edits in select mode.
  run(select_line + "1n10005\n" + kColours + "A;Буква;PUB_A\n", term::KeyScript().keys({'x', key::Esc}));
  EXPECT_EQ(var("LOG").str(), "");
  EXPECT_EQ(elements("PUB_A[1]"), "а");
}

TEST_F(ArrayBrowseTest, TheScreenComesBackWhenLineOneAsksAndF10EndsTheBrowse) {
  set("PUB_A := {'а'}");
  // F10 ends the browse as Esc whatever it did before, and gets its block back afterwards.
  const Value own = lang::compile_block("LOG := 'own F10'");
  term::set_hotkey_block(key::F10, own);
  for (const char* restore : {"1", "0"}) {
    term::console().cls();
    write_text(5, 5, utf8_to_cp866("под окном"), "W/N");
    const std::string line = std::string("0n1200201001040") + restore + "011000\n";
    run(line + "\n" + kColours + "A;Буква;PUB_A\n", term::KeyScript().key(key::F10));
    const std::string screen = session_->screen();
    EXPECT_EQ(screen_text(screen, 5, 5, 9) == "под окном", std::string(restore) == "1") << restore;
    EXPECT_EQ(var("LOG").str(), "");
    EXPECT_TRUE(term::hotkey_block(key::F10).same(own));
  }
}
}  // namespace

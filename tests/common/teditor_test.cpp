/*
 * Checks the text editor from its text model up to its object face: cutting a CP866 text into soft
 * and hard lines and joining them again, the keys that move, edit, select and paste, and messages
 * sent from interpreted code. The typical path is open() with a text, a line length and perhaps a
 * box, at() to place the cursor, press() or type() to feed keys, and then a look at lines, cursor,
 * screen cells or clipboard. Insert mode, the clipboard and the console lie outside the editor
 * object, so a test that depends on a certain state sets it before the keys. The last test runs
 * the line store beside a plain vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/classes/teditor.h"
#include "common/engine.h"
#include "editor_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/console.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::EditorTest;
using lodka::testing::Lines;

namespace {

constexpr int kCtrlA = key::ctrl('A'), kCtrlB = key::ctrl('B'), kCtrlC = key::ctrl('C'), kCtrlN = key::ctrl('N');
constexpr int kCtrlT = key::ctrl('T'), kCtrlV = key::ctrl('V'), kCtrlW = key::ctrl('W'), kCtrlX = key::ctrl('X');
constexpr int kCtrlY = key::ctrl('Y'), kAltW = key::alt('w');

// Writes each line as UTF-8 with its kind of end behind it, "|" for soft and "#" for hard, so a
// whole text compares as one list of strings. "aaa bbb ccc" cut at 8 becomes {"aaa bbb |",
// "ccc#"}.
std::vector<std::string> shape(const TextLines& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(cp866_to_utf8(l.text) + (l.soft ? "|" : "#"));
  return out;
}

// --- Text model

TEST(TextModel, LineEndsAreReadAndHandedBackAsCrLf) {
  struct Case {
    std::string in;
    // The width to cut at; 0 leaves lines whole, so those cases have hard ends only.
    int cut;
    Lines lines;
    std::string out;  // GetText without soft marks
  } cases[] = {
      {"", 0, {"#"}, ""},
      {"abc\r\n", 0, {"abc#", "#"}, "abc\r\n"},
      {"abc", 0, {"abc#"}, "abc"},
      {"\r\n\r\nx", 0, {"#", "#", "x#"}, "\r\n\r\nx"},
      {"a\nb\n", 0, {"a#", "b#", "#"}, "a\r\nb\r\n"},
      {"a\rb", 0, {"a#", "b#"}, "a\r\nb"},
      // A lone LF inside a CR LF text goes, and makes no line.
      {"ab\ncd\r\nef", 0, {"abcd#", "ef#"}, "abcd\r\nef"},
      // Soft-break pairs of a marked text are dropped before the text is cut.
      // (In CP866 the pair is the letter "Н" and LF.)
      {"aaa Н\nbbb\r\nccc", 0, {"aaa bbb#", "ccc#"}, "aaa bbb\r\nccc"},
      {"aaa Н\nbbb Н\nccc", 0, {"aaa Н#", "bbb Н#", "ccc#"}, "aaa Н\r\nbbb Н\r\nccc"},
      // In a text with LF line ends the byte 141 is the letter before a line end.
      {"ОН\nДА\n", 0, {"ОН#", "ДА#", "#"}, "ОН\r\nДА\r\n"},
      {"СЛОН\nКОТ", 0, {"СЛОН#", "КОТ#"}, "СЛОН\r\nКОТ"},
      // Cut at the width after the last blank that fits; a long word is cut at the width.
      {"aaa bbb ccc", 8, {"aaa bbb |", "ccc#"}, "aaa bbb ccc"},
      {"abcdefghijk", 4, {"abcd|", "efgh|", "ijk#"}, "abcdefghijk"},
      {"abcdefgh", 4, {"abcd|", "efgh#"}, "abcdefgh"},
      // One character over the width, that character a blank: one hard line.
      {"abcd ", 4, {"abcd #"}, "abcd "},
      // A blank in first place does not count as a place to cut.
      {" abcdefg", 4, {" abc|", "defg#"}, " abcdefg"},
  };
  for (const auto& c : cases) {
    // The cases are written in UTF-8 but the model works on CP866 bytes. The conversion has to
    // come first, since the soft-break byte 141 exists only in that form.
    std::string in = utf8_to_cp866(c.in);
    TextLines lines = text_to_lines(in, c.cut);
    EXPECT_EQ(shape(lines), c.lines) << c.in;
    EXPECT_EQ(cp866_to_utf8(text_of_lines(lines, true, false)), c.out) << c.in;
  }
}

// A text with CR alone or LF alone keeps that as its line end; with both, or with neither, it
// counts as CR LF. That is why the lone LF of "ab\ncd\r\nef" above makes no line: the text holds a
// CR as well.
TEST(TextModel, LineEndOfATextIsJudgedByItsFirstCrAndLf) {
  EXPECT_EQ(which_eol("a\rb\rc"), "\r");
  EXPECT_EQ(which_eol("a\nb"), "\n");
  EXPECT_EQ(which_eol("a\r\nb\n"), "\r\n");
  EXPECT_EQ(which_eol("abc"), "\r\n");
  EXPECT_EQ(which_eol("a\rb\nc"), "\r\n");  // both, apart
}

TEST(TextModel, SoftBreaksComeBackMarkedOrJoined) {
  // Cut at 8, the first paragraph gives "aaa bbb " with a soft end and "ccc" with a hard one;
  // "ddd" is a paragraph of its own.
  TextLines lines = text_to_lines("aaa bbb ccc\r\nddd", 8);
  // The second argument says whether word wrap is on, the third whether soft ends are written as
  // the pair 0x8D LF. Without the mark a soft end leaves nothing behind, because the blank before
  // it is still part of the line.
  EXPECT_EQ(text_of_lines(lines, true, true), "aaa bbb \x8d\nccc\r\nddd");
  EXPECT_EQ(text_of_lines(lines, true, false), "aaa bbb ccc\r\nddd");
  EXPECT_EQ(text_of_lines(lines, false, true), "aaa bbb \r\nccc\r\nddd");  // no word wrap: all hard
  // The marked text read again gives the same lines.
  EXPECT_EQ(shape(text_to_lines(text_of_lines(lines, true, true), 8)), shape(lines));
}

// --- Creating and showing

TEST_F(EditorTest, NewSetsLineLengthWindowAndCursor) {
  // wrap_col is one less than the line length: 4 is raised to 6 and gives 5, and a window 20 wide
  // gives 19. A negative length turns word wrap off and sets the column to 254.
  open("abc", Value::integer(4));
  EXPECT_EQ(ed().wrap_col, 5);  // at least 6
  EXPECT_TRUE(ed().word_wrap);
  open("abc", Value::integer(-1));
  EXPECT_EQ(ed().wrap_col, 254);
  EXPECT_FALSE(ed().word_wrap);
  open("abc");
  EXPECT_EQ(ed().wrap_col, 19);  // the window width
  EXPECT_EQ(lines(), (Lines{"abc#"}));
  // An initial column beyond the end of its line lands on its last character, in the window.
  open("one\r\ntwo words", {}, true, kBox, Value::integer(2), Value::integer(30));
  // Column 30 was asked for, but "two words" has 9 characters, so the cursor goes to column 9. Row
  // 2 and column 9 also become the window's first row and column, which puts the console cursor at
  // 0, 0.
  EXPECT_EQ(ed().row, 2);
  EXPECT_EQ(ed().col, 9);
  EXPECT_EQ(ed().first_row, 2);
  EXPECT_EQ(ed().first_col, 9);
  EXPECT_EQ(app_console().row(), 0);
  EXPECT_EQ(app_console().col(), 0);
}

TEST_F(EditorTest, UpsideDownBoxIsAnArgumentError) {
  auto e = std::make_unique<TextEditor>();
  TextEditor::Setup s;
  s.top = Value::integer(5);
  s.bottom = Value::integer(2);
  // The error is caught by hand because its subcode and description are checked too; FAIL()
  // reports the case where create() returns normally.
  try {
    e->create(s);
    FAIL() << "no error";
  } catch (const ErrorException& x) {
    EXPECT_EQ(x.error()->slot(ERR_SUBCODE).as_int(), 1127);
    EXPECT_EQ(x.error()->slot(ERR_DESCRIPTION).str(), "Argument error: <nTop,nRight,nLeft,nBottom>");
  }
}

TEST_F(EditorTest, WindowShowsOnlyItsPartOfTheText) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  // The box is top, left, bottom, right, with both edges inside: rows 2 to 6 and columns 5 to 14.
  open(text, {}, true, {2, 5, 6, 14});  // 5 rows of 10 columns
  EXPECT_EQ(row(2).substr(5, 10), "line 1    ");
  EXPECT_EQ(row(6).substr(5, 10), "line 5    ");
  EXPECT_EQ(row(7).substr(5, 10), "          ");  // below the window: untouched
  press({key::CtrlPgDn});
  EXPECT_EQ(ed().row, 31);
  // With the last of 31 lines at the bottom of 5 rows, the first row shown is 31 - 5 + 1 = 27. The
  // cursor is then on screen row 2 + 31 - 27 = 6.
  EXPECT_EQ(ed().first_row, 27);
  EXPECT_EQ(row(2).substr(5, 10), "line 27   ");
  EXPECT_EQ(row(5).substr(5, 10), "line 30   ");
  EXPECT_EQ(row(6).substr(5, 10), "          ");
  EXPECT_EQ(app_console().row(), 6);
  EXPECT_EQ(app_console().col(), 5);
}

// --- Word wrap while typing and on delete

TEST_F(EditorTest, TypingPastTheLineLengthWrapsTheWordWithTheCursor) {
  open("", Value::integer(10));
  type("hello worl");
  EXPECT_EQ(lines(), (Lines{"hello |", "worl#"}));
  EXPECT_EQ(ed().row, 2);
  EXPECT_EQ(ed().col, 5);
  type("d");
  EXPECT_EQ(text(), "hello world");
  // get_text(true) writes the soft end as its mark, while text() above gives the same paragraph in
  // one piece.
  EXPECT_EQ(ed().get_text(true), "hello \x8d\nworld");
  EXPECT_EQ(shown(0, 0, 10), "hello     ");
  EXPECT_EQ(shown(1, 0, 10), "world     ");
  EXPECT_EQ(app_console().row(), 1);
  EXPECT_EQ(app_console().col(), 5);
  EXPECT_TRUE(ed().changed);
}

TEST_F(EditorTest, BlankInTheLastColumnEndsTheParagraphWithAnEmptyLine) {
  open("", Value::integer(10));
  type("abcdefghi ");
  EXPECT_EQ(lines(), (Lines{"abcdefghi |", "#"}));
  EXPECT_EQ(ed().row, 2);
  EXPECT_EQ(ed().col, 1);
}

TEST_F(EditorTest, InsertingIntoAParagraphRewrapsItsLaterLines) {
  open("aaa bbb ccc ddd\r\nnext", Value::integer(8));
  ASSERT_EQ(lines(), (Lines{"aaa bbb |", "ccc ddd#", "next#"}));
  at(1, 1);
  type("xx ");
  // The words flow on over soft ends up to the paragraph's hard end: "xx aaa " leaves no room for
  // "bbb", so "ddd" is pushed to a third line. "next" lies behind a hard end and is not touched.
  EXPECT_EQ(lines(), (Lines{"xx aaa |", "bbb ccc |", "ddd#", "next#"}));
  EXPECT_EQ(text(), "xx aaa bbb ccc ddd\r\nnext");
  EXPECT_EQ(ed().row, 1);
  EXPECT_EQ(ed().col, 4);
}

TEST_F(EditorTest, DeletingInAParagraphPullsItsWordsBack) {
  open("abcd efgh ij kl", Value::integer(10));
  ASSERT_EQ(lines(), (Lines{"abcd efgh |", "ij kl#"}));
  at(1, 1);
  press({kCtrlT});  // the word and its blank give way to one blank
  EXPECT_EQ(lines(), (Lines{" efgh ij |", "kl#"}));
  press({key::Del});
  // "efgh ij " is 8 long, and "kl" would bring it to the full line length of 10, so "kl" stays on
  // its own line.
  EXPECT_EQ(lines(), (Lines{"efgh ij |", "kl#"}));
  EXPECT_EQ(text(), "efgh ij kl");
}

TEST_F(EditorTest, DeletingTheOnlyCharacterOfASoftLineKeepsTheNextParagraphApart) {
  open("", Value::integer(10));
  // The lines are set directly because reading a text at length 10 would not break after so short
  // a line as "x". Once "x" is deleted the empty soft line must go without using up the hard end
  // of "end", or "next" would run into that paragraph.
  ed().set_lines({{"x", true}, {"end", false}, {"next", false}});
  at(1, 1);
  press({key::Del});
  EXPECT_EQ(lines(), (Lines{"end#", "next#"}));
}

TEST_F(EditorTest, EnterInsideAParagraphAddsJustOneLineEnd) {
  open("aaa bbb ccc", Value::integer(8));
  ASSERT_EQ(lines(), (Lines{"aaa bbb |", "ccc#"}));
  at(1, 5);
  press({key::Enter});
  // The part before the cursor gets the new hard end, and the part after it keeps the soft end the
  // line had. The rest is not wrapped again: "bbb ccc" has 7 characters and would fit, yet stays
  // on two lines.
  EXPECT_EQ(lines(), (Lines{"aaa #", "bbb |", "ccc#"}));
  EXPECT_EQ(text(), "aaa \r\nbbb ccc");
  EXPECT_EQ(ed().row, 2);
  EXPECT_EQ(ed().col, 1);
}

TEST_F(EditorTest, BackspaceInColumnOneJoinsThePreviousLine) {
  open("abc\r\ndef", Value::integer(20));
  at(2, 1);
  press({key::Backspace});
  EXPECT_EQ(lines(), (Lines{"abcdef#"}));
  EXPECT_EQ(ed().row, 1);
  // The cursor stands where the two lines met: the length of "abc" plus one.
  EXPECT_EQ(ed().col, 4);
  // Joining into a full line re-cuts it and never drops a letter.
  open("abcdefgh\r\nijk", Value::integer(10));
  at(2, 1);
  press({key::Backspace});
  // 8 and 3 characters make 11, more than the line length of 10. The text without marks is
  // compared, so the check does not depend on where the line is cut.
  EXPECT_EQ(text(), "abcdefghijk");
}

TEST_F(EditorTest, Length254KeepsEveryCharacterOfALongWord) {
  const std::string word(254, 'a');
  open(word, Value::integer(254), true, {0, 0, 9, 79});
  ASSERT_EQ(ed().last_row(), 1u);
  press({key::End});
  // End stops at the line length, on the last letter and not behind it. The "b" typed there
  // therefore goes in before the last "a", and the 255 characters no longer fit on one line.
  EXPECT_EQ(ed().col, 254);
  type("b");
  EXPECT_EQ(text(), std::string(253, 'a') + "ba");
  EXPECT_GT(ed().last_row(), 1u);
}

// --- The key table on its edges

struct KeyCase {
  const char* name;
  int row, col;  // where the cursor starts
  std::vector<int> keys;
  int want_row, want_col;
  std::string want_text;  // empty: the text is unchanged
};

// Runs one row of a key table: a newly opened kText, the cursor put in place, the keys, then
// cursor, text and console cursor compared. No case sees what an earlier one did to the text.
class KeyTable : public EditorTest {
 protected:
  // Four lines of 7, 5, 0 and 9 characters, the last without a line end, which gives the tables an
  // empty line and an open end to work on.
  static constexpr const char* kText = "one two\r\nthree\r\n\r\nlast line";
  void run(const KeyCase& c) {
    open(kText);  // 10 rows, 20 columns, line length 20
    at(c.row, c.col);
    for (int k : c.keys) ed().edit_key(k);
    EXPECT_EQ(ed().row, c.want_row) << c.name;
    EXPECT_EQ(ed().col, c.want_col) << c.name;
    // An empty want_text stands for kText, so a case that is meant to end with an empty text
    // cannot be written in these tables.
    EXPECT_EQ(text(), c.want_text.empty() ? std::string(kText) : c.want_text) << c.name;
    // The window starts at 0, 0, so the console cursor must equal the distance from the first row
    // and column shown.
    EXPECT_EQ(app_console().row(), ed().row - ed().first_row) << c.name;
    EXPECT_EQ(app_console().col(), ed().col - ed().first_col) << c.name;
  }
};

TEST_F(KeyTable, MovementKeys) {
  const KeyCase cases[] = {
      {"Up on line 1", 1, 3, {key::Up}, 1, 3, ""},
      {"Down on the last line", 4, 2, {key::Down}, 4, 2, ""},
      {"Down", 1, 5, {key::Down}, 2, 5, ""},
      {"Left in column 1 of line 1", 1, 1, {key::Left}, 1, 1, ""},
      {"Left in column 1 goes to the column limit above", 2, 1, {key::Left}, 1, 20, ""},
      {"Right at the limit of the last line", 4, 20, {key::Right}, 4, 20, ""},
      {"Right past the line length wraps", 1, 20, {key::Right}, 2, 1, ""},
      {"Home", 1, 5, {key::Home}, 1, 1, ""},
      {"End", 1, 1, {key::End}, 1, 8, ""},
      {"End of an empty line", 3, 5, {key::End}, 3, 1, ""},
      {"Ctrl+Home", 3, 4, {key::CtrlHome}, 1, 1, ""},
      {"Ctrl+End", 1, 1, {key::CtrlEnd}, 4, 10, ""},
      {"Ctrl+PgDn", 2, 2, {key::CtrlPgDn}, 4, 10, ""},
      {"Ctrl+PgUp", 4, 3, {key::CtrlPgUp}, 1, 1, ""},
      {"PgDn near the end", 1, 1, {key::PgDn}, 4, 1, ""},
      {"PgUp on the first page", 3, 2, {key::PgUp}, 1, 2, ""},
      {"Ctrl+Right to the next word", 1, 1, {key::CtrlRight}, 1, 5, ""},
      {"Ctrl+Right past the last word", 1, 5, {key::CtrlRight}, 2, 1, ""},
      {"Ctrl+Right on the last line stays on its last word", 4, 6, {key::CtrlRight}, 4, 6, ""},
      {"Ctrl+Left from a word start", 1, 5, {key::CtrlLeft}, 1, 1, ""},
      {"Ctrl+Left in column 1", 2, 1, {key::CtrlLeft}, 1, 5, ""},
      {"Ctrl+Left skips empty lines", 4, 1, {key::CtrlLeft}, 2, 1, ""},
      {"Ctrl+Backspace", 1, 3, {key::CtrlBackspace}, 1, 3, ""},
  };
  for (const auto& c : cases) run(c);
}

TEST_F(KeyTable, EditingKeys) {
  const KeyCase cases[] = {
      {"Enter splits", 1, 4, {key::Enter}, 2, 1, "one\r\n two\r\nthree\r\n\r\nlast line"},
      {"Enter past the end of the last line", 4, 10, {key::Enter}, 5, 1, "one two\r\nthree\r\n\r\nlast line\r\n"},
      {"Ctrl+N", 2, 3, {kCtrlN}, 2, 1, "one two\r\n\r\nthree\r\n\r\nlast line"},
      {"Ctrl+Y in the middle", 2, 1, {kCtrlY}, 2, 1, "one two\r\n\r\nlast line"},
      {"Ctrl+Y on the last line", 4, 3, {kCtrlY}, 4, 3, "one two\r\nthree\r\n\r\n"},
      {"Ctrl+T", 1, 1, {kCtrlT}, 1, 1, " two\r\nthree\r\n\r\nlast line"},
      {"Del past the end joins", 1, 8, {key::Del}, 1, 8, "one twothree\r\n\r\nlast line"},
      {"Del", 1, 1, {key::Del}, 1, 1, "ne two\r\nthree\r\n\r\nlast line"},
      {"Backspace at the start of the text", 1, 1, {key::Backspace}, 1, 1, ""},
      {"Backspace in column 1 joins", 2, 1, {key::Backspace}, 1, 8, "one twothree\r\n\r\nlast line"},
      {"Backspace", 1, 4, {key::Backspace}, 1, 3, "on two\r\nthree\r\n\r\nlast line"},
      {"Backspace on an empty line", 3, 1, {key::Backspace}, 2, 6, "one two\r\nthree\r\nlast line"},
      {"Tab", 1, 1, {key::Tab}, 1, 6, "     one two\r\nthree\r\n\r\nlast line"},
      {"Tab near the right edge", 1, 9, {key::Tab}, 1, 9, ""},
      {"Typing three columns past the end", 1, 10, {'X'}, 1, 11, "one two  X\r\nthree\r\n\r\nlast line"},
      {"Typing in the last column", 2, 20, {'X'}, 3, 2, "one two\r\nthree              X\r\n\r\nlast line"},
      {"Ctrl+B makes soft ends hard", 1, 1, {kCtrlB}, 1, 1, ""},
  };
  for (const auto& c : cases) run(c);
}

TEST_F(EditorTest, TypingBeyondTheLineLengthDoesNothing) {
  open("abc", Value::integer(10));  // window 20 wide, line 10 long
  // The window is wider than the line length, so the cursor can stand in column 11, where a typed
  // character is refused and the text does not count as changed.
  at(1, 11);
  type("X");
  EXPECT_EQ(text(), "abc");
  EXPECT_FALSE(ed().changed);
  // Without word wrap typing stops at column 255.
  open(std::string(254, 'a'), Value::integer(-5), true, {0, 0, 9, 79});
  press({key::End});
  EXPECT_EQ(ed().col, 255);
  type("x");
  press({key::Right});
  // The x is stored as character 255, but neither typing nor Right takes the cursor past that
  // column.
  EXPECT_EQ(ed().col, 255);
  EXPECT_EQ(ed().lines()[0].text.size(), 255u);
}

TEST_F(EditorTest, OverwriteAndInsertModes) {
  open("abcd");
  // Ins switches the Insert setting of the context, not a flag of the editor, and the cursor shape
  // follows it: 1 for overwriting, 2 for inserting.
  press({key::Ins});
  EXPECT_FALSE(ctx().sets.logical(Set::Insert));
  EXPECT_EQ(app_console().cursor(), 1);
  type("XY");
  EXPECT_EQ(text(), "XYcd");
  press({key::Ins});
  EXPECT_TRUE(ctx().sets.logical(Set::Insert));
  EXPECT_EQ(app_console().cursor(), 2);
  type("Z");
  EXPECT_EQ(text(), "XYZcd");
}

TEST_F(EditorTest, TabsInsertBlanksUpToTheirStop) {
  open("ab", Value::integer(40), true, {0, 0, 9, 59});
  ed().tab_width = 4;
  press({key::End, key::Tab});  // insert mode: four blanks go in
  // A tab adds its whole width to the column, 3 + 4 = 7, and does not look for a multiple of 4.
  EXPECT_EQ(ed().col, 7);
  EXPECT_EQ(text(), "ab    ");
  open("ab", Value::integer(40), true, {0, 0, 9, 59});
  ed().tab_width = 4;
  at(1, 30);  // stop is 39 - 8 = 31
  press({key::Tab});
  // A full step would reach column 34; the stop at 31 cuts it to one column.
  EXPECT_EQ(ed().col, 31);
}

TEST_F(EditorTest, WriteAndLeaveAndEsc) {
  open("abc");
  app_console().set_cursor(3);
  // orig_cursor is the cursor shape to put back on leaving, so shape 3 set above must give way to
  // 1.
  ed().orig_cursor = 1;
  press({kAltW});
  EXPECT_TRUE(ed().saved);
  EXPECT_TRUE(ed().exit_edit);
  EXPECT_EQ(app_console().cursor(), 1);
  open("abc");
  press({kCtrlW});
  EXPECT_TRUE(ed().saved);
  open("abc");
  type("x");
  press({key::Esc});  // SCOREBOARD off: no question
  EXPECT_FALSE(ed().saved);
  EXPECT_TRUE(ed().exit_edit);
}

TEST_F(EditorTest, EscAsksBeforeDroppingChangesWhenTheScoreboardIsOn) {
  ctx().sets.set_logical(Set::Scoreboard, true);
  open("abc");
  type("x");
  // The answer is queued before Esc is pressed, because the question is asked and answered while
  // that key is handled. Here "n" keeps the editor open, and "Y" below lets it go.
  keys(term::KeyScript().key('n'));
  press({key::Esc});
  EXPECT_FALSE(ed().exit_edit);
  keys(term::KeyScript().key('Y'));
  press({key::Esc});
  EXPECT_TRUE(ed().exit_edit);
}

TEST_F(EditorTest, ViewModeMovesButNeverChanges) {
  // The clipboard is filled first so that a paste let through in view mode would show up in the
  // text.
  os::set_clipboard_text("pasted\r\n");
  open("one two\r\nthree", {}, false);
  at(1, 4);
  press({key::Backspace});
  // Without the right to edit, Backspace only moves left and Enter only goes to the start of the
  // next line.
  EXPECT_EQ(ed().col, 3);
  press({key::Enter});
  EXPECT_EQ(ed().row, 2);
  EXPECT_EQ(ed().col, 1);
  at(1, 1);
  type("x");
  press({key::Del, key::Tab, key::Ins, kCtrlN, kCtrlT, kCtrlY, kCtrlB, kCtrlV, key::ShiftIns});
  // Ins is ignored as well, so the Insert setting is still on.
  EXPECT_TRUE(ctx().sets.logical(Set::Insert));
  EXPECT_EQ(text(), "one two\r\nthree");
  EXPECT_FALSE(ed().changed);
  // Selecting and copying still work.
  press({key::ShiftDown, kCtrlC});
  EXPECT_EQ(clipboard(), "one two\r\n");
  press({kCtrlX});
  EXPECT_EQ(text(), "one two\r\nthree");
}

TEST_F(EditorTest, ViewModeShowsTabsAsBlanks) {
  open("a\tb", {}, false);
  ed().tab_width = 3;
  // The window was drawn on opening with the earlier tab width, so it has to be drawn again. A tab
  // then shows as exactly 3 blanks.
  ed().refresh_window();
  EXPECT_EQ(shown(0, 0, 6), "a   b ");
}

// --- Selection and the clipboard

TEST_F(EditorTest, ColumnSelectionsFromColumnFive) {
  struct Case {
    int key;
    std::string selected;
  } cases[] = {
      {key::ShiftRight, "t"},
      {key::ShiftLeft, " t"},
      {key::ShiftEnd, " two three"},
      {key::ShiftHome, "one t"},
  };
  for (const auto& c : cases) {
    open("one two three");
    at(1, 5);
    press({c.key, kCtrlC});
    // A piece of a line also goes to the clipboard with a line end behind it.
    EXPECT_EQ(clipboard(), c.selected + "\r\n") << c.key;
    EXPECT_FALSE(ed().changed);
  }
}

TEST_F(EditorTest, ShiftRightExtendsAndShiftLeftShrinks) {
  open("one two three");
  at(1, 5);
  press({key::ShiftRight, key::ShiftRight, key::ShiftRight});
  EXPECT_EQ(ed().get_text_selection(false), "two\r\n");
  press({key::ShiftLeft});
  EXPECT_EQ(ed().get_text_selection(false), "tw\r\n");
  // The selected columns show in the second colour.
  const std::string& spec = ed().color_spec;
  EXPECT_EQ(ed().col_color(), ui::color_part(spec, 2));
  // Screen columns count from 0: cell 4 is the selected "t", cell 7 the blank behind "two",
  // outside the selection.
  EXPECT_NE(attr(0, 4), attr(0, 7));
}

TEST_F(EditorTest, LineSelectionCopyCutAndPaste) {
  open("l1\r\nl2\r\nl3\r\nl4");
  press({key::ShiftDown, key::ShiftDown});
  EXPECT_EQ(ed().row_sel_start, 1);
  EXPECT_EQ(ed().row_sel_end, 2);
  EXPECT_EQ(ed().row, 3);
  EXPECT_NE(attr(1, 0), attr(2, 0));  // selected lines in the second colour
  press({kCtrlC});
  EXPECT_EQ(clipboard(), "l1\r\nl2\r\n");
  EXPECT_FALSE(ed().changed);
  press({kCtrlX});
  EXPECT_EQ(text(), "l3\r\nl4");
  EXPECT_EQ(ed().row, 1);
  EXPECT_TRUE(ed().changed);
  press({key::Down, kCtrlV});  // back in, before line 2
  EXPECT_EQ(text(), "l3\r\nl1\r\nl2\r\nl4");
  EXPECT_EQ(ed().row, 2);
  EXPECT_FALSE(ed().sel_active);
}

TEST_F(EditorTest, SelectingDownOntoTheLastLineMarksTheTextChanged) {
  open("a\r\nb");
  press({key::ShiftDown, key::ShiftDown});
  // Selecting a line moves the cursor below it, so the last line can be selected only after an
  // empty one is added. That addition is what sets the changed flag.
  EXPECT_EQ(text(), "a\r\nb\r\n");  // room below the last line for the cursor
  EXPECT_TRUE(ed().changed);
  EXPECT_EQ(ed().row, 3);
  press({kCtrlC});
  EXPECT_EQ(clipboard(), "a\r\nb\r\n");
  press({key::ShiftDown});  // onto the empty last line: the range stays
  EXPECT_EQ(ed().row_sel_end, 2);
}

TEST_F(EditorTest, ShiftUpSelectsUpwards) {
  open("l1\r\nl2\r\nl3\r\nl4");
  at(4, 2);
  press({key::ShiftUp});
  EXPECT_EQ(ed().row, 3);
  EXPECT_EQ(ed().col, 1);
  press({key::ShiftUp});
  EXPECT_EQ(ed().get_text_selection(false), "l2\r\nl3\r\n");
  press({key::Right});  // any other key clears the selection
  EXPECT_FALSE(ed().sel_active);
  EXPECT_EQ(ed().get_text_selection(false), "");
}

TEST_F(EditorTest, ShiftUpOntoLineOneAloneEndsTheSelection) {
  open("l1\r\nl2");
  at(2, 1);
  press({key::ShiftUp});
  EXPECT_TRUE(ed().sel_active);
  EXPECT_EQ(ed().get_text_selection(false), "l1\r\n");
  press({key::ShiftUp});  // the key does nothing on line 1
  EXPECT_TRUE(ed().sel_active);
  ed().set_text_selection("ROW", -1);  // line 1 alone, the cursor on it: no selection
  EXPECT_FALSE(ed().sel_active);
}

TEST_F(EditorTest, CopyWithoutSelectionEmptiesTheClipboard) {
  os::set_clipboard_text("old");
  open("abc");
  press({kCtrlC});
  EXPECT_EQ(clipboard(), "");
}

TEST_F(EditorTest, PasteInsertsWholeLinesBeforeTheCursorLine) {
  // The same three lines with a final line end, without one, and with lone LF and CR mixed. All
  // must arrive as whole lines, so "z" never runs into "l5".
  for (const char* clip : {"x\r\ny\r\nz\r\n", "x\r\ny\r\nz", "x\ny\rz\n"}) {
    os::set_clipboard_text(clip);
    open("l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\nl7");
    at(5, 2);
    press({kCtrlV});
    EXPECT_EQ(text(), "l1\r\nl2\r\nl3\r\nl4\r\nx\r\ny\r\nz\r\nl5\r\nl6\r\nl7") << clip;
    EXPECT_EQ(ed().row, 5);
    // The cursor keeps its row and column, and so it now stands on the first pasted line.
    EXPECT_EQ(ed().col, 2);
    EXPECT_TRUE(ed().changed);
  }
}

TEST_F(EditorTest, PasteDropsControlBytesButTabsAndLineEnds) {
  // The length of 11 is given because the NUL would otherwise end the string. The literal is split
  // after \x01 and \x1b because the letters behind them are hex digits and would be read into the
  // escape.
  os::set_clipboard_text(std::string("a\x01" "b\tc\0d\x1b" "e\nf", 11));
  open("");
  ctx().sets.set_logical(Set::Insert, false);
  press({key::ShiftIns});
  // Bytes 0x01 and 0x1B vanish, while the NUL comes out as a blank. The last line end is there
  // because the pasted lines went in before the empty line of the new text.
  EXPECT_EQ(text(), "ab\tc de\r\nf\r\n");
  EXPECT_FALSE(ctx().sets.logical(Set::Insert));  // the mode comes back after the paste
}

TEST_F(EditorTest, SelectAllAndDelete) {
  open("l1\r\nl2\r\nl3");
  press({kCtrlA});
  EXPECT_EQ(ed().get_text_selection(false), "l1\r\nl2\r\nl3\r\n");
  press({key::Del});
  // Deleting everything still leaves one empty hard line for the cursor to stand on.
  EXPECT_EQ(lines(), (Lines{"#"}));
  EXPECT_TRUE(ed().changed);
  EXPECT_EQ(ed().row, 1);
}

TEST_F(EditorTest, CutColumnsOutOfALine) {
  open("one two three");
  at(1, 5);
  press({key::ShiftRight, key::ShiftRight, key::ShiftRight, key::ShiftRight, kCtrlX});
  // Four steps from column 5 take "two" and the blank behind it, so the words left over are one
  // blank apart.
  EXPECT_EQ(clipboard(), "two \r\n");
  EXPECT_EQ(text(), "one three");
  EXPECT_EQ(ed().col, 5);
  EXPECT_EQ(shown(0, 0, 10), "one three ");
}

TEST_F(EditorTest, SelectionOfAWrappedParagraphCopiesOneLine) {
  open("aaa bbb ccc", Value::integer(8));
  press({key::ShiftDown, key::ShiftDown, kCtrlC});
  // The clipboard gets the paragraph with its soft end joined; get_text_selection(true) shows the
  // same range with the mark.
  EXPECT_EQ(clipboard(), "aaa bbb ccc\r\n");
  EXPECT_EQ(ed().get_text_selection(true), "aaa bbb \x8d\nccc\r\n");
}

// --- The object face

TEST_F(EditorTest, ObjectFaceKeepsSlotOrderAndAnswersMessages) {
  const Class& c = hbeditor_class();
  const std::vector<std::string> first{"CFILE", "ATEXT", "NTOP", "NLEFT", "NBOTTOM", "NRIGHT", "NFIRSTCOL", "NFIRSTROW", "NROW", "NCOL"};
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(c.var_names()[i], first[i]);
  EXPECT_EQ(c.var_names().size(), 42u);
  EXPECT_EQ(c.var_names()[41], "BKEYBLOCK");
  const Class& m = tmemoeditor_class();
  // The derived class's own variables follow the 42 of its parent, so the first of them has index
  // 42. A variable added to the parent would shift them all.
  EXPECT_EQ(m.var_names()[42], "XUSERFUNCTION");
  EXPECT_EQ(m.var_names()[47], "AEXTKEYS");
  EXPECT_EQ(&hbeditor_class(), &c);  // built once

  Value r = lang::evaluate("HBEditor():New('abc' + CHR(13) + CHR(10) + 'def', 1, 1, 5, 30, .T., 20)");
  ASSERT_TRUE(r.is_object());
  auto get = [&](std::string_view m) { return send(r, m); };
  EXPECT_EQ(get("LastRow").as_int(), 2);
  EXPECT_EQ(get("nWordWrapCol").as_int(), 19);
  std::vector<Value> k{Value::integer('X')};
  // With a key as its argument Edit handles that one key and returns; without arguments, as
  // further down, it runs its own loop until a key ends it.
  send(r, "Edit", std::span<Value>(k.data(), 1));
  EXPECT_EQ(get("GetText").str(), "Xabc\r\ndef");
  EXPECT_TRUE(get("lChanged").as_bool());
  Value lines = get("aText");
  // aText holds one object per line, and at1 counts from 1.
  ASSERT_EQ(lines.array_ptr()->size(), 2u);
  EXPECT_EQ(send(lines.array_ptr()->at1(2), "cText").str(), "def");
  EXPECT_EQ(row(1).substr(1, 6), "Xabc  ");

  // Its own loop: a hot key's block gets the editor; Ctrl+W ends the loop.
  make_public("SEEN", Value::integer(0));
  term::set_hotkey_block('q', lang::compile_block("{|p, l, v, o| SEEN := o:LastRow()}"));
  keys(term::KeyScript().key('q').key('Y').key(kCtrlW));
  send(r, "Edit");
  EXPECT_EQ(ctx().memvars.find("SEEN")->as_int(), 2);
  // The "q" went to its block and not into the text. "Y" follows the "X" typed earlier because the
  // cursor had stayed behind it.
  EXPECT_EQ(get("GetText").str(), "XYabc\r\ndef");
  EXPECT_TRUE(get("lSaved").as_bool());
}

}  // namespace

namespace {

// The line store against a plain vector, under inserts and removals that move its gap about.
TEST(LineStoreTest, KeepsTheLinesOfAPlainVectorWhereverItsGapMoves) {
  LineStore store(TextLines{{"a", false}, {"b", true}, {"c", false}});
  TextLines plain = store.to_lines();
  // A fixed seed makes each run take the same steps, so a step number printed on failure can be
  // reached again.
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of a generator that wraps at 2^32 repeat after few steps, so the lowest 8 are
    // dropped before the remainder is taken.
    return n == 0 ? 0u : (seed >> 8) % n;
  };
  for (int step = 0; step < 2000; ++step) {
    const auto size = static_cast<std::uint32_t>(plain.size());
    const std::uint32_t op = next(4);
    // Removing or changing needs a line to work on, so an empty store gets an insertion whatever
    // was drawn.
    if (op == 0 || size == 0) {
      // size + 1 makes the place behind the last line a possible one too.
      const std::size_t at = next(size + 1);
      TextLine l{"line " + std::to_string(step), step % 3 == 0};
      plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), l);
      store.insert(at, l);
    } else if (op == 1) {
      const std::size_t at = next(size + 1);
      // Three lines at a time against one to three removed keeps the store growing, by about half
      // a line per step on average.
      TextLines more{{"x" + std::to_string(step), false}, {"y", true}, {"z", false}};
      plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
      store.insert(at, more);
    } else if (op == 2) {
      const std::size_t at = next(size);
      // The count is cut to what is left: at place 5 of 6 lines no more than one can go.
      const std::size_t n = std::min<std::size_t>(1 + next(3), size - at);
      plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(at), plain.begin() + static_cast<std::ptrdiff_t>(at + n));
      store.erase(at, n);
    } else {
      const std::size_t at = next(size);
      plain[at].text += "!";
      // The change is made through the reference that indexing returns, so it must reach the
      // stored line on either side of the gap.
      store[at].text += "!";
    }
    // Sizes are compared after every step and stop the test at the first difference; the contents
    // are compared once, after the loop.
    ASSERT_EQ(store.size(), plain.size()) << step;
  }
  EXPECT_EQ(shape(store.to_lines()), shape(plain));
  EXPECT_EQ(text_of_lines(store, true, true), text_of_lines(plain, true, true));
}

}  // namespace

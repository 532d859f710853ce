// The console's xBase functions, called from expressions on a headless console.
#include <gtest/gtest.h>

#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/clipboard.h"
#include "kestrel/os/sound.h"
#include "kestrel/term/session.h"
#include "kestrel/term/term.h"

namespace kestrel::term {
namespace {

using namespace kestrel::literals;

// Evaluates xBase expressions against the current console and compares their values with the
// console and the SET table, so both directions of that link are tested. scope is declared before
// session, so the session lives wholly inside the context.
class ConsoleFunctions : public ::testing::Test {
 protected:
  Value eval(std::string_view text) { return lang::evaluate(text); }
  std::string text(std::string_view expr) { return std::string(eval(expr).str()); }
  long num(std::string_view expr) { return static_cast<long>(eval(expr).as_int()); }
  // Columns of a row of the screen buffer, as UTF-8.
  std::string cols(int row, int from, int n) {
    std::string out;
    // Reads the console's buffer and not the device, so text is found here even before it is
    // shown. Tests about showing use session.device().row_text() instead.
    for (int c = from; c < from + n; ++c) append_utf8(out, cp866_screen_glyph(console().cell(row, c).ch));
    return out;
  }

  ContextScope scope;
  HeadlessSession session;
};

TEST_F(ConsoleFunctions, ColourStringsSetReadBackAndFollowTheSetTable) {
  // SETCOLOR returns the setting it replaces, here the defaults. The parts left empty between the
  // commas read back as N/N on the next call.
  EXPECT_EQ(text("SETCOLOR('W+/B,N/W,,,GR+/N')"), "W/N,N/W,N/N,N/N,N/W");
  EXPECT_EQ(text("SETCOLOR()"), "W+/B,N/W,N/N,N/N,GR+/N");
  EXPECT_EQ(ctx().sets.text(Set::Color), "W+/B,N/W,N/N,N/N,GR+/N");
  eval("SETCOLOR('r/w')");  // one part: only the standard colour changes
  // R on W is foreground 4 on background 7, so 0x74. The unselected colour keeps the GR+/N given
  // earlier, which is 0x0E.
  EXPECT_EQ(console().attr(kStandard), 0x74);
  EXPECT_EQ(console().attr(kUnselected), 0x0E);
  ctx().sets.set_text(Set::Color, "N/BG");  // SET COLOR TO reaches the console
  EXPECT_EQ(console().attr(), 0x30);
  eval("SETCOLOR('')");
  EXPECT_EQ(text("SETCOLOR()"), "W/N,N/W,N/N,N/N,N/W");
  EXPECT_TRUE(eval("ISCOLOR()").as_bool());
  session.device().set_color(false);
  EXPECT_FALSE(eval("ISCOLOR()").as_bool());

  console().set_color("BG/N");  // a change from C++ reaches SET() too
  EXPECT_EQ(ctx().sets.text(Set::Color), "BG/N,N/W,N/N,N/N,N/W");
  console().set_cursor(kCursorBlock);
  EXPECT_EQ(ctx().sets.number(Set::Cursor), kCursorBlock);

  // Returns the former state, so true here means that blinking was on until this call.
  EXPECT_TRUE(eval("SETBLINK(.F.)").as_bool());  // on by default, as on the PC
  EXPECT_FALSE(console().blink());
  EXPECT_FALSE(ctx().sets.logical(Set::Blink));
}

TEST_F(ConsoleFunctions, BoxesDrawInTheirColourAndLeaveTheCursorInside) {
  eval("SETCOLOR('W/B')");
  // Style 2 draws the double frame. Columns 2 to 12 make 11 characters, and GR+/R gives the
  // attribute 0x4E.
  eval("DISPBOX(1, 2, 4, 12, 2, 'GR+/R')");
  EXPECT_EQ(cols(1, 2, 11), "╔═════════╗");
  EXPECT_EQ(cols(2, 2, 11), "║         ║");
  EXPECT_EQ(console().cell(1, 2).attr, 0x4E);
  // The cursor is left one row down and one column in from the corner at row 1, column 2.
  EXPECT_EQ(num("ROW()"), 2);
  EXPECT_EQ(num("COL()"), 3);
  // A frame counts one byte per character, so _cp turns the UTF-8 literal into CP866 first. The
  // first eight characters run clockwise from the top left corner and the ninth fills the inside.
  eval("DISPBOX(5, 0, 7, 6, '┌─┐│┘─└│▒')"_cp);
  EXPECT_EQ(cols(6, 0, 7), "│▒▒▒▒▒│");
  EXPECT_EQ(console().cell(6, 3).attr, 0x17);  // the standard colour
  // Without a style or frame the box gets the single line.
  eval("DISPBOX(8, 0, 10, 4)");
  EXPECT_EQ(cols(8, 0, 5), "┌───┐");
}

TEST_F(ConsoleFunctions, SaveRestoreAndTheShadowReadBack) {
  eval("DISPOUTAT(10, 10, 'Ответ', 'W+/G')"_cp);
  eval("s := SAVESCREEN(10, 8, 12, 20)");
  // 3 rows of 13 columns, with one byte for the character and one for the attribute of each cell.
  EXPECT_EQ(num("LEN(s)"), 3 * 13 * 2);
  // Given no distance, SCROLL blanks the whole area, so the text found later can only come from
  // RESTSCREEN.
  eval("SCROLL(0, 0, 24, 79)");
  EXPECT_EQ(cols(10, 10, 5), "     ");
  eval("RESTSCREEN(10, 8, 12, 20, s)");
  EXPECT_EQ(cols(10, 10, 5), "Ответ");
  // The second byte of a saved cell is its attribute: W+ on G is 0x2F.
  EXPECT_EQ(num("ASC(SUBSTR(SAVESCREEN(10, 10, 10, 10), 2, 1))"), 0x2F);
  // A shadow keeps the characters and changes only the attribute, to 8.
  console().screen().set_attr({10, 10, 10, 14}, 0x08);
  EXPECT_EQ(cols(10, 10, 5), "Ответ");
  EXPECT_EQ(num("ASC(SUBSTR(SAVESCREEN(10, 12, 10, 12), 2, 1))"), 8);
  // The text starts in column 10, so column 12 holds its third letter.
  EXPECT_EQ(text("SUBSTR(SAVESCREEN(10, 12, 10, 12), 1, 1)"), "в"_cp);
}

TEST_F(ConsoleFunctions, QoutScrollsTheScreenUpFromTheLastRow) {
  eval("SETPOS(MAXROW(), 0)");
  eval("QQOUT(' ')");
  // QOUT starts a new line before it prints, so on the last row each call scrolls once. It puts a
  // space between its values and pads the number to ten places: 7 + 1 + 10 gives the 18 columns
  // compared below.
  for (int i = 1; i <= 3; ++i) eval("QOUT('message', " + std::to_string(i) + ")");
  EXPECT_EQ(cols(24, 0, 18), "message          3");
  EXPECT_EQ(cols(22, 0, 18), "message          1");
  // This is the blank that QQOUT printed on row 24, moved up by three scrolls.
  EXPECT_EQ(cols(21, 0, 1), " ");
  EXPECT_EQ(num("ROW()"), 24);
  ctx().sets.set_logical(Set::Console, false);  // SET CONSOLE OFF
  eval("QOUT('not shown')");
  // Had the switched-off QOUT still made its new line, "message" would have moved up to row 23.
  EXPECT_EQ(cols(24, 0, 7), "message");
}

TEST_F(ConsoleFunctions, DelayedUpdatesNestThroughTheFunctions) {
  eval("DISPBEGIN()");
  eval("DISPBEGIN()");
  EXPECT_EQ(num("DISPCOUNT()"), 2);
  eval("DISPOUTAT(0, 0, 'held back')");
  eval("INKEY()");
  // The buffer already holds the text at this point, so the check has to ask the device. Neither
  // the key poll nor the first DISPEND lets it through.
  EXPECT_EQ(session.device().row_text(0).substr(0, 9), "         ");
  eval("DISPEND()");
  EXPECT_EQ(session.device().row_text(0).substr(0, 9), "         ");
  eval("DISPEND()");
  EXPECT_EQ(session.device().row_text(0).substr(0, 9), "held back");
}

TEST_F(ConsoleFunctions, KeyboardReplacesHbKeyPutAppendsAndTheTypeAheadHasItsSize) {
  eval("__KEYBOARD('ab')");
  eval("HB_KEYPUT(13)");
  EXPECT_EQ(num("INKEY()"), 'a');
  EXPECT_EQ(num("INKEY()"), 'b');
  EXPECT_EQ(num("INKEY()"), 13);
  eval("__KEYBOARD(13)");
  eval("__KEYBOARD(27)");  // two replacements leave only the second
  EXPECT_EQ(num("NEXTKEY()"), 27);
  // An array may mix codes and strings, including negative codes and codes above 255.
  eval("__KEYBOARD({-9, 'x', 535})");
  EXPECT_EQ(num("INKEY()"), -9);
  EXPECT_EQ(num("INKEY()"), 'x');
  EXPECT_EQ(num("INKEY()"), 535);
  EXPECT_EQ(num("LASTKEY()"), 535);
  // INKEY returns 0 here just as it would for an empty buffer; that LASTKEY goes from 535 to 0
  // shows that a key was read.
  eval("__KEYBOARD(CHR(0))");
  eval("INKEY()");
  EXPECT_EQ(num("LASTKEY()"), 0);

  // Changing the SET entry resizes the console's own type-ahead, so 5 of the 25 keys below are
  // lost.
  ctx().sets.set_number(Set::TypeAhead, 20);
  eval("__KEYBOARD(REPLICATE('x', 25))");
  EXPECT_EQ(console().typeahead().size(), 20u);
  eval("__KEYBOARD()");  // CLEAR TYPEAHEAD
  EXPECT_EQ(num("NEXTKEY()"), 0);
  // Returns the last key it replaces, the 0 left by CHR(0).
  EXPECT_EQ(num("HB_SETLASTKEY(7)"), 0);
  EXPECT_EQ(num("LASTKEY()"), 7);
}

TEST_F(ConsoleFunctions, InkeyWaitsOnTheVirtualClock) {
  const double t0 = session.clock().monotonic();
  EXPECT_EQ(num("INKEY(60)"), 0);
  EXPECT_NEAR(session.clock().monotonic() - t0, 60, 0.01);
  session.keys(KeyScript().wait(0.3).key('q'));
  EXPECT_EQ(num("INKEY(0.5)"), 'q');
  session.keys(KeyScript().wait(0.3).key('q'));
  // The key is due after 0.3 seconds, so this wait ends 0.1 second too soon. INKEY(0) has no limit
  // and picks the key up; the call after it finds the script empty and throws.
  EXPECT_EQ(num("INKEY(0.2)"), 0);  // a fraction of a second
  EXPECT_EQ(num("INKEY(0)"), 'q');
  EXPECT_THROW(eval("INKEY(0)"), KeyScriptExhausted);
}

TEST_F(ConsoleFunctions, SetKeyGetsSetsClearsAndFiresInTheRuntimeWait) {
  // Gives the third block parameter a known value, as no field is being edited here.
  ctx().register_function("READVAR", [](Args&) { return Value::string("CNAME"); });
  EXPECT_TRUE(eval("SETKEY(-1)").is_nil());
  eval("SETKEY(-1, {|p, l, v| DISPOUTAT(0, 0, p + '/' + LTRIM(STR(l)) + '/' + v)})");
  EXPECT_TRUE(eval("SETKEY(-1)").is_block());
  session.keys(KeyScript().key(-1).key(13));
  {
    FrameGuard frame("PROCI00", "proci00", 17);
    EXPECT_EQ(console().wait_key(), 13);  // INKEY(0)-style: no limit
  }
  EXPECT_EQ(cols(0, 0, 16), "PROCI00/17/CNAME");
  // Clearing returns the block that was set, and the next query gives NIL.
  EXPECT_TRUE(eval("SETKEY(-1, NIL)").is_block());
  EXPECT_TRUE(eval("SETKEY(-1)").is_nil());
  EXPECT_EQ(hotkey_block(-1).type(), Type::Nil);
}

TEST_F(ConsoleFunctions, BackgroundTasksTickWhileWaitingOnlyWhenSwitchedOn) {
  // N is a public variable, so the code blocks and the separate eval calls all work on the same
  // value.
  ctx().memvars.declare_public("N");
  ctx().memvars.assign("N", Value::integer(0));
  // The interval is in milliseconds here, while Tasks::add_background takes seconds. 1000
  // therefore gives 5 or 6 runs in the 5-second wait below.
  const long id = num("HB_BACKGROUNDADD({|| N := N + 1}, 1000)");
  EXPECT_GT(id, 0);
  session.keys(KeyScript().wait(5).key(13));
  EXPECT_EQ(num("INKEY(0)"), 13);
  EXPECT_EQ(num("N"), 0);
  ctx().sets.set_logical(Set::BackgroundTasks, true);
  session.keys(KeyScript().wait(5).key(13));
  EXPECT_EQ(num("INKEY(0)"), 13);
  EXPECT_GE(num("N"), 5);
  EXPECT_LE(num("N"), 6);
  // Returns the state before the change, so true although the task is now inactive.
  EXPECT_TRUE(eval("HB_BACKGROUNDACTIVE(" + std::to_string(id) + ", .F.)").as_bool());
  eval("N := 0");
  eval("HB_BACKGROUNDRUN(" + std::to_string(id) + ")");  // inactive: does not run
  EXPECT_EQ(num("N"), 0);
  // An idle task that runs the background task, as the application's task registry does.
  eval("HB_BACKGROUNDACTIVE(" + std::to_string(id) + ", .T.)");
  const long idle = num("HB_IDLEADD({|| HB_BACKGROUNDRUN(" + std::to_string(id) + ")})");
  // Runs the idle task, which runs the background task once, so N goes from 0 to 1 without a wait.
  eval("HB_IDLESTATE()");
  EXPECT_EQ(num("N"), 1);
  EXPECT_TRUE(eval("HB_IDLEDEL(" + std::to_string(idle) + ")").is_block());
  EXPECT_TRUE(eval("HB_BACKGROUNDDEL(" + std::to_string(id) + ")").is_block());
  // The first delete returned the block; now the number is unknown and the result is NIL.
  EXPECT_TRUE(eval("HB_BACKGROUNDDEL(" + std::to_string(id) + ")").is_nil());
}

TEST_F(ConsoleFunctions, CursorShapesAndScreenMode) {
  // SETCURSOR returns the shape it replaces, so each result below is the shape set before: 1, then
  // 0, then 3.
  EXPECT_EQ(num("SETCURSOR(0)"), 1);
  EXPECT_EQ(console().cursor(), 0);
  EXPECT_EQ(ctx().sets.number(Set::Cursor), 0);
  EXPECT_EQ(num("SETCURSOR(3)"), 0);
  EXPECT_EQ(num("SETCURSOR(9)"), 3);  // no such shape: the cursor stays
  EXPECT_EQ(num("SETCURSOR()"), 3);
  EXPECT_EQ(ctx().sets.number(Set::Cursor), 3);
  EXPECT_EQ(num("MAXROW()"), 24);
  EXPECT_EQ(num("MAXCOL()"), 79);
  EXPECT_TRUE(eval("SETMODE(25, 80)").as_bool());
  eval("DEVPOS(3, 4)");
  // The number takes four columns without padding, so the cursor goes from column 4 to 8.
  eval("DEVOUT(12.5)");
  EXPECT_EQ(cols(3, 4, 4), "12.5");
  EXPECT_EQ(num("COL()"), 8);
}

TEST_F(ConsoleFunctions, ToneRecordsAndRingsWithTheBell) {
  // The list of tones lives outside the fixture, so it is emptied before the test and again at its
  // end to keep other tests apart.
  os::clear_tones();
  eval("TONE(440, 10)");
  // With the bell off the tone is recorded but the device stays silent. Both tones are in the list
  // at the end, and only the second one beeped.
  EXPECT_EQ(session.device().beeps(), 0);
  ctx().sets.set_logical(Set::Bell, true);
  eval("TONE(300, 1)");
  EXPECT_EQ(session.device().beeps(), 1);
  EXPECT_EQ(os::tones_played(), (std::vector<os::Tone>{{440, 10}, {300, 1}}));
  os::clear_tones();
}

TEST_F(ConsoleFunctions, ClipboardHoldsOneString) {
  EXPECT_TRUE(eval("GTSETCLIPBOARD('Текст')"_cp).as_bool());
  // The text comes back in CP866, the form it was given in, both through the function and from
  // C++.
  EXPECT_EQ(text("GTGETCLIPBOARD()"), "Текст"_cp);
  EXPECT_EQ(os::clipboard_text(), "Текст"_cp);
}

TEST(RunWithKeys, ReturnsTheShotsAndStopsWhenKeysRunOut) {
  ContextScope scope;
  // The loop has no exit of its own; the run ends when wait_key() finds the script empty, which
  // sets keys_ran_out. The shot lies between the two keys and so shows "got a", while the final
  // screen shows "got b".
  const ScreenRun run = run_with_keys(KeyScript().key('a').shot().key('b'), [] {
    for (;;) {
      const int k = console().wait_key();
      console().write_at(0, 0, std::string("got ") + static_cast<char>(k), 0x07);
    }
  });
  EXPECT_TRUE(run.keys_ran_out);
  ASSERT_EQ(run.shots.size(), 1u);
  EXPECT_EQ(run.shots[0].substr(0, 5), "got a");
  EXPECT_EQ(run.screen.substr(0, 5), "got b");
}

}  // namespace
}  // namespace kestrel::term

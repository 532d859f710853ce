// The message and choice dialog, the multiple-choice list and the shadow, on the headless
// console.
#include <functional>

#include "kestrel/lang/lang.h"
#include "tests/common/services_fixture.h"
#include "tests/support/screen_text.h"

namespace lodka::testing {
namespace {

using kestrel::ctx;
using kestrel::Value;
using namespace kestrel::literals;

// Source literals are UTF-8 while the dialog draws CP866, one byte per cell, so Cyrillic text is
// converted before it goes into a spec.
std::string cp(std::string_view utf8) { return kestrel::utf8_to_cp866(utf8); }

class DialogTest : public ServicesTest {
 protected:
  // The keys are queued before the call because CLALERT returns only after it has been answered; a
  // script set afterwards would come too late.
  Value alert(AlertSpec s, const term::KeyScript& k) {
    keys(k);
    return CLALERT(s);
  }
  static AlertSpec message(std::vector<std::string> lines) {
    AlertSpec s;
    s.lines = std::move(lines);
    return s;
  }
  // The attribute of the first cell of `text` on the screen captured by the first shot.
  int find_row(const std::string& shot, std::string_view utf8) {
    // Returns the zero-based number of the first line that holds the text, or -1. A line is tested
    // when its newline is met, so text after the last newline is not searched. For "ab\ncd\n" and
    // "cd", the newline at 2 tests "ab" and sets start to 3, then the one at 5 tests "cd" and
    // gives 1.
    std::size_t line = 0, start = 0;
    for (std::size_t i = 0; i < shot.size(); ++i)
      if (shot[i] == '\n') {
        if (shot.substr(start, i - start).find(utf8) != std::string::npos) return static_cast<int>(line);
        ++line;
        start = i + 1;
      }
    return -1;
  }
};

// With no buttons in the spec the dialog supplies "Ok" itself. Enter answers with that button's
// number, 1, while Esc and F10 both answer 0.
TEST_F(DialogTest, MessageOnlyHasOneOkButton) {
  struct Case {
    int key;
    std::int64_t result;
  };
  for (const Case c : {Case{key::Enter, 1}, Case{key::Esc, 0}, Case{key::F10, 0}}) {
    Value r = alert(message({"Hello"}), term::KeyScript().shot().key(c.key));
    ASSERT_TRUE(r.is_numeric());
    EXPECT_EQ(r.as_int(), c.result) << c.key;
  }
  ASSERT_FALSE(device_->shots.empty());
  // One line and the button row: the box from row 10 to 13, columns 35 to 44; the button row
  // holds the one button and nothing else.
  const std::string& shot = device_->shots[0];
  // These columns fit the formula worked out in the layout test below with an inner width of 6:
  // left = INT((79 - 6) / 2) - 1 = 35 and right = 35 + 6 + 3 = 44.
  EXPECT_EQ(screen_text(shot, 10, 35, 10), "┌────────┐") << shot;
  EXPECT_EQ(screen_text(shot, 11, 35, 10), "│  Hello │") << shot;
  EXPECT_EQ(screen_text(shot, 12, 35, 10), "│   Ok   │") << shot;
  EXPECT_EQ(screen_text(shot, 13, 35, 10), "└────────┘") << shot;
  // The screen and the key stack are given back.
  EXPECT_EQ(screen().find("Hello"), std::string::npos);
  EXPECT_EQ(otmena_depth(), 0u);
}

// This form does not wait: no key is queued, the call returns NIL at once and the text stays on
// the screen. The cursor must be off and the key stack back at depth 0 all the same.
TEST_F(DialogTest, BoxWithoutButtonsStaysOnTheScreen) {
  AlertSpec s = message({cp("Подождите")});
  s.buttons = {""};
  Value r = CLALERT(s);
  EXPECT_TRUE(r.is_nil());
  EXPECT_NE(screen().find("Подождите"), std::string::npos);
  EXPECT_EQ(app_console().cursor(), 0);
  EXPECT_EQ(otmena_depth(), 0u);
}

TEST_F(DialogTest, LayoutOfACentredButtonRow) {
  AlertSpec s = message({"abc"});
  s.buttons = {"Yes", "No"};
  // Right moves from the first button to the second, and the result is the one-based number of the
  // button that Enter confirms, so 2.
  keys(term::KeyScript().key(key::Right).key(key::Enter));
  Value r = CLALERT(s);
  EXPECT_EQ(r.as_int(), 2);
  // rows = 1 line + 1 button row; top = INT((24 - 2) / 2) - 1 = 10; width = max(3, 3+2+3) = 8;
  // left = INT((79 - 8) / 2) - 1 = 34; right = 34 + 8 + 3 = 45.
  keys(term::KeyScript().shot().key(key::Esc));
  // Opened a second time just for the picture; Esc closes it and the result is not needed.
  CLALERT(s);
  const std::string& shot = device_->shots.back();
  ASSERT_EQ(find_row(shot, "┌"), 10);
  // In UTF-8 a frame character takes three bytes, so a find there would give a byte offset. Back
  // in CP866 each cell is one byte and the offset is the column. The device still holds the open
  // dialog's picture after CLALERT has returned, and the attribute checks below rely on that too.
  const std::string line10 = kestrel::utf8_to_cp866(device_->row_text(10));
  EXPECT_EQ(line10.find('\xDA'), 34u);
  EXPECT_EQ(line10.find('\xBF'), 45u);
  // Margin: one row above and three columns left are cleared in the box colour, and the
  // shadow falls right of and below that area.
  EXPECT_EQ(device_->attr(9, 31), *kestrel::term::parse_color_pair("N/W"));
  EXPECT_EQ(device_->attr(15, 33), 8);
  EXPECT_EQ(device_->attr(12, 49), 8);
  EXPECT_EQ(device_->attr(9, 49), 0x07);
}

TEST_F(DialogTest, ColoursByTableIndex) {
  AlertSpec s = message({"x"});
  s.buttons = {"One", "Two"};
  // Numbers in the colour list are indexes into the colour table, not attributes; the checks below
  // tie 13 to the box and 77 to the current button.
  s.colors = Value::array({Value::integer(13), Value::integer(2), Value::integer(77)});
  s.enable = {Value::logical(true), Value::logical(false)};
  keys(term::KeyScript().shot().key(key::Esc));
  CLALERT(s);
  int brow = -1, one = -1, two = -1;
  // Finds the button row by its text instead of fixing it in the test, and stops at the first
  // match. The conversion makes the offsets usable as columns, and the assertion after the loop
  // keeps a row of -1 from reaching attr.
  for (int r = 0; r <= 24 && brow < 0; ++r) {
    const std::string t = kestrel::utf8_to_cp866(device_->row_text(r));
    if (auto p = t.find("One"); p != std::string::npos) {
      brow = r;
      one = static_cast<int>(p);
      two = static_cast<int>(t.find("Two"));
    }
  }
  ASSERT_GE(brow, 0);
  const auto pair = [](std::string_view c) { return *kestrel::term::parse_color_pair(c); };
  // The current button in COLR[77], the disabled one in the box colour COLR[13].
  EXPECT_EQ(device_->attr(brow, one), pair("N/W*"));
  EXPECT_EQ(device_->attr(brow, two), pair("W+/R"));
  EXPECT_EQ(device_->attr(brow - 1, one), pair("W+/R"));
}

// Both buttons are enabled here, unlike in the test above, so "Two" has the box colour merely
// because it is not the current one. The second pair of the string goes to the current button.
TEST_F(DialogTest, TwoPartColourStringDrawsButtonsInTheBoxColour) {
  AlertSpec s = message({"x"});
  s.buttons = {"One", "Two"};
  s.colors = Value::string("W+/B,GR+/R");
  keys(term::KeyScript().shot().key(key::Esc));
  CLALERT(s);
  int brow = -1, one = -1, two = -1;
  for (int r = 0; r <= 24 && brow < 0; ++r) {
    const std::string t = kestrel::utf8_to_cp866(device_->row_text(r));
    if (auto p = t.find("One"); p != std::string::npos) {
      brow = r;
      one = static_cast<int>(p);
      two = static_cast<int>(t.find("Two"));
    }
  }
  ASSERT_GE(brow, 0);
  EXPECT_EQ(device_->attr(brow, one), *term::parse_color_pair("GR+/R"));
  EXPECT_EQ(device_->attr(brow, two), *term::parse_color_pair("W+/B"));
}

TEST_F(DialogTest, DisabledButtonsAreSkippedAndCounted) {
  AlertSpec s = message({"x"});
  s.buttons = {"A", "B", "C"};
  // The default is disabled, so the dialog starts on the next enabled button, and Enter alone
  // answers 2.
  s.default_button = 1;
  s.enable = {Value::logical(false)};  // shorter than the list: B and C stay enabled
  keys(term::KeyScript().key(key::Enter));
  EXPECT_EQ(CLALERT(s).as_int(), 2);

  // An entry may be a logical or expression text that is evaluated. ".F." switches B off and "1 =
  // 1" leaves C on, so Enter answers 3: disabled buttons still count in the numbering.
  s.enable = {Value::logical(false), Value::string(".F."), Value::string("1 = 1")};
  keys(term::KeyScript().key(key::Enter));
  EXPECT_EQ(CLALERT(s).as_int(), 3);

  s.enable = {Value::logical(false), Value::logical(false), Value::logical(false)};
  EXPECT_EQ(CLALERT(s).as_int(), 0);  // no key read
}

TEST_F(DialogTest, TallDialogStartsAtRowThree) {
  struct Case {
    bool margin, shadow;
    int top, bottom;
  };
  // Thirty lines cannot fit on 25 rows, so the box takes its greatest height. The margin moves the
  // top from row 2 to 3. Margin and shadow each cost a row at the bottom: 20 with both, 21 with
  // either one alone.
  for (const Case c : {Case{true, true, 3, 20}, Case{false, true, 2, 21}, Case{true, false, 3, 21}}) {
    AlertSpec s;
    for (int i = 0; i < 30; ++i) s.lines.push_back("line " + std::to_string(i));
    s.margin = c.margin;
    s.shadow = c.shadow;
    s.buttons = {""};
    kestrel::PrivateScope outer;
    CLALERT(s);
    int top = -1, bottom = -1;
    for (int r = 0; r <= 24; ++r) {
      const std::string t = kestrel::utf8_to_cp866(row(r));
      // The top is the first row with an upper left corner and the bottom the last row with a
      // lower left one.
      if (top < 0 && t.find('\xDA') != std::string::npos) top = r;
      if (t.find('\xC0') != std::string::npos) bottom = r;
    }
    EXPECT_EQ(top, c.top) << c.margin << c.shadow;
    EXPECT_EQ(bottom, c.bottom) << c.margin << c.shadow;
    // These boxes stay on the screen after the call, so without clearing, the corners of one case
    // could be taken for those of the next.
    app_console().cls();
  }
}

TEST_F(DialogTest, ThreeDimensionalColumnPages) {
  AlertSpec s = message({"pick"});
  for (int i = 1; i <= 20; ++i) s.buttons.push_back("Item " + std::to_string(i));
  s.horizontal = false;
  s.three_d = true;
  // The first page holds the buttons whose rows are above bottom - 1; PgDn shows the next
  // page; the result counts the whole list.
  keys(term::KeyScript().shot().key(key::PgDn).shot().key(key::Down).key(key::Enter));
  // PgDn makes the first button of the second page current, which is 8; Down moves to 9 and Enter
  // returns it.
  const auto r = CLALERT(s).as_int();
  ASSERT_EQ(device_->shots.size(), 2u);
  // The space after the number matters: without it "Item 1" would also match "Item 10" to "Item
  // 14" on the second page.
  EXPECT_NE(device_->shots[0].find("Item 1 "), std::string::npos);
  EXPECT_EQ(device_->shots[0].find("Item 9 "), std::string::npos);
  EXPECT_NE(device_->shots[0].find("▀▀▀"), std::string::npos);
  // Tall: top 3, bottom 20; buttons from row 5 every 2 rows while row < 19: 5..17 = 7 per page.
  EXPECT_NE(device_->shots[1].find("Item 8 "), std::string::npos);
  EXPECT_EQ(device_->shots[1].find("Item 1 "), std::string::npos);
  EXPECT_EQ(r, 9);

  // With 7 buttons to a page, the two PgDn go to 8 and then 15, and PgUp comes back to 8, the
  // first button of its page.
  keys(term::KeyScript().key(key::PgDn).key(key::PgDn).key(key::PgUp).key(key::Enter));
  EXPECT_EQ(CLALERT(s).as_int(), 8);
}

TEST_F(DialogTest, ListModeRunsThePickList) {
  AlertSpec s = message({"choose"});
  s.buttons = {"first", "second", "third"};
  // A vertical layout without the three-dimensional look runs as a pick list. It starts on the
  // default entry, 2, so one Down and Enter give 3.
  s.horizontal = false;
  s.default_button = 2;
  keys(term::KeyScript().key(key::Down).key(key::Enter));
  EXPECT_EQ(CLALERT(s).as_int(), 3);
  keys(term::KeyScript().key(key::Esc));
  EXPECT_EQ(CLALERT(s).as_int(), 0);
}

TEST_F(DialogTest, GeometryIsVisibleToConditions) {
  AlertSpec s = message({"x"});
  s.buttons = {"A", "B"};
  // The second button is enabled only if the dialog's own variables exist and agree while the
  // condition is evaluated. Were it false, Right could not reach B and the answer would not be 2.
  s.enable = {Value::logical(true), Value::string("CLAR1 > 0 .AND. CLARBK = CLARK - 1")};
  keys(term::KeyScript().key(key::Right).key(key::Enter));
  EXPECT_EQ(CLALERT(s).as_int(), 2);
  // The geometry variables must not outlive the dialog, or they would be visible to whatever runs
  // next.
  EXPECT_FALSE(ctx().memvars.exists("CLAR1"));
}

// A button's condition runs inside the dialog: it sees the same call stack, with the dialog's
// own frame, whether C++ or a control-file expression opened the dialog.
TEST_F(DialogTest, DialogFrameIsOnTheCallStackForEveryCaller) {
  // Static, so that the probe can fill it without a capture. The frames are copied as text because
  // they are gone once the dialog has closed.
  static std::vector<std::string> seen;
  ctx().register_function("STACKPROBE", [](kestrel::Args&) -> Value {
    // Cleared on every call, so however often the dialog evaluates the condition, one walk of the
    // stack remains, innermost frame first.
    seen.clear();
    for (int n = 0; const kestrel::Frame* f = kestrel::frame_at(n); ++n) seen.push_back(f->proc + " " + f->module);
    return Value::logical(true);
  });
  struct Case {
    const char* caller;
    std::function<Value()> open;
  } cases[] = {
      {"C++", [] {
         AlertSpec s = message({"x"});
         s.buttons = {"A"};
         s.enable = {Value::string("STACKPROBE()")};
         return CLALERT(s);
       }},
      {"expression", [] {
         // The NIL arguments leave the settings in between at their defaults and bring the
         // condition list to its own position.
         return kestrel::lang::evaluate("CLALERT({'x'}, {'A'}, NIL, NIL, NIL, NIL, NIL, NIL, NIL, NIL, NIL, NIL, "
                                        "{'STACKPROBE()'})");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    seen.clear();
    keys(term::KeyScript().key(key::Enter));
    EXPECT_EQ(c.open().as_int(), 1);
    // The condition text is evaluated by FMACRO, called by the dialog.
    EXPECT_EQ(seen, (std::vector<std::string>{"FMACRO service", "CLALERT obr"}));
    EXPECT_EQ(kestrel::frame_at(0), nullptr);
  }
}

TEST_F(DialogTest, HotKeysOfTheScreenBelowDoNotFire) {
  int fired = 0;
  term::HotKey hk;
  hk.run = [&](const term::HotKeyCall&) { ++fired; };
  app_console().set_hotkey(key::f(5), hk);
  // F5 arrives while the dialog is open and must be passed over; Enter then answers 1. The hot key
  // has to be registered still when the dialog is gone.
  keys(term::KeyScript().key(key::f(5)).key(key::Enter));
  EXPECT_EQ(clalert({"x"}), 1);
  EXPECT_EQ(fired, 0);
  EXPECT_NE(app_console().hotkey(key::f(5)), nullptr);
}

TEST_F(DialogTest, ABreakFromTheHelpKeyGivesEverythingBack) {
  app_console().write_at(12, 30, "underneath", 0x07);
  const std::string before = screen();
  term::HotKey help;
  // The break leaves CLALERT from inside its key handling, past its normal return, so the screen,
  // key stack and hot keys must be restored on that way out as well. Unlike F5 above, F1 does fire
  // inside the dialog.
  help.run = [](const term::HotKeyCall&) { kestrel::do_break(Value::integer(1)); };
  app_console().set_hotkey(key::F1, help);
  int f3 = 0;
  term::HotKey other;
  other.run = [&](const term::HotKeyCall&) { ++f3; };
  app_console().set_hotkey(key::f(3), other);
  keys(term::KeyScript().key(key::F1));
  bool broke = false;
  kestrel::begin_sequence([&] { clalert({"a message over the text"}); }, [&](const Value&) { broke = true; });
  EXPECT_TRUE(broke);
  EXPECT_EQ(screen(), before);
  EXPECT_EQ(otmena_depth(), 0u);
  // F3 was set before the dialog opened and must work again, while nothing may be left on F10, a
  // key that closes the dialog.
  EXPECT_TRUE(app_console().run_hotkey(key::f(3)));
  EXPECT_EQ(app_console().hotkey(key::F10), nullptr);
}

TEST_F(DialogTest, MultipleChoice) {
  MultiSpec m;
  m.items = {"apple", "pear", "plum"};
  // Space marks the current item, so this marks 1 and 3. The shot falls before the second space
  // and therefore shows plum still unmarked. The result lists the one-based numbers of the marked
  // items.
  keys(term::KeyScript().key(' ').key(key::Down).key(key::Down).shot().key(' ').key(key::Enter));
  Value r = MULTIC(m);
  ASSERT_TRUE(r.is_array());
  ASSERT_EQ(r.array_ptr()->size(), 2u);
  EXPECT_EQ(r.array_ptr()->at1(1).as_int(), 1);
  EXPECT_EQ(r.array_ptr()->at1(2).as_int(), 3);
  EXPECT_NE(device_->shots[0].find("[X] apple"), std::string::npos);
  EXPECT_NE(device_->shots[0].find("[ ] plum"), std::string::npos);

  // Plus marks everything, so all three numbers come back.
  keys(term::KeyScript().key('+').key(key::Enter));
  r = MULTIC(m);
  EXPECT_EQ(r.array_ptr()->size(), 3u);

  // With index_list off the result has one 0 or 1 for each item. The star inverts the starting
  // marks 1, 0, 1 into 0, 1, 0.
  m.index_list = false;
  m.marks = Value::array({Value::integer(1), Value::integer(0), Value::integer(1)});
  keys(term::KeyScript().key('*').key(key::Enter));
  r = MULTIC(m);
  ASSERT_EQ(r.array_ptr()->size(), 3u);
  EXPECT_EQ(r.array_ptr()->at1(1).as_int(), 0);
  EXPECT_EQ(r.array_ptr()->at1(2).as_int(), 1);

  keys(term::KeyScript().key(key::Esc));
  EXPECT_TRUE(MULTIC(m).is_nil());

  // A single item needs no choice: no key is queued for it and the result is an array holding 1.
  MultiSpec one;
  one.items = {"only"};
  Value single = MULTIC(one);
  ASSERT_TRUE(single.is_array());
  EXPECT_EQ(single.array_ptr()->at1(1).as_int(), 1);
}

TEST_F(DialogTest, FromControlFileExpressions) {
  keys(term::KeyScript().key(key::Right).key(key::Enter));
  EXPECT_EQ(kestrel::lang::evaluate("CLALERT({'Delete?'}, {' Yes ', ' No '}, {13, 2, 77})").as_int(), 2);
  keys(term::KeyScript().key(key::Down).key(key::Enter));
  EXPECT_EQ(kestrel::lang::evaluate("CLALERT({'pick'}, {'a', 'b', 'c'}, NIL, .F.)").as_int(), 2);
  keys(term::KeyScript().key(' ').key(key::Enter));
  Value m = kestrel::lang::evaluate("MULTIC({'which'}, {'x', 'y'})");
  ASSERT_TRUE(m.is_array());
  EXPECT_EQ(m.array_ptr()->size(), 1u);
  Value st = kestrel::lang::evaluate("SCAN(NIL, NIL, 2)");
  // Expression text reaches values by name, so the array is put in a variable. Both SCANIR calls
  // then work on the same array, and the second runs only if the first was true.
  ctx().memvars.declare_private("st");
  ctx().memvars.assign("st", st);
  EXPECT_TRUE(kestrel::lang::evaluate("SCANIR(st) .AND. SCANIR(st)").as_bool());
  EXPECT_EQ(st.array_ptr()->at1(4).as_int(), 2);
}

TEST_F(DialogTest, ShadowStaysInsideTheScreen) {
  // The text lies where the shadow will fall, to show that shading changes the attribute and keeps
  // the character.
  app_console().write_at(24, 78, "ab", 0x1F);
  // The area ends in the last column, so a shadow to its right would need column 80. Column 79 is
  // shaded instead, from row 11 on, one row below the top.
  SHA_SHADOW(10, 70, 23, 79);
  EXPECT_EQ(attr(24, 78), 8);
  EXPECT_EQ(app_console().cell(24, 78).ch, 'a');
  EXPECT_EQ(attr(11, 79), 8);
  EXPECT_EQ(attr(10, 79), 0x07);
  // Without colour the shadow uses attribute 7 instead of 8.
  device_->set_color(false);
  SHA_SHADOW(2, 2, 4, 10);
  EXPECT_EQ(attr(5, 4), 7);
}

}  // namespace
}  // namespace lodka::testing

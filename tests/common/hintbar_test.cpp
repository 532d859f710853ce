// The hint bar, its key-state scan and the background-task slots.
#include "common/bckgrtsk.h"
#include "common/menubar.h"
#include "tests/common/services_fixture.h"

namespace lodka::testing {
namespace {

using kestrel::ctx;
using kestrel::Value;

// Converts to CP866, where a Cyrillic letter is one byte, so offsets into a bar line count screen
// columns.
std::string cp(std::string_view utf8) { return kestrel::utf8_to_cp866(utf8); }

// The index starts at 1, and element 1 holds the colours, so the text lines are 2 to 5: plain,
// Shift, Ctrl and Alt, in the order of the ONORTNEW arguments.
std::string line_of(const Value& bar, std::size_t n) { return std::string(bar.array_ptr()->at1(n).str()); }

class HintBarTest : public ServicesTest {
 protected:
  // The bar is put into a public variable because FNORT, ONORTSCAN and QUICK_HELP find it by name;
  // FNORT falls back on this one when no name is given.
  void make_bar() {
    ctx().memvars.declare_public("nort");
    ctx().memvars.assign("nort", ONORTNEW({cp("1Помощь"), cp("0Выход")}, {cp("2Шифт")}, {cp("3Контр")},
                                          {cp("4Альт")}));
  }
  const Value& bar() { return *ctx().memvars.find("nort"); }
  // The injected state is only acted on during an idle cycle, so each call is one step of the
  // scan.
  void tick(term::Modifiers m) {
    m.known = true;
    app_console().inject_modifiers(m);
    app_console().idle_cycle();
  }
};

TEST_F(HintBarTest, ItemsGoToTheirSlots) {
  Value b = ONORTNEW({cp("1Помощь"), cp("0Выход")});
  const std::string plain = line_of(b, 2);
  ASSERT_EQ(plain.size(), 80u);
  // A slot is 8 columns, two for the number and six for the label. The leading digit picks the
  // slot, and 0 means slot 10, at offset (10 - 1) * 8 = 72.
  EXPECT_EQ(plain.substr(0, 8), cp(" 1Помощь"));
  EXPECT_EQ(plain.substr(72, 8), cp("10Выход "));
  // No Shift items were passed, so that line stays the bare template.
  EXPECT_EQ(line_of(b, 3), std::string(hint_bar_template()));
  EXPECT_EQ(b.array_ptr()->at1(1).array_ptr()->at1(1).str(), colr(1));
  EXPECT_EQ(b.array_ptr()->at1(1).array_ptr()->at1(2).str(), colr(53));
  // A later item for a slot wins; an empty item blanks slot 10.
  Value c = ONORTNEW({"5first", "5second", "0x", ""});
  EXPECT_EQ(line_of(c, 2).substr(32, 8), " 5second");
  EXPECT_EQ(line_of(c, 2).substr(72, 8), "10      ");
}

TEST_F(HintBarTest, DisplayWritesTheLastRowInTheBarColours) {
  make_bar();
  ONORTDISP(bar());
  // The row is compared as UTF-8, where column and byte offsets differ, so the cut is made at the
  // digit of slot 2.
  EXPECT_EQ(row(24).substr(0, row(24).find("2")), " 1Помощь ");
  EXPECT_EQ(attr(24, 0), *term::parse_color_pair(colr(1)));
  EXPECT_EQ(attr(24, 2), *term::parse_color_pair(colr(53)));
}

TEST_F(HintBarTest, FnortPatchesOneSlotOfOneLine) {
  make_bar();
  FNORT(12, true, "abc", "off");
  EXPECT_EQ(line_of(bar(), 3).substr(8, 8), " 2abc   ");
  // False selects the second text, which is cut to the six columns of a label.
  FNORT(40, false, "on", "offtext12");
  EXPECT_EQ(line_of(bar(), 5).substr(72, 8), "10offtex");
  // Number 41 lies past the last line and the next call names a missing variable; neither may
  // disturb the first slot.
  FNORT(41, true, "no", "");
  FNORT(1, true, "x", "", "nosuchvar");
  EXPECT_EQ(line_of(bar(), 2).substr(0, 8), cp(" 1Помощь"));
  // From an expression: the result is "" so that it can stand inside a text.
  std::vector<Value> a{Value::integer(3), Value::logical(true), Value::string("zz")};
  EXPECT_EQ(ctx().call("FNORT", a).str(), "");
  EXPECT_EQ(line_of(bar(), 2).substr(16, 8), " 3zz    ");
}

TEST_F(HintBarTest, ScanFollowsTheModifierAlone) {
  make_bar();
  ONORTDISP(bar());
  NRTBACKGTSK(true);
  ONORTSCAN("nort");
  tick({true, false, false});
  EXPECT_NE(row(24).find("Шифт"), std::string::npos);
  // Two modifiers at once match no single line, so the plain one returns.
  tick({true, true, false});
  EXPECT_NE(row(24).find("Помощь"), std::string::npos);
  tick({false, true, false});
  EXPECT_NE(row(24).find("Контр"), std::string::npos);
  tick({false, false, true});
  EXPECT_NE(row(24).find("Альт"), std::string::npos);
  // The colours already on the screen are kept.
  EXPECT_EQ(attr(24, 26), *term::parse_color_pair(colr(53)));
  tick({false, false, false});
  EXPECT_NE(row(24).find("Помощь"), std::string::npos);
  EXPECT_EQ(NRTSTATUS().array_ptr()->at1(3).as_int(), 0);

  // Without a name the scan is switched off, so the Shift tick below leaves the row as it was.
  ONORTSCAN();
  tick({true, false, false});
  EXPECT_NE(row(24).find("Помощь"), std::string::npos);
  NRTBACKGTSK(false);
}

TEST_F(HintBarTest, ScanStaysOffForAVariableWithoutABar) {
  NRTBACKGTSK(true);
  ctx().memvars.declare_public("nobar");
  ctx().memvars.assign("nobar", Value::string("text"));
  // The variable exists but holds text, so the call reports failure and the task in element 5 of
  // the status is not active.
  EXPECT_FALSE(QUICK_HELP(0, "nobar"));
  EXPECT_FALSE(app_console().tasks().active(NRTSTATUS().array_ptr()->at1(5).as_int()));
  make_bar();
  EXPECT_TRUE(QUICK_HELP(0, "nort"));
  EXPECT_EQ(NRTNAME(), "nort");
  EXPECT_EQ(NRTSTATUS().array_ptr()->at1(2).as_int(), 24);
  NRTBACKGTSK(false);
}

TEST_F(HintBarTest, TaskSlotsKeepTheirNumbers) {
  EXPECT_FALSE(BGDELTSK(0));
  auto noop = kestrel::make_block([](std::span<const Value>) { return Value(); });
  EXPECT_EQ(BGADDTSK(Value::integer(1)), 0);
  EXPECT_EQ(BGADDTSK(noop), 1);
  EXPECT_EQ(BGADDTSK(noop), 2);
  EXPECT_EQ(BGADDTSK(noop), 3);
  // Deleting in the middle empties the slot but does not move slot 3, so the count stays 3 and the
  // number already handed out remains valid.
  EXPECT_TRUE(BGDELTSK(2));
  EXPECT_EQ(bg_slot_count(), 3);
  EXPECT_EQ(BGGETTSK(2), (std::pair<int, int>{0, 0}));
  EXPECT_NE(BGGETTSK(3).first, 0);
  // Without a number the last slot goes, which lets the count drop to 2 although slot 2 is empty.
  EXPECT_TRUE(BGDELTSK());
  EXPECT_EQ(bg_slot_count(), 2);
  EXPECT_FALSE(BGDELTSK(5));
  BGSTOPALL();
  EXPECT_EQ(bg_slot_count(), 0);
}

TEST_F(HintBarTest, ActivityMarkLivesFromStartToStop) {
  BGSTARTALL();
  EXPECT_TRUE(app_console().background_on());
  // The cursor is parked away from the mark to show that drawing it puts the cursor back.
  app_console().set_pos(5, 7);
  app_console().idle_cycle();
  EXPECT_EQ(app_console().cell(24, 0).ch, '!');
  EXPECT_EQ(app_console().row(), 5);
  EXPECT_EQ(app_console().col(), 7);
  BGSTOPALL();
  EXPECT_FALSE(app_console().background_on());
  // The old mark is wiped by hand, so a mark after the next cycle could only come from a task
  // still running.
  app_console().write_at(24, 0, " ", 0x07);
  app_console().idle_cycle();
  EXPECT_EQ(app_console().cell(24, 0).ch, ' ');
  EXPECT_EQ(app_console().tasks().background_count(), 0u);
}

}  // namespace
}  // namespace lodka::testing

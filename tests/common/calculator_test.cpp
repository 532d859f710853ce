// The pop-up calculator driven by key scripts on the headless console: results of typed
// expressions, errors caught by its own error block, the history, and results typed into a form.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/addition.h"
#include "common/scrio.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rtl/date.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/headless.h"
#include "kestrel/term/keys.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"
#include "tests/common/engine_fixture.h"
#include "tests/support/screen_text.h"
#include "kestrel/os/clock.h"

namespace lodka::testing {
namespace {

namespace term = kestrel::term;
namespace key = kestrel::key;
using kestrel::Value;

std::vector<std::string> rows_of(const std::string& shot) {
  std::vector<std::string> out(1);
  for (char c : shot) {
    if (c == '\n') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// The window at rows 10-14, columns 21-54: the result row 13 from column 23, 30 wide.
std::string result_row(const std::string& shot) {
  const std::string row = kestrel::utf8_to_cp866(rows_of(shot)[13]);
  return kestrel::cp866_to_utf8(std::string(kestrel::rtl::alltrim_view(row.substr(23, 30))));
}

class CalculatorTest : public ProcedureScreenTest {};

TEST_F(CalculatorTest, ShowsTheValueOfEachExpression) {
  struct Case {
    const char* typed;
    std::string want;
  } cases[] = {
      {"2+2", "4"},
      {"10/4", "2.5"},
      {"2^8", "256"},
      {"123456*123456", "15241383936"},  // eleven digits, all shown
      {"SQRT(2)", "1.4142135623731"},    // 1.41421356237310 without its trailing zero
      {"-7/2", "-3.5"},
      {"1+", "О ш и б к а !"},           // syntax error
      {"nosuchvar+1", "О ш и б к а !"},  // undefined name
      {"'a'+1", "О ш и б к а !"},        // wrong type
      {"{1,2}", "{ ... } - массив"},
      {"{||1}", "{|| ...} - блок кода"},
      {"1=1", ".t. - истина"},
      {"NIL", "NIL"},
      {"'abc'+'de'", "abcde"},
  };
  for (const Case& c : cases) {
    session_->device().shots.clear();
    session_->keys(term::KeyScript().text(c.typed).key(key::Enter).shot().key(key::Esc));
    CALCULATOR();
    ASSERT_EQ(shots().size(), 1u) << c.typed;
    EXPECT_EQ(result_row(shots()[0]), c.want) << c.typed;
  }
  EXPECT_EQ(app_console().last_key(), 0);
}

TEST_F(CalculatorTest, ErrorsNeverReachTheErrorHandlerAndTheExpressionStaysForCorrection) {
  bool handler_called = false;
  kestrel::ctx().error_block = kestrel::make_block([&](std::span<const Value>) -> Value {
    handler_called = true;
    return Value::logical(false);
  });
  session_->keys(term::KeyScript().text("1+").key(key::Enter).shot().key(key::Esc));
  CALCULATOR();
  EXPECT_FALSE(handler_called);
  const std::string input = rows_of(shots()[0])[11];
  EXPECT_NE(input.find("1+ "), std::string::npos) << input;
  EXPECT_EQ(result_row(shots()[0]), "О ш и б к а !");
  // The calculator's error block was only for its own evaluations.
  kestrel::lang::evaluate("nosuchvar");
  EXPECT_TRUE(handler_called);
}

TEST_F(CalculatorTest, HistoryKeepsOneEntryPerExpressionMostRecentFirstAcrossCalls) {
  session_->keys(term::KeyScript().text("2+2").key(key::Enter).text("3*3").key(key::Enter).key(key::Esc));
  CALCULATOR();
  session_->keys(term::KeyScript().text("2+2").key(key::Enter).key(key::Esc));
  CALCULATOR();
  EXPECT_EQ(calculator_history(), (std::vector<std::string>{"2+2", "3*3"}));
}

TEST_F(CalculatorTest, TextResultFromAFormShowsThePutHintAndANumberShowsNone) {
  kestrel::lang::evaluate("SETKEY(293, {|| CALCULATOR()})");
  auto text = std::make_shared<std::string>(std::string(70, ' '));
  Value block = kestrel::make_block([text](std::span<const Value> a) -> Value {
    if (!a.empty() && a[0].is_string()) *text = std::string(a[0].str());
    return Value::string(*text);
  });
  // In the calculator: a text (put hint), then a number (no hint), then the long text put in.
  session_->keys(term::KeyScript()
                     .key(293)
                     .text("'ab'+'cd'")
                     .key(key::Enter)
                     .shot()
                     .text("5*5")
                     .key(key::Enter)
                     .shot()
                     .text("REPLICATE('x',60)+'yz'")
                     .key(key::Enter)
                     .key(key::CtrlEnter)
                     .key(key::Enter));
  auto g = kestrel::ui::make_get(3, 2, block, Value::string("cField"));
  kestrel::ui::read_modal(Value::array({Value::object(kestrel::Ref<kestrel::Object>(g.get()))}));
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_NE(rows_of(shots()[0])[12].find("Ctrl+Enter: занести"), std::string::npos) << rows_of(shots()[0])[12];
  EXPECT_EQ(rows_of(shots()[1])[12].find("Ctrl+Enter"), std::string::npos);
  EXPECT_EQ(result_row(shots()[1]), "25");
  // All 62 characters reached the field, though the type-ahead holds 50 keys.
  EXPECT_EQ(text->substr(0, 62), std::string(60, 'x') + "yz");
  EXPECT_EQ(text->substr(62), std::string(8, ' '));
}

TEST_F(CalculatorTest, PutOutsideAFormTypesEnterAndThenTheResult) {
  session_->keys(term::KeyScript().text("DATE()").key(key::Enter).shot().key(key::CtrlEnter));
  CALCULATOR();
  const std::string date(kestrel::lang::evaluate("DTOC(DATE())").str());
  EXPECT_EQ(result_row(shots()[0]), date);
  // No form was active: no put hint.
  EXPECT_EQ(rows_of(shots()[0])[12].find("Ctrl+Enter"), std::string::npos);
  EXPECT_EQ(app_console().inkey(), key::Enter);
  std::string typed;
  for (int k; (k = app_console().inkey()) != 0;) typed += static_cast<char>(k);
  EXPECT_EQ(typed, date);
}

TEST_F(CalculatorTest, AltKInsideTheCalculatorOpensNoSecondOne) {
  kestrel::lang::evaluate("SETKEY(293, {|| CALCULATOR()})");
  // A second calculator would need a second Esc: the script would run out of keys.
  session_->keys(term::KeyScript().key(293).text("1+1").key(key::Enter).shot().key(key::Esc));
  CALCULATOR();
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_EQ(result_row(shots()[0]), "2");
  // Alt+K has its assignment again afterwards.
  EXPECT_NE(app_console().hotkey(293), nullptr);
}

// The window's title " Калькулятор " is at column left + width / 2 - 4 of its top row.
std::string title_at(const std::string& shot, int row, int col) { return screen_text(shot, row, col, 13); }

TEST_F(CalculatorTest, F5MovesAndResizesTheWindowWithinTheScreenForThisCallOnly) {
  term::KeyScript keys;
  keys.key(key::f(5)).shot().keys({key::Right, key::Down, key::CtrlLeft}).key(key::Enter).shot();
  // Far up and narrow: the top stops at row 0 and the width at 14.
  keys.key(key::f(5));
  for (int i = 0; i < 12; ++i) keys.key(key::Up);
  for (int i = 0; i < 20; ++i) keys.key(key::CtrlLeft);
  keys.key(key::Enter).shot();
  // Backspace puts the window back where it started.
  keys.key(key::f(5)).key(key::Backspace).key(key::Enter).shot().key(key::Esc);
  session_->keys(keys);
  CALCULATOR();
  ASSERT_EQ(shots().size(), 4u);
  // The move screen: its title at left + 15 - 9, its key texts below.
  EXPECT_EQ(screen_text(shots()[0], 10, 27, 21), " Двигаем калькулятор ");
  EXPECT_EQ(screen_text(shots()[0], 11, 23, 30), "↑ , ↓ , → , ← :  сдвинуть окно");
  EXPECT_EQ(screen_text(shots()[0], 12, 23, 30), "Ctrl → , Ctrl ← :  изм. размер");
  EXPECT_EQ(screen_text(shots()[0], 13, 23, 30), "BackSpace : первоначальный вид");
  EXPECT_EQ(screen_text(shots()[0], 14, 26, 24), " другие клавиши: возврат");
  // Top 11, left 22, width 29: the title at 22 + 14 - 4.
  EXPECT_EQ(title_at(shots()[1], 11, 32), " Калькулятор ");
  EXPECT_EQ(screen_text(shots()[1], 11, 22, 1), "┌");
  EXPECT_EQ(screen_text(shots()[1], 11, 22 + 29 + 3, 1), "┐");
  // Top 0, width 14: the title at 22 + 7 - 4.
  EXPECT_EQ(title_at(shots()[2], 0, 25), " Калькулятор ");
  EXPECT_EQ(screen_text(shots()[2], 0, 22 + 14 + 3, 1), "┐");
  EXPECT_EQ(title_at(shots()[3], 10, 32), " Калькулятор ");
  EXPECT_EQ(screen_text(shots()[3], 10, 21, 1), "┌");

  // The next call starts from the first place again.
  session_->device().shots.clear();
  session_->keys(term::KeyScript().shot().key(key::Esc));
  CALCULATOR();
  EXPECT_EQ(title_at(shots()[0], 10, 32), " Калькулятор ");
}

TEST_F(CalculatorTest, TabShowsALongResultWholeAndDropsWhatIsTypedThere) {
  const std::string a40(40, 'a');
  session_->keys(term::KeyScript()
                     .text("REPLICATE('a',40)+'XYZ'+REPLICATE('b',10)")
                     .key(key::Enter)
                     .shot()
                     .key(key::Tab)
                     .key(key::End)
                     .shot()
                     .text("Q")
                     .key(key::Enter)
                     .shot()
                     .key(key::Esc));
  CALCULATOR();
  ASSERT_EQ(shots().size(), 3u);
  EXPECT_NE(rows_of(shots()[0])[12].find("Tab: просмотреть"), std::string::npos) << rows_of(shots()[0])[12];
  EXPECT_EQ(result_row(shots()[0]), std::string(30, 'a'));
  // At its end the field shows the end of the text.
  EXPECT_NE(rows_of(shots()[1])[13].find("XYZbbbbbbbbb"), std::string::npos) << rows_of(shots()[1])[13];
  // Back in the calculator the result is what it was.
  EXPECT_EQ(result_row(shots()[2]), std::string(30, 'a'));
  EXPECT_EQ(rows_of(shots()[2])[13].find('Q'), std::string::npos);
}

TEST_F(CalculatorTest, DownOffersTheHistoryDelRemovesAndEnterEvaluatesTheEntry) {
  session_->keys(term::KeyScript()
                     .text("2+2")
                     .key(key::Enter)
                     .text("3*3")
                     .key(key::Enter)
                     .text("4*4")
                     .key(key::Enter)
                     .key(key::Down)
                     .shot()
                     .key(key::Del)  // 4*4 goes
                     .shot()
                     .key(key::Down)
                     .key(key::Enter)  // 2+2 taken and evaluated
                     .shot()
                     .key(key::Esc));
  CALCULATOR();
  ASSERT_EQ(shots().size(), 3u);
  // The list from row top + 2, the entries padded to the width, most recent first.
  const std::string list = shots()[0];
  EXPECT_NE(list.find("4*4" + std::string(27, ' ')), std::string::npos) << list;
  EXPECT_LT(list.find("4*4"), list.find("3*3"));
  EXPECT_LT(list.find("3*3"), list.find("2+2"));
  // Below the input line, where the list is.
  for (int r = 12; r < 20; ++r) EXPECT_EQ(rows_of(shots()[1])[r].find("4*4"), std::string::npos) << r;
  EXPECT_NE(rows_of(shots()[1])[13].find("3*3"), std::string::npos) << shots()[1];
  EXPECT_EQ(result_row(shots()[2]), "4");
  EXPECT_EQ(calculator_history(), (std::vector<std::string>{"2+2", "3*3"}));
  // The Del assignment went with the list.
  EXPECT_EQ(app_console().hotkey(key::Del), nullptr);
}

TEST_F(CalculatorTest, DeletingTheLastEntryClosesTheList) {
  session_->keys(
      term::KeyScript().text("1+1").key(key::Enter).key(key::Down).key(key::Del).shot().text("5").key(key::Enter).shot().key(
          key::Esc));
  CALCULATOR();
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_TRUE(calculator_history() == std::vector<std::string>{"5"});
  EXPECT_EQ(result_row(shots()[1]), "5");
  // Down with an empty history does nothing: the arrow beside the input line was a blank.
  EXPECT_EQ(screen_text(shots()[0], 11, 52, 1), " ");
}

TEST(CalculatorEffects, WipeGoesRowByRowInSerpentineOrder) {
  const auto order = calculator_wipe_order(30);
  // 6 rows of 36 columns: 18 pairs a row.
  ASSERT_EQ(order.size(), 108u);
  EXPECT_EQ(order[0], (CalcCellPair{0, 0}));
  EXPECT_EQ(order[17], (CalcCellPair{0, 34}));
  EXPECT_EQ(order[18], (CalcCellPair{1, 34}));
  EXPECT_EQ(order[35], (CalcCellPair{1, 0}));
  EXPECT_EQ(order[36], (CalcCellPair{2, 0}));
  EXPECT_EQ(order[107], (CalcCellPair{5, 0}));
}

TEST(CalculatorEffects, DissolveRestoresEveryPairOnceInAScrambledOrder) {
  for (int width : {30, 14, 40}) {
    const auto order = calculator_dissolve_order(width);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(3 * (width + 6)));
    std::set<std::pair<int, int>> seen;
    for (const CalcCellPair& p : order) {
      EXPECT_TRUE(p.row >= 0 && p.row < 6 && p.col >= 0 && p.col < width + 6 && p.col % 2 == 0) << p.row << "," << p.col;
      seen.insert({p.row, p.col});
    }
    EXPECT_EQ(seen.size(), order.size()) << width;
  }
  // Width 30, 108 pairs: K = 100 MOD 107 = 100, the 101st pair, cells 200-201: row 5, column 20;
  // then K = (5 + 20 + 1) * 100 MOD 106 = 56, the 57th pair, cells 112-113: row 3, column 4.
  const auto order = calculator_dissolve_order(30);
  EXPECT_EQ(order[0], (CalcCellPair{5, 20}));
  EXPECT_EQ(order[1], (CalcCellPair{3, 4}));
}

TEST_F(CalculatorTest, TheClockChoosesTheClosingEffect) {
  struct Case {
    int effect;
    bool animated;
  } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {10, false}};
  for (const Case& c : cases) {
    // A time of day whose hundredths of seconds give the effect (MOD 11).
    long cents = 9 * 360000L;
    cents += (c.effect - cents % 11 + 11) % 11;
    session_->clock().set({2026, 12, 21}, static_cast<double>(cents) / 100 + 0.001);
    write_text(0, 0, "below", "W/N");
    const std::string before = session_->screen();
    session_->keys(term::KeyScript().key(key::Esc));
    const double start = kestrel::os::clock().monotonic();
    CALCULATOR();
    const double took = kestrel::os::clock().monotonic() - start;
    // The closing pause alone, or the effect before it.
    if (c.animated) EXPECT_GT(took, 0.2) << c.effect;
    else EXPECT_NEAR(took, 0.12, 1e-6) << c.effect;
    EXPECT_EQ(session_->screen(), before) << c.effect;
  }
}

}  // namespace
}  // namespace lodka::testing

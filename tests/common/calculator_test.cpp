// The pop-up calculator driven by key scripts on the headless console: results of typed
// expressions, errors caught by its own error block, the history, and results typed into a form.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lodka::testing

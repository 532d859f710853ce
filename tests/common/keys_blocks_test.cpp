// Key services and the shared code blocks of LOADVAR on the headless console.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/engine.h"
#include "common/main.h"
#include "common/obr.h"
#include "common/service.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/term/session.h"
#include "kestrel/term/term.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::EngineTest;

namespace {

// Evaluates expression text on a headless session and reads the effect back from the console's
// type-ahead, last key and cells, or from public variables. SetUp runs COLOR and LOADVAR before
// every test, so the tests can use variables and blocks such as BKEY, BOUT and SMP's neighbours
// without defining them. Text goes in through eval as CP866, and string results holding Cyrillic
// need converting back before they are compared.
class KeysTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    session_ = std::make_unique<term::HeadlessSession>();
    make_public("CFGFILE", Value::string(""));
    COLOR();
    LOADVAR();
  }
  void TearDown() override {
    session_.reset();
    EngineTest::TearDown();
  }
  // Expression text written here in UTF-8, evaluated as the CP866 it stands for.
  Value eval(std::string_view text) { return lang::evaluate(utf8_to_cp866(text)); }
  // The keys waiting in the type-ahead, taken out.
  std::vector<int> waiting() {
    // Popping empties the queue, so a call whose result is ignored also serves as a reset between
    // cases.
    std::vector<int> keys;
    term::TypeAhead& t = term::console().typeahead();
    while (!t.empty()) keys.push_back(t.pop());
    return keys;
  }
  // Released explicitly in TearDown, ahead of the base class; left to the destructor, it would
  // outlive the base TearDown.
  std::unique_ptr<term::HeadlessSession> session_;
};

TEST_F(KeysTest, KeybReplacesOrAppends) {
  struct Case {
    const char* first;
    const char* second;
    // The whole queue in reading order after both calls: 65 then an appended 13 gives {65, 13},
    // while a plain second call leaves only {13}.
    std::vector<int> want;
  } cases[] = {
      {"KEYB(65)", "KEYB(13)", {13}},
      {"KEYB(65)", "KEYB(13, .T.)", {65, 13}},
      {"KEYB(65)", "KEYB('xy', .T.)", {'x', 'y'}},
      {"KEYB(65)", "KEYB({5, 24})", {5, 24}},
      {"KEYB(65)", "KEYB(.F., .T.)", {65}},
  };
  for (const auto& c : cases) {
    // Drops keys left by a failed case, which would otherwise spill into this one.
    waiting();
    eval(c.first);
    eval(c.second);
    EXPECT_EQ(waiting(), c.want) << c.first << " " << c.second;
  }
}

TEST_F(KeysTest, InkeywaitRunsTheHotKeyWithItsArgument) {
  EXPECT_EQ(eval("INKEYWAIT()").as_int(), 0);
  // The wait is measured on the session's own clock, so both readings must come from there.
  double before = session_->clock().monotonic();
  EXPECT_EQ(eval("INKEYWAIT(2)").as_int(), 0);
  EXPECT_GE(session_->clock().monotonic() - before, 2.0);

  make_public("GOT", Value());
  // The hot key stores its argument and reads a key of its own, which decides the result.
  term::set_hotkey_block(key::F2, lang::compile_block("{|x| GOT := x, INKEY(0)}"));
  // F2 starts the block, 'arg' arrives as x and lands in GOT, then INKEY(0) takes 'z', which
  // INKEYWAIT returns instead of F2.
  session_->keys(term::KeyScript().key(key::F2).key('z'));
  EXPECT_EQ(eval("INKEYWAIT(0, 'arg')").as_int(), 'z');
  EXPECT_EQ(var("GOT").str(), "arg");
}

TEST_F(KeysTest, KeyBlocksSetTheLastKey) {
  eval("EVAL(BKEY, 27)");
  EXPECT_EQ(term::console().last_key(), 27);
  EXPECT_TRUE(waiting().empty());
  eval("EVAL(BKEY)");
  EXPECT_EQ(term::console().last_key(), 0);
  // Starts nonzero so that the zero checked below proves BD05 wrote it.
  make_public("RETCODE", Value::integer(5));
  eval("EVAL(BD05)");
  EXPECT_EQ(term::console().last_key(), 1);
  EXPECT_FALSE(var("LMORE").as_bool());
  EXPECT_EQ(var("RETCODE").as_int(), 0);
}

TEST_F(KeysTest, OutputAndBoxBlocksDrawInTableColours) {
  EXPECT_EQ(eval("EVAL(BOUT, 3, 10, 'Итог', 2)").str(), "");
  // substr counts bytes; offset 10 equals column 10 only while the columns before it hold
  // single-byte characters.
  EXPECT_EQ(session_->row(3).substr(10, 8), "Итог");  // four two-byte letters
  // Derived from table entry 2, the number given to BOUT, so a changed palette does not break the
  // check.
  term::Attr want = term::parse_color_string(colr(2)).pairs[term::kStandard];
  EXPECT_EQ(term::console().cell(3, 10).attr, want);

  // Columns 5 to 12 make a box 8 wide: two corners and six horizontal characters.
  eval("EVAL(BBOX, 5, 5, 7, 12, 2, 1, 2, 0)");
  EXPECT_EQ(session_->row(5).substr(0, 5), "     ");
  EXPECT_NE(session_->row(5).find("╔══════╗"), std::string::npos) << session_->row(5);
  EXPECT_NE(session_->row(7).find("╚══════╝"), std::string::npos);
  eval("EVAL(BBOX, 10, 5, 12, 12, 1, 0, 2, 0)");
  EXPECT_NE(session_->row(10).find("┌──────┐"), std::string::npos) << session_->row(10);
}

TEST_F(KeysTest, DateZeroAndBreakBlocks) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"EVAL(BSAYDAT, STOD('20120305'))", "5 марта 2012 г."},
      {"EVAL(BSAYDAT, STOD('20120305'), .T.)", "5 марта 2012, понедельник"},
      {"EVAL(BZERO, '7', 3)", "007"},
      {"MMES1[12]", " декабрь "},
  };
  for (const auto& c : cases) EXPECT_EQ(cp866_to_utf8(eval(c.expr).str()), c.want) << c.expr;
  // The date expected below is this one, not one taken from the argument.
  make_public("TEK_DATA", Value::date(Date::from_ymd(2026, 1, 9)));
  EXPECT_EQ(cp866_to_utf8(eval("EVAL(BSAYDAT, CTOD(''))").str()), "9 января 2026 г.");

  make_public("SPAR", Value::array({Value::string("1x00001")}));
  // Six equal elements make it visible that BBRK replaces element 1 and leaves element 2 alone.
  make_public("SMP", Value::array(std::vector<Value>(6, Value::integer(1))));
  make_public("PRSTK", Value::integer(1));
  eval("EVAL(BBRK, 2, 'f00')");
  EXPECT_EQ(var("PRSTK").as_int(), 2);
  EXPECT_EQ(elem("SMP", 1).str(), "f00");
  EXPECT_EQ(elem("SMP", 2).as_int(), 1);
  // The skipped arguments still count, so .T. is the fourth one, and it turns the call into a
  // break.
  EXPECT_THROW(eval("EVAL(BBRK, 0, , , .T.)"), BreakException);
}

TEST_F(KeysTest, CgetForgetsThePendingGets) {
  make_public("GETLIST", Value::array({Value::integer(1), Value::integer(2)}));
  eval("CGET()");
  EXPECT_EQ(var("GETLIST").array_ptr()->size(), 0u);
}

TEST_F(KeysTest, SearchKeyTableResizes) {
  EXPECT_EQ(var("KOLK").array_ptr()->size(), 15u);
  EXPECT_EQ(var("MZF04").array_ptr()->size(), 60u);
  eval("EVAL(BLOCKF04, 20)");
  EXPECT_EQ(var("KVIR").array_ptr()->size(), 20u);
  // Four entries per unit of size: 20 gives 80 here, as 15 went with 60 above.
  EXPECT_EQ(var("MKF04").array_ptr()->size(), 80u);
  EXPECT_EQ(var("INDCOL").str(), colr(2) + "," + colr(53));
}

}  // namespace

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/menubar.h"
#include "dos/quickhelp.h"
#include "kestrel/core/core.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/session.h"

using namespace kestrel;
using namespace lodka;
namespace term = kestrel::term;

namespace {

constexpr int kRow = 24;

class KeyHelpLineTest : public ::testing::Test {
 protected:
  void TearDown() override { QUICK_HELP(); }
  term::Console& con() { return session_.console(); }
  // The four texts, each a letter repeated over the whole line: plain, Shift, Ctrl, Alt.
  static std::array<std::string, 4> texts() {
    return {std::string(80, 'p'), std::string(80, 's'), std::string(80, 'c'), std::string(80, 'a')};
  }
  std::string row_chars(int r = kRow) {
    std::string out;
    for (int c = 0; c <= con().max_col(); ++c) out += static_cast<char>(con().cell(r, c).ch);
    return out;
  }
  // The console reads the device, as it does while the program waits for a key.
  void let_the_device_report() { con().next_key(); }
  static term::Modifiers held(bool shift, bool ctrl, bool alt) { return {shift, ctrl, alt, true}; }

  ContextScope scope_;
  term::HeadlessSession session_;
};

TEST_F(KeyHelpLineTest, HookStatesOfTheCalls) {
  EXPECT_EQ(QUICK_HELP(kRow, texts()), 1);  // installed by this call
  EXPECT_EQ(QUICK_HELP(kRow, texts()), 2);  // installed before
  // The error handler's call has no arguments; any other count removes the hook as well.
  EXPECT_EQ(ctx().call("quick_help").as_int(), 0);
  EXPECT_EQ(ctx().call("QUICK_HELP").as_int(), 0);
  std::vector<Value> two = {Value::integer(kRow), Value::string("x")};
  EXPECT_EQ(ctx().call("QUICK_HELP", two).as_int(), 0);
  std::vector<Value> five = {Value::integer(kRow), Value::string("p"), Value::string("s"), Value::string("c"),
                             Value::string("a")};
  EXPECT_EQ(ctx().call("QUICK_HELP", five).as_int(), 1);
  std::vector<Value> one = {Value::integer(1)};
  EXPECT_EQ(ctx().call("QUICK_HELP", one).as_int(), 0);

  // Without the hook a key event leaves the row as the program drew it.
  con().screen().write(kRow, 0, std::string(80, 'x'), 0x1E);
  con().inject_modifiers(held(true, false, false));
  let_the_device_report();
  EXPECT_EQ(row_chars(), std::string(80, 'x'));
}

TEST_F(KeyHelpLineTest, TheRowFollowsTheKeysHeld) {
  struct Case {
    const char* what;
    term::Modifiers mods;
    char shown;
  } cases[] = {
      {"nothing held", held(false, false, false), 'p'},
      {"Shift (one or both)", held(true, false, false), 's'},
      {"Ctrl", held(false, true, false), 'c'},
      {"Alt", held(false, false, true), 'a'},
      {"Shift with Ctrl", held(true, true, false), 'p'},
      {"Ctrl with Alt", held(false, true, true), 'p'},
      {"Shift with Alt", held(true, false, true), 'p'},
      {"all three", held(true, true, true), 'p'},
  };
  QUICK_HELP(kRow, texts());
  EXPECT_EQ(row_chars(), std::string(80, 'p'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The press is seen when the console next reads the device, with no key typed.
    con().inject_modifiers(c.mods);
    EXPECT_EQ(row_chars(), std::string(80, c.shown));
    // Drawn over by the program, the row comes back at the next key event.
    con().screen().write(kRow, 0, std::string(80, 'x'), 0x07);
    session_.keys(term::KeyScript().key('k'));
    EXPECT_EQ(con().inkey(term::kNoWait), 'k');
    EXPECT_EQ(row_chars(), std::string(80, c.shown));
  }
  // The release shows the plain text again.
  con().inject_modifiers(held(false, false, false));
  EXPECT_EQ(row_chars(), std::string(80, 'p'));
}

TEST_F(KeyHelpLineTest, OnlyTheCharactersOfTheRowChange) {
  // The program's colours: a different attribute in every cell.
  for (int c = 0; c < 80; ++c) con().screen().put(kRow, c, '.', static_cast<term::Attr>(c + 1));
  con().screen().write(kRow - 1, 0, std::string(80, 'o'), 0x70);
  QUICK_HELP(kRow, texts());
  con().inject_modifiers(held(false, true, false));
  for (int c = 0; c < 80; ++c) {
    EXPECT_EQ(con().cell(kRow, c).ch, 'c') << c;
    EXPECT_EQ(con().cell(kRow, c).attr, static_cast<term::Attr>(c + 1)) << c;
  }
  EXPECT_EQ(row_chars(kRow - 1), std::string(80, 'o'));
}

TEST_F(KeyHelpLineTest, TextsAreMadeExactlyEightyCharacters) {
  const std::string long_text = std::string(79, 'L') + "LMNOP";
  QUICK_HELP(3, {"F1 help", "", long_text, std::string(80, 'a')});
  EXPECT_EQ(row_chars(3), "F1 help" + std::string(73, ' '));
  con().inject_modifiers(held(true, false, false));
  EXPECT_EQ(row_chars(3), std::string(80, ' '));
  con().inject_modifiers(held(false, true, false));
  EXPECT_EQ(row_chars(3), std::string(80, 'L'));
}

TEST_F(KeyHelpLineTest, TheHintBarScanHandsItsLinesToTheLine) {
  // The bar of a screen, as ONORTNEW builds it, in the variable the scan looks for.
  make_public("NORT", ONORTNEW({utf8_to_cp866("1Помощь")}, {utf8_to_cp866("2Запись")}));
  ONORTSCAN("nort");
  const std::string plain = row_chars(con().max_row());
  EXPECT_EQ(plain.substr(0, 8), " 1\x8F\xAE\xAC\xAE\xE9\xEC");  // " 1Помощь"
  con().inject_modifiers(held(true, false, false));
  EXPECT_EQ(row_chars(con().max_row()).substr(8, 8), " 2\x87\xA0\xAF\xA8\xE1\xEC");  // " 2Запись"
  ONORTSCAN();
  EXPECT_EQ(QUICK_HELP(), 0);
}

}  // namespace

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>
#include <string>

#include "common/main.h"
#include "common/obr.h"
#include "common/proci00.h"
#include "common/scrio.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/session.h"
#include "kestrel/term/term.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::EngineTest;
namespace term = kestrel::term;
namespace key = kestrel::key;

namespace {

// Steps 10..19 are scripts that note their label in LOG and return.
std::string logging_steps() {
  std::string s;
  for (int label = 10; label <= 19; ++label)
    s += "@" + std::to_string(label) + "\n0\nLOG := LOG + '" + std::to_string(label) + ",'\n";
  return s;
}

class MenuTest : public lodka::testing::ScreenEngineTest {
 protected:
  // Label 1 starts the menu of label 2; `more` adds labels.
  void run(const std::string& menu, const term::KeyScript& keys, const std::string& more = {}) {
    build_pair("@1\ni00002\n@2\n" + menu + logging_steps() + more);
    start_pass();
    COLOR();
    make_public("LOG", Value::string(""));
    session_->keys(keys);
    MANAGER(0);
  }
  std::string log() { return std::string(var("LOG").str()); }
  std::string shot(std::size_t i) const {
    const auto& shots = session_->device().shots;
    return i < shots.size() ? shots[i] : std::string();
  }
  std::string screen_now() const { return session_->screen(); }
  std::string color_at(int r, int c) const { return cell_color(r, c); }
  std::string first_pair(int index) const {
    std::string c = colr(index);
    return term::color_pair_text(color_attr(app_console(), c));
  }
};

// Bar on row 1, pull-downs from row 3 (single frame), three bar items; the last has its own step.
const std::string kMenu =
    "0;i00;002\n"
    "1;2;-2;1;0;\n"
    "1;2;3;4;5;6\n"
    "#;' Файл ';2;4\n"
    "2;n10;010;' Открыть  '\n"
    "2;n10;011;' Закрыть  '\n"
    "#;' Правка ';12;14\n"
    "2;n10;012;' Копировать '\n"
    "2;n10;013;' Вставить '\n"
    "2;n10;014;' Удалить  ';.F.\n"
    "#;' Выход ';24;2;n10;015\n"
    ">;LOG := LOG + '>'\n"
    "<;LOG := LOG + '<'\n";

TEST_F(MenuTest, ResumingAfterACallReopensTheSamePullDownOnTheSameItem) {
  run(kMenu, term::KeyScript()
                 .key(key::Enter)        // opens Файл
                 .key(key::Down)
                 .key(key::Enter)        // Закрыть: a call of label 11
                 .shot()                 // the menu is back, the pull-down open again
                 .key(key::Enter)        // the same item again, without moving
                 .keys({key::Esc, key::Esc}));
  EXPECT_EQ(log(), "11,11,");
  std::string s = shot(0);
  EXPECT_NE(s.find("Закрыть"), std::string::npos) << s;
  EXPECT_NE(s.find("┌"), std::string::npos) << s;
  EXPECT_EQ(var("PRSTK").as_int(), 0);
}

TEST_F(MenuTest, LeftAndRightMoveBetweenPullDownsAndTheBarWraps) {
  run(kMenu, term::KeyScript()
                 .key(key::Enter)           // Файл
                 .key(key::Left)            // wraps to Выход: no pull-down, its one-cell list
                 .shot()
                 .key(key::Left)            // Правка opens
                 .shot()
                 .key(key::Enter)           // Копировать
                 .keys({key::Esc, key::Esc}));
  EXPECT_EQ(log(), "><12,");  // Выход was passed: its ">" and "<" ran, its step was not taken
  EXPECT_EQ(shot(0).find("Открыть"), std::string::npos) << shot(0);
  EXPECT_EQ(shot(0).find("Копировать"), std::string::npos) << shot(0);
  EXPECT_NE(shot(1).find("Копировать"), std::string::npos) << shot(1);
}

TEST_F(MenuTest, AWhollyVisiblePullDownWrapsAndSkipsUnselectableItems) {
  // Filter element empty: Удалить stays, unselectable. Down, Down from the first item: the
  // bottom is reached on Вставить and the list wraps to Копировать.
  run(kMenu, term::KeyScript()
                 .key(key::Right)
                 .key(key::Enter)
                 .keys({key::Down, key::Down})
                 .shot()
                 .key(key::Enter)
                 .keys({key::Up, key::Enter})  // Up on the first item goes to the last selectable
                 .keys({key::Esc, key::Esc}));
  EXPECT_EQ(log(), "12,13,");
  EXPECT_NE(shot(0).find("Удалить"), std::string::npos) << shot(0);
}

TEST_F(MenuTest, FilterModeZeroRemovesItemsWhoseConditionIsFalse) {
  std::string menu = kMenu;
  menu.replace(menu.find("1;2;-2;1;0;\n"), 12, "1;2;-2;1;0;0\n");
  run(menu, term::KeyScript().key(key::Right).key(key::Enter).shot().keys({key::Esc, key::Esc}));
  EXPECT_EQ(shot(0).find("Удалить"), std::string::npos) << shot(0);
  EXPECT_NE(shot(0).find("Вставить"), std::string::npos) << shot(0);
  // The measured pull-down: two items, the longest caption 12 characters.
  EXPECT_EQ(var("PRSTK").as_int(), 0);
}

TEST_F(MenuTest, ColoursOfBarAndPullDown) {
  // A hot key notes the colours while the pull-down of Правка waits for a key.
  std::vector<std::string> seen;
  term::set_hotkey_block(key::ctrl('T'), make_block([&](std::span<const Value>) {
    for (auto [r, c] : {std::pair{1, 2}, {1, 12}, {2, 12}, {3, 14}, {4, 14}, {5, 14}}) seen.push_back(cell_color(r, c));
    return Value();
  }));
  run(kMenu, term::KeyScript().key(key::Right).key(key::Enter).key(key::ctrl('T')).keys({key::Esc, key::Esc}));
  std::vector<std::string> want = {first_pair(2), first_pair(1), first_pair(3), first_pair(4), first_pair(5), first_pair(6)};
  EXPECT_EQ(seen, want);  // bar normal, bar chosen, box, current item, item, unselectable item
}

TEST_F(MenuTest, F10ClosesAPullDownLikeEsc) {
  run(kMenu, term::KeyScript().key(key::Enter).key(key::F10).shot().key(key::Esc));
  EXPECT_EQ(log(), "");
  EXPECT_EQ(shot(0).find("Открыть"), std::string::npos) << shot(0);
  EXPECT_NE(shot(0).find("Файл"), std::string::npos) << shot(0);
}

TEST_F(MenuTest, ABarItemWithItsOwnStepIsTakenOnlyWithEnter) {
  run(kMenu, term::KeyScript()
                 .text("В")          // by its first letter: ">" and "<", back on the bar
                 .key(key::Enter)    // Выход, now current, with Enter: its step
                 .key(key::Esc));    // after the step returns the menu waits on the bar
  EXPECT_EQ(log(), "><>15,");
  EXPECT_EQ(var("PRSTK").as_int(), 0);  // label 15 returned; the menu was left with a call
}

TEST_F(MenuTest, LowestRowCountsFromTheBottomAndALongListScrolls) {
  std::string menu = "0;i00;002\n1;2;-2;1;0;\n1;2;3;4;5;6\n#;' Длинный ';2;4\n";
  for (int i = 1; i <= 30; ++i) menu += "2;n10;010;' Пункт " + std::to_string(i) + " '\n";
  run(menu, term::KeyScript()
                .key(key::Enter)
                .shot()
                .key(key::Up)   // not wholly visible: Up on the first item stays there
                .key(key::Enter)
                .shot()
                .keys({key::Esc, key::Esc}));
  EXPECT_EQ(log(), "10,");
  // Rows 3..22 hold items 1..20 (lowest row -2 on 25 rows is 22); the frame's bottom is row 23.
  std::string s = shot(0);
  EXPECT_NE(s.find("Пункт 20"), std::string::npos) << s;
  EXPECT_EQ(s.find("Пункт 21"), std::string::npos) << s;
  EXPECT_EQ(term::screen_row_text(app_console().screen(), 23).substr(2, 3), "└");
}

TEST_F(MenuTest, APullDownAtTheScreensEdgeIsClippedToIt) {
  // Frame code 4: a margin box four columns outside, the saved region six columns beyond the
  // pull-down's last column (81): both run past column 79 and are clipped.
  std::string menu =
      "0;i00;002\n"
      "22;1;-1;4;1;\n"
      "1;2;3;4;5;6\n"
      "#;' Край ';70;70\n"
      "2;n10;010;' Справа за край '\n";
  run(menu, term::KeyScript().key(key::Enter).shot().key(key::Enter).shot().keys({key::Esc, key::Esc}));
  EXPECT_EQ(log(), "10,");
  EXPECT_NE(shot(0).find("Справа за"), std::string::npos) << shot(0);
}

TEST_F(MenuTest, ABarReachedFromAnotherBarKeepsTheOuterBarsItems) {
  // The outer bar's second item calls the inner bar (label 20); the inner bar's item calls 16.
  std::string inner =
      "@20\n"
      "0;i00;020\n"
      "5;2;-2;1;0;\n"
      "1;2;3;4;5;6\n"
      "#;' Внутри ';40;42\n"
      "2;n10;016;' Шаг 16 '\n";
  std::string outer =
      "0;i00;002\n"
      "1;2;-2;1;0;\n"
      "1;2;3;4;5;6\n"
      "#;' Файл ';2;4\n"
      "2;n10;010;' Открыть  '\n"
      "2;i00;020;' Подменю  '\n";
  run(outer,
      term::KeyScript()
          .key(key::Enter)
          .key(key::Down)
          .key(key::Enter)              // the inner bar
          .key(key::Enter)              // its pull-down
          .key(key::Enter)              // Шаг 16, a call from level 2
          .key(key::Esc)                // the inner pull-down, reopened, closes
          .key(key::Esc)                // the inner bar returns
          .shot()                       // the outer bar, its pull-down reopened on Подменю
          .keys({key::Up, key::Enter})  // Открыть
          .keys({key::Esc, key::Esc}),
      inner);
  EXPECT_EQ(log(), "16,10,");
  EXPECT_NE(shot(0).find("Подменю"), std::string::npos) << shot(0);
  EXPECT_NE(shot(0).find("Открыть"), std::string::npos) << shot(0);
}

}  // namespace

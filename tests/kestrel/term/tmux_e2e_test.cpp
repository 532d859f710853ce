// End to end: the terminal device in a real terminal. A small console program runs in a tmux
// pane; keys go in with send-keys and the screen comes back with capture-pane.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include "tests/support/tmux_pane.h"

namespace {

using lodka::testing::have_tmux;
using lodka::testing::screen_text;

// The pane reports the program's exit code and whether standard input blocks again after it.
class TmuxPane : public lodka::testing::TmuxPane {
 public:
  TmuxPane(int cols, int rows, const std::string& program, const std::string& term = "tmux-256color")
      : lodka::testing::TmuxPane("kestrel-e2e", cols, rows,
                                 "env TERM=" + term + " LANG=C.UTF-8 " + program + "; echo exit=\\$?; printf nonblock=; " +
                                     "python3 -c 'import os,fcntl;print(int(bool(fcntl.fcntl(0,fcntl.F_GETFL)&os.O_NONBLOCK)))'; sleep 60") {}
};

std::string demo() { return std::string(LODKA_BINARY_DIR) + "/termdemo"; }

TEST(TerminalEndToEnd, DrawsDecodesKeysRunsHotKeysAndRestoresTheTerminal) {
  ASSERT_TRUE(have_tmux()) << "scripts/setup.sh installs tmux";
  ASSERT_TRUE(std::filesystem::exists(demo()));
  TmuxPane pane(80, 25, demo());
  ASSERT_TRUE(pane.wait_for("Привет, мир!")) << pane.screen();
  const std::string s = pane.screen();
  EXPECT_NE(s.find("╔══════"), std::string::npos) << s;
  EXPECT_NE(s.find("║ •↑↓→←▲▼ ░▒▓█"), std::string::npos) << s;  // glyphs, never control bytes
  // "*" with blink off: a bright background (white 107 on this terminal), not blinking.
  EXPECT_TRUE(pane.wait_for("\x1b[30m\x1b[107m N/W* ", true)) << pane.screen(true);

  pane.keys("F2");
  EXPECT_TRUE(pane.wait_for("hot key F2 #1")) << pane.screen();
  struct Case {
    const char* keys;
    const char* shown;
  };
  const Case cases[] = {
      {"C-Left", "key 26\n"},  {"S-Up", "key 425\n"},  {"F5", "key -4\n"},   {"S-F1", "key -10\n"},
      {"C-F10", "key -29\n"},  {"M-w", "key 273\n"},   {"C-a", "key 513\n"}, {"-l ж", "key 166\n"},
      {"Enter", "key 13\n"},   {"BSpace", "key 8\n"},  {"PPage", "key 18\n"}, {"C-End", "key 23\n"},
  };
  for (const auto& c : cases) {
    pane.keys(c.keys);
    EXPECT_TRUE(pane.wait_for(c.shown)) << c.keys << "\n" << pane.screen();
  }
  pane.keys("F2");
  EXPECT_TRUE(pane.wait_for("hot key F2 #2")) << pane.screen();

  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for("exit=0")) << pane.screen();
  const std::string after = pane.screen();
  EXPECT_NE(after.find("termdemo: done"), std::string::npos) << after;
  EXPECT_EQ(after.find("Привет"), std::string::npos) << "the program's screen is gone:\n" << after;
  EXPECT_TRUE(pane.wait_for("nonblock=0")) << "the terminal blocks again:\n" << pane.screen();
}

TEST(TerminalEndToEnd, ACrashSignalRestoresTheTerminal) {
  ASSERT_TRUE(have_tmux());
  TmuxPane pane(80, 25, demo() + " crash");
  ASSERT_TRUE(pane.wait_for("Привет, мир!")) << pane.screen();
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for("exit=134")) << pane.screen();
  EXPECT_EQ(pane.screen().find("Привет"), std::string::npos) << pane.screen();
  EXPECT_TRUE(pane.wait_for("nonblock=0")) << pane.screen();
}

TEST(TerminalEndToEnd, RefusesATerminalSmallerThan80x25) {
  ASSERT_TRUE(have_tmux());
  TmuxPane pane(70, 20, demo());
  ASSERT_TRUE(pane.wait_for("exit=2")) << pane.screen();
  const std::string s = pane.screen();
  EXPECT_NE(s.find("the terminal is 70x20; at least 80x25 is needed."), std::string::npos) << s;
  EXPECT_NE(s.find("Окно терминала меньше 80x25"), std::string::npos) << s;
}

// A vt100's description pads its strings ("$<5>"): the padding never shows on the screen,
// and without colours the program draws and ends the same.
TEST(TerminalEndToEnd, TerminalTypeWithPadding) {
  ASSERT_TRUE(have_tmux());
  TmuxPane pane(80, 25, demo(), "vt100");
  ASSERT_TRUE(pane.wait_for("Привет, мир!")) << pane.screen();
  const std::string s = pane.screen();
  EXPECT_EQ(s.find("$<"), std::string::npos) << s;
  EXPECT_EQ(screen_text(s, 2, 5, 3), "╔══") << s;
  EXPECT_EQ(screen_text(s, 2, 58, 3), "══╗") << s;
  EXPECT_EQ(screen_text(s, 3, 5, 15), "║ Привет, мир! ") << s;
  EXPECT_EQ(screen_text(s, 5, 7, 12), "•↑↓→←▲▼ ░▒▓█") << s;
  EXPECT_EQ(screen_text(s, 10, 5, 2), "╚═") << s;
  pane.keys("F5");
  ASSERT_TRUE(pane.wait_for("key -4\n")) << pane.screen();
  EXPECT_EQ(screen_text(pane.screen(), 14, 7, 6), "key -4") << pane.screen();
  EXPECT_EQ(pane.screen().find("$<"), std::string::npos) << pane.screen();
  pane.keys("Escape");
  // A vt100 has no second screen to leave: the last screen stays, as on the Linux console.
  ASSERT_TRUE(pane.wait_for("exit=0")) << pane.screen();
  EXPECT_TRUE(pane.wait_for("nonblock=0")) << pane.screen();
}

// A terminal that cannot move its cursor, or one terminfo does not know, is refused like a
// window that is too small: an English and a Russian line and the same exit code.
TEST(TerminalEndToEnd, RefusesATerminalThatCannotAddressTheCursor) {
  ASSERT_TRUE(have_tmux());
  struct Case {
    const char* term;
    const char* english;
    const char* russian;
  };
  const Case cases[] = {
      {"dumb", "the terminal type \"dumb\" cannot move the cursor", "Терминал не умеет перемещать курсор"},
      {"no-such-terminal", "the terminal type \"no-such-terminal\" is not known to terminfo",
       "Тип терминала неизвестен"},
      {"", "the terminal type is not set; set TERM", "Тип терминала не задан"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TmuxPane pane(80, 25, demo(), c.term);
    ASSERT_TRUE(pane.wait_for("exit=2")) << pane.screen();
    const std::string s = pane.screen();
    EXPECT_NE(s.find(c.english), std::string::npos) << s;
    EXPECT_NE(s.find(c.russian), std::string::npos) << s;
    EXPECT_TRUE(pane.wait_for("nonblock=0")) << pane.screen();
  }
}

}  // namespace

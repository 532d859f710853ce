// End to end: the terminal device in a real terminal. A small console program runs in a tmux
// pane; keys go in with send-keys and the screen comes back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

class TmuxPane {
 public:
  TmuxPane(int cols, int rows, const std::string& program)
      : name_("kestrel-e2e-" + std::to_string(getpid())), tmux_("tmux -L " + name_ + " -f /dev/null") {
    run(tmux_ + " new-session -d -s s -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
        " \"env TERM=tmux-256color LANG=C.UTF-8 " + program + "; echo exit=\\$?; printf nonblock=; " +
        "python3 -c 'import os,fcntl;print(int(bool(fcntl.fcntl(0,fcntl.F_GETFL)&os.O_NONBLOCK)))'; sleep 60\"");
  }
  ~TmuxPane() {
    // The server goes, and its socket file with it.
    run(tmux_ + " kill-server");
    const char* dir = std::getenv("TMUX_TMPDIR");
    std::error_code ec;
    std::filesystem::remove(std::string(dir && *dir ? dir : "/tmp") + "/tmux-" + std::to_string(getuid()) + "/" + name_, ec);
  }

  std::string screen(bool colours = false) { return run(tmux_ + " capture-pane -p " + (colours ? "-e " : "") + "-t s"); }
  void keys(const std::string& k) { run(tmux_ + " send-keys -t s " + k); }

  // Polls the pane until it shows `text` (tmux and the program run on their own).
  bool wait_for(const std::string& text, bool colours = false) {
    for (int i = 0; i < 200; ++i) {
      if (screen(colours).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string name_;
  std::string tmux_;
};

std::string demo() { return std::string(LODKA_BINARY_DIR) + "/termdemo"; }

bool have_tmux() { return run("command -v tmux").find("tmux") != std::string::npos; }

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

}  // namespace

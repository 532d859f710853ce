// End to end: a program on the terminal hands it to a child command and takes it back. The
// program runs in a tmux pane; the child is a small script that asks for a line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/tmux_pane.h"

namespace {

using lodka::testing::have_tmux;

std::string rundemo() { return std::string(LODKA_BINARY_DIR) + "/rundemo"; }

TEST(TerminalHandover, TheChildGetsAnOrdinaryTerminalAndTheScreenComesBack) {
  ASSERT_TRUE(have_tmux()) << "scripts/setup.sh installs tmux";
  ASSERT_TRUE(std::filesystem::exists(rundemo()));
  char tmpl[] = "/tmp/kestrel-handover-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The child: says whether its input blocks and whether the terminal echoes (an ordinary
  // terminal does), reads a line, then sleeps while the test types keys it never reads.
  const std::string child = dir + "/child.sh";
  std::ofstream(child) << "#!/bin/sh\n"
                          "printf 'child: nonblock='\n"
                          "python3 -c 'import os,fcntl;print(int(bool(fcntl.fcntl(0,fcntl.F_GETFL)&os.O_NONBLOCK)))'\n"
                          "stty -a | grep -o -- '-\\?icanon' | head -1\n"
                          "printf 'child: type a line\\n'\n"
                          "read line\n"
                          "echo \"child: got $line\"\n"
                          "sleep 1\n"
                          "exit 3\n";
  chmod(child.c_str(), 0755);
  {
    lodka::testing::TmuxPane pane("kestrel-handover", 80, 25,
                                  "env TERM=tmux-256color LANG=C.UTF-8 " + rundemo() + " 'C:" + child +
                                      "'; echo exit=\\$?; sleep 60");
    ASSERT_TRUE(pane.wait_for("Kestrel run demo")) << pane.screen();
    pane.keys("r");
    ASSERT_TRUE(pane.wait_for("child: type a line")) << pane.screen();
    std::string s = pane.screen();
    EXPECT_NE(s.find("child: nonblock=0"), std::string::npos) << s;
    EXPECT_NE(s.find("icanon"), std::string::npos) << s;
    EXPECT_EQ(s.find("-icanon"), std::string::npos) << "the child's terminal is in canonical mode:\n" << s;
    EXPECT_EQ(s.find("Kestrel run demo"), std::string::npos) << "the program's screen is away:\n" << s;
    pane.keys("hello Enter");
    ASSERT_TRUE(pane.wait_for("child: got hello")) << pane.screen();
    pane.keys("x y z");  // typed while the child sleeps: nobody's keys
    ASSERT_TRUE(pane.wait_for("child exit 3, ran 1, key after 0")) << pane.screen();
    s = pane.screen();
    EXPECT_NE(s.find("Kestrel run demo"), std::string::npos) << "the screen is drawn again:\n" << s;
    EXPECT_EQ(s.find("child:"), std::string::npos) << s;
    pane.keys("Escape");
    EXPECT_TRUE(pane.wait_for("exit=0")) << pane.screen();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

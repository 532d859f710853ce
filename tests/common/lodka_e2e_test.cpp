// End to end: the built lodka and lodka16 on the sample application in a tmux pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// A directory with a copy of the sample application (or nothing), removed afterwards.
class AppDir {
 public:
  explicit AppDir(bool with_demo) {
    char tmpl[] = "/tmp/lodka-e2e-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
    std::string demo = std::string(LODKA_SOURCE_DIR) + "/examples/demo/";
    if (with_demo)
      for (const char* f : {"control.0", "offset.0", "flagco.txt"}) std::filesystem::copy_file(demo + f, path_ + "/" + f);
  }
  ~AppDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class TmuxPane {
 public:
  TmuxPane(const std::string& dir, const std::string& program)
      : tmux_("tmux -L lodka-e2e-" + std::to_string(getpid()) + " -f /dev/null") {
    run(tmux_ + " new-session -d -s s -x 80 -y 25 \"cd " + dir + " && env TERM=tmux-256color LANG=C.UTF-8 " +
        program + "; echo exit=\\$?; sleep 60\"");
  }
  ~TmuxPane() { run(tmux_ + " kill-server"); }
  std::string screen() { return run(tmux_ + " capture-pane -p -t s"); }
  void keys(const std::string& k) { run(tmux_ + " send-keys -t s " + k); }
  // Generous: under a sanitizer build on a loaded machine the program starts slowly.
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string tmux_;
};

bool have_tmux() { return run("command -v tmux").find("tmux") != std::string::npos; }

TEST(LodkaEndToEnd, SampleApplicationEndsOnEscWithTheTerminalRestored) {
  ASSERT_TRUE(have_tmux()) << "scripts/setup.sh installs tmux";
  for (const char* program : {"lodka", "lodka16"}) {
    SCOPED_TRACE(program);
    AppDir dir(true);
    TmuxPane pane(dir.path(), std::string(LODKA_BINARY_DIR) + "/" + program + " ext=0 cpath=. spath=. cfg=flagco.txt");
    ASSERT_TRUE(pane.wait_for("Добро пожаловать в lodka!")) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("exit=0")) << pane.screen();
    EXPECT_EQ(pane.screen().find("Добро пожаловать"), std::string::npos) << pane.screen();
  }
}

TEST(LodkaEndToEnd, MissingControlFilesEndWithExitCodeOne) {
  ASSERT_TRUE(have_tmux());
  AppDir dir(false);
  TmuxPane pane(dir.path(), std::string(LODKA_BINARY_DIR) + "/lodka");
  ASSERT_TRUE(pane.wait_for("Ошибка при открытии файла смещения")) << pane.screen();
  EXPECT_NE(pane.screen().find("OFFSET.0"), std::string::npos) << pane.screen();
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for("exit=1")) << pane.screen();
}

}  // namespace

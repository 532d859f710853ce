// A program in a tmux pane for end-to-end tests: keys go in with send-keys, the screen comes
// back with capture-pane. Each pane has its own tmux server, removed with its socket.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/screen_text.h"

namespace lodka::testing {

inline std::string run_shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

inline bool have_tmux() { return run_shell("command -v tmux").find("tmux") != std::string::npos; }

class TmuxPane {
 public:
  // Runs `command` (a shell command line) in a cols x rows pane; `tag` names the server.
  TmuxPane(const std::string& tag, int cols, int rows, const std::string& command)
      : name_(tag + "-" + std::to_string(getpid()) + "-" + std::to_string(serial()++)),
        tmux_("tmux -L " + name_ + " -f /dev/null") {
    run_shell(tmux_ + " new-session -d -s s -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " \"" +
              command + "\"");
  }
  ~TmuxPane() {
    run_shell(tmux_ + " kill-server");
    const char* dir = std::getenv("TMUX_TMPDIR");
    std::error_code ec;
    std::filesystem::remove(std::string(dir && *dir ? dir : "/tmp") + "/tmux-" + std::to_string(getuid()) + "/" + name_, ec);
  }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  std::string screen(bool colours = false) {
    return run_shell(tmux_ + " capture-pane -p " + (colours ? "-e " : "") + "-t s");
  }
  void keys(const std::string& k) { run_shell(tmux_ + " send-keys -t s " + k); }

  // Polls until the pane shows `text`. Generous, because under a sanitizer build on a loaded
  // machine a program starts slowly.
  bool wait_for(const std::string& text, bool colours = false) {
    for (int i = 0; i < 600; ++i) {
      if (screen(colours).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static int& serial() {
    static int n = 0;
    return n;
  }
  std::string name_;
  std::string tmux_;
};

}  // namespace lodka::testing

// The terminal device: shows the screen buffer on a UTF-8 terminal through ncursesw (16
// foreground and 16 background colours where the terminal has them) and reads keys by
// decoding what an xterm-style terminal sends. The terminal is restored when the device
// closes, and on a crash signal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kestrel/term/backend.h"
#include "kestrel/term/keydecode.h"

namespace kestrel::term {

class TerminalBackend final : public Backend {
 public:
  // Opens the terminal on standard input and output. Fails, with a message for the user, when
  // they are not a terminal, the terminal type is unknown or cannot move the cursor, or the
  // terminal is smaller than rows x cols.
  static std::unique_ptr<TerminalBackend> open(int rows, int cols, std::string& error);
  // For benchmarks: draws on the given output stream (for example /dev/null) with a named
  // terminal type, reading no keys.
  static std::unique_ptr<TerminalBackend> open_output(const char* term_type, FILE* out, int rows, int cols,
                                                      std::string& error);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void show(const ScreenBuffer& screen, const ShowState& state) override;
  void read_keys(std::vector<int>& out, std::size_t waiting, bool reading) override;
  void wait_input(double seconds, bool forever) override;
  Modifiers modifiers() override;
  void beep() override;
  bool is_color() const override;
  bool can_show(int rows, int cols) const override;
  void suspend() override;
  void resume() override;

  struct Impl;

 private:
  explicit TerminalBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel::term

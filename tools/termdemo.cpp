// A small console program for the end-to-end test: a box with Cyrillic text and the glyphs of
// control codes, F2 as a hot key, and the code of every other key shown until Esc.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestrel/core/cp866.h"
#include "kestrel/term/console.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/terminal.h"

using namespace kestrel;
using namespace kestrel::literals;

int main(int argc, char** argv) {
  // "crash": die by a signal at the first key, to show that the terminal is put right.
  const bool crash = argc > 1 && std::strcmp(argv[1], "crash") == 0;
  std::string error;
  auto dev = term::TerminalBackend::open(25, 80, error);
  if (!dev) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  term::Console con;
  con.attach(std::move(dev));
  con.set_blink(false);
  con.set_color("W+/B,N/W");
  con.cls();
  con.box({2, 5, 10, 60}, std::string(term::kFrameDouble) + " ", con.attr());
  con.write_at(3, 7, "Привет, мир! Клавиши: F2, Esc - выход"_cp, con.attr());
  con.write_at(5, 7, std::string_view("\x07\x18\x19\x1A\x1B\x1E\x1F \xB0\xB1\xB2\xDB", 12), 0x1E);
  con.write_at(7, 7, " N/W* ", term::parse_color_pair("N/W*").value_or(0));
  con.set_cursor(term::kCursorNone);
  int count = 0;
  con.set_hotkey(key::F2, {[&](const term::HotKeyCall&) {
                                   con.write_at(12, 7, "hot key F2 #" + std::to_string(++count), con.attr());
                                 },
                                 {}});
  for (;;) {
    const int k = con.wait_key();
    if (crash) std::raise(SIGABRT);
    if (k == key::Esc) break;
    char line[40];
    std::snprintf(line, sizeof line, "key %-6d", k);
    con.write_at(14, 7, line, con.attr());
  }
  con.detach();
  std::printf("termdemo: done\n");
  return 0;
}

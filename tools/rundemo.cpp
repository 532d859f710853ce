// A small console program for the end-to-end test of handing the terminal to a child: a
// screen, and on the key "r" the command line of its first argument run through the command
// interpreter in the foreground; afterwards the screen is back with the exit code and the key
// that was waiting (keys typed for the child must not be there). Esc ends it.
#include <cstdio>
#include <string>

#include "kestrel/core/context.h"
#include "kestrel/os/command.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/process.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/term.h"
#include "kestrel/term/terminal.h"

using namespace kestrel;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rundemo COMMAND-LINE\n");
    return 2;
  }
  ContextScope scope;
  std::string error;
  if (!term::attach_terminal(error, 25, 80)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  term::Console& con = term::console();
  con.set_blink(false);
  con.set_color("W+/B");
  con.cls();
  con.write_at(2, 5, "Kestrel run demo: r runs the command, Esc ends", con.attr());
  con.set_cursor(term::kCursorNone);
  for (;;) {
    const int k = con.wait_key();
    if (k == key::Esc) break;
    if (k != 'r') continue;
    os::CommandOutcome r;
    {
      os::ForegroundTerminal terminal;
      os::CommandInterpreter interpreter(os::dos_names());
      r = interpreter.run_line(argv[1]);
    }
    const int waiting = con.inkey(0.3);
    char line[60];
    std::snprintf(line, sizeof line, "child exit %d, ran %d, key after %d   ", r.exit_code, r.ran ? 1 : 0, waiting);
    con.write_at(4, 5, line, con.attr());
  }
  con.detach();
  std::printf("rundemo: done\n");
  return 0;
}

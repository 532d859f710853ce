// Program entry: the error handler, the terminal, then MAIN with the command line. The exit
// code is ERRORLEVEL at the end; the terminal is given back however the program ends.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/errorsys.h"
#include "common/main.h"
#include "kestrel/core/core.h"
#include "kestrel/term/term.h"

namespace {

// Detaches the terminal (which restores it) when the program leaves main.
struct TerminalSession {
  ~TerminalSession() { kestrel::term::console().detach(); }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    // The runtime keeps arguments that begin with "//" for itself.
    std::string a = argv[i];
    if (a.rfind("//", 0) == 0) continue;
    args.push_back(kestrel::utf8_to_cp866(a));
  }
  std::string error;
  if (!kestrel::term::attach_terminal(error)) {
    std::fprintf(stderr, "lodka: %s\n", error.c_str());
    return 1;
  }
  int code = 1;
  try {
    TerminalSession session;
    lodka::ERRORSYS();
    code = lodka::MAIN(args);
  } catch (const kestrel::QuitException& q) {
    code = q.code;
  } catch (const kestrel::ErrorException& e) {
    std::fprintf(stderr, "lodka: %s\n", e.what());
    code = 1;
  } catch (const kestrel::BreakException&) {
    code = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lodka: %s\n", e.what());
    code = 1;
  }
  return code;
}

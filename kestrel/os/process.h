// Child processes: a host program started with an argument vector in a working directory,
// waited for, and its exit code.
//
// What this layer promises to the ones above:
//  - the program is a host path and its arguments reach it exactly as given: no shell, no
//    word splitting, no quoting rules, no expansion, so nothing inside an argument can change
//    what runs;
//  - the child starts in the directory given and finds the drive table in KESTREL_DRIVES, so
//    a child that speaks DOS names (another Kestrel program) sees the same drives;
//  - standard input, output and error can each be sent to a host file (created or appended)
//    or to /dev/null; the rest of the program's open files stay closed in the child;
//  - while the child runs, the interrupt and quit keys reach the child alone, and the
//    program's own signal handlers are back at their defaults in the child;
//  - failures are DOS codes: 2 no such program, 3 no such directory, 5 not executable,
//    8 no memory for another process.
// The terminal is handed over by whoever runs a child in the foreground (ForegroundTerminal),
// so that a batch of several programs hands it over once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kestrel/core/context.h"

namespace kestrel::os {

// Where one standard stream of the child goes.
struct StreamTarget {
  enum Kind { inherit, null_device, file, same_as_output } kind = inherit;
  std::string host_path;  // for kind file
  bool append = false;    // ">>" rather than ">"
};

struct ChildSpec {
  std::string program;            // host path of the program
  std::vector<std::string> args;  // argv[1..], UTF-8
  std::string directory;          // host working directory; empty: the program's own
  std::string drives;             // KESTREL_DRIVES for the child; empty: as inherited
  StreamTarget input, output, error;
};

struct ChildOutcome {
  int error = 0;      // DOS code when the child could not be started
  int exit_code = 0;  // its exit status; 128 + the signal that ended it
  bool started() const { return error == 0; }
};

// Starts the child and waits for it.
ChildOutcome run_child(const ChildSpec& child);

// A program that may be started: a regular file the user may execute.
bool is_executable(const std::string& host_path);
// The host program of a bare name through the host's PATH, found without regard to letter
// case; "" when there is none.
std::string find_on_host_path(const std::string& name);

// Who holds the terminal while the program runs (the console). hand_over() leaves the
// terminal in its ordinary state for a child; take_back() puts the program's screen back,
// keys typed at the terminal meanwhile dropped.
class TerminalHolder {
 public:
  virtual ~TerminalHolder() = default;
  virtual void hand_over() = 0;
  virtual void take_back() = 0;
};

struct ProcessService final : Service {
  TerminalHolder* terminal = nullptr;  // none: there is no terminal to hand over
  int foreground_depth = 0;
};
inline ProcessService& process_service(Context& c = ctx()) { return c.service<ProcessService>(); }

// The terminal belongs to the children started in this scope; nested scopes hand it over
// once. The screen comes back on every way out.
class ForegroundTerminal {
 public:
  explicit ForegroundTerminal(Context& c = ctx());
  ~ForegroundTerminal();
  ForegroundTerminal(const ForegroundTerminal&) = delete;
  ForegroundTerminal& operator=(const ForegroundTerminal&) = delete;

 private:
  ProcessService& service_;
};

// A child that runs while the program goes on: a forked copy of this program that does one
// piece of work (a batch file through the command interpreter) and ends with its result.
// Its standard input is at end of file; its output and error go into pipes that are drained
// whenever it is polled, so a talkative child never blocks on a full pipe. The child leads a
// process group of its own, so ending it also ends the programs it started. It holds none of
// the program's open files: it works on the files it opens itself.
class RunningChild {
 public:
  // Starts the work; started() false (and error() the DOS code) when no process could be made.
  explicit RunningChild(std::function<int()> work);
  ~RunningChild();  // ends a child still running and waits for it
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  bool started() const { return pid_ > 0; }
  int error() const { return error_; }
  // Drains the pipes and tells, without waiting, whether the child has ended.
  bool poll();
  // Waits up to `seconds` of real time for the child to write or to end; whether it has ended.
  bool wait(double seconds);
  // Ends the child and its process group (SIGKILL) and waits for it.
  void end();
  // Its exit status once ended (128 + the signal that ended it).
  int exit_code() const { return exit_code_; }
  // What it wrote to its output and error, the last 64 KB kept.
  const std::string& output() const { return output_; }

 private:
  void drain();
  int pid_ = -1;
  int pipe_ = -1;
  int error_ = 0;
  int exit_code_ = 0;
  bool ended_ = false;
  std::string output_;
};

}  // namespace kestrel::os

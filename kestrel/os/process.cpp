/*
 * Runs other programs and forked work as child processes and turns the way they end into an exit
 * code or a DOS code. run_child() checks the program, prepares streams, environment and signals,
 * spawns it and blocks until it ends. RunningChild runs a function in a fork, gathers its output
 * through a non-blocking pipe and is followed with poll() and wait() or stopped with end(). In
 * both, a child killed by a signal gives 128 plus the signal number. ForegroundTerminal brackets
 * the time in which the terminal belongs to someone else.
 */
#include "kestrel/os/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kestrel/os/dosname.h"
#include "kestrel/os/doserr.h"

extern char** environ;

namespace kestrel::os {

namespace {

// Closes descriptors on every way out of run_child.
struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds) ::close(fd);
  }
};

int open_target(const StreamTarget& t, bool for_input, int& error) {
  // The descriptor itself closes at exec; the child keeps only the copy that dup2 puts on stream
  // 0, 1 or 2.
  int flags = O_CLOEXEC;
  const char* path = t.host_path.c_str();
  if (t.kind == StreamTarget::null_device) {
    path = "/dev/null";
    flags |= for_input ? O_RDONLY : O_WRONLY;
  } else if (for_input) {
    flags |= O_RDONLY;
  } else {
    flags |= O_WRONLY | O_CREAT | (t.append ? O_APPEND : O_TRUNC);
  }
  int fd;
  do fd = ::open(path, flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) error = dos_error_from_errno(errno);
  return fd;
}

// The environment of the child: ours, with the drive table replaced when one is given.
std::vector<std::string> child_environment(const std::string& drives) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    // The 15 characters include the "=", so a variable whose name merely starts the same way is
    // kept. With no drive table given, our own entry passes through.
    if (!drives.empty() && std::strncmp(*e, "KESTREL_DRIVES=", 15) == 0) continue;
    env.emplace_back(*e);
  }
  if (!drives.empty()) env.push_back("KESTREL_DRIVES=" + drives);
  return env;
}

// SIGINT and SIGQUIT ignored while a child runs, as a command interpreter does: the keys
// typed at the terminal are the child's.
class IgnoreTerminalSignals {
 public:
  IgnoreTerminalSignals() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    // The former actions are saved and put back by the destructor, so a handler the program had
    // set survives the child.
    sigaction(SIGINT, &ign, &int_);
    sigaction(SIGQUIT, &ign, &quit_);
  }
  ~IgnoreTerminalSignals() {
    sigaction(SIGINT, &int_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }

 private:
  struct sigaction int_ {}, quit_ {};
};

}  // namespace

bool is_executable(const std::string& host_path) {
  struct stat st {};
  // Directories can pass the X_OK test too, hence the check for a regular file.
  return ::stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(host_path.c_str(), X_OK) == 0;
}

std::string find_on_host_path(const std::string& name) {
  // A name with a slash is already a path and is not searched for.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry in PATH means the current directory.
    if (dir.empty()) dir = ".";
    std::string candidate = dosname::join(dir, name);
    if (is_executable(candidate)) return candidate;
    // Each directory is tried with the exact name first and then through the DOS name lookup,
    // before the next directory gets its turn.
    if (auto cp = dosname::from_host(name)) {
      if (auto entry = dosname::find_entry(dir, *cp)) {
        candidate = dosname::join(dir, *entry);
        if (is_executable(candidate)) return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

ChildOutcome run_child(const ChildSpec& child) {
  ChildOutcome out;
  struct stat st {};
  if (::stat(child.program.c_str(), &st) != 0) {
    out.error = errno == ENOENT ? kDosFileNotFound : dos_error_from_errno(errno);
    return out;
  }
  // These checks come before the spawn so that the usual mistakes get a definite DOS code.
  if (!S_ISREG(st.st_mode) || ::access(child.program.c_str(), X_OK) != 0) {
    out.error = kDosAccessDenied;
    return out;
  }
  if (!child.directory.empty() && (::stat(child.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    out.error = kDosPathNotFound;
    return out;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Frees both spawn objects on every return below, the early ones included.
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  Fds opened;
  const StreamTarget* targets[3] = {&child.input, &child.output, &child.error};
  // The order matters: output is set up before error, so that same_as_output copies a stream 1
  // that is already redirected. With output to a file the child does dup2(fd, 1) and then dup2(1,
  // 2), and both end in that file.
  for (int stream = 0; stream < 3; ++stream) {
    const StreamTarget& t = *targets[stream];
    if (t.kind == StreamTarget::inherit) continue;
    if (t.kind == StreamTarget::same_as_output) {
      posix_spawn_file_actions_adddup2(&actions, 1, stream);
      continue;
    }
    int fd = open_target(t, stream == 0, out.error);
    if (fd < 0) return out;
    opened.fds.push_back(fd);
    posix_spawn_file_actions_adddup2(&actions, fd, stream);
  }
  if (!child.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, child.directory.c_str());

  // The child starts with the default action for every signal the program handles itself
  // (the terminal's crash and resize handlers, the ignored interrupt) and nothing blocked.
  sigset_t defaults, empty;
  sigfillset(&defaults);
  // The actions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  // The two signal sets take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> env = child_environment(child.drives);
  std::vector<char*> envp;
  // envp and argv point into the strings of env and argv_text, which must stay unchanged until
  // posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text;
  argv_text.push_back(child.program);
  argv_text.insert(argv_text.end(), child.args.begin(), child.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  IgnoreTerminalSignals quiet;
  pid_t pid = 0;
  // posix_spawn returns its error code and does not report it in errno, so rc is what gets
  // translated.
  int rc = posix_spawn(&pid, child.program.c_str(), &actions, &attr, argv.data(), envp.data());
  if (rc != 0) {
    out.error = rc == ENOMEM || rc == EAGAIN ? kDosNotEnoughMemory
                : rc == ENOENT               ? kDosFileNotFound
                                             : dos_error_from_errno(rc);
    return out;
  }
  int status = 0;
  // A signal handled by the program can interrupt the wait; only other errors end it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      out.error = dos_error_from_errno(errno);
      return out;
    }
  }
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) out.exit_code = 128 + WTERMSIG(status);
  return out;
}

ForegroundTerminal::ForegroundTerminal(Context& c) : service_(process_service(c)) {
  // Only the outermost object hands the terminal over, and the last one to go takes it back;
  // nested ones just change the count.
  if (service_.foreground_depth++ == 0 && service_.terminal) service_.terminal->hand_over();
}

ForegroundTerminal::~ForegroundTerminal() {
  if (--service_.foreground_depth == 0 && service_.terminal) service_.terminal->take_back();
}

RunningChild::RunningChild(std::function<int()> work) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of programs started elsewhere; the copies the child makes on 1
  // and 2 do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = dos_error_from_errno(errno);
    return;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    error_ = kDosNotEnoughMemory;
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  if (pid == 0) {
    // The child: its own process group, default signals, input at end of file, output and
    // error into the pipe, none of the program's files. It never returns into the program:
    // _exit leaves buffers and tables of the parent's as they were.
    ::setpgid(0, 0);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGWINCH, SIGTSTP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close_range(3, ~0U, 0);
    int code = 1;
    try {
      // The parent sees only the low eight bits of the result: 300 arrives as 44.
      code = work();
    } catch (...) {
      code = 1;
    }
    ::_exit(code & 0xff);
  }
  ::setpgid(pid, pid);  // also here, so that end() reaches the group whoever runs first
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  pid_ = pid;
  pipe_ = fds[0];
}

RunningChild::~RunningChild() {
  // A child still running is killed and reaped here, so it does not outlive its object.
  if (started() && !ended_) end();
  if (pipe_ >= 0) ::close(pipe_);
}

// Takes what the pipe holds now and stops when a read would block. End of file comes only when
// every copy of the write end is closed, which is why the constructor closes the parent's.
void RunningChild::drain() {
  if (pipe_ < 0) return;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(pipe_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<std::size_t>(n));
      constexpr std::size_t kKeep = 64 * 1024;
      // Only the last 65536 bytes are kept: at 69632 the oldest 4096 go.
      if (output_.size() > kKeep) output_.erase(0, output_.size() - kKeep);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {  // every writer is gone
      ::close(pipe_);
      pipe_ = -1;
    }
    break;
  }
}

// Returns true once the child has ended. New output also ends the wait, so false can come well
// before the time is over, and a caller that wants the full time must call again.
bool RunningChild::wait(double seconds) {
  if (poll()) return true;
  // Rounds to the nearest millisecond: 0.25 gives 250. Zero or less only looks once.
  const int ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0 + 0.5);
  if (pipe_ >= 0) {
    pollfd p{pipe_, POLLIN, 0};
    ::poll(&p, 1, ms);
  } else {
    // No pipe left to wait on: look at the child now and then.
    for (int waited = 0; waited < ms; waited += 10) {
      if (poll()) return true;
      ::usleep(10'000);
    }
  }
  return poll();
}

bool RunningChild::poll() {
  // A child that never started counts as ended, so a loop on poll() stops after a failed
  // constructor too.
  if (!started() || ended_) return true;
  drain();
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // Once reaped, the process number may be given to another process; ended_ keeps later calls from
  // waiting on it or killing it.
  ended_ = true;
  if (r > 0) {
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) exit_code_ = 128 + WTERMSIG(status);
  }
  // Picks up what the child wrote between the first drain and its end.
  drain();
  return true;
}

void RunningChild::end() {
  if (!started() || ended_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so a blocking wait is enough to reap the child.
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  // Set to 137 without looking at status, even if the child had just finished by itself.
  exit_code_ = 128 + SIGKILL;
  drain();
}

}  // namespace kestrel::os

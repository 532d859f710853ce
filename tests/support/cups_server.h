// A print server of the test's own: the system's CUPS scheduler started on a private socket
// and directory, with one raw queue whose device is a network printer port (AppSocket) that
// the test listens on, so the bytes that arrive are the bytes a printer would get.
//
// CUPS_SERVER points at it while the object lives. Where the scheduler or its socket backend
// is not installed, or it does not start, skip_reason() says why and nothing else is done.
#pragma once

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lodka::testing {

class CupsServer {
 public:
  static constexpr const char* kScheduler = "/usr/sbin/cupsd";
  static constexpr const char* kSocketBackend = "/usr/lib/cups/backend/socket";

  explicit CupsServer(std::string queue = "office") : queue_(std::move(queue)) {
    if (::access(kScheduler, X_OK) != 0) {
      skip_ = "the CUPS scheduler (" + std::string(kScheduler) + ", Debian package cups) is not installed";
      return;
    }
    if (::access(kSocketBackend, X_OK) != 0) {
      skip_ = "the CUPS socket backend (" + std::string(kSocketBackend) + ") is not installed";
      return;
    }
    char tmpl[] = "/tmp/lodka-cups-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      skip_ = "no temporary directory for the print server";
      return;
    }
    dir_ = tmpl;
    // The scheduler's helpers run as its own user and must reach the spool below.
    ::chmod(dir_.c_str(), 0755);
    if (!start_listener()) {
      skip_ = "no local TCP port for the printer's device";
      return;
    }
    write_configuration();
    if (!start_scheduler()) return;
    ::setenv("CUPS_SERVER", socket_path().c_str(), 1);
  }

  ~CupsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    stop_listener();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
    ::unsetenv("CUPS_SERVER");
  }
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // Why the server cannot run here; "" when it runs.
  const std::string& skip_reason() const { return skip_; }
  const std::string& queue() const { return queue_; }
  std::string socket_path() const { return dir_ + "/cups.sock"; }

  // The jobs that reached the printer's port so far, each the bytes of one connection, after
  // waiting until at least `count` of them have arrived (or the server gives up).
  std::vector<std::string> jobs(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return jobs_.size() >= count; });
    return jobs_;
  }

  // Stops the queue, as a printer taken off line; resume() starts it again.
  bool pause() { return printer_request(IPP_OP_PAUSE_PRINTER); }
  bool resume() { return printer_request(IPP_OP_RESUME_PRINTER); }

 private:
  bool start_listener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) return false;
    listener_ = std::thread([this] { serve(); });
    return true;
  }

  void serve() {
    for (;;) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string bytes;
      char buf[4096];
      for (;;) {
        pollfd q[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(q, 2, -1) < 0) continue;
        if (q[1].revents) {
          ::close(c);
          return;
        }
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
      }
      ::close(c);
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(bytes));
      arrived_.notify_all();
    }
  }

  void stop_listener() {
    if (listener_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      listener_.join();
    }
    for (int fd : {listen_fd_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }

  void write_configuration() {
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "ppd"})
      std::filesystem::create_directories(dir_ + "/" + sub);
    std::ofstream(dir_ + "/cupsd.conf") << "LogLevel warn\n"
                                           "Listen " << socket_path() << "\n"
                                           "Browsing No\nWebInterface No\nDefaultAuthType None\n"
                                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                           "<Policy default>\n  <Limit All>\n    Order allow,deny\n"
                                           "    Allow all\n  </Limit>\n</Policy>\n";
    std::ofstream(dir_ + "/cups-files.conf") << "ServerRoot " << dir_ << "\nRequestRoot " << dir_ << "/spool\n"
                                             << "CacheDir " << dir_ << "/cache\nStateDir " << dir_ << "/state\n"
                                             << "TempDir " << dir_ << "/tmp\nErrorLog " << dir_ << "/log/error_log\n"
                                             << "AccessLog " << dir_ << "/log/access_log\nPageLog " << dir_
                                             << "/log/page_log\nPrintcap " << dir_ << "/printcap\n"
                                             << "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                                             << "Sandboxing Relaxed\n";
    // A raw queue: no driver, so the job's bytes go to the device untouched.
    std::ofstream(dir_ + "/printers.conf") << "<DefaultPrinter " << queue_ << ">\n"
                                           << "DeviceURI socket://127.0.0.1:" << port_ << "\n"
                                           << "State Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n";
  }

  bool start_scheduler() {
    const std::string conf = dir_ + "/cupsd.conf", files = dir_ + "/cups-files.conf", log = dir_ + "/log/stderr";
    std::vector<std::string> argv = {kScheduler, "-f", "-c", conf, "-s", files};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int rc = posix_spawn(&pid_, kScheduler, &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      skip_ = "the CUPS scheduler could not be started";
      return false;
    }
    // It is up when its socket takes connections; it may also end at once (a configuration
    // it refuses, a machine where it cannot run).
    for (int i = 0; i < 400; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        skip_ = "the CUPS scheduler ended at start: " + read_file(log) + read_file(dir_ + "/log/error_log");
        return false;
      }
      if (socket_answers()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    skip_ = "the CUPS scheduler did not open its socket: " + read_file(dir_ + "/log/error_log");
    return false;
  }

  bool socket_answers() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = socket_path();
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  bool printer_request(ipp_op_t op) {
    http_t* http = httpConnect2(socket_path().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (!http) return false;
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue_.c_str());
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    const bool ok = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    httpClose(http);
    return ok;
  }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string queue_, skip_, dir_;
  int listen_fd_ = -1, stop_[2] = {-1, -1};
  int port_ = 0;
  pid_t pid_ = -1;
  std::thread listener_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> jobs_;
};

// No print server at all while the object lives: CUPS_SERVER names a socket that is not there.
class NoPrintServer {
 public:
  NoPrintServer() {
    if (const char* v = std::getenv("CUPS_SERVER")) saved_ = v, had_ = true;
    ::setenv("CUPS_SERVER", "/nonexistent/lodka-no-print-server.sock", 1);
  }
  ~NoPrintServer() {
    if (had_) ::setenv("CUPS_SERVER", saved_.c_str(), 1);
    else ::unsetenv("CUPS_SERVER");
  }
  NoPrintServer(const NoPrintServer&) = delete;
  NoPrintServer& operator=(const NoPrintServer&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace lodka::testing

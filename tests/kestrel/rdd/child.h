// A forked child process for tests of two stations on one file. The child runs a body and
// talks with the parent through two pipes, one byte per message; its exit status is the
// body's result. Files must be opened inside the body: an open file description inherited
// over fork would share its locks with the parent.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace kestrel::testing {

class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body) {
    if (pipe(up_) != 0 || pipe(down_) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      in_child_ = true;
      ::close(up_[0]);
      ::close(down_[1]);
      int rc = 99;
      try {
        rc = body(*this);
      } catch (...) {
        rc = 98;
      }
      _exit(rc);
    }
    ::close(up_[1]);
    ::close(down_[0]);
  }
  ~Child() {
    if (!in_child_ && pid_ > 0) wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(char c) {
    int fd = in_child_ ? up_[1] : down_[1];
    if (::write(fd, &c, 1) != 1) {}
  }
  // The next byte from the other side; 0 when it has gone.
  char receive() {
    int fd = in_child_ ? down_[0] : up_[0];
    char c = 0;
    if (::read(fd, &c, 1) != 1) return 0;
    return c;
  }
  // Waits for the child's end; its exit code, or -1 when it died otherwise.
  int wait() {
    if (pid_ <= 0) return status_;
    ::close(down_[1]);
    int st = 0;
    waitpid(pid_, &st, 0);
    ::close(up_[0]);
    pid_ = 0;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

 private:
  int up_[2] = {-1, -1};
  int down_[2] = {-1, -1};
  pid_t pid_ = 0;
  bool in_child_ = false;
  int status_ = -1;
};

}  // namespace kestrel::testing

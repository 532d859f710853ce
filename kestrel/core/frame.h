// Call frames: the stack of named procedures for PROCNAME, PROCLINE, the error report and the
// error screen. The C++ function that bears a procedure's or public function's name pushes its
// frame, so that a call from C++ and a call from an expression show the same stack; the
// registered wrapper only unpacks the arguments.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

struct Frame {
  std::string proc;    // upper case, e.g. "PROCN11"
  std::string module;  // the module that holds it, without extension: "procn11", "obr"
  int line = 0;
};

class FrameGuard {
 public:
  FrameGuard(std::string_view proc, std::string_view module = {}, int line = 0);
  ~FrameGuard();
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;
  void line(int n);

 private:
  std::size_t index_;
};

// The frame n levels above the current one (0 = current); nullptr past the bottom.
const Frame* frame_at(int n);
std::string proc_name(int n);
int proc_line(int n);
std::string module_name(int n);

}  // namespace kestrel

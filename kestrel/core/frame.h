// Call frames: the stack of named procedures for PROCNAME, PROCLINE, the error report and the
// error screen. Each C++ procedure and public function that can be seen from xBase pushes one.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

struct Frame {
  std::string proc;    // upper case, e.g. "PROCN11"
  std::string module;  // source module, e.g. "procn11.prg" style name of the C++ file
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

/*
 * Each guard remembers the stack depth before its push, and its destructor cuts the context's
 * stack back to that depth. Lookups count down from the top.
 */
#include "kestrel/core/frame.h"

#include "kestrel/core/context.h"
#include "kestrel/core/symbol.h"

namespace kestrel {

FrameGuard::FrameGuard(std::string_view proc, std::string_view module, int line) {
  auto& frames = ctx().frames;
  index_ = frames.size();
  frames.push_back({upper_name(proc), std::string(module), line});
}

FrameGuard::~FrameGuard() {
  auto& frames = ctx().frames;
  // Frames left above this one go too. Without the test, resize would add blank frames to an
  // already shorter stack.
  if (frames.size() > index_) frames.resize(index_);
}

void FrameGuard::line(int n) {
  auto& frames = ctx().frames;
  if (index_ < frames.size()) frames[index_].line = n;
}

const Frame* frame_at(int n) {
  auto& frames = ctx().frames;
  if (n < 0 || static_cast<std::size_t>(n) >= frames.size()) return nullptr;
  // With 3 frames, n = 0 gives index 2 and n = 2 gives index 0.
  return &frames[frames.size() - 1 - static_cast<std::size_t>(n)];
}

std::string proc_name(int n) {
  const Frame* f = frame_at(n);
  return f ? f->proc : std::string();
}

int proc_line(int n) {
  const Frame* f = frame_at(n);
  return f ? f->line : 0;
}

std::string module_name(int n) {
  const Frame* f = frame_at(n);
  return f ? f->module : std::string();
}

}  // namespace kestrel

// The NTX page cache: the pages a tree holds in memory, found by file offset, given up by a
// clock hand when the cache is full.
//
// What it promises: a page used by the step under way (its `step` is the current one) is
// never given up, so pointers into it stay good until the step ends; nor is a changed page
// before it is written. The cache grows past its limit only while every page is in use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "kestrel/rdd/ntx/page.h"

namespace kestrel::rdd::ntx {

struct CachedPage {
  std::array<std::uint8_t, kPageSize> bytes;
  std::uint32_t offset = 0;
  std::uint64_t step = 0;
  bool dirty = false;
  bool referenced = false;
  bool used = false;
};

class PageCache {
 public:
  explicit PageCache(std::size_t limit) : limit_(limit) {}
  // The page at offset when held (marked used by `step`), else nullptr.
  CachedPage* find(std::uint32_t offset, std::uint64_t step);
  // A frame for a page not held yet; its bytes are the caller's to fill.
  CachedPage& add(std::uint32_t offset, std::uint64_t step);
  void clear();
  void drop(std::uint32_t offset);
  bool full() const { return used_ > limit_; }
  template <class F>
  void for_each(F&& f) {
    for (CachedPage& cp : frames_)
      if (cp.used) f(cp);
  }

 private:
  std::deque<CachedPage> frames_;
  std::vector<std::int32_t> slot_;  // page number -> frame, -1 when not held
  std::vector<std::size_t> free_;
  std::size_t hand_ = 0;
  std::size_t limit_;
  std::size_t used_ = 0;
};

}  // namespace kestrel::rdd::ntx

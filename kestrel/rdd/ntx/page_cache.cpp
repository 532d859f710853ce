/*
 * Finds held pages by page number through slot_ and reuses frames with a clock hand. A lookup or
 * add stamps the frame with the caller's step, and the hand passes over frames of the current step
 * and dirty ones. References to frames survive growth, because frames_ is a deque that is only
 * appended to.
 */
#include "kestrel/rdd/ntx/page_cache.h"

#include <algorithm>

namespace kestrel::rdd::ntx {

CachedPage* PageCache::find(std::uint32_t offset, std::uint64_t step) {
  std::size_t pn = offset / kPageSize;
  if (pn >= slot_.size() || slot_[pn] < 0) return nullptr;
  CachedPage& cp = frames_[static_cast<std::size_t>(slot_[pn])];
  cp.referenced = true;
  cp.step = step;
  return &cp;
}

// A frame for a page not held yet: a free one, else one the clock hand finds unused for a
// while, else a new one (the cache grows past its limit only while every page is in use).
CachedPage& PageCache::add(std::uint32_t offset, std::uint64_t step) {
  std::size_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else if (frames_.size() < limit_) {
    frames_.emplace_back();
    index = frames_.size() - 1;
  } else {
    index = frames_.size();
    // Two laps, because the first may do no more than clear referenced flags. If all frames are
    // clean, referenced and from older steps, the second lap takes the frame where the hand
    // started.
    for (std::size_t tries = 0; tries < 2 * frames_.size(); ++tries) {
      std::size_t at = hand_;
      hand_ = (hand_ + 1) % frames_.size();
      CachedPage& cp = frames_[at];
      if (cp.dirty || cp.step == step) continue;
      if (cp.referenced) {
        cp.referenced = false;
        continue;
      }
      // The old page must lose its entry before offset is overwritten, or find would return this
      // frame for it.
      slot_[cp.offset / kPageSize] = -1;
      --used_;
      index = at;
      break;
    }
    if (index == frames_.size()) frames_.emplace_back();
  }
  std::size_t pn = offset / kPageSize;
  if (pn >= slot_.size()) slot_.resize(std::max(pn + 1, slot_.size() * 2), -1);
  slot_[pn] = static_cast<std::int32_t>(index);
  CachedPage& cp = frames_[index];
  cp.offset = offset;
  cp.step = step;
  cp.dirty = false;
  cp.referenced = true;
  cp.used = true;
  ++used_;
  return cp;
}

void PageCache::clear() {
  // Rebuilt from all frames below; dirty contents are given up unwritten.
  free_.clear();
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    CachedPage& cp = frames_[i];
    if (cp.used) slot_[cp.offset / kPageSize] = -1;
    cp.used = false;
    cp.dirty = false;
    free_.push_back(i);
  }
  used_ = 0;
}

void PageCache::drop(std::uint32_t offset) {
  std::size_t pn = offset / kPageSize;
  if (pn >= slot_.size() || slot_[pn] < 0) return;
  std::size_t index = static_cast<std::size_t>(slot_[pn]);
  slot_[pn] = -1;
  frames_[index].used = false;
  frames_[index].dirty = false;
  free_.push_back(index);
  --used_;
}

}  // namespace kestrel::rdd::ntx

/*
 * Queues keys at the back of a deque and takes them from the front, bounded by limit() rather than
 * capacity_, so a size of 0 still holds one.
 */
#include "kestrel/term/typeahead.h"

namespace kestrel::term {

void TypeAhead::set_capacity(std::size_t n) {
  capacity_ = n;
  while (keys_.size() > limit()) keys_.pop_back();
}

bool TypeAhead::push(int key) {
  if (keys_.size() >= limit()) return false;
  keys_.push_back(key);
  return true;
}

void TypeAhead::replace(std::span<const int> keys) {
  keys_.clear();
  for (int k : keys)
    if (!push(k)) break;
}

int TypeAhead::pop() {
  if (keys_.empty()) return 0;
  const int k = keys_.front();
  keys_.pop_front();
  return k;
}

}  // namespace kestrel::term

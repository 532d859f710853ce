// The type-ahead buffer: keys typed before the program reads them, and keys the program puts
// there itself (KEYBOARD replaces the contents, an append goes behind them). Its size is SET
// TYPEAHEAD; a key that does not fit is lost, as on the PC.
#pragma once

#include <cstddef>
#include <deque>
#include <span>

namespace kestrel::term {

class TypeAhead {
 public:
  explicit TypeAhead(std::size_t capacity = 50) : capacity_(capacity) {}

  std::size_t capacity() const { return capacity_; }
  // A smaller size drops the newest keys that no longer fit.
  void set_capacity(std::size_t n);

  // A key behind the waiting ones; false when the buffer is full (the key is lost).
  bool push(int key);
  // The contents replaced by `keys` (as many as fit).
  void replace(std::span<const int> keys);
  void clear() { keys_.clear(); }

  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  // The next key without taking it (0 when none; a stuffed 0 also reads 0).
  int peek() const { return keys_.empty() ? 0 : keys_.front(); }
  int pop();

 private:
  // A size of 0 still holds one key, so that a program can always stuff a key and read it.
  std::size_t limit() const { return capacity_ ? capacity_ : 1; }
  std::size_t capacity_;
  std::deque<int> keys_;
};

}  // namespace kestrel::term

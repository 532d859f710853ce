// Intrusive reference counting for the runtime's shared things (strings, arrays, blocks,
// objects, variable cells). The runtime is single-threaded, so counts are plain integers.
#pragma once

#include <cstdint>
#include <utility>

namespace kestrel {

// Objects start with a count of 0 and are owned only once someone calls add_ref. They must live on
// the heap when counted, because the last release deletes them.
class RefCounted {
 public:
  RefCounted() = default;
  // A copy is a new object with no owners yet, so the count is not copied. Assignment likewise
  // leaves the target's own count alone.
  RefCounted(const RefCounted&) : count_(0) {}
  RefCounted& operator=(const RefCounted&) { return *this; }
  // Virtual because release deletes through this base type.
  virtual ~RefCounted() = default;

  void add_ref() const noexcept { ++count_; }
  void release() const noexcept {
    if (--count_ == 0) delete this;
  }
  std::uint32_t use_count() const noexcept { return count_; }

 private:
  mutable std::uint32_t count_ = 0;
};

template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  explicit Ref(T* p) noexcept : p_(p) {
    if (p_) p_->add_ref();
  }
  Ref(const Ref& o) noexcept : p_(o.p_) {
    if (p_) p_->add_ref();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) noexcept : p_(o.get()) {
    if (p_) p_->add_ref();
  }
  ~Ref() {
    if (p_) p_->release();
  }
  // The by-value parameter has already counted the new object; after the swap it releases the old
  // one, so self-assignment cannot drop the last count.
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool operator==(const Ref& o) const noexcept { return p_ == o.p_; }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Ref<T> make_ref(A&&... a) {
  return Ref<T>(new T(std::forward<A>(a)...));
}

}  // namespace kestrel

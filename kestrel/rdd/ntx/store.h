// Page stores: where an index's 1024-byte pages live. The tree above sees only this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/rdd/ntx/page.h"

namespace kestrel::rdd::ntx {

class PageStore {
 public:
  virtual ~PageStore() = default;
  // Reads `count` pages starting at byte offset `offset`; a short read is NtxError.
  virtual void read(std::uint32_t offset, std::uint8_t* out, std::size_t count = 1) = 0;
  virtual void write(std::uint32_t offset, const std::uint8_t* in, std::size_t count = 1) = 0;
  // Reads n bytes at offset (a few header bytes); a short read is NtxError.
  virtual void read_bytes(std::uint32_t offset, std::uint8_t* out, std::size_t n) = 0;
  // Offset just past the last whole page.
  virtual std::uint32_t end() = 0;
  // Drops pages from `offset` on (used when a rebuild leaves a shorter file).
  virtual void truncate(std::uint32_t offset) = 0;
  virtual void sync() {}
  // Index updates by several processes go through this lock; a store that only one
  // process can see takes it trivially. Shared for readers, exclusive for writers.
  virtual bool lock(std::uint64_t /*offset*/, bool /*exclusive*/) { return true; }
  virtual void unlock(std::uint64_t /*offset*/) {}
  // Whether other processes may change the file (then the header is checked before use).
  virtual bool shared() const { return false; }
  virtual const std::string& name() const = 0;
};

// Pages in memory: for tests and for building an index before it has a file.
class MemoryPageStore final : public PageStore {
 public:
  explicit MemoryPageStore(std::string name = "memory") : name_(std::move(name)) {}
  void read(std::uint32_t offset, std::uint8_t* out, std::size_t count) override;
  void write(std::uint32_t offset, const std::uint8_t* in, std::size_t count) override;
  void read_bytes(std::uint32_t offset, std::uint8_t* out, std::size_t n) override;
  std::uint32_t end() override { return static_cast<std::uint32_t>(bytes_.size()); }
  void truncate(std::uint32_t offset) override { bytes_.resize(offset); }
  const std::string& name() const override { return name_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::string name_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kestrel::rdd::ntx

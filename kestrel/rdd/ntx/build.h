// Bulk index build: keys arrive in record order, are sorted in memory-bounded runs (spilled
// to a scratch file when they do not fit), merged, and laid into pages bottom-up: every leaf
// at one depth, pages as full as the half-page rule allows, written in one forward pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/rdd/ntx/page.h"
#include "kestrel/rdd/ntx/store.h"

namespace kestrel::rdd::ntx {

struct BuildOptions {
  // Working memory for sorting; the build never holds more keys than fit in it.
  std::size_t memory_limit = std::size_t{64} << 20;
  // Where spilled runs go (a nameless file, gone when the build ends); empty: the system's.
  std::string scratch_dir;
};

class Builder {
 public:
  Builder(const Header& header, BuildOptions options = {});
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // One key of the key size, for one record.
  void add(std::string_view key, std::uint32_t recno);
  // Replaces the store's contents with the finished index. `version` goes into the header
  // (a rebuild advances the old counter so that other readers drop their pages).
  void finish(PageStore& store, std::uint16_t version = 0);

  std::uint64_t added() const { return added_; }
  std::size_t runs_spilled() const { return runs_.size(); }
  // Largest sort buffer held, in bytes (for checking the memory bound).
  std::size_t peak_memory() const { return peak_; }

 private:
  // The first sixteen bytes of an entry as two words, so that most comparisons of the sort
  // never reach into the buffer.
  struct SortRef {
    std::uint64_t prefix;
    std::uint64_t second;
    std::uint32_t index;
  };
  struct Run {
    std::uint64_t offset;
    std::uint64_t count;
  };
  class Source;
  class MemorySource;
  class MergeSource;

  void sort_buffer();
  void spill();
  std::uint64_t write_tree(PageStore& store, Source& src, std::uint64_t n, std::uint16_t version);

  Header header_;
  BuildOptions options_;
  std::size_t entry_size_;
  std::size_t run_capacity_;
  std::vector<std::uint8_t> buffer_;
  std::vector<SortRef> refs_;
  std::vector<Run> runs_;
  int scratch_fd_ = -1;
  std::uint64_t scratch_end_ = 0;
  std::uint64_t added_ = 0;
  std::size_t peak_ = 0;
};

}  // namespace kestrel::rdd::ntx

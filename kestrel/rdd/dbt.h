// DBT memo file (dBASE III kind): 512-byte blocks, block 0 holds the next free block, each
// memo runs over consecutive blocks from its first one and ends with 0x1A 0x1A.
//
// What it promises to the work area:
// - Memos of other writers read back whole: a single 0x1A end, a missing end at the end of
//   the file, a file that is not a multiple of the block size, dBASE IV block headers.
// - In shared use a changed memo goes to a new chain at the end, allocated under the memo
//   file's lock byte, so a station reading the old text never sees a half-written one; in
//   exclusive use a text that fits its old chain is rewritten in place.
// - A block number outside the file is a clear TableError, never a misread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrel/os/hostfile.h"

namespace kestrel::rdd {

inline constexpr std::uint32_t kMemoBlockSize = 512;

class DbtFile {
 public:
  // Throws TableError (EG_OPEN with the DOS code). A dBASE IV memo file (a table of version
  // 0x8B) is read with the block size its header gives; it is not written (EG_WRITE), since
  // its writers expect block headers this layer does not keep.
  void open(const std::string& path, os::Access access, os::Share share, bool dbase4 = false);
  // Writes an empty memo file (next free block 1). Throws EG_CREATE.
  static void create(const std::string& path);
  void close() { file_.close(); }
  // Takes over another open memo file (ZAP replaces the file this way).
  void take(DbtFile& other) {
    file_ = std::move(other.file_);
    block_size_ = other.block_size_;
    dbase4_ = other.dbase4_;
  }
  os::HostFile& host() { return file_; }
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return file_.path(); }

  // The memo text starting at block (0: empty text). Throws EG_CORRUPTION or EG_READ.
  std::string read(std::uint32_t block);
  // Stores text and answers its first block (0 for an empty text). old_block is the chain the
  // field held before (0: none). Throws EG_WRITE, EG_LOCK.
  std::uint32_t write(std::string_view text, std::uint32_t old_block);
  void sync() { file_.sync(); }
  // Compaction (PACK): appends a text after the last chain of a file this area alone uses and
  // answers its first block (0 for an empty text); the header's next free block is written
  // once, by end_appends(). Throws EG_WRITE, EG_LIMIT.
  std::uint32_t append_exclusive(std::string_view text);
  void end_appends();
  bool dbase4() const { return dbase4_; }

 private:
  std::uint32_t allocate_and_write(const std::string& bytes);
  std::string read_text(std::uint32_t block, std::size_t limit);

  os::HostFile file_;
  std::uint32_t block_size_ = kMemoBlockSize;
  bool dbase4_ = false;
  std::uint32_t next_ = 0;  // next free block while appending exclusively; 0: not appending
};

}  // namespace kestrel::rdd

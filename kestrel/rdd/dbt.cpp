/*
 * Reads and writes memo texts as chains of blocks in one host file. Reading turns a block number
 * into a byte offset and takes either a length-prefixed block or plain text up to the first end
 * mark. Writing reuses the old chain where that is allowed and otherwise appends at the end of the
 * file, in shared use under the allocation lock. Bulk appends keep the next free block in memory
 * instead, so end_appends() must follow the last append_exclusive() to put it in the header.
 * Failures leave as TableError.
 */
#include "kestrel/rdd/dbt.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "kestrel/core/error.h"
#include "kestrel/os/doserr.h"
#include "kestrel/rdd/dbf.h"
#include "kestrel/rdd/table_error.h"

namespace kestrel::rdd {
namespace {

constexpr std::size_t kChunk = 8 * kMemoBlockSize;
constexpr std::size_t kMaxMemo = 64u << 20;  // a longer run without an end mark is damage
constexpr char kEnd = 0x1A;

std::uint32_t get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Rounds up: 512 bytes take 1 block, 513 take 2, and 0 bytes take none.
std::uint32_t blocks_for(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + kMemoBlockSize - 1) / kMemoBlockSize);
}

}  // namespace

void DbtFile::open(const std::string& path, os::Access access, os::Share share, bool dbase4) {
  if (int rc = file_.open(path, access, share); rc != 0)
    throw TableError(EG_OPEN, rc, path, "cannot open memo file");
  dbase4_ = dbase4;
  block_size_ = kMemoBlockSize;
  unsigned char head[22];
  if (dbase4 && file_.read_at(head, sizeof head, 0) == sizeof head) {
    // Low byte first: the bytes 00 04 give 1024. A zero here, or a file shorter than these 22
    // bytes, leaves the default of 512.
    std::uint32_t size = head[20] | (head[21] << 8);
    if (size != 0) block_size_ = size;
    if (block_size_ < 32) {
      // Closed before the throw, so a refused file does not stay open behind the error.
      file_.close();
      throw TableError(EG_CORRUPTION, 0, path, "damaged memo file: block size " + std::to_string(size));
    }
  }
}

void DbtFile::create(const std::string& path) {
  os::HostFile f;
  if (int rc = f.create(path, os::Share::DenyAll); rc != 0)
    throw TableError(EG_CREATE, rc, path, "cannot create memo file");
  char head[kMemoBlockSize] = {};
  // The header fills one whole block, so 1 is also what blocks_for() gives for the new file's 512
  // bytes.
  put32(head, 1);
  head[16] = 0x03;
  if (!f.write_at(head, sizeof head, 0)) throw TableError(EG_CREATE, f.last_error(), path, "cannot write memo file");
}

// Collects chunks until an end mark, the end of the file or limit bytes, whichever comes first.
// Reaching the limit is not an error here; read() decides what it means.
std::string DbtFile::read_text(std::uint32_t block, std::size_t limit) {
  std::uint64_t off = static_cast<std::uint64_t>(block) * block_size_;
  std::string out;
  char buf[kChunk];
  for (;;) {
    std::ptrdiff_t got = file_.read_at(buf, sizeof buf, off);
    if (got < 0) throw TableError(EG_READ, file_.last_error(), path(), "cannot read memo");
    if (got == 0) return out;  // no end mark before the end of the file
    auto n = static_cast<std::size_t>(got);
    if (n > limit - out.size()) n = limit - out.size();
    if (const void* end = std::memchr(buf, kEnd, n)) {
      out.append(buf, static_cast<const char*>(end) - buf);
      return out;
    }
    out.append(buf, n);
    if (out.size() >= limit) return out;
    off += n;
  }
}

std::string DbtFile::read(std::uint32_t block) {
  if (block == 0) return {};
  std::int64_t size = file_.size();
  if (size < 0) throw TableError(EG_READ, file_.last_error(), path(), "cannot read memo");
  // Tested before any text is read, because read_text() would answer an empty memo for a start
  // past the end.
  if (static_cast<std::uint64_t>(block) * block_size_ >= static_cast<std::uint64_t>(size))
    throw TableError(EG_CORRUPTION, 0, path(), "damaged memo: block " + std::to_string(block) + " is past the end of the file");
  unsigned char head[8];
  std::uint64_t off = static_cast<std::uint64_t>(block) * block_size_;
  if (file_.read_at(head, 8, off) == 8 && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08 && head[3] == 0x00) {
    // dBASE IV block: signature, then the length including these 8 bytes.
    std::uint32_t len = get32(head + 4);
    // The length counts its own 8 header bytes, so 8 is an empty memo and 108 means 100 bytes of
    // text. A smaller value would wrap around in the subtraction.
    if (len < 8 || len - 8 > kMaxMemo)
      throw TableError(EG_CORRUPTION, 0, path(), "damaged memo at block " + std::to_string(block));
    std::string out(len - 8, '\0');
    std::ptrdiff_t got = file_.read_at(out.data(), out.size(), off + 8);
    if (got < 0) throw TableError(EG_READ, file_.last_error(), path(), "cannot read memo");
    // A block cut off by the end of the file gives the bytes that are there.
    out.resize(static_cast<std::size_t>(got));
    return out;
  }
  // One byte over the maximum lets a text of exactly kMaxMemo bytes still find its end mark; only
  // a longer run comes back oversized.
  std::string text = read_text(block, kMaxMemo + 1);
  if (text.size() > kMaxMemo)
    throw TableError(EG_CORRUPTION, 0, path(), "damaged memo at block " + std::to_string(block) + ": no end mark");
  return text;
}

std::uint32_t DbtFile::write(std::string_view text, std::uint32_t old_block) {
  if (dbase4_) throw TableError(EG_WRITE, 0, path(), "memos of this memo file kind are read only");
  if (text.empty()) return 0;
  std::string bytes(text);
  bytes.push_back(kEnd);
  bytes.push_back(kEnd);
  // A pointer past the end of the file (a damaged field) has no chain to rewrite: writing
  // "in place" there would grow the file by the whole distance.
  std::int64_t size = old_block != 0 ? file_.size() : 0;
  bool in_file = size > 0 && static_cast<std::uint64_t>(old_block) * kMemoBlockSize < static_cast<std::uint64_t>(size);
  if (in_file && file_.share() == os::Share::DenyAll) {
    // The old chain held at least its text and one end mark.
    std::string old = read_text(old_block, kMaxMemo);
    // With 600 bytes of old text the chain has 2 blocks (601 rounded up), so a new text of up to
    // 1022 bytes plus its two marks stays in place; 1023 bytes need a third block and a new chain.
    if (blocks_for(bytes.size()) <= blocks_for(old.size() + 1)) {
      if (!file_.write_at(bytes.data(), bytes.size(), static_cast<std::uint64_t>(old_block) * kMemoBlockSize))
        throw TableError(EG_WRITE, file_.last_error(), path(), "cannot write memo");
      return old_block;
    }
  }
  return allocate_and_write(bytes);
}

std::uint32_t DbtFile::allocate_and_write(const std::string& bytes) {
  bool shared = file_.share() != os::Share::DenyAll;
  if (shared) {
    // The allocation lock is held for a read and two writes; wait for it a while.
    int rc = 0;
    for (int tries = 0; tries < 300; ++tries) {
      rc = file_.lock(kLockBase, 1);
      if (rc != os::kDosLockViolation) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (rc != 0) throw TableError(EG_LOCK, rc, path(), "memo file is locked");
  }
  // Releases the lock on each way out, the throws below included. It is built only after the lock
  // was obtained, so a failed lock is not unlocked.
  struct Unlock {
    os::HostFile& f;
    bool on;
    ~Unlock() { if (on) f.unlock(kLockBase, 1); }
  } unlock{file_, shared};

  unsigned char head[4];
  if (file_.read_at(head, 4, 0) != 4) throw TableError(EG_READ, file_.last_error(), path(), "cannot read memo header");
  std::uint32_t next = get32(head);
  std::int64_t size = file_.size();
  if (size < 0) throw TableError(EG_READ, file_.last_error(), path(), "cannot read memo header");
  // Never write over a block another writer used without moving the pointer; and a pointer
  // past the end of the file (damaged) would grow the file by the whole distance.
  std::uint32_t end_block = blocks_for(static_cast<std::size_t>(size));
  // The file size decides in either direction: a file of 1300 bytes gives block 3, whatever the
  // header says.
  if (next != end_block) next = end_block;
  if (next == 0) next = 1;
  std::uint64_t new_next = next + static_cast<std::uint64_t>(blocks_for(bytes.size()));
  // The chain must end below the lock bytes. The 64-bit sum keeps the test from wrapping.
  if (new_next * kMemoBlockSize >= kLockBase) throw TableError(EG_LIMIT, 0, path(), "memo file is full");
  // The text goes out before the header. If the header write then fails, the next allocation still
  // starts behind this text, since it measures the file.
  if (!file_.write_at(bytes.data(), bytes.size(), static_cast<std::uint64_t>(next) * kMemoBlockSize))
    throw TableError(EG_WRITE, file_.last_error(), path(), "cannot write memo");
  char nh[4];
  put32(nh, static_cast<std::uint32_t>(new_next));
  if (!file_.write_at(nh, 4, 0)) throw TableError(EG_WRITE, file_.last_error(), path(), "cannot write memo header");
  return next;
}

std::uint32_t DbtFile::append_exclusive(std::string_view text) {
  if (text.empty()) return 0;
  // The file is measured once per run of appends; later calls count on from next_, so nothing else
  // may write to the file until end_appends().
  if (next_ == 0) {
    std::int64_t size = file_.size();
    if (size < 0) throw TableError(EG_READ, file_.last_error(), path(), "cannot read memo file");
    next_ = std::max<std::uint32_t>(1, blocks_for(static_cast<std::size_t>(size)));
  }
  std::string bytes(text);
  bytes.push_back(kEnd);
  bytes.push_back(kEnd);
  std::uint64_t new_next = next_ + static_cast<std::uint64_t>(blocks_for(bytes.size()));
  if (new_next * kMemoBlockSize >= kLockBase) throw TableError(EG_LIMIT, 0, path(), "memo file is full");
  if (!file_.write_at(bytes.data(), bytes.size(), static_cast<std::uint64_t>(next_) * kMemoBlockSize))
    throw TableError(EG_WRITE, file_.last_error(), path(), "cannot write memo");
  std::uint32_t at = next_;
  next_ = static_cast<std::uint32_t>(new_next);
  return at;
}

void DbtFile::end_appends() {
  if (next_ == 0) return;
  char nh[4];
  put32(nh, next_);
  // Cleared before the write, so the run is over even if the write throws, and the next append
  // measures the file again.
  next_ = 0;
  if (!file_.write_at(nh, 4, 0)) throw TableError(EG_WRITE, file_.last_error(), path(), "cannot write memo header");
}

}  // namespace kestrel::rdd

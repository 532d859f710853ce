// Host file: one open file of the host system with DOS access and share modes and DOS
// byte-range locks.
//
// What it promises to the layers above (tables, memo files, indexes, low-level files):
// - Share modes behave as DOS share modes between any two opens, in one process or in two:
//   an open that conflicts with an existing one fails with DOS code 32 (sharing violation).
//   They are emulated with shared open-file-description locks on four reserved bytes at
//   kShareLockBase, far beyond any record-lock offset, so they never meet a data lock.
// - Byte-range locks are exclusive and behave as DOS locks: a range that overlaps a lock of
//   another open (of this or another process) fails with DOS code 33, a range that overlaps
//   this open's own lock fails with 33 too, and an unlock must name exactly a locked range.
//   Locking beyond the end of the file is fine. Locks are Linux open-file-description locks,
//   so two opens of one file in one process conflict like two workstations; they are
//   advisory, which gives DOS "read-through" of the bytes of locked records for free.
// - Every failure is reported as a DOS error code (kestrel/os/doserr.h); nothing throws.
//
// A forked child shares the parent's open file descriptions and therefore their locks:
// processes that must compete open their files after the fork.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kestrel::os {

enum class Access { Read, Write, ReadWrite };
// Compat (the DOS default) is treated as DenyNone: the system relies only on exclusive and
// shared opens, and a stricter reading would lock other stations out of plain files.
enum class Share { Compat, DenyAll, DenyWrite, DenyRead, DenyNone };

// First of the four bytes that carry the share modes (read access, write access, deny read,
// deny write): past the 32-bit range that DOS programs and the index semaphore use.
inline constexpr std::uint64_t kShareLockBase = 0x1'0000'0000ULL;

// A seam for tests of what a crash leaves: called before every write, truncation and rename
// of a host file, with the file's path. A test process stops itself at a chosen call.
using FileChangeHook = void (*)(const std::string& path);
void set_file_change_hook(FileChangeHook hook);

class HostFile {
 public:
  HostFile() = default;
  ~HostFile() { close(); }
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Opens an existing file. Returns 0 or a DOS code (2 missing, 3 bad path, 5 access,
  // 32 sharing violation).
  int open(const std::string& path, Access access, Share share);
  // Creates a file for reading and writing, or empties an existing one. The share mode is
  // checked before anything is truncated, so a file in exclusive use elsewhere stays whole.
  int create(const std::string& path, Share share);
  // Closes the file; its locks go with it. 0, or the DOS code of a failure the host reports
  // only at close (a late write error on a network share); the file is closed either way.
  int close();
  // Gives the open file another name (it replaces a file of that name); the open, its share
  // mode and its locks stay. Returns 0 or a DOS code.
  int rename_to(const std::string& new_path);

  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }
  const std::string& path() const { return path_; }
  Access access() const { return access_; }
  Share share() const { return share_; }
  // DOS code of the last failed call on this file.
  int last_error() const { return last_error_; }

  // Reads up to n bytes at offset; the count read (short at the end of the file) or -1.
  std::ptrdiff_t read_at(void* buf, std::size_t n, std::uint64_t offset);
  // Writes all n bytes at offset or fails.
  bool write_at(const void* buf, std::size_t n, std::uint64_t offset);
  // Size in bytes, -1 on failure.
  std::int64_t size();
  bool truncate(std::uint64_t size);
  bool sync();

  // Exclusive lock of [offset, offset + length). Returns 0, 33 on a conflict (with another
  // open or with an own lock that overlaps), or another DOS code.
  int lock(std::uint64_t offset, std::uint64_t length);
  // Shared lock of the range, for readers of a structure that writers lock exclusively (the
  // index semaphore): shared locks of several opens coexist, an exclusive one excludes them.
  // Allowed on a file open for reading only. Same results as lock().
  int lock_shared(std::uint64_t offset, std::uint64_t length);
  // Removes the own lock that covers exactly this range; 33 when there is none.
  int unlock(std::uint64_t offset, std::uint64_t length);
  bool holds_lock(std::uint64_t offset, std::uint64_t length) const;
  void unlock_all();
  std::size_t lock_count() const { return locks_.size(); }

 private:
  int fail(int dos_code) {
    last_error_ = dos_code;
    return dos_code;
  }
  int open_fd(const std::string& path, int flags, Access access, Share share);
  int claim_share_mode();
  bool overlaps_own_lock(std::uint64_t offset, std::uint64_t length) const;
  int lock_range(short type, std::uint64_t offset, std::uint64_t length);

  int fd_ = -1;
  std::string path_;
  Access access_ = Access::Read;
  Share share_ = Share::DenyNone;
  int last_error_ = 0;
  std::map<std::uint64_t, std::uint64_t> locks_;  // offset -> length, never overlapping
};

}  // namespace kestrel::os

/*
 * Opens, reads, writes and locks a host file through one descriptor, turning each errno into a DOS
 * code kept in last_error_. open() and create() both go through open_fd(), which claims the share
 * mode before the file counts as open. Data locks are taken in the kernel and also noted in
 * locks_, because the kernel does not refuse a range this same open already holds. Reads and
 * writes carry their own offset, so there is no file position here.
 */
#include "kestrel/os/hostfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "kestrel/os/doserr.h"

namespace kestrel::os {
namespace {

// Offsets of the share-mode bytes, relative to kShareLockBase.
enum ShareByte : std::uint64_t { kReadAccess = 0, kWriteAccess = 1, kDenyRead = 2, kDenyWrite = 3 };

// ReadWrite counts for both questions, so such an open announces two access bytes.
bool has_read(Access a) { return a != Access::Write; }
bool has_write(Access a) { return a != Access::Read; }
// Compat and DenyNone deny nothing and put no lock on the deny bytes.
bool denies_read(Share s) { return s == Share::DenyAll || s == Share::DenyRead; }
bool denies_write(Share s) { return s == Share::DenyAll || s == Share::DenyWrite; }

// The zeroed struct matters: Linux requires l_pid to be 0 for open-file-description locks.
// F_OFD_SETLK does not wait for a holder, so a conflict comes back at once as an errno value.
int ofd_lock(int fd, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    return errno;
  }
  return 0;
}

// True when another open file description holds a lock on the byte.
bool byte_held_elsewhere(int fd, std::uint64_t offset) {
  // The probe asks for an exclusive lock because that clashes even with a shared one. The kernel
  // leaves out locks of the asking open, so its own announcement is not found.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Tells DOS code 3 from 2 after ENOENT: for /a/b/x.dbf it checks that /a/b is a directory. A name
// directly under the root, or without a slash, needs no check.
bool parent_exists(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  struct stat st {};
  return ::stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// EBADF on an open descriptor means the lock type does not fit how it was opened, such as an
// exclusive lock on one opened read-only, hence access denied.
int lock_error(int err) {
  if (err == EAGAIN || err == EACCES || err == EDEADLK) return kDosLockViolation;
  if (err == EBADF) return kDosAccessDenied;
  return dos_error_from_errno(err);
}

FileChangeHook change_hook = nullptr;

void changing(const std::string& path) {
  if (change_hook) change_hook(path);
}

}  // namespace

void set_file_change_hook(FileChangeHook hook) { change_hook = hook; }

HostFile::HostFile(HostFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      access_(other.access_),
      share_(other.share_),
      last_error_(other.last_error_),
      locks_(std::move(other.locks_)) {}

// The file held so far is closed first, which also releases its locks. Without the self-check, a
// self-move would close the file it should keep.
HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    access_ = other.access_;
    share_ = other.share_;
    last_error_ = other.last_error_;
    locks_ = std::move(other.locks_);
  }
  return *this;
}

int HostFile::open(const std::string& path, Access access, Share share) {
  // The descriptor is opened for reading and writing whenever the host allows it, because
  // exclusive locks need a writable descriptor; writes are still refused for Access::Read.
  int rc = open_fd(path, O_RDWR, access, share);
  // A file without write permission is retried read-only, which still allows the shared locks that
  // the share mode needs.
  if ((rc == kDosAccessDenied || rc == kDosWriteProtect) && access == Access::Read)
    rc = open_fd(path, O_RDONLY, access, share);
  return rc;
}

int HostFile::create(const std::string& path, Share share) {
  // O_TRUNC is left out because the kernel would empty the file during the open, before
  // claim_share_mode() has run.
  int rc = open_fd(path, O_RDWR | O_CREAT, Access::ReadWrite, share);
  if (rc != 0) return rc;
  if (!truncate(0)) {
    // The code is saved because close() can overwrite last_error_.
    int err = last_error_;
    close();
    return fail(err);
  }
  return 0;
}

int HostFile::open_fd(const std::string& path, int flags, Access access, Share share) {
  // Whatever this object had open is closed first and stays closed even when the new open fails.
  close();
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT && !parent_exists(path)) return fail(kDosPathNotFound);
    return fail(dos_error_from_errno(err));
  }
  struct stat st {};
  // A read-only open of a directory succeeds on Linux, so it is refused here.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(kDosAccessDenied);
  }
  // The fields are set before the claim because claim_share_mode() reads them; if it fails,
  // close() also drops the bytes already announced.
  fd_ = fd;
  path_ = path;
  access_ = access;
  share_ = share;
  int rc = claim_share_mode();
  if (rc != 0) {
    close();
    return fail(rc);
  }
  last_error_ = 0;
  return 0;
}

// Each open announces what it does and what it denies by a shared lock on the matching
// bytes, then looks for an open elsewhere that denies what it does or does what it denies.
// Announcing before looking means two racing opens cannot both miss each other; at worst
// both fail and try again.
int HostFile::claim_share_mode() {
  // Indexed by ShareByte. ReadWrite with DenyWrite locks bytes 0, 1 and 3; a second open of the
  // same kind then finds byte 3 held elsewhere and fails with 32.
  bool mine[4] = {has_read(access_), has_write(access_), denies_read(share_), denies_write(share_)};
  for (std::uint64_t b = 0; b < 4; ++b) {
    if (!mine[b]) continue;
    int err = ofd_lock(fd_, F_RDLCK, kShareLockBase + b, 1);
    if (err != 0) return lock_error(err) == kDosLockViolation ? kDosSharingViolation : lock_error(err);
  }
  // Each access byte is checked against its deny byte and the reverse, so the conflict is found
  // whichever of the two opens came first.
  bool conflict = (mine[kReadAccess] && byte_held_elsewhere(fd_, kShareLockBase + kDenyRead)) ||
                  (mine[kWriteAccess] && byte_held_elsewhere(fd_, kShareLockBase + kDenyWrite)) ||
                  (mine[kDenyRead] && byte_held_elsewhere(fd_, kShareLockBase + kReadAccess)) ||
                  (mine[kDenyWrite] && byte_held_elsewhere(fd_, kShareLockBase + kWriteAccess));
  return conflict ? kDosSharingViolation : 0;
}

int HostFile::close() {
  int rc = 0;
  if (fd_ >= 0) {
    // Drops every lock of this open file description; the descriptor is gone even when
    // close() reports an error.
    if (::close(fd_) != 0 && errno != EINTR) rc = fail(dos_error_from_errno(errno));
    fd_ = -1;
  }
  locks_.clear();
  return rc;
}

int HostFile::rename_to(const std::string& new_path) {
  if (fd_ < 0) return fail(kDosInvalidHandle);
  changing(path_);
  if (::rename(path_.c_str(), new_path.c_str()) != 0) return fail(dos_error_from_errno(errno));
  // Later renames and change hooks work from path_, so it must follow the file.
  path_ = new_path;
  return 0;
}

std::ptrdiff_t HostFile::read_at(void* buf, std::size_t n, std::uint64_t offset) {
  if (fd_ < 0) return fail(kDosInvalidHandle), -1;
  std::size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t got = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(dos_error_from_errno(errno));
      return -1;
    }
    // End of file ends the loop without an error: 30 bytes asked at offset 80 of a 100-byte file
    // give 20, and a read at or past the end gives 0.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(done);
}

bool HostFile::write_at(const void* buf, std::size_t n, std::uint64_t offset) {
  if (fd_ < 0) return fail(kDosInvalidHandle), false;
  // The descriptor is usually writable even for Access::Read, so this check is what refuses the
  // write.
  if (!has_write(access_)) return fail(kDosAccessDenied), false;
  // The hook runs once per call, before the first byte goes out. A failure later in the loop
  // leaves the bytes already written in place.
  changing(path_);
  std::size_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t put = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(dos_error_from_errno(errno));
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

std::int64_t HostFile::size() {
  if (fd_ < 0) return fail(kDosInvalidHandle), -1;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return fail(dos_error_from_errno(errno)), -1;
  return st.st_size;
}

bool HostFile::truncate(std::uint64_t size) {
  if (fd_ < 0) return fail(kDosInvalidHandle), false;
  if (!has_write(access_)) return fail(kDosAccessDenied), false;
  changing(path_);
  while (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    fail(dos_error_from_errno(errno));
    return false;
  }
  return true;
}

bool HostFile::sync() {
  if (fd_ < 0) return fail(kDosInvalidHandle), false;
  // EINVAL means the file does not support syncing, which is not counted as a failure.
  if (fdatasync(fd_) != 0 && errno != EINVAL) return fail(dos_error_from_errno(errno)), false;
  return true;
}

// Own locks never overlap, so only the two neighbours of offset matter. With 100..109 locked, a
// request for 95..100 meets the next lock, 105 meets the previous one, and 110 is free.
bool HostFile::overlaps_own_lock(std::uint64_t offset, std::uint64_t length) const {
  auto it = locks_.lower_bound(offset);
  if (it != locks_.end() && it->first < offset + length) return true;
  if (it != locks_.begin()) {
    --it;
    if (it->first + it->second > offset) return true;
  }
  return false;
}

int HostFile::lock(std::uint64_t offset, std::uint64_t length) {
  return lock_range(F_WRLCK, offset, length);
}

int HostFile::lock_shared(std::uint64_t offset, std::uint64_t length) {
  return lock_range(F_RDLCK, offset, length);
}

int HostFile::lock_range(short type, std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return fail(kDosInvalidHandle);
  // Ranges reaching the share-mode bytes would let an unlock drop the share mode.
  if (length == 0 || offset + length > kShareLockBase || offset + length < offset)
    return fail(kDosLockViolation);
  // The kernel would accept an overlapping request from the same open and merge or convert the
  // lock, leaving locks_ out of step.
  if (overlaps_own_lock(offset, length)) return fail(kDosLockViolation);
  int err = ofd_lock(fd_, type, offset, length);
  if (err != 0) return fail(lock_error(err));
  locks_.emplace(offset, length);
  return 0;
}

int HostFile::unlock(std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return fail(kDosInvalidHandle);
  auto it = locks_.find(offset);
  // The kernel would also release part of a lock; the exact match keeps locks_ equal to what is
  // held.
  if (it == locks_.end() || it->second != length) return fail(kDosLockViolation);
  int err = ofd_lock(fd_, F_UNLCK, offset, length);
  if (err != 0) return fail(lock_error(err));
  locks_.erase(it);
  return 0;
}

bool HostFile::holds_lock(std::uint64_t offset, std::uint64_t length) const {
  auto it = locks_.find(offset);
  return it != locks_.end() && it->second == length;
}

// The share-mode bytes are not in locks_, so they stay held and the file remains open under its
// share mode.
void HostFile::unlock_all() {
  for (auto& [offset, length] : locks_) ofd_lock(fd_, F_UNLCK, offset, length);
  locks_.clear();
}

}  // namespace kestrel::os

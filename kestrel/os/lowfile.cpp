#include "kestrel/os/lowfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kestrel/os/dosdir.h"
#include "kestrel/os/doserr.h"

namespace kestrel::os {

const LowFiles::Handle* LowFiles::find(int handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) {
    error_ = kDosInvalidHandle;
    return nullptr;
  }
  return &it->second;
}

int LowFiles::open(std::string_view dos, int mode) {
  HostName host = names_->existing(dos);
  if (!host) return fail(host.error);
  const FileAccess access = access_of_mode(mode);
  const int flags = access == FileAccess::read ? O_RDONLY : access == FileAccess::write ? O_WRONLY : O_RDWR;
  int fd = ::open(host.path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(dos_error_from_errno(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(kDosAccessDenied);
  }
  // Share locks need a descriptor open for reading; a write-only open gets a companion.
  int lock_fd = access == FileAccess::write ? ::open(host.path.c_str(), O_RDONLY | O_CLOEXEC) : fd;
  if (lock_fd >= 0) {
    if (int rc = claim_share(lock_fd, access, share_of_mode(mode))) {
      if (lock_fd != fd) ::close(lock_fd);
      ::close(fd);
      return fail(rc);
    }
  }
  open_[fd] = {lock_fd == fd ? -1 : lock_fd, access};
  error_ = kDosOk;
  return fd;
}

int LowFiles::create(std::string_view dos, int attributes) {
  HostName host = names_->for_create(dos);
  if (!host) return fail(host.error);
  const mode_t perms = (attributes & kCreateReadOnly) ? 0444 : 0666;
  int fd = ::open(host.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, perms);
  if (fd < 0) return fail(dos_error_from_errno(errno));
  int rc = claim_share(fd, FileAccess::read_write, ShareMode::compatible);
  if (rc == kDosOk && ftruncate(fd, 0) != 0) rc = dos_error_from_errno(errno);
  if (rc == kDosOk && (attributes & kCreateReadOnly)) {
    struct stat st {};
    if (fstat(fd, &st) == 0) fchmod(fd, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  }
  if (rc != kDosOk) {
    ::close(fd);
    return fail(rc);
  }
  open_[fd] = {-1, FileAccess::read_write};
  error_ = kDosOk;
  return fd;
}

std::int64_t LowFiles::read(int handle, char* buffer, std::int64_t count) {
  const Handle* h = find(handle);
  if (!h) return 0;
  if (h->access == FileAccess::write) {
    error_ = kDosAccessDenied;
    return 0;
  }
  std::int64_t done = 0;
  error_ = kDosOk;
  while (done < count) {
    ssize_t got = ::read(handle, buffer + done, static_cast<std::size_t>(count - done));
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = dos_error_from_errno(errno);
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::string LowFiles::read_string(int handle, std::int64_t count) {
  if (count <= 0) {
    error_ = find(handle) ? kDosOk : kDosInvalidHandle;
    return {};
  }
  std::string buffer(static_cast<std::size_t>(count), '\0');
  buffer.resize(static_cast<std::size_t>(read(handle, buffer.data(), count)));
  if (auto nul = buffer.find('\0'); nul != std::string::npos) buffer.resize(nul);
  return buffer;
}

std::int64_t LowFiles::write(int handle, std::string_view bytes) {
  const Handle* h = find(handle);
  if (!h) return 0;
  if (h->access == FileAccess::read) {
    error_ = kDosAccessDenied;
    return 0;
  }
  std::int64_t done = 0;
  error_ = kDosOk;
  while (done < static_cast<std::int64_t>(bytes.size())) {
    ssize_t put = ::write(handle, bytes.data() + done, bytes.size() - static_cast<std::size_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      error_ = dos_error_from_errno(errno);
      break;
    }
    done += put;
  }
  return done;
}

std::int64_t LowFiles::seek(int handle, std::int64_t offset, int origin) {
  if (!find(handle)) return 0;
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  if (whence == SEEK_SET && offset < 0) {
    error_ = kDosSeekError;
    return -1;
  }
  off_t pos = lseek(handle, static_cast<off_t>(offset), whence);
  if (pos < 0) {
    error_ = errno == EINVAL ? kDosSeekError : dos_error_from_errno(errno);
    return lseek(handle, 0, SEEK_CUR);
  }
  error_ = kDosOk;
  return pos;
}

bool LowFiles::close(int handle) {
  const Handle* h = find(handle);
  if (!h) return false;
  if (h->lock_fd >= 0) ::close(h->lock_fd);
  open_.erase(handle);
  // The descriptor is gone after close() even when it reports an error (a late write
  // failure on a network share), which is what the caller must hear about.
  error_ = ::close(handle) == 0 ? kDosOk : dos_error_from_errno(errno);
  return error_ == kDosOk;
}

int LowFiles::erase(std::string_view dos) {
  error_ = erase_file(*names_, dos);
  return error_ ? -1 : 0;
}

int LowFiles::rename(std::string_view from, std::string_view to) {
  error_ = rename_file(*names_, from, to);
  return error_ ? -1 : 0;
}

void LowFiles::close_all() {
  std::vector<int> handles;
  for (auto& [fd, h] : open_) handles.push_back(fd);
  for (int fd : handles) close(fd);
}

}  // namespace kestrel::os

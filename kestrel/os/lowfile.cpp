/*
 * Implements numbered file handles over HostFile, each with its own position, and records the
 * outcome in error_. Names are resolved through the shared DosNames, so they follow the current
 * drive and directory. Since a failed read or write returns 0, as reading at the end of the file
 * does, callers need error_ to tell them apart.
 */
#include "kestrel/os/lowfile.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "kestrel/os/dosdir.h"
#include "kestrel/os/doserr.h"

namespace kestrel::os {

// The access is in the low two bits and the sharing in bits 4 to 6: mode 0x12 gives ReadWrite here
// and DenyAll in share_of_mode(). The value 3 falls back to Read.
Access access_of_mode(int mode) {
  switch (mode & 0x03) {
    case 1: return Access::Write;
    case 2: return Access::ReadWrite;
    default: return Access::Read;
  }
}

Share share_of_mode(int mode) {
  switch (mode & 0x70) {
    case 0x10: return Share::DenyAll;
    case 0x20: return Share::DenyWrite;
    case 0x30: return Share::DenyRead;
    case 0x40: return Share::DenyNone;
    default: return Share::Compat;
  }
}

int open_dos_file(HostFile& file, const DosNames& names, std::string_view dos, Access access, Share share) {
  HostName host = names.existing(dos);
  // An unresolved name returns before file is touched, so its last_error() does not hold this
  // code; use the return value.
  if (!host) return host.error;
  return file.open(host.path, access, share);
}

int create_dos_file(HostFile& file, const DosNames& names, std::string_view dos, Share share) {
  HostName host = names.for_create(dos);
  if (!host) return host.error;
  return file.create(host.path, share);
}

LowFiles::Open* LowFiles::find(int handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) {
    error_ = kDosInvalidHandle;
    return nullptr;
  }
  return &it->second;
}

int LowFiles::add(HostFile file) {
  int handle = kFirstHandle;
  // Finds the lowest free handle, relying on open_ being walked in ascending order: with the
  // first, second and fourth in use, the third is given.
  for (auto& [h, _] : open_) {
    if (h != handle) break;
    ++handle;
  }
  open_.emplace(handle, Open{std::move(file), 0});
  error_ = kDosOk;
  return handle;
}

int LowFiles::open(std::string_view dos, int mode) {
  HostFile file;
  if (int rc = open_dos_file(file, *names_, dos, access_of_mode(mode), share_of_mode(mode))) return fail(rc);
  return add(std::move(file));
}

int LowFiles::create(std::string_view dos, int attributes) {
  HostName host = names_->for_create(dos);
  if (!host) return fail(host.error);
  HostFile file;
  if (int rc = file.create(host.path, Share::Compat)) return fail(rc);
  // The permission is removed only after the file is open, so this handle can still write to it.
  if (attributes & kCreateReadOnly) {
    struct stat st {};
    if (stat(host.path.c_str(), &st) == 0) chmod(host.path.c_str(), st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  }
  return add(std::move(file));
}

std::int64_t LowFiles::read(int handle, char* buffer, std::int64_t count) {
  Open* f = find(handle);
  if (!f) return 0;
  // HostFile::read_at() does not check the access mode, so a write-only handle must be refused
  // here.
  if (f->file.access() == Access::Write) return error_ = kDosAccessDenied, 0;
  error_ = kDosOk;
  if (count <= 0) return 0;
  auto got = f->file.read_at(buffer, static_cast<std::size_t>(count), static_cast<std::uint64_t>(f->position));
  if (got < 0) return error_ = f->file.last_error(), 0;
  f->position += got;
  return got;
}

std::string LowFiles::read_string(int handle, std::int64_t count) {
  std::string buffer(static_cast<std::size_t>(count > 0 ? count : 0), '\0');
  buffer.resize(static_cast<std::size_t>(read(handle, buffer.data(), count)));
  // The text ends at the first zero byte, but the position has moved past everything read: 10
  // bytes with a zero in third place return 2 characters and advance 10.
  if (auto nul = buffer.find('\0'); nul != std::string::npos) buffer.resize(nul);
  return buffer;
}

std::int64_t LowFiles::write(int handle, std::string_view bytes) {
  Open* f = find(handle);
  if (!f) return 0;
  if (f->file.access() == Access::Read) return error_ = kDosAccessDenied, 0;
  error_ = kDosOk;
  if (!f->file.write_at(bytes.data(), bytes.size(), static_cast<std::uint64_t>(f->position)))
    return error_ = dos_write_error(f->file.last_error()), 0;
  // The position moves only after a complete write.
  f->position += static_cast<std::int64_t>(bytes.size());
  return static_cast<std::int64_t>(bytes.size());
}

std::int64_t LowFiles::seek(int handle, std::int64_t offset, int origin) {
  Open* f = find(handle);
  if (!f) return 0;
  std::int64_t base = 0;
  if (origin == 1) {
    base = f->position;
  } else if (origin == 2) {
    base = f->file.size();
    if (base < 0) return error_ = f->file.last_error(), f->position;
  }
  // Any origin other than 1 or 2 counts from the start. With size 100, origin 2 and offset -20 the
  // target is 80; a target past the end is accepted.
  const std::int64_t target = base + offset;
  if (target < 0) {
    error_ = kDosSeekError;
    // The position stays put: from 10, origin 1 with offset -15 reports 10 along with the error.
    return origin == 0 ? -1 : f->position;
  }
  f->position = target;
  error_ = kDosOk;
  return target;
}

bool LowFiles::close(int handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) {
    error_ = kDosInvalidHandle;
    return false;
  }
  // The handle is freed even when closing reports an error.
  error_ = it->second.file.close();
  open_.erase(it);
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
  for (auto& [h, f] : open_) f.file.close();
  open_.clear();
}

}  // namespace kestrel::os

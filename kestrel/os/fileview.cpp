/*
 * Serves reads of a local file from a shared mapping that is made late: attach() only remembers
 * the descriptor, and the first read() of any bytes leads to grow(), which asks for the file's
 * size and maps it. The descriptor is borrowed from the HostFile, so that file must stay open
 * while the view is attached. A false answer sends the caller back to the file.
 */
#include "kestrel/os/fileview.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

#include "kestrel/os/fskind.h"
#include "kestrel/os/hostfile.h"

namespace kestrel::os {

FileView::FileView(FileView&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)), known_(std::exchange(other.known_, 0)) {}

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    detach();
    fd_ = std::exchange(other.fd_, -1);
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    known_ = std::exchange(other.known_, 0);
  }
  return *this;
}

bool FileView::attach(const HostFile& file) {
  detach();
  if (!file.is_open() || fs_kind_of_open(file.native_handle()) != FsKind::Local) return false;
  fd_ = file.native_handle();
  return true;
}

void FileView::detach() {
  if (base_) ::munmap(const_cast<char*>(base_), mapped_);
  fd_ = -1;
  base_ = nullptr;
  mapped_ = known_ = 0;
}

bool FileView::grow(std::uint64_t end) {
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < end) return false;
  known_ = static_cast<std::uint64_t>(st.st_size);
  // A 4 MiB file gets a 6 MiB mapping, so until it outgrows that, each growth costs one fstat.
  if (known_ <= mapped_) return true;
  // Room to grow: a table that grows by appends is not mapped again for every record.
  std::uint64_t size = known_ + known_ / 4 + (std::uint64_t{1} << 20);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return false;
  if (base_) ::munmap(const_cast<char*>(base_), mapped_);
  base_ = static_cast<const char*>(p);
  mapped_ = size;
  return true;
}

}  // namespace kestrel::os

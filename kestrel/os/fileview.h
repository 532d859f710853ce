// File view: a read-only shared mapping of an open host file, for readers on a local file
// system, where the kernel keeps such a mapping coherent with every process's writes. A read
// through the view is a copy from memory instead of a system call and sees what any process
// wrote before it, as a read call would. On other file systems (network shares) the view
// stays empty and callers read through the file.
//
// The view never reaches past the end of the file as it last saw it: it grows when a read
// asks for bytes past its end and the file holds them. Callers read only bytes that stay in
// the file while they read (a table's records, an index page under the update lock): bytes
// of a mapping past the end of a file that another process has cut short cannot be touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrel::os {

class HostFile;

class FileView {
 public:
  FileView() = default;
  ~FileView() { detach(); }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&& other) noexcept;

  // Maps the file when it lies on a local file system; answers whether it did.
  bool attach(const HostFile& file);
  void detach();
  bool attached() const { return fd_ >= 0; }

  // Copies n bytes at offset; false when the view cannot give them (not attached, or past
  // the end of the file): the caller reads through the file then.
  bool read(void* out, std::size_t n, std::uint64_t offset) {
    if (offset + n > known_ && !grow(offset + n)) return false;
    std::memcpy(out, base_ + offset, n);
    return true;
  }
  // Forgets how long the file is (after this process cut it short).
  void forget_size() { known_ = 0; }

 private:
  bool grow(std::uint64_t end);

  int fd_ = -1;
  const char* base_ = nullptr;
  std::uint64_t mapped_ = 0;  // bytes mapped, some of them past the end of the file
  std::uint64_t known_ = 0;   // bytes the file held when last asked
};

}  // namespace kestrel::os

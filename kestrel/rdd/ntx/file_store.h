// The page store of an index file on disk: pages through a host file, and the one-byte
// update lock beyond the data that stations sharing the file take around every use. A file
// shared on a local file system is read through a shared mapping (kestrel/os/fileview.h):
// the header check before every step of a reader is then a look at memory, not a system call.
// Pages are read only under the update lock or at the header, which every index file holds.
#pragma once

#include <string>

#include "kestrel/os/fileview.h"
#include "kestrel/os/hostfile.h"
#include "kestrel/rdd/ntx/store.h"

namespace kestrel::rdd::ntx {

class FileStore final : public PageStore {
 public:
  // Takes an open file; `name` is how messages name it.
  FileStore(os::HostFile file, std::string name);

  void read(std::uint32_t offset, std::uint8_t* out, std::size_t count) override;
  void write(std::uint32_t offset, const std::uint8_t* in, std::size_t count) override;
  void read_bytes(std::uint32_t offset, std::uint8_t* out, std::size_t n) override;
  std::uint32_t end() override;
  void truncate(std::uint32_t offset) override;
  void sync() override;
  // Waits for the lock while another station holds it (updates hold it briefly); gives up
  // with a lock error after about ten seconds.
  bool lock(std::uint64_t offset, bool exclusive) override;
  void unlock(std::uint64_t offset) override;
  bool shared() const override;
  const std::string& name() const override { return name_; }

  os::HostFile& file() { return file_; }

 private:
  [[noreturn]] void io_failed(const std::string& what);

  os::HostFile file_;
  os::FileView view_;  // after file_: it goes first
  std::string name_;
};

}  // namespace kestrel::rdd::ntx

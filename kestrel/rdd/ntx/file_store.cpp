/*
 * Moves index pages and byte ranges between memory and one host file, and takes the one-byte lock
 * that guards them. Reads try the mapped view first and fall back to the file; writes go straight
 * to the file. Failed reads, writes and lock attempts become an NtxError that carries the index
 * name.
 */
#include "kestrel/rdd/ntx/file_store.h"

#include <chrono>
#include <thread>

#include "kestrel/os/doserr.h"

namespace kestrel::rdd::ntx {

namespace {
constexpr int kGenRead = 23, kGenWrite = 24, kGenLock = 41;
}

FileStore::FileStore(os::HostFile file, std::string name) : file_(std::move(file)), name_(std::move(name)) {
  if (shared()) view_.attach(file_);
}

void FileStore::io_failed(const std::string& what) {
  int code = file_.last_error();
  // Whatever is not "write" gets the read code, so end() reports as a read and truncate() as a
  // write.
  throw NtxError(name_, what + " failed (DOS error " + std::to_string(code) + ")",
                 what == "write" ? kGenWrite : kGenRead, code);
}

void FileStore::read(std::uint32_t offset, std::uint8_t* out, std::size_t count) {
  std::size_t len = count * kPageSize;
  if (view_.read(out, len, offset)) return;
  std::ptrdiff_t got = file_.read_at(out, len, offset);
  if (got < 0) io_failed("read");
  // A short count is not a system error: the file ended before the requested pages did.
  if (static_cast<std::size_t>(got) != len)
    throw NtxError(name_, "damaged index (file ends inside the page at " + std::to_string(offset) + ")");
}

void FileStore::read_bytes(std::uint32_t offset, std::uint8_t* out, std::size_t n) {
  if (view_.read(out, n, offset)) return;
  std::ptrdiff_t got = file_.read_at(out, n, offset);
  if (got < 0) io_failed("read");
  if (static_cast<std::size_t>(got) != n) throw NtxError(name_, "damaged index (short file)");
}

void FileStore::write(std::uint32_t offset, const std::uint8_t* in, std::size_t count) {
  if (!file_.write_at(in, count * kPageSize, offset)) io_failed("write");
}

std::uint32_t FileStore::end() {
  std::int64_t size = file_.size();
  if (size < 0) io_failed("read");
  // Offsets have 32 bits: a size of exactly 4 GiB would wrap to 0 in the cast below.
  if (size >= (std::int64_t{1} << 32)) size = (std::int64_t{1} << 32) - kPageSize;
  // A partial page at the tail is dropped: a file of two and a half pages ends at offset 2 *
  // kPageSize.
  return static_cast<std::uint32_t>(size / kPageSize * kPageSize);
}

void FileStore::truncate(std::uint32_t offset) {
  view_.forget_size();
  if (!file_.truncate(offset)) io_failed("write");
}

void FileStore::sync() { file_.sync(); }

bool FileStore::lock(std::uint64_t offset, bool exclusive) {
  using namespace std::chrono;
  auto give_up = steady_clock::now() + seconds(10);
  auto pause = microseconds(50);
  for (;;) {
    int rc = exclusive ? file_.lock(offset, 1) : file_.lock_shared(offset, 1);
    if (rc == 0) return true;
    // Waiting helps only against a lock violation; another code throws at once, so the method
    // returns true or throws.
    if (rc != os::kDosLockViolation || steady_clock::now() > give_up)
      throw NtxError(name_, "index is locked by another station", kGenLock, rc);
    std::this_thread::sleep_for(pause);
    // The pause doubles from 50 to 3200 microseconds, then stays at 5000.
    pause = std::min(pause * 2, duration_cast<microseconds>(milliseconds(5)));
  }
}

void FileStore::unlock(std::uint64_t offset) { file_.unlock(offset, 1); }

bool FileStore::shared() const {
  // Only a deny-write (or deny-all) open keeps every other station from changing the file.
  return file_.share() != os::Share::DenyAll && file_.share() != os::Share::DenyWrite;
}

}  // namespace kestrel::rdd::ntx

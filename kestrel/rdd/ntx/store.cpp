/*
 * Keeps pages in one byte vector indexed by file offset; a read past the end throws NtxError,
 * while a write there grows the vector first.
 */
#include "kestrel/rdd/ntx/store.h"

#include <cstring>

namespace kestrel::rdd::ntx {

void MemoryPageStore::read(std::uint32_t offset, std::uint8_t* out, std::size_t count) {
  std::size_t len = count * kPageSize;
  if (static_cast<std::size_t>(offset) + len > bytes_.size())
    throw NtxError(name_, "damaged index (page " + std::to_string(offset) + " past the end)");
  std::memcpy(out, bytes_.data() + offset, len);
}

void MemoryPageStore::read_bytes(std::uint32_t offset, std::uint8_t* out, std::size_t n) {
  if (static_cast<std::size_t>(offset) + n > bytes_.size()) throw NtxError(name_, "damaged index (short file)");
  std::memcpy(out, bytes_.data() + offset, n);
}

void MemoryPageStore::write(std::uint32_t offset, const std::uint8_t* in, std::size_t count) {
  std::size_t len = count * kPageSize;
  // resize fills a gap with zeros: writing at 3072 into a 2048-byte store leaves a zero page at
  // 2048.
  if (static_cast<std::size_t>(offset) + len > bytes_.size()) bytes_.resize(offset + len);
  std::memcpy(bytes_.data() + offset, in, len);
}

}  // namespace kestrel::rdd::ntx

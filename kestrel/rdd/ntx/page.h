// NTX page layout: the header page and the 1024-byte key pages with their offset tables.
// Everything here works on raw page bytes; nothing reads or writes files.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kestrel/rdd/table_error.h"

namespace kestrel::rdd::ntx {

inline constexpr std::uint32_t kPageSize = 1024;
inline constexpr std::size_t kExpressionSize = 256;
inline constexpr int kMaxKeySize = 256;

// Signature bits (low byte of the first header word).
inline constexpr std::uint16_t kSigConditional = 0x01;
inline constexpr std::uint16_t kSigNtxType = 0x06;
inline constexpr std::uint16_t kSigTemporary = 0x08;
inline constexpr std::uint16_t kSigHighLock = 0x10;
inline constexpr std::uint16_t kSignaturePlain = 0x0006;
inline constexpr std::uint16_t kSignatureOld = 0x0003;

// Offset of the one-byte lock that guards index updates.
inline constexpr std::uint64_t kIndexLockOffset = 1000000000ULL;
inline constexpr std::uint64_t kIndexLockOffsetHigh = 0xFFFFFFFFULL;

// A failure reading, writing or checking an index: a table error (so the table functions
// hand it to the error block) whose message names the file. Generic code 32 (corruption)
// unless another is given; the DOS code when the host refused something.
class NtxError : public TableError {
 public:
  NtxError(const std::string& file, const std::string& what, int gen_code = 32, int os_code = 0)
      : TableError(gen_code, os_code, file, file + ": " + what) {}
};

inline std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put_u16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Largest number of keys a page holds: the offset table and item slots for max + 1 entries
// (the extra one carries the rightmost child) must fit after the count word.
constexpr int max_items_for_key(int key_size) { return 1022 / (key_size + 8 + 2) - 1; }

struct Header {
  std::uint16_t signature = kSignaturePlain;
  std::uint16_t version = 0;
  std::uint32_t root = kPageSize;
  std::uint32_t free_page = 0;
  std::uint16_t item_size = 0;
  std::uint16_t key_size = 0;
  std::uint16_t decimals = 0;
  std::uint16_t max_items = 0;
  std::uint16_t half_page = 0;
  std::string expression;
  bool unique = false;

  static Header for_key(int key_size, int decimals, std::string expression, bool unique);

  std::uint64_t lock_offset() const {
    return (signature & kSigHighLock) ? kIndexLockOffsetHigh : kIndexLockOffset;
  }

  // Reads the header page; throws NtxError (naming `file`) when it is not a usable index.
  static Header decode(const std::uint8_t* page, const std::string& file);
  void encode(std::uint8_t* page) const;  // the whole 1024-byte page
};

// A view of one key page. Entries 0..n-1 are the keys in order; the slot behind entry n
// carries the rightmost child pointer. Item bytes: child (4), record number (4), key.
class PageView {
 public:
  PageView(std::uint8_t* bytes, const Header& h)
      : p_(bytes), max_(h.max_items), item_(h.item_size), key_(h.key_size) {}

  int count() const { return get_u16(p_); }
  std::uint16_t slot(int i) const { return get_u16(p_ + 2 + 2 * i); }
  const std::uint8_t* item(int i) const { return p_ + slot(i); }
  std::uint8_t* item(int i) { return p_ + slot(i); }
  std::uint32_t child(int i) const { return get_u32(item(i)); }
  std::uint32_t recno(int i) const { return get_u32(item(i) + 4); }
  std::string_view key(int i) const {
    return {reinterpret_cast<const char*>(item(i) + 8), static_cast<std::size_t>(key_)};
  }
  bool is_leaf() const { return child(0) == 0; }
  void set_child(int i, std::uint32_t page) { put_u32(item(i), page); }
  void set_count(int n) { put_u16(p_, static_cast<std::uint32_t>(n)); }

  // A fresh empty page: slots laid out in order, entry 0 is the (empty) right slot.
  void init();
  // Room for one more key (n < max).
  bool has_room() const { return count() < max_; }
  // Puts a key at position i (0..n) through the free slot behind the right slot. Needs room.
  void insert(int i, std::uint32_t child, std::uint32_t recno, std::string_view key);
  // Takes entry i (0..n-1) out; its slot becomes free.
  void remove(int i);
  void set_entry(int i, std::uint32_t recno, std::string_view key);

  // Checks what a reader relies on: count and slot offsets inside the page, keys in order,
  // and a child pointer on every entry of a branch page and on none of a leaf.
  bool well_formed() const;
  // Whether slot i (0..max) points at item room inside the page; insert() writes through
  // slot n + 1, which well_formed() does not look at.
  bool slot_usable(int i) const;

 private:
  std::uint8_t* p_;
  int max_, item_, key_;
};

}  // namespace kestrel::rdd::ntx

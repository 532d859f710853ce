/*
 * Converts the index header to and from its page bytes and edits the entries inside a page. A page
 * starts with its entry count and a table of slots, two-byte offsets to fixed-size items holding
 * child, record number and key. Inserting and removing reorder the slots and leave the other items
 * where they lie. A page of n entries uses n + 1 slots, the last for the rightmost child; slots
 * beyond those point to free items. Callers must keep indexes and counts in range, as the editing
 * methods do not check them.
 */
#include "kestrel/rdd/ntx/page.h"

#include <algorithm>

namespace kestrel::rdd::ntx {

Header Header::for_key(int key_size, int decimals, std::string expression, bool unique) {
  Header h;
  h.key_size = static_cast<std::uint16_t>(key_size);
  // Four bytes of child offset and four of record number precede the key: a 10-byte key makes an
  // 18-byte item.
  h.item_size = static_cast<std::uint16_t>(key_size + 8);
  h.decimals = static_cast<std::uint16_t>(decimals);
  h.max_items = static_cast<std::uint16_t>(max_items_for_key(key_size));
  h.half_page = static_cast<std::uint16_t>(h.max_items / 2);
  h.expression = std::move(expression);
  if (h.expression.size() >= kExpressionSize) h.expression.resize(kExpressionSize - 1);
  h.unique = unique;
  return h;
}

Header Header::decode(const std::uint8_t* p, const std::string& file) {
  Header h;
  h.signature = get_u16(p);
  h.version = get_u16(p + 2);
  h.root = get_u32(p + 4);
  h.free_page = get_u32(p + 8);
  h.item_size = get_u16(p + 12);
  h.key_size = get_u16(p + 14);
  h.decimals = get_u16(p + 16);
  h.max_items = get_u16(p + 18);
  h.half_page = get_u16(p + 20);
  const char* expr = reinterpret_cast<const char*>(p + 22);
  // The length is bounded because a damaged header may lack the terminating zero.
  h.expression.assign(expr, strnlen(expr, kExpressionSize));
  h.unique = p[278] != 0;

  if (h.signature != kSignatureOld && ((h.signature & 0xFF00) != 0 ||
                                       (h.signature & kSigNtxType) != kSigNtxType))
    throw NtxError(file, "not an index file (bad signature)");
  if (h.signature & kSigConditional)
    throw NtxError(file, "index with a FOR condition is not supported");
  if (h.key_size < 1 || h.key_size > kMaxKeySize || h.item_size != h.key_size + 8)
    throw NtxError(file, "damaged index header (key size)");
  // A full page must hold the count plus max_items + 1 slots and items: 3 entries of 18 bytes need
  // 2 + 4 * 20 = 82 bytes.
  if (h.max_items < 2 || 2 + (h.max_items + 1) * (h.item_size + 2) > static_cast<int>(kPageSize) ||
      h.half_page < 1 || h.half_page > h.max_items / 2)
    throw NtxError(file, "damaged index header (page capacity)");
  // Offset 0 is the header itself, so it cannot be the root; a free_page of 0 is accepted.
  if (h.root < kPageSize || h.root % kPageSize != 0 || h.free_page % kPageSize != 0)
    throw NtxError(file, "damaged index header (page offsets)");
  if (h.expression.empty()) throw NtxError(file, "damaged index header (no key expression)");
  return h;
}

void Header::encode(std::uint8_t* p) const {
  std::memset(p, 0, kPageSize);
  put_u16(p, signature);
  put_u16(p + 2, version);
  put_u32(p + 4, root);
  put_u32(p + 8, free_page);
  put_u16(p + 12, item_size);
  put_u16(p + 14, key_size);
  put_u16(p + 16, decimals);
  put_u16(p + 18, max_items);
  put_u16(p + 20, half_page);
  // Copies at most kExpressionSize - 1 bytes, so a zero from the memset ends the text.
  std::memcpy(p + 22, expression.data(), std::min(expression.size(), kExpressionSize - 1));
  p[278] = unique ? 1 : 0;
}

void PageView::init() {
  std::memset(p_, 0, kPageSize);
  // Items begin right after the table: with max_ 3 and item_ 18 the base is 10 and the slots hold
  // 10, 28, 46 and 64.
  int base = 2 + 2 * (max_ + 1);
  for (int i = 0; i <= max_; ++i) put_u16(p_ + 2 + 2 * i, static_cast<std::uint32_t>(base + i * item_));
}

void PageView::insert(int i, std::uint32_t child, std::uint32_t recno, std::string_view key) {
  int n = count();
  // Needs n < max_, or slot n + 1 lies outside the table. With n = 2 and slots a b c d, inserting
  // at 1 takes the free d and gives a d b c.
  std::uint16_t free_slot = slot(n + 1);
  std::uint8_t* table = p_ + 2;
  std::memmove(table + 2 * (i + 1), table + 2 * i, static_cast<std::size_t>(2 * (n + 1 - i)));
  put_u16(table + 2 * i, free_slot);
  std::uint8_t* it = p_ + free_slot;
  put_u32(it, child);
  put_u32(it + 4, recno);
  std::memcpy(it + 8, key.data(), static_cast<std::size_t>(key_));
  put_u16(p_, static_cast<std::uint32_t>(n + 1));
}

void PageView::remove(int i) {
  int n = count();
  std::uint16_t freed = slot(i);
  std::uint8_t* table = p_ + 2;
  // The freed slot moves behind those in use, ready for the next insert: with n = 3, removing 1
  // turns a b c d into a c d b. The entry's child offset goes with it.
  std::memmove(table + 2 * i, table + 2 * (i + 1), static_cast<std::size_t>(2 * (n - i)));
  put_u16(table + 2 * n, freed);
  put_u16(p_, static_cast<std::uint32_t>(n - 1));
}

void PageView::set_entry(int i, std::uint32_t recno, std::string_view key) {
  // The child offset in the first four bytes stays, so the subtree below keeps its place.
  std::uint8_t* it = item(i);
  put_u32(it + 4, recno);
  std::memcpy(it + 8, key.data(), static_cast<std::size_t>(key_));
}

bool PageView::well_formed() const {
  int n = count();
  if (n > max_) return false;
  // Slots are checked first because child() and key() follow them; n itself is included for the
  // rightmost child.
  for (int i = 0; i <= n; ++i)
    if (!slot_usable(i)) return false;
  // Keys in order, and children on every entry or on none.
  bool leaf = child(0) == 0;
  for (int i = 0; i < n; ++i) {
    if ((child(i) == 0) != leaf) return false;
    // Equal neighbours pass, since an index that is not unique may repeat a key.
    if (i > 0 && key(i) < key(i - 1)) return false;
  }
  // The loop stops before the rightmost child, so it is compared here; an empty page has nothing
  // to compare.
  return n == 0 || (child(n) == 0) == leaf;
}

bool PageView::slot_usable(int i) const {
  if (i < 0 || i > max_) return false;
  int base = 2 + 2 * (max_ + 1);
  int off = slot(i);
  // The offset must lie beyond the slot table, and the whole item must end within the page.
  return off >= base && off + item_ <= static_cast<int>(kPageSize);
}

}  // namespace kestrel::rdd::ntx

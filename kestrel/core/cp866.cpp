/*
 * Converts text between CP866 and UTF-8 and maps the case of whole strings. Towards UTF-8, each
 * byte is looked up in the header's table and encoded by append_utf8; on the way back, decode_utf8
 * yields code points that a reverse table, built on first use, turns into bytes. Case mapping
 * works byte by byte, so the length never changes.
 */
#include "kestrel/core/cp866.h"

namespace kestrel {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+0416 comes here: 0xC0 | 0x10 and 0x80 | 0x16 give the bytes D0 96.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string cp866_to_utf8(std::string_view cp866) {
  std::string out;
  out.reserve(cp866.size() * 2);
  for (unsigned char c : cp866) append_utf8(out, cp866_to_unicode(c));
  return out;
}

namespace {
// Reverse table for the upper half, built once: code point -> byte.
struct ReverseTable {
  std::array<unsigned char, 0x500> cyrillic{};  // U+0000..U+04FF
  ReverseTable() {
    // Code points from 0x500 up, such as box drawing, do not fit the array and are left to the
    // linear search in lookup.
    for (std::size_t i = 0; i < kCp866High.size(); ++i)
      if (kCp866High[i] < cyrillic.size()) cyrillic[kCp866High[i]] = static_cast<unsigned char>(0x80 + i);
  }
  int lookup(char32_t cp) const {
    if (cp < 0x80) return static_cast<int>(cp);
    // Zero marks a code point without a CP866 byte; stored bytes start at 0x80, so the two cannot
    // be confused.
    if (cp < cyrillic.size()) return cyrillic[cp] ? cyrillic[cp] : -1;
    return cp866_from_unicode(cp);
  }
};
const ReverseTable& reverse_table() {
  static const ReverseTable table;
  return table;
}
}  // namespace

std::string utf8_to_cp866(std::string_view s) {
  const auto& table = reverse_table();
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    if (!decode_utf8(s, i, cp)) {
      // decode_utf8 has already moved i forward, so the loop cannot stall here.
      out += '?';
      continue;
    }
    int c = table.lookup(cp);
    out += c < 0 ? '?' : static_cast<char>(c);
  }
  return out;
}

std::string cp866_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(cp866_upper(static_cast<unsigned char>(c)));
  return out;
}

std::string cp866_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(cp866_lower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace kestrel

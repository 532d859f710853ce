// CP866 text: the runtime's one character set, and conversion at the edges (terminal, file
// names, UTF-8 files). Source files are UTF-8; "Ошибка"_cp is the CP866 form of a literal,
// converted at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// Unicode code point of each CP866 byte 0x80..0xFF.
inline constexpr std::array<char32_t, 128> kCp866High = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A,
    0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425,
    0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430,
    0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442,
    0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D,
    0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// Glyphs of the control codes 0x00..0x1F and 0x7F as the screen shows them.
inline constexpr std::array<char32_t, 32> kCp866LowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
inline constexpr char32_t kCp866Glyph7F = 0x2302;

// The CP866 byte of a code point, or -1 when CP866 has none. ASCII maps to itself.
constexpr int cp866_from_unicode(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kCp866High.size(); ++i)
    if (kCp866High[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

constexpr char32_t cp866_to_unicode(unsigned char c) {
  return c < 0x80 ? static_cast<char32_t>(c) : kCp866High[c - 0x80];
}

// The code point as the screen shows the byte (control codes as their glyphs).
constexpr char32_t cp866_screen_glyph(unsigned char c) {
  if (c < 0x20) return kCp866LowGlyphs[c];
  if (c == 0x7F) return kCp866Glyph7F;
  return cp866_to_unicode(c);
}

std::string cp866_to_utf8(std::string_view cp866);
// Characters CP866 cannot show become '?'; malformed UTF-8 bytes too.
std::string utf8_to_cp866(std::string_view utf8);
void append_utf8(std::string& out, char32_t cp);

// Case mapping that knows the Cyrillic letters (А-Я/а-я, Ё/ё).
constexpr unsigned char cp866_upper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xA0 && c <= 0xAF) return c - 0x20;  // а-п
  if (c >= 0xE0 && c <= 0xEF) return c - 0x50;  // р-я
  if (c == 0xF1 || c == 0xF3 || c == 0xF5 || c == 0xF7) return c - 1;  // ё є ї ў
  return c;
}
constexpr unsigned char cp866_lower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0x80 && c <= 0x8F) return c + 0x20;
  if (c >= 0x90 && c <= 0x9F) return c + 0x50;
  if (c == 0xF0 || c == 0xF2 || c == 0xF4 || c == 0xF6) return c + 1;
  return c;
}
constexpr bool cp866_is_upper(unsigned char c) { return cp866_lower(c) != c; }
constexpr bool cp866_is_lower(unsigned char c) { return cp866_upper(c) != c; }
constexpr bool cp866_is_alpha(unsigned char c) { return cp866_is_upper(c) || cp866_is_lower(c); }

std::string cp866_upper(std::string_view s);
std::string cp866_lower(std::string_view s);

// Decodes one UTF-8 sequence at s[i]: the code point and the next position, or false (i moved
// past the bad byte) for a malformed or cut sequence.
constexpr bool decode_utf8(std::string_view s, std::size_t& i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len;
  if (b < 0x80) { cp = b; len = 1; }
  else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
  else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
  else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
  else { ++i; return false; }
  if (i + len > s.size()) { i = s.size(); return false; }
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) { ++i; return false; }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return true;
}

namespace detail {
template <std::size_t N>
struct Utf8Literal {
  char text[N]{};
  constexpr Utf8Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

template <std::size_t N>
struct Cp866Bytes {
  char text[N]{};
  std::size_t size = 0;
};

template <std::size_t N>
constexpr Cp866Bytes<N> convert_literal(const char (&s)[N]) {
  Cp866Bytes<N> out;
  std::string_view text(s, N - 1);  // the last byte is the literal's NUL
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    if (!decode_utf8(text, i, cp)) throw "malformed UTF-8 in a literal";
    int c = cp866_from_unicode(cp);
    if (c < 0) throw "character has no CP866 form";  // a compile-time error in a constant
    out.text[out.size++] = static_cast<char>(c);
  }
  return out;
}

template <Utf8Literal L>
struct Cp866Literal {
  static constexpr auto bytes = convert_literal(L.text);
};
}  // namespace detail

inline namespace literals {
template <detail::Utf8Literal L>
constexpr std::string_view operator""_cp() {
  return {detail::Cp866Literal<L>::bytes.text, detail::Cp866Literal<L>::bytes.size};
}
}  // namespace literals

}  // namespace kestrel

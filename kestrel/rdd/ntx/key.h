// NTX key values: how a key expression's result becomes the fixed-size bytes an index
// stores and compares. Byte order (unsigned) is the index order for every key type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::rdd::ntx {

enum class KeyType : char { kCharacter = 'C', kNumeric = 'N', kDate = 'D', kLogical = 'L' };

// The shape every key of one index has: its type, its stored size and, for numbers, the
// decimals written into the header.
struct KeyFormat {
  KeyType type = KeyType::kCharacter;
  int size = 0;
  int decimals = 0;
};

// Character key: blank padded or cut to the key size.
std::string encode_character_key(std::string_view text, int size);

// Numeric key: STR(|v|, width, dec) with the leading blanks made zeros; a negative value maps
// every byte c of that text to 0x5C - c so that byte order is numeric order. A value too wide
// for the width becomes a row of '*' (as STR shows it).
std::string encode_numeric_key(double value, int width, int decimals);

// Date key: DTOS form YYYYMMDD of a Julian day number; 0 (the empty date) is 8 blanks.
std::string encode_date_key(std::int32_t julian_day);

// Logical key: "T" or "F".
std::string encode_logical_key(bool value);

// The number a numeric key stands for (for messages and checks).
double decode_numeric_key(std::string_view key);

}  // namespace kestrel::rdd::ntx

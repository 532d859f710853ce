#include "kestrel/rdd/ntx/key.h"

#include "kestrel/core/value.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kestrel::rdd::ntx {

std::string encode_character_key(std::string_view text, int size) {
  std::string key(text.substr(0, static_cast<std::size_t>(size)));
  key.resize(static_cast<std::size_t>(size), ' ');
  return key;
}

namespace {

// Digits of |value| rounded half away from zero to `decimals` places, with the decimal
// point, and no padding. The small bias absorbs binary representation error (2.675 -> 2.68).
std::string absolute_digits(double value, int decimals) {
  double scaled = std::fabs(value) * std::pow(10.0, decimals);
  double rounded = scaled < 1e15 ? std::floor(scaled + 0.5 + 1e-7) : std::round(scaled);
  char buf[400];
  std::string digits;
  if (rounded < 9e18) {
    // A whole number that fits a 64-bit integer: its digits without the float formatting,
    // which costs most of an index build over a numeric field.
    char* end = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(rounded)).ptr;
    digits.assign(buf, end);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f", rounded);
    digits = buf;
  }
  if (decimals <= 0) return digits;
  if (digits.size() < static_cast<std::size_t>(decimals) + 1)
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
  return digits;
}

}  // namespace

std::string encode_numeric_key(double value, int width, int decimals) {
  if (width <= 0) return {};
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  std::string digits = absolute_digits(value, decimals);
  if (digits.size() > static_cast<std::size_t>(width))
    return std::string(static_cast<std::size_t>(width), '*');
  bool all_zero = digits.find_first_not_of("0.") == std::string::npos;
  std::string key(static_cast<std::size_t>(width) - digits.size(), '0');
  key += digits;
  if (value < 0 && !all_zero)
    for (char& c : key) c = static_cast<char>(0x5C - static_cast<unsigned char>(c));
  return key;
}

double decode_numeric_key(std::string_view key) {
  std::string text(key);
  bool negative = false;
  for (char& c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x23 && u <= 0x2C) {  // mapped digit of a negative key
      c = static_cast<char>(0x5C - u);
      negative = true;
    }
  }
  double v = std::strtod(text.c_str(), nullptr);
  return negative ? -v : v;
}

std::string encode_date_key(std::int32_t julian_day) { return Date{julian_day}.dtos(); }

std::string encode_logical_key(bool value) { return value ? "T" : "F"; }

}  // namespace kestrel::rdd::ntx

// Texts at a row and column of a captured screen: rows end with a newline, every character
// (UTF-8) takes one column.
#pragma once

#include <algorithm>
#include <string>

namespace lodka::testing {

// n characters of the screen from row r, column c (both from 0). Short when the line is.
inline std::string screen_text(const std::string& screen, int r, int c, int n) {
  std::size_t start = 0;
  for (int i = 0; i < r; ++i) {
    start = screen.find('\n', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  const std::size_t end = std::min(screen.find('\n', start), screen.size());
  auto next = [&](std::size_t i) {
    ++i;
    while (i < end && (static_cast<unsigned char>(screen[i]) & 0xC0) == 0x80) ++i;
    return i;
  };
  std::size_t from = start;
  for (int i = 0; i < c && from < end; ++i) from = next(from);
  std::size_t to = from;
  for (int i = 0; i < n && to < end; ++i) to = next(to);
  return screen.substr(from, to - from);
}

}  // namespace lodka::testing

// Memo lines: how MEMOLINE, MLCOUNT, MLPOS, MLCTOPOS and MPOSTOLC cut a text into lines of a
// given width. A hard line end is CR LF (a lone LF counts too); the soft line break CHR(141)
// CHR(10) that the editor writes at word-wrapped line ends is ignored under word wrap, since
// the lines are wrapped again, and ends a line without it. With word wrap a line breaks after
// the last blank that fits (a blank at the break is dropped), a word longer than the line is
// cut; without it each hard line is one line, cut at the width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::rtl {

struct MemoLayout {
  int width = 79;  // outside 4..254: 79
  int tab = 4;     // at least 1, below the width
  bool wrap = true;
  MemoLayout normalized() const;
};

// One line: its bytes are [start, end) of the text; the next line starts at next.
struct MemoLine {
  std::size_t start = 0, end = 0, next = 0;
};

class MemoLines {
 public:
  MemoLines(std::string_view text, MemoLayout layout);
  // The next line; false past the last one.
  bool next(MemoLine& line);
  // The line's text with tabs as blanks and soft breaks removed, padded to the width.
  std::string text_of(const MemoLine& line) const;
  // Columns taken by the bytes [line.start, pos) of the line.
  int column_of(const MemoLine& line, std::size_t pos) const;
  // The byte of the line at a column (the line's end when the line is shorter).
  std::size_t position_of(const MemoLine& line, int column) const;

 private:
  int advance(int col, std::size_t pos) const;  // column after the byte at pos
  bool soft_break_at(std::size_t pos) const;

  std::string_view text_;
  MemoLayout layout_;
  std::size_t pos_ = 0;
};

std::size_t memo_line_count(std::string_view text, MemoLayout layout);
std::string memo_line(std::string_view text, MemoLayout layout, std::size_t n);  // n 1-based

}  // namespace kestrel::rtl

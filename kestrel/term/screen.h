// Screen buffer: the rows x columns of CP866 characters and attributes that the program draws
// into. Every operation clips to the screen, so coordinates outside it are harmless. A backend
// shows the buffer; the buffer knows nothing of backends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/term/color.h"

namespace kestrel::term {

struct Cell {
  unsigned char ch = ' ';
  Attr attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// A rectangle by its inclusive corners, as xBase gives them (top, left, bottom, right).
struct Rect {
  int top = 0, left = 0, bottom = 0, right = 0;
  bool empty() const { return top > bottom || left > right; }
  int height() const { return empty() ? 0 : bottom - top + 1; }
  int width() const { return empty() ? 0 : right - left + 1; }
};

// Frames of 8 characters (corner, side, ... clockwise from the top-left) and the same with a
// ninth, the fill; CP866 bytes.
inline constexpr std::string_view kFrameSingle = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3";
inline constexpr std::string_view kFrameDouble = "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA";

class ScreenBuffer {
 public:
  ScreenBuffer(int rows = 25, int cols = 80);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Changes the size; the contents become blanks in W/N.
  void resize(int rows, int cols);

  bool inside(int row, int col) const { return row >= 0 && row < rows_ && col >= 0 && col < cols_; }
  // A cell; outside the screen a blank W/N cell.
  Cell get(int row, int col) const;
  const Cell* row_cells(int row) const { return &cells_[static_cast<std::size_t>(row * cols_)]; }
  // The rectangle cut to the screen (may come out empty).
  Rect clip(Rect r) const;

  void put(int row, int col, unsigned char ch, Attr attr);
  // Writes text from (row, col) on one row, cut at the screen's edges.
  void write(int row, int col, std::string_view text, Attr attr);
  void fill(Rect r, unsigned char ch, Attr attr);
  // Changes only the attributes of a rectangle (shadows).
  void set_attr(Rect r, Attr attr);
  // Moves the contents of a rectangle up by `rows` (down when negative) and left by `cols`
  // (right when negative); cells left behind become blanks in `fill`. 0, 0 clears it.
  void scroll(Rect r, int rows, int cols, Attr fill);
  // A box with an 8-character frame; a ninth character fills the inside. A frame shorter than
  // 8 is padded with its last character (blanks when empty).
  void box(Rect r, std::string_view frame, Attr attr);

  // A rectangle as character and attribute bytes, cell by cell, row by row.
  std::string save(Rect r) const;
  // Puts back what `save` gave for the same rectangle; short data fills what it covers.
  void restore(Rect r, std::string_view data);

  // Counts changes, so that a backend can tell whether anything is new.
  std::uint64_t version() const { return version_; }

 private:
  Cell& at(int row, int col) { return cells_[static_cast<std::size_t>(row * cols_ + col)]; }
  int rows_, cols_;
  std::vector<Cell> cells_;
  std::uint64_t version_ = 0;
};

}  // namespace kestrel::term

/*
 * Keeps the cells row by row in one vector and draws into it. The drawing methods cut their
 * coordinates to the screen before touching cells, because at() and row_cells() check nothing. A
 * change raises version_, once per call or once per cell where box uses put, even when the new
 * cells equal the old.
 */
#include "kestrel/term/screen.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace kestrel::term {

ScreenBuffer::ScreenBuffer(int rows, int cols) { resize(rows, cols); }

void ScreenBuffer::resize(int rows, int cols) {
  // At least one row and column remain, so the vector is never empty. The version goes on counting
  // rather than restarting, so the new size shows as a change.
  rows_ = std::max(rows, 1);
  cols_ = std::max(cols, 1);
  cells_.assign(static_cast<std::size_t>(rows_ * cols_), Cell{});
  ++version_;
}

Cell ScreenBuffer::get(int row, int col) const {
  return inside(row, col) ? cells_[static_cast<std::size_t>(row * cols_ + col)] : Cell{};
}

Rect ScreenBuffer::clip(Rect r) const {
  // On 25 rows, 20 to 30 becomes 20 to 24, while 30 to 40 becomes 30 to 24, which empty() reports.
  return {std::max(r.top, 0), std::max(r.left, 0), std::min(r.bottom, rows_ - 1), std::min(r.right, cols_ - 1)};
}

void ScreenBuffer::put(int row, int col, unsigned char ch, Attr attr) {
  if (!inside(row, col)) return;
  at(row, col) = {ch, attr};
  ++version_;
}

void ScreenBuffer::write(int row, int col, std::string_view text, Attr attr) {
  if (row < 0 || row >= rows_ || text.empty()) return;
  std::size_t skip = 0;
  if (col < 0) {
    if (static_cast<std::size_t>(-static_cast<long>(col)) >= text.size()) return;
    // Text starting left of the screen loses its first characters: "ABCDE" at column -3 puts "DE"
    // at column 0.
    skip = static_cast<std::size_t>(-static_cast<long>(col));
    col = 0;
  }
  if (col >= cols_) return;
  const std::size_t n = std::min(text.size() - skip, static_cast<std::size_t>(cols_ - col));
  Cell* p = &at(row, col);
  for (std::size_t i = 0; i < n; ++i) p[i] = {static_cast<unsigned char>(text[skip + i]), attr};
  ++version_;
}

void ScreenBuffer::fill(Rect r, unsigned char ch, Attr attr) {
  r = clip(r);
  if (r.empty()) return;
  for (int y = r.top; y <= r.bottom; ++y) std::fill_n(&at(y, r.left), r.width(), Cell{ch, attr});
  ++version_;
}

void ScreenBuffer::set_attr(Rect r, Attr attr) {
  r = clip(r);
  if (r.empty()) return;
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) at(y, x).attr = attr;
  ++version_;
}

void ScreenBuffer::scroll(Rect r, int rows, int cols, Attr fill_attr) {
  r = clip(r);
  if (r.empty()) return;
  const int h = r.height(), w = r.width();
  if ((rows == 0 && cols == 0) || std::abs(rows) >= h || std::abs(cols) >= w) {
    fill(r, ' ', fill_attr);
    return;
  }
  const Cell blank{' ', fill_attr};
  // Copy in the direction that never reads a cell already overwritten.
  std::vector<Cell> line(static_cast<std::size_t>(w));
  auto src_row = [&](int y) { return y + rows; };
  // Scrolling up by 1 fills row 0 from row 1 and so on downwards; scrolling down starts at the
  // bottom row instead.
  const int y0 = rows >= 0 ? r.top : r.bottom, y1 = rows >= 0 ? r.bottom + 1 : r.top - 1, dy = rows >= 0 ? 1 : -1;
  for (int y = y0; y != y1; y += dy) {
    const int sy = src_row(y);
    for (int i = 0; i < w; ++i) {
      const int sx = r.left + i + cols;
      line[static_cast<std::size_t>(i)] =
          (sy >= r.top && sy <= r.bottom && sx >= r.left && sx <= r.right) ? at(sy, sx) : blank;
    }
    // The row is built in line first, since a purely sideways move reads the very row it writes.
    std::copy(line.begin(), line.end(), &at(y, r.left));
  }
  ++version_;
}

void ScreenBuffer::box(Rect r, std::string_view frame, Attr attr) {
  // The rectangle is not clipped here, as that would pull the border in to the screen's edge; put
  // and fill drop the parts outside.
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  if (r.left > r.right) std::swap(r.left, r.right);
  unsigned char f[9];
  unsigned char pad = ' ';
  std::size_t n = 0;
  // Afterwards pad holds the last character taken, so the frame "*" gives eight stars. Characters
  // past the ninth are ignored.
  for (; n < frame.size() && n < 9; ++n) pad = f[n] = static_cast<unsigned char>(frame[n]);
  const bool has_fill = n == 9;
  for (; n < 8; ++n) f[n] = pad;
  if (r.top == r.bottom) {  // a one-row box is a line
    for (int x = r.left; x <= r.right; ++x) put(r.top, x, f[1], attr);
    return;
  }
  if (r.left == r.right) {
    for (int y = r.top; y <= r.bottom; ++y) put(y, r.left, f[3], attr);
    return;
  }
  put(r.top, r.left, f[0], attr);
  put(r.top, r.right, f[2], attr);
  put(r.bottom, r.right, f[4], attr);
  put(r.bottom, r.left, f[6], attr);
  for (int x = r.left + 1; x < r.right; ++x) {
    put(r.top, x, f[1], attr);
    put(r.bottom, x, f[5], attr);
  }
  for (int y = r.top + 1; y < r.bottom; ++y) {
    put(y, r.right, f[3], attr);
    put(y, r.left, f[7], attr);
  }
  // With two rows or two columns the inside is an empty rectangle, and fill does nothing.
  if (has_fill) fill({r.top + 1, r.left + 1, r.bottom - 1, r.right - 1}, f[8], attr);
}

std::string ScreenBuffer::save(Rect r) const {
  r = clip(r);
  std::string out;
  if (r.empty()) return out;
  out.reserve(static_cast<std::size_t>(r.height() * r.width() * 2));
  for (int y = r.top; y <= r.bottom; ++y) {
    const Cell* p = row_cells(y) + r.left;
    for (int i = 0; i < r.width(); ++i) {
      out.push_back(static_cast<char>(p[i].ch));
      out.push_back(static_cast<char>(p[i].attr));
    }
  }
  return out;
}

// The data carries no size, so the rectangle must clip as it did in save, or cells land in other
// places. An odd last byte is ignored.
void ScreenBuffer::restore(Rect r, std::string_view data) {
  r = clip(r);
  if (r.empty()) return;
  std::size_t k = 0;
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) {
      if (k + 2 > data.size()) {
        ++version_;
        return;
      }
      at(y, x) = {static_cast<unsigned char>(data[k]), static_cast<Attr>(data[k + 1])};
      k += 2;
    }
  ++version_;
}

}  // namespace kestrel::term

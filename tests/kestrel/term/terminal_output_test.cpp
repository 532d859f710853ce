// What the terminal device writes: the glyphs in UTF-8, colours as the terminal description
// spells them, and after the first screen only the cells that changed. What was written is
// played back on a small model of the terminal, so that each check is at a row and column.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/core/cp866.h"
#include "kestrel/term/terminal.h"

namespace kestrel::term {
namespace {

using namespace kestrel::literals;

// The screen of an ANSI terminal after the bytes it was sent: cursor moves (CSI H), clears
// (CSI J), graphic renditions (CSI m) and UTF-8 text; each cell keeps its glyph and the
// rendition it was written with. Other sequences move nothing and are skipped.
class PlayedScreen {
 public:
  struct Cell {
    std::string glyph = " ";
    int fg = 39, bg = 49;
    bool bold = false, reverse = false, blink = false;
  };
  PlayedScreen(int rows, int cols) : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)) {}

  void play(std::string_view b) {
    for (std::size_t i = 0; i < b.size();) {
      const unsigned char c = static_cast<unsigned char>(b[i]);
      if (c == 0x1B && i + 1 < b.size() && b[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7E)) ++j;
        if (j == b.size()) return;
        csi(b.substr(i + 2, j - i - 2), b[j]);
        i = j + 1;
      } else if (c == 0x1B) {
        i += (i + 1 < b.size() && (b[i + 1] == '(' || b[i + 1] == ')')) ? 3 : 2;
      } else if (c < 0x20) {
        ++i;  // SI, SO and the like
      } else {
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (row_ < rows_ && col_ < cols_) {
          Cell& cell = at(row_, col_);
          cell = pen_;
          cell.glyph = std::string(b.substr(i, len));
        }
        ++col_;
        i += len;
      }
    }
  }
  Cell& at(int r, int c) { return cells_[static_cast<std::size_t>(r * cols_ + c)]; }
  // The glyphs of n cells from (r, c).
  std::string text(int r, int c, int n) {
    std::string s;
    for (int i = 0; i < n && c + i < cols_; ++i) s += at(r, c + i).glyph;
    return s;
  }
  int row() const { return row_; }
  int col() const { return col_; }

 private:
  void csi(std::string_view params, char final) {
    std::vector<int> p;
    std::size_t k = 0;
    if (!params.empty() && params[0] == '?') return;  // private modes: the cursor's visibility
    do {
      int v = 0;
      while (k < params.size() && params[k] >= '0' && params[k] <= '9') v = v * 10 + (params[k++] - '0');
      p.push_back(v);
    } while (k < params.size() && params[k++] == ';');
    if (final == 'H') {
      row_ = std::max(p[0], 1) - 1;
      col_ = p.size() > 1 ? std::max(p[1], 1) - 1 : 0;
    } else if (final == 'J') {
      for (Cell& c : cells_) c = Cell{};
    } else if (final == 'm') {
      for (std::size_t i = 0; i < p.size(); ++i) {
        const int v = p[i];
        if (v == 0) pen_ = Cell{};
        else if (v == 1) pen_.bold = true;
        else if (v == 5) pen_.blink = true;
        else if (v == 7) pen_.reverse = true;
        else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) pen_.fg = v;
        else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) pen_.bg = v;
      }
    }
  }
  int rows_, cols_;
  std::vector<Cell> cells_;
  Cell pen_;
  int row_ = 0, col_ = 0;
};

// The device drawing into a temporary file under a named terminal type.
class Output {
 public:
  explicit Output(const char* term_type) : out_(std::tmpfile()) {
    std::string error;
    dev_ = TerminalBackend::open_output(term_type, out_, 25, 80, error);
    EXPECT_TRUE(dev_) << term_type << ": " << error;
    played_.play(taken());  // the start-up strings
  }
  ~Output() {
    dev_.reset();
    std::fclose(out_);
  }
  TerminalBackend* operator->() { return dev_.get(); }
  explicit operator bool() const { return dev_ != nullptr; }
  // What was written since the last call; it is played on the screen as well.
  std::string taken() {
    std::fflush(out_);
    const long end = std::ftell(out_);
    std::string s(static_cast<std::size_t>(end - pos_), '\0');
    std::fseek(out_, pos_, SEEK_SET);
    s.resize(std::fread(s.data(), 1, s.size(), out_));
    pos_ = end;
    std::fseek(out_, end, SEEK_SET);
    played_.play(s);
    return s;
  }
  PlayedScreen& screen() { return played_; }

 private:
  FILE* out_ = nullptr;
  long pos_ = 0;
  std::unique_ptr<TerminalBackend> dev_;
  PlayedScreen played_{25, 80};
};

TEST(TerminalOutput, DrawsGlyphsAndColoursThenOnlyWhatChanged) {
  Output dev("xterm-256color");
  ASSERT_TRUE(dev);
  ScreenBuffer s(25, 80);
  s.write(2, 3, std::string("Ж"_cp) + "\x07\xB1", 0x1F);  // bright white on blue
  s.write(3, 0, "x", 0xC0);               // black on bright red ("*" with blink off)
  ShowState st;
  dev->show(s, st);
  std::string first = dev.taken();
  PlayedScreen& p = dev.screen();
  EXPECT_EQ(p.text(2, 2, 5), " Ж•▒ ");
  EXPECT_EQ(p.at(2, 3).fg, 97);
  EXPECT_EQ(p.at(2, 3).bg, 44);
  EXPECT_EQ(p.at(2, 5).bg, 44);
  EXPECT_EQ(p.at(2, 6).bg, 40);
  EXPECT_EQ(p.text(3, 0, 2), "x ");
  EXPECT_EQ(p.at(3, 0).fg, 30);
  EXPECT_EQ(p.at(3, 0).bg, 101);
  EXPECT_EQ(first.find('\x07'), std::string::npos);  // a control byte never reaches the terminal

  s.put(10, 40, 'Q', 0x07);
  dev->show(s, st);
  std::string second = dev.taken();
  EXPECT_EQ(second.rfind("\x1b[11;41H", 0), 0u) << second;  // straight to the changed cell
  EXPECT_EQ(p.text(10, 39, 3), " Q ");
  EXPECT_EQ(second.find("Ж"), std::string::npos);
  EXPECT_LT(second.size(), 40u);

  dev->show(s, st);  // nothing changed: only the cursor's place
  EXPECT_LT(dev.taken().size(), 12u);

  st.blink = true;  // bit 7 now blinks over the dark background
  dev->show(s, st);
  dev.taken();
  EXPECT_EQ(p.text(3, 0, 1), "x");
  EXPECT_EQ(p.at(3, 0).bg, 41);
  EXPECT_TRUE(p.at(3, 0).blink);
  EXPECT_FALSE(p.at(2, 3).blink);
}

// A vt100's description pads its strings ("$<5>" after a cursor move): the padding is the
// terminal's business and never shows as text. Without colours, a light background is
// reverse video and a bright foreground bold.
TEST(TerminalOutput, TerminalWithPaddingAndNoColours) {
  Output dev("vt100");
  ASSERT_TRUE(dev);
  EXPECT_FALSE(dev->is_color());
  ScreenBuffer s(25, 80);
  s.write(0, 0, "Top", 0x07);
  s.write(5, 10, "Привет"_cp, 0x70);  // black on white
  s.write(24, 70, "end", 0x0F);
  ShowState st;
  st.row = 5;
  st.col = 16;
  dev->show(s, st);
  std::string first = dev.taken();
  EXPECT_EQ(first.find("$<"), std::string::npos) << first;
  PlayedScreen& p = dev.screen();
  EXPECT_EQ(p.text(0, 0, 4), "Top ");
  EXPECT_EQ(p.text(5, 9, 8), " Привет ");
  EXPECT_TRUE(p.at(5, 10).reverse);
  EXPECT_FALSE(p.at(5, 9).reverse);
  EXPECT_EQ(p.text(24, 70, 3), "end");
  EXPECT_TRUE(p.at(24, 70).bold);
  EXPECT_EQ(p.row(), 5);
  EXPECT_EQ(p.col(), 16);

  s.put(12, 1, 'Z', 0x07);
  dev->show(s, st);
  const std::string second = dev.taken();
  EXPECT_EQ(second.find("$<"), std::string::npos) << second;
  EXPECT_EQ(p.text(12, 0, 3), " Z ");
}

}  // namespace
}  // namespace kestrel::term

// A console for the widget tests: a 25x80 cell buffer that keeps each cell's colour text, and
// keys from a script. A wait for a key with the script used up fails the test loudly.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"
#include "kestrel/ui/console.h"

namespace kestrel::ui::uitest {

// Thrown instead of returning a key code, so that a widget looping until it gets a key cannot hang
// the test.
struct NoMoreKeys : std::runtime_error {
  NoMoreKeys() : std::runtime_error("key script used up") {}
};

// Each cell is one CP866 byte in chars_ and a colour text in colors_ at the same indexes. Drawing
// goes straight into these cells, also between disp_begin and disp_end, which only count their
// nesting.
class FakeConsole final : public Console {
 public:
  static constexpr int kRows = 25, kCols = 80;
  FakeConsole() : chars_(kRows, std::string(kCols, ' ')), colors_(kRows, std::vector<std::string>(kCols, "W/N")) {}

  int max_row() const override { return kRows - 1; }
  int max_col() const override { return kCols - 1; }
  // Clips cell by cell: "abcd" written at column -2 leaves "cd" in columns 0 and 1. The call is
  // counted even if nothing is visible, and the cursor does not move.
  void write(int row, int col, std::string_view text, std::string_view color) override {
    ++writes;
    if (row < 0 || row >= kRows) return;
    for (std::size_t i = 0; i < text.size(); ++i) {
      int c = col + static_cast<int>(i);
      if (c < 0 || c >= kCols) continue;
      chars_[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)] = text[i];
      colors_[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)] = std::string(color);
    }
  }
  // f holds the frame clockwise from the top left corner: f[0] to f[2] the top, f[3] the right
  // side, f[4] to f[6] the bottom from right to left, f[7] the left side. It must have at least
  // these eight characters. A ninth fills the inside; without it the inside keeps what it shows.
  // Each cell drawn adds one to writes.
  void box(int top, int left, int bottom, int right, std::string_view f, std::string_view color) override {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) {
        char ch = f.size() > 8 ? f[8] : ' ';
        if (r == top) ch = c == left ? f[0] : c == right ? f[2] : f[1];
        else if (r == bottom) ch = c == left ? f[6] : c == right ? f[4] : f[5];
        else if (c == left) ch = f[7];
        else if (c == right) ch = f[3];
        else if (f.size() <= 8) continue;
        write(r, c, std::string(1, ch), color);
      }
  }
  void set_pos(int row, int col) override { row_ = row, col_ = col; }
  int row() const override { return row_; }
  int col() const override { return col_; }
  int cursor() const override { return cursor_; }
  void set_cursor(int s) override { cursor_ = s; }
  std::string color() const override { return color_; }
  void set_color(std::string_view s) override { color_ = std::string(s); }
  void disp_begin() override { ++disp_depth; }
  void disp_end() override { --disp_depth; }
  // Each cell becomes its character, its colour text and a zero byte, so an "x" in W/N takes five
  // bytes. The rectangle is not clipped and must lie on the screen.
  std::string save(int t, int l, int b, int r) override {
    std::string s;
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) {
        s += chars_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        s += colors_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        s += '\0';
      }
    return s;
  }
  // Needs a rectangle of the size that was saved. The character is taken by position before the
  // zero byte is looked for, so a cell that itself holds character 0 is read back correctly.
  void restore(int t, int l, int b, int r, const std::string& s) override {
    std::size_t p = 0;
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) {
        chars_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = s[p++];
        std::size_t e = s.find('\0', p);
        colors_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = s.substr(p, e - p);
        p = e + 1;
      }
  }
  // Zero seconds means to wait without limit, which an empty script can never satisfy, so it
  // throws. Any other wait returns 0 at once and leaves the last key as it was.
  int inkey(double seconds) override {
    if (keys.empty()) {
      if (seconds == 0) throw NoMoreKeys();
      return 0;
    }
    last_ = keys.front();
    keys.pop_front();
    return last_;
  }
  // Looks at the next key without taking it from the script.
  int next_key() override { return keys.empty() ? 0 : keys.front(); }
  int last_key() const override { return last_; }
  bool run_hot_key(int key) override {
    auto it = hot.find(key);
    if (it == hot.end()) return false;
    // Holding a Value of its own keeps the block alive even if it changes the hot map while it
    // runs.
    Value block = it->second;
    auto args = hot_key_arguments();
    eval_block(block, std::span<const Value>(args.data(), args.size()));
    return true;
  }
  void bell() override { ++bells; }

  // The row as UTF-8 text with the screen's glyphs.
  std::string text(int row, int col = 0, int len = kCols) const {
    // Cells turn into one to three bytes here, so byte offsets in the result match columns only
    // while the text is ASCII.
    std::string out;
    const std::string& r = chars_[static_cast<std::size_t>(row)];
    for (int c = col; c < col + len && c < kCols; ++c)
      append_utf8(out, cp866_screen_glyph(static_cast<unsigned char>(r[static_cast<std::size_t>(c)])));
    return out;
  }
  const std::string& color_at(int row, int col) const { return colors_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]; }

  std::deque<int> keys;
  std::map<int, Value> hot;
  int writes = 0, bells = 0, disp_depth = 0;

 private:
  std::vector<std::string> chars_;
  std::vector<std::vector<std::string>> colors_;
  int row_ = 0, col_ = 0, cursor_ = 1, last_ = 0;
  std::string color_ = "W/N,N/W,N/N,N/N,W+/N";
};

// A fresh context with a fake console installed.
struct UiFixtureBase {
  // As a member it is built before the constructor's body runs, so the console is installed in
  // this fresh context.
  ContextScope scope;
  FakeConsole* con;
  UiFixtureBase() {
    auto c = std::make_unique<FakeConsole>();
    // The pointer is taken before ownership moves to install_console; con only observes the
    // console.
    con = c.get();
    install_console(std::move(c));
  }
  void type(std::initializer_list<int> ks) {
    for (int k : ks) con->keys.push_back(k);
  }
  void type_text(std::string_view cp866) {
    // Going through unsigned char keeps CP866 letters in 128 to 255; as plain char they could turn
    // negative, where the function keys have their codes.
    for (unsigned char c : cp866) con->keys.push_back(c);
  }
};

}  // namespace kestrel::ui::uitest

// A console for the benchmarks that draws nowhere and counts the cells it was given, so that
// a figure can say how much of the screen one step redraws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kestrel/ui/console.h"

namespace bench {

class NullConsole final : public kestrel::ui::Console {
 public:
  int max_row() const override { return 24; }
  int max_col() const override { return 79; }
  void write(int, int, std::string_view t, std::string_view) override { bytes += t.size(); }
  void box(int, int, int, int, std::string_view, std::string_view) override {}
  void set_pos(int r, int c) override { row_ = r, col_ = c; }
  int row() const override { return row_; }
  int col() const override { return col_; }
  int cursor() const override { return 0; }
  void set_cursor(int) override {}
  std::string color() const override { return "W/N,N/W,N/N,N/N,W+/N"; }
  void set_color(std::string_view) override {}
  void disp_begin() override {}
  void disp_end() override {}
  std::string save(int, int, int, int) override { return {}; }
  void restore(int, int, int, int, const std::string&) override {}
  int inkey(double) override { return 0; }
  int next_key() override { return 0; }
  int last_key() const override { return 0; }
  bool run_hot_key(int) override { return false; }
  void bell() override {}
  std::size_t bytes = 0;  // cells written

 private:
  int row_ = 0, col_ = 0;
};

}  // namespace bench

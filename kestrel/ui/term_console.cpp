// The widgets' console port on the runtime's console (kestrel/term): the default console of
// every context. Colour texts become attributes through the console's colour parser; the
// last one is remembered, as the widgets draw runs of cells in one colour.
#include <memory>

#include "kestrel/term/term.h"
#include "kestrel/ui/console.h"

namespace kestrel::ui {
namespace {

// Fetches term::console() anew for each call and keeps no pointer to it; the only state of its own
// is the last colour text with its attribute.
class TermConsole final : public Console {
 public:
  int max_row() const override { return con().max_row(); }
  int max_col() const override { return con().max_col(); }
  void write(int row, int col, std::string_view text, std::string_view color) override {
    con().write_at(row, col, text, attr(color));
  }
  void box(int top, int left, int bottom, int right, std::string_view frame, std::string_view color) override {
    con().box(term::Rect{top, left, bottom, right}, frame, attr(color));
  }
  void set_pos(int row, int col) override { con().set_pos(row, col); }
  int row() const override { return con().row(); }
  int col() const override { return con().col(); }
  int cursor() const override { return con().cursor(); }
  void set_cursor(int shape) override { con().set_cursor(shape); }
  std::string color() const override { return con().color_text(); }
  void set_color(std::string_view color_list) override { con().set_color(color_list); }
  void disp_begin() override { con().disp_begin(); }
  void disp_end() override { con().disp_end(); }
  std::string save(int top, int left, int bottom, int right) override {
    return con().save(term::Rect{top, left, bottom, right});
  }
  void restore(int top, int left, int bottom, int right, const std::string& saved) override {
    con().restore(term::Rect{top, left, bottom, right}, saved);
  }
  int inkey(double seconds) override { return con().inkey(seconds); }
  int next_key() override { return con().next_key(); }
  int last_key() const override { return con().last_key(); }
  bool run_hot_key(int key) override { return con().run_hotkey(key); }
  int wait_key(double seconds) override { return con().wait_key(seconds); }
  void bell() override { con().beep(); }

 private:
  static term::Console& con() { return term::console(); }
  term::Attr attr(std::string_view color) {
    // The texts are compared exactly, so the same colour spelled in another way is parsed again.
    if (color == last_text_) return last_attr_;
    auto a = term::parse_color_pair(color);
    // A text that does not parse takes the console's standard attribute. It is not remembered, so
    // that attribute is asked for afresh on the next call.
    if (!a) return con().attr(term::kStandard);
    last_text_ = std::string(color);
    last_attr_ = *a;
    return last_attr_;
  }
  // A start value that is no colour text. If it were empty, a first write with an empty colour
  // would match it and take 0x07 without asking the parser or the console.
  std::string last_text_ = "\x01";
  term::Attr last_attr_ = 0x07;
};

// The initialiser registers the factory as a side effect during static initialisation, so this
// object file has to be linked into the program. Every console the factory makes has its own
// colour memory.
const bool installed = [] {
  set_default_console_factory([]() -> std::unique_ptr<Console> { return std::make_unique<TermConsole>(); });
  return true;
}();

}  // namespace
}  // namespace kestrel::ui

// Screen and keyboard as the common services use them (helper; see scrio.h).
#include "common/scrio.h"

#include <algorithm>

#include "kestrel/core/core.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/widgets.h"

namespace lodka {

using namespace kestrel;
namespace term = kestrel::term;

namespace {

// Passes the dialogs' drawing, cursor, colour and key calls on to the one console, turning colour
// strings into attributes on the way. Screen state, colours and hot keys can be taken as values
// and put back later, so a dialog can undo its changes. The menu and the pick list set their
// colours for the length of one call and then run the runtime's widgets.
term::Attr attr_of(std::string_view color) { return color_attr(app_console(), color); }

}  // namespace

term::Attr color_attr(term::Console& con, std::string_view color) {
  // An empty colour and one that cannot be parsed both give the current standard colour. Of a
  // longer string the part before the first comma counts: "W+/B,N/W" gives W+/B.
  if (color.empty()) return con.attr(term::kStandard);
  const auto comma = color.find(',');
  auto a = term::parse_color_pair(color.substr(0, comma));
  return a ? *a : con.attr(term::kStandard);
}

term::Console& app_console() { return term::console(); }

bool screen_is_color() { return app_console().is_color(); }
int max_row() { return app_console().max_row(); }
int max_col() { return app_console().max_col(); }

void write_text(int row, int col, std::string_view text, std::string_view color) {
  app_console().write_at(row, col, text, attr_of(color));
}

void fill_rect(int top, int left, int bottom, int right, std::string_view color) {
  app_console().screen().fill({top, left, bottom, right}, ' ', attr_of(color));
}

void draw_frame(int top, int left, int bottom, int right, std::string_view frame, std::string_view color) {
  app_console().screen().box({top, left, bottom, right}, frame, attr_of(color));
}

void shade(Area a, std::uint8_t attr) {
  auto& s = app_console().screen();
  // The rectangle is clipped first, so a shadow running over the edge is cut to its visible part
  // and one wholly outside changes nothing.
  const term::Rect r = s.clip({a.top, a.left, a.bottom, a.right});
  if (!r.empty()) s.set_attr(r, attr);
}

void set_pos(int row, int col) { app_console().set_pos(row, col); }
void set_cursor_shape(int shape) { app_console().set_cursor(shape); }
void set_color_text(std::string_view color) { app_console().set_color(color); }
std::string color_text() { return app_console().color_text(); }

std::string cell_color(int row, int col) { return term::color_pair_text(app_console().cell(row, col).attr); }

ScreenState save_screen_state() {
  auto& con = app_console();
  // The values are matched to the fields of ScreenState by position. Row, column and shape are all
  // int, so a changed order would still compile and would restore the cursor wrongly.
  return {con.save(con.whole()), con.row(), con.col(), con.cursor(), con.color_text()};
}

void restore_screen_state(const ScreenState& s) {
  auto& con = app_console();
  con.restore(con.whole(), s.cells);
  con.set_pos(s.row, s.col);
  con.set_cursor(s.shape);
  con.set_colors(term::parse_color_string(s.color));
}

void restore_color(const ScreenState& s) { app_console().set_colors(term::parse_color_string(s.color)); }

// Leaves the drawn cells as they are, for a dialog whose picture is to remain on the screen.
void restore_color_and_cursor(const ScreenState& s) {
  auto& con = app_console();
  con.set_colors(term::parse_color_string(s.color));
  con.set_pos(s.row, s.col);
  con.set_cursor(s.shape);
}

void clear_typeahead() { app_console().clear_typeahead(); }
int last_key() { return app_console().last_key(); }
void set_last_key(int key) { app_console().set_last_key(key); }

std::optional<SavedHotKey> save_hotkey(int key) {
  const term::HotKey* hk = app_console().hotkey(key);
  if (!hk) return std::nullopt;
  // Returns a copy, so the saved key does not depend on the console's own entry when set_hotkey
  // replaces it. nullopt records that the key had no action, and restore_hotkey then clears it.
  return *hk;
}

void restore_hotkey(int key, const std::optional<SavedHotKey>& hk) {
  if (hk) app_console().set_hotkey(key, *hk);
  else app_console().clear_hotkey(key);
}

void set_hotkey_stuff(int key, int stuffed) {
  // The block takes stuffed by value because it runs on a later key press, after this function has
  // returned.
  term::set_hotkey_block(key, make_block([stuffed](std::span<const Value>) {
    app_console().put_key(stuffed);
    return Value();
  }));
}

// ---- Widgets ----------------------------------------------------------------------------

namespace {

// Sets a colour string (and SET WRAP) for the lifetime of one widget call.
class WidgetColors {
 public:
  WidgetColors(std::string_view color_list, std::optional<bool> wrap = std::nullopt)
      : color_(color_text()), wrap_(ctx().sets.logical(Set::Wrap)) {
    set_color_text(color_list);
    if (wrap) ctx().sets.set_logical(Set::Wrap, *wrap);
  }
  ~WidgetColors() {
    app_console().set_colors(term::parse_color_string(color_));
    ctx().sets.set_logical(Set::Wrap, wrap_);
  }
  // A copy would restore the settings a second time, possibly over those of a later widget.
  WidgetColors(const WidgetColors&) = delete;
  WidgetColors& operator=(const WidgetColors&) = delete;

 private:
  std::string color_;
  bool wrap_;
};

// The unselected colour is the fifth entry of a colour string, so the third and fourth are left
// empty: "W/B", "N/W" and "B/W" give "W/B,N/W,,,B/W".
std::string spec_of(std::string_view standard, std::string_view enhanced, std::string_view unselected = {}) {
  std::string s = std::string(standard) + "," + std::string(enhanced);
  if (!unselected.empty()) s += ",,," + std::string(unselected);
  return s;
}

}  // namespace

int menu_choose(const std::vector<MenuPrompt>& prompts, int start, std::string_view standard,
                std::string_view enhanced, bool wrap) {
  // Without prompts the result is 0, the same as for Esc.
  if (prompts.empty()) return 0;
  // The colours must be set before the prompts are drawn. wrap = true leaves SET WRAP as the
  // program has it and does not switch it on; false switches it off for this call.
  WidgetColors colors(spec_of(standard, enhanced), wrap ? std::nullopt : std::optional<bool>(false));
  for (const auto& p : prompts) ui::at_prompt(p.row, p.col, p.text);
  return ui::menu_to(start);
}

int pick_list(int top, int left, int bottom, int right, const Value& items, const Value& selectable,
              std::string_view user_function, int start, std::string_view standard,
              std::string_view enhanced, std::string_view unselected, int window_row) {
  WidgetColors colors(spec_of(standard, enhanced, unselected));
  ui::AchoiceArgs a;
  a.top = top;
  a.left = left;
  a.bottom = bottom;
  a.right = right;
  a.items = items;
  a.selectable = selectable;
  // Without a function name the field keeps its default, so the list does not get an empty name to
  // call.
  if (!user_function.empty()) a.user = Value::string(user_function);
  a.initial = start;
  a.window_row = window_row;
  return ui::achoice(a);
}

int alert_box(std::string_view message, const std::vector<std::string>& buttons) {
  return ui::alert(message, buttons);
}

long current_record_count() {
  // LASTREC is looked up by name at run time, so this code also works in a program that does not
  // have the function; the count is then 0.
  if (ctx().function_exists("LASTREC")) {
    Value v = ctx().call("LASTREC");
    return static_cast<long>(v.as_int());
  }
  return 0;
}

}  // namespace lodka

#include "common/scrio.h"

#include <algorithm>

#include "kestrel/core/core.h"
#include "kestrel/term/term.h"

namespace lodka {

using namespace kestrel;
namespace term = kestrel::term;

namespace {

term::Attr attr_of(std::string_view color) {
  auto& con = console();
  if (color.empty()) return con.attr(term::kStandard);
  const auto comma = color.find(',');
  auto a = term::parse_color_pair(color.substr(0, comma));
  return a ? *a : con.attr(term::kStandard);
}

}  // namespace

term::Console& console() { return term::console(); }

bool screen_is_color() { return console().is_color(); }
int max_row() { return console().max_row(); }
int max_col() { return console().max_col(); }

void write_text(int row, int col, std::string_view text, std::string_view color) {
  console().write_at(row, col, text, attr_of(color));
}

void fill_rect(int top, int left, int bottom, int right, std::string_view color) {
  console().screen().fill({top, left, bottom, right}, ' ', attr_of(color));
}

void draw_frame(int top, int left, int bottom, int right, std::string_view frame, std::string_view color) {
  console().screen().box({top, left, bottom, right}, frame, attr_of(color));
}

void shade(Area a, std::uint8_t attr) {
  auto& s = console().screen();
  const term::Rect r = s.clip({a.top, a.left, a.bottom, a.right});
  if (!r.empty()) s.set_attr(r, attr);
}

void set_pos(int row, int col) { console().set_pos(row, col); }
void set_cursor_shape(int shape) { console().set_cursor(shape); }
void set_color_text(std::string_view color) { console().set_color(color); }
std::string color_text() { return console().color_text(); }

std::string cell_color(int row, int col) { return term::color_pair_text(console().cell(row, col).attr); }

ScreenState save_screen_state() {
  auto& con = console();
  return {con.save(con.whole()), con.row(), con.col(), con.cursor(), con.color_text()};
}

void restore_screen_state(const ScreenState& s) {
  auto& con = console();
  con.restore(con.whole(), s.cells);
  con.set_pos(s.row, s.col);
  con.set_cursor(s.shape);
  con.set_colors(term::parse_color_string(s.color));
}

void restore_color_and_cursor_shape_only(const ScreenState& s) {
  auto& con = console();
  con.set_colors(term::parse_color_string(s.color));
  (void)s.shape;
}

void clear_typeahead() { console().clear_typeahead(); }
int last_key() { return console().last_key(); }
void set_last_key(int key) { console().set_last_key(key); }

std::optional<SavedHotKey> save_hotkey(int key) {
  const term::HotKey* hk = console().hotkey(key);
  if (!hk) return std::nullopt;
  return *hk;
}

void restore_hotkey(int key, const std::optional<SavedHotKey>& hk) {
  if (hk) console().set_hotkey(key, *hk);
  else console().clear_hotkey(key);
}

void set_hotkey_stuff(int key, int stuffed) {
  term::set_hotkey_block(key, make_block([stuffed](std::span<const Value>) {
    console().put_key(stuffed);
    return Value();
  }));
}

// ---- Menu of prompts ----------------------------------------------------------------------

int menu_choose(const std::vector<MenuPrompt>& prompts, int start, std::string_view standard,
                std::string_view enhanced, bool wrap) {
  if (prompts.empty()) return 0;
  const int n = static_cast<int>(prompts.size());
  int cur = std::clamp(start, 1, n);
  auto draw = [&](int i, bool hi) {
    const auto& p = prompts[static_cast<std::size_t>(i - 1)];
    write_text(p.row, p.col, p.text, hi ? enhanced : standard);
  };
  for (int i = 1; i <= n; ++i) draw(i, i == cur);
  auto& con = console();
  for (;;) {
    const auto& p = prompts[static_cast<std::size_t>(cur - 1)];
    con.set_pos(p.row, p.col);
    const int k = con.wait_key(term::kForever);
    int next = cur;
    switch (k) {
      case key::Esc:
        return 0;
      case key::Enter:
      case key::PgUp:
      case key::PgDn:
        return cur;
      case key::Home:
        next = 1;
        break;
      case key::End:
        next = n;
        break;
      case key::Left:
      case key::Up:
        next = cur > 1 ? cur - 1 : (wrap ? n : cur);
        break;
      case key::Right:
      case key::Down:
        next = cur < n ? cur + 1 : (wrap ? 1 : cur);
        break;
      default: {
        if (k > 0 && k < 256) {
          const unsigned char up = cp866_upper(static_cast<unsigned char>(k));
          for (int i = 1; i <= n; ++i) {
            const auto& t = prompts[static_cast<std::size_t>(i - 1)].text;
            const auto first = t.find_first_not_of(' ');
            if (first != std::string::npos && cp866_upper(static_cast<unsigned char>(t[first])) == up) {
              draw(cur, false);
              draw(i, true);
              return i;
            }
          }
        }
        break;
      }
    }
    if (next != cur) {
      draw(cur, false);
      cur = next;
      draw(cur, true);
    }
  }
}

// ---- Pick list ----------------------------------------------------------------------------

namespace {

struct PickState {
  int top = 0, left = 0, width = 0, first = 1, current = 1;
  std::string standard, enhanced;
  bool active = false;
  std::vector<std::string>* items = nullptr;
};

PickState& pick_state() {
  struct Holder final : Service {
    PickState s;
  };
  return ctx().service<Holder>().s;
}

}  // namespace

int pick_list(int top, int left, int bottom, int right, const std::vector<std::string>& items,
              const std::vector<bool>& selectable, std::string_view user_function, int start,
              std::string_view standard, std::string_view enhanced, std::string_view unselected) {
  const int n = static_cast<int>(items.size());
  const int height = std::max(bottom - top + 1, 1);
  const int width = std::max(right - left + 1, 1);
  std::vector<std::string> text = items;
  auto can = [&](int i) { return selectable.empty() || static_cast<std::size_t>(i - 1) >= selectable.size() || selectable[static_cast<std::size_t>(i - 1)]; };
  PickState saved = pick_state();
  PickState& st = pick_state();
  st = {top, left, width, 1, std::clamp(start, 1, std::max(n, 1)), std::string(standard), std::string(enhanced), true, &text};
  auto pad = [&](const std::string& s) {
    std::string out = s.substr(0, static_cast<std::size_t>(width));
    out.resize(static_cast<std::size_t>(width), ' ');
    return out;
  };
  auto draw_all = [&] {
    for (int r = 0; r < height; ++r) {
      const int i = st.first + r;
      if (i > n) {
        write_text(top + r, left, std::string(static_cast<std::size_t>(width), ' '), standard);
        continue;
      }
      const auto& color = i == st.current ? enhanced : (can(i) ? standard : unselected);
      write_text(top + r, left, pad(text[static_cast<std::size_t>(i - 1)]), color);
    }
  };
  auto settle = [&] {
    if (st.current < st.first) st.first = st.current;
    if (st.current >= st.first + height) st.first = st.current - height + 1;
  };
  auto call_user = [&](int mode) -> int {
    std::vector<Value> a{Value::integer(mode), Value::integer(st.current), Value::integer(st.current - st.first)};
    Value r = ctx().call(user_function, a);
    return static_cast<int>(r.as_int());
  };
  auto& con = console();
  int result = 0;
  if (n == 0) {
    if (!user_function.empty()) call_user(4);
    pick_state() = saved;
    return 0;
  }
  settle();
  for (;;) {
    draw_all();
    con.set_pos(top + st.current - st.first, left);
    if (!user_function.empty()) {
      const int r = call_user(0);
      if (r == 0) { result = 0; break; }
      if (r == 1) { result = st.current; break; }
    }
    const int k = con.wait_key(term::kForever);
    int next = st.current;
    bool nav = true;
    switch (k) {
      case key::Up: next = st.current - 1; break;
      case key::Down: next = st.current + 1; break;
      case key::PgUp: next = st.current - height; break;
      case key::PgDn: next = st.current + height; break;
      case key::CtrlPgUp: case key::Home: next = 1; break;
      case key::CtrlPgDn: case key::End: next = n; break;
      default: nav = false; break;
    }
    if (nav) {
      next = std::clamp(next, 1, n);
      // Skip items that cannot be chosen in the direction of the move.
      const int step = next >= st.current ? 1 : -1;
      int probe = next;
      while (probe >= 1 && probe <= n && !can(probe)) probe += step;
      if (probe >= 1 && probe <= n) st.current = probe;
      settle();
      continue;
    }
    if (user_function.empty()) {
      if (k == key::Esc) { result = 0; break; }
      if (k == key::Enter && can(st.current)) { result = st.current; break; }
      continue;
    }
    draw_all();
    const int r = call_user(3);
    if (r == 0) { result = 0; break; }
    if (r == 1) { result = st.current; break; }
  }
  pick_state() = saved;
  return result;
}

void refresh_pick_item(int item, std::string_view text) {
  PickState& st = pick_state();
  if (!st.active) return;
  if (st.items && item >= 1 && static_cast<std::size_t>(item) <= st.items->size())
    (*st.items)[static_cast<std::size_t>(item - 1)] = std::string(text);
  const int row = st.top + item - st.first;
  std::string out(text.substr(0, static_cast<std::size_t>(st.width)));
  out.resize(static_cast<std::size_t>(st.width), ' ');
  write_text(row, st.left, out, item == st.current ? st.enhanced : st.standard);
}

int alert_box(std::string_view message, const std::vector<std::string>& buttons) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= message.size(); ++i)
    if (i == message.size() || message[i] == ';') {
      lines.emplace_back(message.substr(start, i - start));
      start = i + 1;
    }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  int bw = 0;
  for (const auto& b : buttons) bw += static_cast<int>(b.size()) + 2;
  bw += std::max(0, static_cast<int>(buttons.size()) - 1) * 2;
  int width = bw;
  for (const auto& l : lines) width = std::max(width, static_cast<int>(l.size()));
  width = std::min(width + 4, max_col() + 1);
  const int height = static_cast<int>(lines.size()) + 4;
  const int top = std::max(0, (max_row() + 1 - height) / 2);
  const int left = std::max(0, (max_col() + 1 - width) / 2);
  const std::string box = screen_is_color() ? "W+/R" : "W+/N";
  const std::string hi = screen_is_color() ? "W+/B" : "N/W";
  ScreenState saved = save_screen_state();
  fill_rect(top, left, top + height - 1, left + width - 1, box);
  draw_frame(top, left, top + height - 1, left + width - 1, "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3", box);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int len = static_cast<int>(lines[i].size());
    write_text(top + 1 + static_cast<int>(i), left + std::max(1, (width - len) / 2), lines[i], box);
  }
  std::vector<MenuPrompt> prompts;
  int col = left + std::max(1, (width - bw) / 2);
  for (const auto& b : buttons) {
    prompts.push_back({top + height - 2, col, " " + b + " "});
    col += static_cast<int>(b.size()) + 4;
  }
  const int chosen = menu_choose(prompts, 1, box, hi, true);
  restore_screen_state(saved);
  return chosen;
}

long current_record_count() {
  if (ctx().function_exists("LASTREC")) {
    Value v = ctx().call("LASTREC");
    return static_cast<long>(v.as_int());
  }
  return 0;
}

}  // namespace lodka

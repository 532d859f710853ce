// Common services. Windows every screen uses: colour table, message and choice dialog, multiple-choice list,
// shadow, progress window, key-assignment stack.
#include "common/obr.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/os/clock.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/misc.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/date.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/rtl/valtext.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/screen.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;
using namespace kestrel::literals;

namespace {

constexpr std::string_view kModule = "obr";

// ---- small helpers ------------------------------------------------------------------------

int text_len(std::string_view s) { return static_cast<int>(s.size()); }

std::string pad_right(std::string_view s, int width) {
  return rtl::pad_text(s, static_cast<std::size_t>(std::max(width, 0)), ' ', rtl::PadSide::Right);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A whole number under the picture "999999" (or of any width of nines): right-aligned, all
// asterisks when it does not fit.
std::string nines(long n, int width) {
  std::string s = std::to_string(n);
  if (text_len(s) > width) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width - text_len(s)), ' ') + s;
}

void set_private(std::string_view name, Value v) { ctx().memvars.assign(name, std::move(v)); }

}  // namespace

// ---- Colour table -------------------------------------------------------------------------

const std::array<std::string_view, kColorCount>& color_palette() {
  static constexpr std::array<std::string_view, kColorCount> table = {
      "W/N", "N/W", "BG+/B", "B/BG", "N/G", "G/N", "R/N", "N/R",
      "RB/N", "N/RB*", "G/R", "GR+/G", "W+/R", "R/G", "RB+/R", "G+/RB",
      "W/B", "B/W", "W+/BG", "R/W", "GR+/BG", "G+/B", "RB/BG", "R+/B",
      "GR+/B", "GR+/N", "R/BG", "G+/R", "BG+/N", "BG/W", "W+/B", "R+/N",
      "W/W", "W+/RB", "GR+/R", "R/GR*", "GR+/W", "W+/RB*", "RB+/N", "B+/W",
      "B+/N", "BG/N", "RB/W", "GR/W", "B/G", "W+/G", "RB/G", "G/B",
      "RB+/B", "BG/B", "BG/R", "W/R", "N/BG", "R+/GR*", "BG+/RB", "GR+/RB",
      "G/GR*", "N/GR*", "B/GR*", "B+/GR*", "RB+/GR*", "B/B", "W+/N", "G/W",
      "BG+/W", "W+/W", "N/B*", "BG+/B*", "G+/B*", "GR+/B*", "W/B*", "W+/B*",
      "N/R*", "BG+/R*", "GR+/R*", "W+/R*", "N/W*", "B/W*", "W/W*", "B+/W*",
      "R+/W*", "N/BG*", "B/BG*", "B+/BG*", "W/N*", "N/N*", "GR+/N*", "BG+/N*",
      "W+/N*",
  };
  return table;
}

const std::array<std::string_view, kColorCount>& mono_palette() {
  static constexpr std::array<std::string_view, kColorCount> table = {
      "W/N", "N/W", "W+/N", "N/W", "N/W", "W/N", "W/N", "N/W",
      "W/N", "N/W*", "N/W", "N+/W", "W+/W", "N/W", "N+/W", "N+/W",
      "W/N", "N/W", "W+/W", "N/W", "N+/W", "W+/N", "N/W", "W+/N",
      "W+/N", "W+/N", "N/W", "N+/W", "W+/N", "N/W", "W+/N", "W+/N",
      "W/W", "W+/W", "N+/W", "N/W*", "N+/W", "W/W*", "W+/N", "N+/W",
      "W+/N", "W/N", "N/W", "N/W", "N/W", "N+/W", "N/W", "W/N",
      "W+/N", "W/N", "N/W", "N/W", "W+/W", "N+/W*", "N+/W", "N+/W",
      "N/W*", "N/W*", "N/W*", "N+/W*", "N+/W*", "N/N", "W+/N", "N/W",
      "W+/W", "W+/W", "W/N*", "W+/N*", "W+/N*", "W+/N*", "W+/N*", "W+/N*",
      "W/N*", "W+/N*", "W+/N*", "W+/N*", "N/W*", "N/W*", "N+/W*", "N/W*",
      "N/W*", "N/W*", "N/W*", "N/W*", "W/N*", "N/N*", "W+/N*", "W+/N*",
      "W+/N*",
  };
  return table;
}

char palette_flag(std::string_view text) {
  if (text.empty()) return '1';
  const std::string upper = cp866_upper(text);
  const auto pos = upper.find("COLOR=");
  if (pos != std::string::npos) return pos + 6 < text.size() ? text[pos + 6] : '\0';
  return text.front();
}

void COLOR() {
  FrameGuard frame("COLOR", kModule);
  auto& mv = ctx().memvars;
  mv.declare_public("COLR");
  char flag = '1';
  const Value* cfg = mv.find("CFGFILE");
  if (cfg && cfg->is_string() && !cfg->str().empty()) {
    // Read-only: the file is only read here, and a read-only file must still count.
    auto& files = os::low_files();
    const int saved_error = files.error();
    const int h = files.open(cfg->str(), os::kOpenRead | os::kShareDenyNone);
    if (h >= 0) {
      std::string text;
      char buf[4096];
      for (;;) {
        const auto n = files.read(h, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
      }
      files.close(h);
      flag = palette_flag(text);
    }
    files.set_error(saved_error);
  }
  const auto& palette = screen_is_color() && flag == '1' ? color_palette() : mono_palette();
  std::vector<Value> items;
  items.reserve(kColorCount);
  for (auto c : palette) items.push_back(Value::string(c));
  mv.assign("COLR", Value::array(std::move(items)));
}

std::string colr(int index) {
  const Value* v = ctx().memvars.find("COLR");
  if (!v || !v->is_array()) return {};
  const Array& a = *v->array_ptr();
  if (index < 1 || static_cast<std::size_t>(index) > a.size()) return {};
  const Value& e = a.at1(static_cast<std::size_t>(index));
  return e.is_string() ? std::string(e.str()) : std::string();
}

// ---- Key-assignment stack -----------------------------------------------------------------

const std::array<int, 54>& managed_keys() {
  static const std::array<int, 54> keys = [] {
    std::array<int, 54> k{};
    std::size_t i = 0;
    for (int code = -1; code >= -39; --code) k[i++] = code;
    for (int code : {5, 24, 19, 4, 1, 6, 18, 3, 26, 2, 29, 23, 31, 30, 9}) k[i++] = code;
    return k;
  }();
  return keys;
}

namespace {

struct KeyStack final : Service {
  std::vector<std::array<std::optional<SavedHotKey>, 54>> frames;
};

KeyStack& key_stack() { return ctx().service<KeyStack>(); }

}  // namespace

std::size_t otmena_depth() { return key_stack().frames.size(); }

void OTMENA(int operation, std::span<const int> keep) {
  FrameGuard frame("OTMENA", kModule);
  std::vector<std::pair<int, std::optional<SavedHotKey>>> noted;
  for (int k : keep) noted.emplace_back(k, save_hotkey(k));
  auto& stack = key_stack();
  const auto& keys = managed_keys();
  if (operation == 0) {
    auto& frame = stack.frames.emplace_back();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      frame[i] = save_hotkey(keys[i]);
      restore_hotkey(keys[i], std::nullopt);
    }
  } else if (!stack.frames.empty()) {
    auto frame = std::move(stack.frames.back());
    stack.frames.pop_back();
    for (std::size_t i = 0; i < keys.size(); ++i) restore_hotkey(keys[i], frame[i]);
  } else {
    AlertSpec dialog;
    dialog.lines = {"OTMENA():", std::string("Лишний раз восстанавливаются назначения клавиш"_cp), ""};
    dialog.buttons = {"  Ok  "};
    dialog.colors = Value::string(colr(13) + "," + colr(77));
    dialog.three_d = true;
    CLALERT(dialog);
  }
  for (auto& [k, hk] : noted) restore_hotkey(k, hk);
}

// ---- Shadow -------------------------------------------------------------------------------

void SHA_SHADOW(int top, int left, int bottom, int right) {
  FrameGuard frame("SHA_SHADOW", kModule);
  const int R = max_row(), C = max_col();
  const std::uint8_t attr = screen_is_color() ? 8 : 7;
  shade({std::min(bottom + 1, R), left + 2, std::min(bottom + 1, R), std::min(right + 2, C)}, attr);
  shade({top + 1, std::min(right + 1, C), bottom, std::min(right + 2, C)}, attr);
}

// ---- Message and choice dialog ------------------------------------------------------------

namespace {

// The four colours of a dialog: box, button, selected, disabled.
struct DialogColors {
  std::string box, button, selected, disabled;
};

DialogColors dialog_colors(const Value& given, bool three_d) {
  std::vector<std::string> parts;
  Value colors = given;
  if (colors.is_nil() || (colors.is_array() && colors.array_ptr()->size() == 0))
    colors = three_d ? Value::array({Value::integer(2), Value::integer(53), Value::integer(82), Value::integer(4)})
                     : Value::array({Value::integer(2), Value::integer(2), Value::integer(53), Value::integer(30)});
  if (colors.is_array()) {
    for (const Value& e : colors.array_ptr()->items) {
      if (e.is_numeric() && e.as_int() != 0) parts.push_back(colr(static_cast<int>(e.as_int())));
      else if (e.is_string() && !e.str().empty()) parts.push_back(std::string(e.str()));
      else parts.emplace_back();
    }
  } else if (colors.is_string()) {
    std::string_view s = colors.str();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i)
      if (i == s.size() || s[i] == ',') {
        parts.emplace_back(s.substr(start, i - start));
        start = i + 1;
      }
    if (parts.size() == 5) parts[2] = parts[4];
  }
  parts.resize(4);
  DialogColors c{parts[0], parts[1], parts[2], parts[3]};
  if (c.selected.empty()) {
    c.selected = c.button;
    c.button.clear();
  }
  if (c.disabled.empty()) c.disabled = c.box;
  return c;
}

bool flag_enabled(const std::vector<Value>& flags, std::size_t i) {
  if (i >= flags.size()) return true;
  const Value& f = flags[i];
  if (f.is_nil()) return true;
  if (f.is_logical()) return f.as_bool();
  if (f.is_string()) {
    Value r = fmacro(f);
    return r.is_logical() && r.as_bool();
  }
  return false;
}

struct Geometry {
  int top, left, bottom, right;
};

// Where the dialog goes once its size is known: the box, whether the margin and the shadow
// still fit, and the area the dialog clears. `given` are the caller's corners; `from_given` whether the centred top and
// left take a given bottom or right into account.
struct Placement {
  Geometry box, area;
  bool margin, shadow;
};

Placement place_box(int rows, int width, std::optional<int> top, std::optional<int> left,
                    std::optional<int> bottom, std::optional<int> right, bool margin, bool shadow,
                    bool from_given) {
  const int R = max_row(), C = max_col();
  const int ctop = from_given && bottom && !top ? *bottom - rows - 1 : (R - rows) / 2 - 1;
  const int cleft = from_given && right && !left ? *right - (width + 2) - 1 : (C - width) / 2 - 1;
  const int m = (margin ? 7 : 5) - (shadow ? 0 : 1);
  Geometry g{};
  if (rows + 2 < R - m) {
    g.top = top ? *top : ctop;
    g.bottom = bottom ? *bottom : g.top + rows + 1;
  } else {
    const int n = (margin ? 4 : 3) - (shadow ? 0 : 1);
    g.top = top ? *top : (margin ? 3 : 2);
    g.bottom = bottom ? *bottom : R - n;
  }
  const int k = (margin ? 9 : 3) - (shadow ? 0 : 1);
  if (width + 2 < C - k) {
    g.left = left ? *left : cleft;
    g.right = right ? *right : g.left + width + 3;
  } else {
    g.left = left ? *left : (margin ? 4 : 1);
    g.right = right ? *right : C - k;
  }
  Placement p{g, g, margin, shadow};
  if (margin && g.top - 1 >= 0 && g.left - 3 >= 0 && g.bottom + 1 <= R && g.right + 3 < C)
    p.area = {g.top - 1, g.left - 3, g.bottom + 1, g.right + 3};
  else
    p.margin = false;
  if (p.area.bottom >= R || p.area.right >= C) p.shadow = false;
  return p;
}

// Draws the cleared area, the frame and the shadow, and centres the text lines.
int draw_box(const Placement& p, std::string_view color, std::string_view frame,
             const std::vector<std::string>& lines, int inner_width) {
  fill_rect(p.area.top, p.area.left, p.area.bottom, p.area.right, color);
  set_pos(p.area.top, p.area.left);
  draw_frame(p.box.top, p.box.left, p.box.bottom, p.box.right, frame, color);
  if (p.shadow) SHA_SHADOW(p.area.top, p.area.left, p.area.bottom, p.area.right);
  const int centre = (p.box.left + p.box.right) / 2 + (inner_width % 2 == 0 ? 1 : 0);
  for (std::size_t i = 0; i < lines.size(); ++i)
    write_text(p.box.top + 1 + static_cast<int>(i), centre - text_len(lines[i]) / 2, lines[i], color);
  return centre;
}

void publish_geometry(const Geometry& g) {
  set_private("CLAR1", Value::integer(g.top));
  set_private("CLARK", Value::integer(g.bottom));
  set_private("CLAC1", Value::integer(g.left));
  set_private("CLACK", Value::integer(g.right));
}

const std::string kFrameSingleText(term::kFrameSingle);

}  // namespace

Value CLALERT(const AlertSpec& in) {
  FrameGuard frame("CLALERT", kModule);
  DialogScreen saved;
  set_cursor_shape(0);
  PrivateScope scope;
  auto& mv = ctx().memvars;
  for (const char* n : {"CLAR1", "CLARK", "CLAC1", "CLACK", "CLARB1", "CLARBK"}) mv.declare_private(n);
  KeyStackGuard keys;
  set_hotkey_stuff(key::F10, key::Esc);
  clear_typeahead();

  std::vector<std::string> buttons = in.buttons;
  if (buttons.empty()) buttons = {"  Ok  "};
  const bool td = in.three_d;
  const bool row_layout = in.horizontal;
  const int nb = static_cast<int>(buttons.size());

  int bw = 0;
  if (row_layout) {
    for (const auto& b : buttons) bw += text_len(b);
    bw += (nb - 1) * (td ? 4 : 3);
  } else {
    for (const auto& b : buttons) bw = std::max(bw, text_len(b));
  }
  const bool has_buttons = bw > 0;
  int longest = 0;
  for (const auto& l : in.lines) longest = std::max(longest, text_len(l));
  const int width = std::max(longest, bw + (td ? 1 : 0));
  const int rows = static_cast<int>(in.lines.size()) +
                   (has_buttons ? (row_layout ? 1 : nb) : 0) * (td ? 2 : 1);

  const Placement p = place_box(rows, width, in.top, in.left, in.bottom, in.right, in.margin, in.shadow, true);
  const DialogColors c = dialog_colors(in.colors, td);

  set_color_text(c.box);
  const int centre = draw_box(p, c.box, kFrameSingleText, in.lines, width);
  publish_geometry(p.box);

  const int first_col = centre - (bw + (td ? 1 : 0)) / 2;
  const int first_row = p.box.top + static_cast<int>(in.lines.size()) + 1;
  mv.assign("CLAC1", Value::integer(first_col));
  mv.assign("CLARB1", Value::integer(first_row));
  mv.assign("CLARBK", Value::integer(p.box.bottom - 1));
  const auto slash = c.box.find('/');
  const std::string shadow3d = "n" + (slash == std::string::npos ? std::string("/N") : c.box.substr(slash));

  if (!has_buttons) {
    saved.restore_color_only();
    return {};
  }

  const std::string button = c.button.empty() ? c.box : c.button;
  std::vector<bool> enabled(buttons.size());
  for (std::size_t i = 0; i < buttons.size(); ++i) enabled[i] = flag_enabled(in.enable, i);

  int result = 0;
  if (row_layout) {
    std::vector<MenuPrompt> prompts;
    std::vector<int> index_of;
    int col = first_col;
    for (int i = 0; i < nb; ++i) {
      const auto& b = buttons[static_cast<std::size_t>(i)];
      if (enabled[static_cast<std::size_t>(i)]) {
        prompts.push_back({first_row, col, b});
        index_of.push_back(i + 1);
      } else {
        write_text(first_row, col, b, c.disabled);
      }
      if (td) {
        write_text(first_row + 1, col + 1, repeat("\xDF", text_len(b)), shadow3d);
        write_text(first_row, col + text_len(b), "\xDC", shadow3d);
      }
      col += text_len(b) + (td ? 4 : 3);
    }
    mv.assign("CLACK", Value::integer(col));
    if (!prompts.empty()) {
      int start = 1;
      for (std::size_t j = 0; j < index_of.size(); ++j)
        if (index_of[j] == in.default_button) start = static_cast<int>(j) + 1;
      const int chosen = menu_choose(prompts, start, button, c.selected, true);
      result = chosen > 0 ? index_of[static_cast<std::size_t>(chosen - 1)] : 0;
    }
  } else if (td) {
    mv.assign("CLACK", Value::integer(first_col + bw));
    int per_page = 0;
    for (int i = 0; i < nb; ++i)
      if (first_row + 2 * i < p.box.bottom - 1) ++per_page;
    per_page = std::max(per_page, 1);
    int page = 0;
    int start_default = in.default_button <= per_page ? in.default_button : 1;
    for (;;) {
      fill_rect(first_row, p.box.left + 1, p.box.bottom - 1, p.box.right - 1, c.box);
      std::vector<MenuPrompt> prompts;
      std::vector<int> index_of;
      const int from = page * per_page;
      for (int i = from; i < std::min(nb, from + per_page); ++i) {
        const int row = first_row + 2 * (i - from);
        const std::string text = pad_right(buttons[static_cast<std::size_t>(i)], bw);
        if (enabled[static_cast<std::size_t>(i)]) {
          prompts.push_back({row, first_col, text});
          index_of.push_back(i + 1);
        } else {
          write_text(row, first_col, text, c.disabled);
        }
        write_text(row + 1, first_col, " " + repeat("\xDF", bw), shadow3d);
        write_text(row, first_col + bw, "\xDC", shadow3d);
      }
      clear_typeahead();
      int start = 1;
      if (page == 0)
        for (std::size_t j = 0; j < index_of.size(); ++j)
          if (index_of[j] == start_default) start = static_cast<int>(j) + 1;
      const int chosen = prompts.empty() ? 0 : menu_choose(prompts, start, button, c.selected, false);
      const int last = last_key();
      if (last == key::PgDn && from + per_page < nb) {
        ++page;
        continue;
      }
      if (last == key::PgUp && page > 0) {
        --page;
        continue;
      }
      result = chosen > 0 ? index_of[static_cast<std::size_t>(chosen - 1)] : 0;
      break;
    }
  } else {
    const int right_edge = first_col + bw - 1;
    mv.assign("CLACK", Value::integer(right_edge));
    std::vector<Value> items, flags;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      items.push_back(Value::string(buttons[i]));
      flags.push_back(Value::logical(enabled[i]));
    }
    result = pick_list(first_row, first_col, p.box.bottom - 1, right_edge, Value::array(std::move(items)),
                       Value::array(std::move(flags)), in.user_function, in.default_button, button,
                       c.selected, c.disabled);
  }

  saved.restore_all();
  return Value::integer(result);
}

int clalert(std::vector<std::string> lines, std::vector<std::string> buttons, Value colors) {
  AlertSpec dialog;
  dialog.lines = std::move(lines);
  dialog.buttons = std::move(buttons);
  dialog.colors = std::move(colors);
  Value r = CLALERT(dialog);
  return static_cast<int>(r.as_int());
}

// ---- Multiple-choice list -----------------------------------------------------------------

namespace {

std::string marked_text(bool marked, std::string_view item) {
  return std::string("[") + (marked ? "X" : " ") + "] " + std::string(item);
}

// The marks and texts shared with ANCUSER live in private variables, so that the pick list's
// user function sees them by name.
Array& private_array(std::string_view name) {
  Value* v = ctx().memvars.find(name);
  return *v->array_ptr();
}

void set_mark(Array& am, Array& texts, const Array& items, std::size_t i, bool on) {
  am.items[i] = Value::integer(on ? 1 : 0);
  texts.items[i] = Value::string(marked_text(on, items.items[i].str()));
}

}  // namespace

Value MULTIC(const MultiSpec& in) {
  FrameGuard call("MULTIC", kModule);
  const int n = static_cast<int>(in.items.size());
  if (n == 1 && !in.single_list) return Value::array({Value::integer(1)});

  DialogScreen saved;
  set_cursor_shape(0);
  PrivateScope scope;
  auto& mv = ctx().memvars;
  for (const char* nm : {"BUTTONS", "NUM_BUTTONS", "AM", "LK", "SB", "MC_ITEMS"}) mv.declare_private(nm);
  clear_typeahead();
  const std::string box = colr(in.box_color), items_color = colr(in.item_color), current = colr(in.current_color);

  std::vector<bool> marks(static_cast<std::size_t>(n), false);
  if (in.index_list) {
    if (in.marks.is_array())
      for (const Value& e : in.marks.array_ptr()->items) {
        const auto k = e.as_int();
        if (k >= 1 && k <= n) marks[static_cast<std::size_t>(k - 1)] = true;
      }
  } else if (in.marks.is_array()) {
    const auto& m = in.marks.array_ptr()->items;
    for (std::size_t i = 0; i < marks.size() && i < m.size(); ++i) marks[i] = m[i].as_int() == 1;
  }
  std::vector<Value> am, texts, raw;
  int longest_item = 0;
  for (int i = 0; i < n; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    am.push_back(Value::integer(marks[ui] ? 1 : 0));
    texts.push_back(Value::string(marked_text(marks[ui], in.items[ui])));
    raw.push_back(Value::string(in.items[ui]));
    longest_item = std::max(longest_item, text_len(texts.back().str()));
  }
  mv.assign("AM", Value::array(std::move(am)));
  mv.assign("BUTTONS", Value::array(std::move(texts)));
  mv.assign("MC_ITEMS", Value::array(std::move(raw)));
  mv.assign("NUM_BUTTONS", Value::integer(n));
  mv.assign("LK", Value::integer(0));
  mv.assign("SB", Value::integer(std::max(in.current, 1)));

  int longest = 0;
  for (const auto& l : in.lines) longest = std::max(longest, text_len(l));
  const int width = std::max(longest, longest_item + 2);
  const int rows = static_cast<int>(in.lines.size()) + n;
  const Placement p = place_box(rows, width, in.top, in.left, in.bottom, in.right, in.margin, in.shadow, false);
  const std::string frame = in.frame.empty() ? kFrameSingleText + " " : in.frame;
  set_color_text(box);
  const int centre = draw_box(p, box, frame, in.lines, width);

  if (n == 0) {
    saved.restore_color_only();
    set_cursor_shape(0);
    return {};
  }

  Value result;
  {
    KeyStackGuard keys;
    const int top = p.box.top + static_cast<int>(in.lines.size()) + 1;
    const int left = centre - longest_item / 2;
    for (;;) {
      mv.assign("LK", Value::integer(0));
      const Value shown = *mv.find("BUTTONS");
      pick_list(top, left, p.box.bottom - 1, left + longest_item - 1, shown, Value(), "AncUser",
                static_cast<int>(mv.find("SB")->as_int()), items_color, current, items_color);
      const auto lk = mv.find("LK")->as_int();
      if (lk == key::Esc || lk == key::F10) break;
      if (lk == key::Enter) {
        const Array& a = private_array("AM");
        std::vector<Value> out;
        for (std::size_t i = 0; i < a.size(); ++i) {
          if (in.index_list) {
            if (a.items[i].as_int() == 1) out.push_back(Value::integer(static_cast<std::int64_t>(i) + 1));
          } else {
            out.push_back(Value::integer(a.items[i].as_int()));
          }
        }
        result = Value::array(std::move(out));
        break;
      }
      if (lk == 0) break;  // the pick list ended without a key for the user function
    }
  }
  if (!in.leave_on_screen) saved.restore_all();
  else saved.restore_color_and_cursor();
  return result;
}

namespace {

// ANCUSER(mode, current): keys the pick list leaves to its user function.
Value ancuser(int mode, int current) {
  FrameGuard frame("ANCUSER", kModule);
  constexpr int kException = 3;
  if (mode != kException) return Value::integer(2);
  auto& mv = ctx().memvars;
  const int k = last_key();
  mv.assign("LK", Value::integer(k));
  mv.assign("SB", Value::integer(current));
  Array& am = private_array("AM");
  Array& texts = private_array("BUTTONS");
  const Array& items = private_array("MC_ITEMS");
  switch (k) {
    case key::Esc:
    case key::F10:
    case key::Enter:
      return Value::integer(0);
    case ' ': {
      if (current >= 1 && static_cast<std::size_t>(current) <= am.size()) {
        const auto i = static_cast<std::size_t>(current - 1);
        set_mark(am, texts, items, i, am.items[i].as_int() != 1);
      }
      return Value::integer(2);
    }
    case '+':
    case '-':
    case '*':
      for (std::size_t i = 0; i < am.size(); ++i) {
        const bool on = k == '+' ? true : k == '-' ? false : am.items[i].as_int() != 1;
        set_mark(am, texts, items, i, on);
      }
      return Value::integer(0);
    default:
      return Value::integer(2);
  }
}

}  // namespace

// ---- Progress window ----------------------------------------------------------------------

namespace {

enum ScanSlot : std::size_t { kBarRow = 1, kRefCol, kSpinCol, kCount, kTotal, kStart, kCells, kShown };

long free_memory_mb() { return static_cast<long>(rtl::memory_kb(0) / 1024); }

double seconds_now() { return os::clock().wall().seconds(); }

}  // namespace

Value SCAN(const ScanSpec& in) {
  FrameGuard frame("SCAN", kModule);
  set_cursor_shape(0);
  const int R = max_row(), C = max_col();
  const int b = in.top ? *in.top + 1 : (R - 9) / 2 + 1;
  const int l = in.left ? *in.left : (C + 1) / 2 - 17;
  const long total = in.total ? *in.total : current_record_count();
  const std::string title = in.title ? *in.title : std::string(" Обработка "_cp);
  const std::string color = colr(2);

  int spinner = (C + 1) / 2;
  if (in.compact) {
    draw_frame(b - 1, l, b + 7, l + 33, kFrameSingleText + " ", color);
    SHA_SHADOW(b - 1, l, b + 7, l + 33);
  } else {
    fill_rect(b - 2, l - 3, b + 8, l + 36, color);
    SHA_SHADOW(b - 2, l - 3, b + 8, l + 36);
    draw_frame(b - 1, l, b + 7, l + 33, kFrameSingleText, color);
  }
  if (!title.empty()) {
    const int t = l + 18 - text_len(title) / 2;
    if (t > l) {
      if (total != 0) {
        write_text(b - 1, t - 1, title, color);
        spinner = t - 1 + text_len(title) + 1;
      } else {
        write_text(b + 1, t - 2, title, color);
        spinner = t - 2 + text_len(title) + 1;
      }
    } else if (total == 0) {
      const std::string_view word = "Обработка:"_cp;
      write_text(b + 1, l, word, color);
      spinner = l + text_len(word) + 1;
    }
  }
  if (total == 0) {
    write_text(b + 1, spinner, "/", color);
  } else {
    write_text(b + 1, l + 2, repeat("\xB0", 30), color);
    write_text(b + 3, l + 2, "Всего"_cp, color);
    write_text(b + 3, l + 26, nines(total, 6), color);
  }
  write_text(b + 4, l + 2, "Обработано"_cp, color);
  write_text(b + 4, l + 26, nines(0, 6), color);
  write_text(b + 5, l + 2, std::string("Время, мин:сек"_cp) + std::string(15, ' ') + "0", color);
  write_text(b + 6, l + 2, "Свободная память, mB"_cp, color);
  write_text(b + 6, l + 27, nines(free_memory_mb(), 5), color);

  return Value::array({Value::integer(b + 1), Value::integer(l + 3), Value::integer(spinner),
                       Value::integer(0), Value::integer(total),
                       Value::number(seconds_now()), Value::integer(0), Value::integer(0)});
}

bool SCANIR(const Value& state) {
  FrameGuard frame("SCANIR", kModule);
  Array* a = state.array_ptr();
  if (!a || a->size() < 8) return true;
  // Called once per record: one look-up of the console and of the colour, and the bar and
  // the time written only when they change.
  auto& con = app_console();
  const auto color = color_attr(con, colr(2));
  auto get = [&](ScanSlot s) { return a->at1(s).as_int(); };
  const int row = static_cast<int>(get(kBarRow));
  const int ref = static_cast<int>(get(kRefCol));
  const std::int64_t count = get(kCount) + 1;
  a->at1(kCount) = Value::integer(count);
  const std::int64_t total = get(kTotal);
  if (total == 0) {
    static constexpr char spin[] = {'-', '\\', '|', '/'};
    con.write_at(row, static_cast<int>(get(kSpinCol)), std::string_view(&spin[count % 4], 1), color);
  } else {
    const std::int64_t cells = count * 30 / total;
    if (cells > get(kCells)) {
      con.write_at(row, ref - 1, std::string(static_cast<std::size_t>(std::min<std::int64_t>(cells, 30)), ' '),
                   color_attr(con, colr(1)));
      a->at1(kCells) = Value::integer(cells >= 30 ? 31 : cells);
    }
  }
  con.write_at(row + 3, ref + 23, nines(static_cast<long>(count), 6), color);
  const auto elapsed = static_cast<std::int64_t>(os::seconds_elapsed(a->at1(kStart).as_double(), seconds_now()));
  if (elapsed > get(kShown)) {
    if (elapsed > 59) {
      const std::int64_t min = elapsed / 60, sec = elapsed % 60;
      char buf[16];
      if (min > 99) std::snprintf(buf, sizeof buf, "**:%02d", static_cast<int>(sec));
      else std::snprintf(buf, sizeof buf, "%2d:%02d", static_cast<int>(min), static_cast<int>(sec));
      con.write_at(row + 4, ref + 24, buf, color);
    } else {
      con.write_at(row + 4, ref + 27, nines(static_cast<long>(elapsed), 2), color);
    }
    a->at1(kShown) = Value::integer(elapsed);
  }
  return true;
}

// ---- Registration -------------------------------------------------------------------------

// ---- Value editing and the filter builder ---------------------------------------------------

namespace {

// Argument i of a "one entry or one per value" list.
Value entry(const Value& list, std::size_t i) {
  if (const Array* a = list.array_ptr()) return i < a->size() ? a->items[i] : Value();
  return list;
}

std::string condition_text(const Value& v) {
  if (v.is_string()) return std::string(v.str());
  if (v.is_logical()) return v.as_bool() ? ".T." : ".F.";
  return ".T.";
}

// A text literal with a delimiter the text does not hold; a text holding every delimiter is
// a sum of literals, so that no typed character is ever read as part of the expression.
std::string text_literal(std::string_view text) {
  if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
  if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t q = text.find('"', start);
    if (!out.empty()) out += "+'\"'+";
    out += "\"" + std::string(text.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start)) + "\"";
    if (q == std::string_view::npos) break;
    start = q + 1;
  }
  return out;
}


}  // namespace

HotKeyFunctionFlag::HotKeyFunctionFlag() { ctx().memvars.assign("FLAG_FUNC", Value::integer(1)); }
HotKeyFunctionFlag::~HotKeyFunctionFlag() { ctx().memvars.assign("FLAG_FUNC", Value::integer(0)); }
bool HotKeyFunctionFlag::running() {
  const Value* flag = ctx().memvars.find("FLAG_FUNC");
  return flag && flag->is_numeric() && flag->as_int() == 1;
}

std::string value_literal(const Value& v) {
  if (v.is_numeric()) return std::string(rtl::alltrim_view(rtl::value_text(v)));
  if (v.is_date()) return "CTOD(" + text_literal(rtl::dtoc(v.as_date())) + ")";
  if (v.is_string()) return text_literal(v.str());
  if (v.is_logical()) return v.as_bool() ? ".T." : ".F.";
  return {};
}

// The template with each placeholder "aVal[i]" of a given value replaced by its literal, in one
// pass from the left, so that nothing a literal holds is ever taken for a placeholder.
std::string fill_placeholders(std::string_view templ, const std::vector<Value>& values) {
  std::string out;
  std::size_t p = 0;
  while (p < templ.size()) {
    std::size_t q = templ.find("aVal[", p);
    if (q == std::string_view::npos) break;
    std::size_t d = q + 5, e = d;
    while (e < templ.size() && templ[e] >= '0' && templ[e] <= '9') ++e;
    const long i = e > d && e < templ.size() && templ[e] == ']' ? rtl::leading_number(templ.substr(d, e - d)) : 0;
    if (i >= 1 && static_cast<std::size_t>(i) <= values.size()) {
      out.append(templ.substr(p, q - p));
      out += value_literal(values[static_cast<std::size_t>(i - 1)]);
      p = e + 1;
    } else {
      out.append(templ.substr(p, d - p));
      p = d;
    }
  }
  out.append(templ.substr(std::min(p, templ.size())));
  return out;
}

Value VALEDIT(const ValEditSpec& spec) {
  FrameGuard frame("VALEDIT", kModule);
  if (spec.values.is_nil()) return {};
  auto copy = make_ref<Array>();
  if (const Array* a = spec.values.array_ptr()) copy->items = a->items;
  else copy->items.push_back(spec.values);
  const Value copy_value = Value::array(copy);
  std::vector<Value> gets;
  for (std::size_t i = 0; i < copy->size(); ++i) {
    Value block = make_block([copy, i](std::span<const Value> a) -> Value {
      if (!a.empty() && !a[0].is_nil()) copy->items[i] = a[0];
      return copy->items[i];
    });
    Ref<ui::GetObject> g = ui::make_get(static_cast<int>(entry(spec.rows, i).as_int()),
                                        static_cast<int>(entry(spec.cols, i).as_int()), block,
                                        Value::string("aVl"), entry(spec.pictures, i), entry(spec.colors, i));
    g->subscript = Value::array({Value::integer(static_cast<std::int64_t>(i) + 1)});
    g->pre_block = lang::evaluate("{|g|" + condition_text(entry(spec.whens, i)) + "}");
    g->post_block = lang::evaluate("{|g|" + condition_text(entry(spec.valids, i)) + "}");
    gets.push_back(Value::object(Ref<Object>(g.get())));
  }
  term::Console& con = app_console();
  const int cursor = con.cursor();
  set_cursor_shape(ctx().sets.logical(Set::Insert) ? 2 : 1);
  std::optional<SavedHotKey> f10 = save_hotkey(key::F10);
  set_hotkey_stuff(key::F10, key::Esc);
  {
    struct Restore {
      std::optional<SavedHotKey>& f10;
      int cursor;
      ~Restore() {
        restore_hotkey(key::F10, f10);
        set_cursor_shape(cursor);
      }
    } restore{f10, cursor};
    ui::read_modal(Value::array(std::move(gets)));
  }
  if (Array* target = spec.values.array_ptr()) {
    for (std::size_t i = 0; i < target->size() && i < copy->size(); ++i) target->items[i] = copy->items[i];
    return spec.values;
  }
  return copy->items.empty() ? Value() : copy->items[0];
}

void SET_FILT(std::string_view filter, const Value& area) {
  FrameGuard frame("SET_FILT", kModule);
  rdd::Tables& tables = rdd::Tables::get();
  const int caller = tables.current();
  if (!area.is_nil()) {
    Value which[1] = {area};
    ctx().call("DBSELECTAREA", std::span<Value>(which, 1));
  }
  if (rtl::alltrim_view(filter).empty()) {
    ctx().call("DBCLEARFILTER");
  } else {
    Value args[2] = {lang::evaluate("{||" + std::string(filter) + "}"), Value::string(filter)};
    ctx().call("DBSETFILTER", std::span<Value>(args, 2));
  }
  ctx().call("DBGOTOP");
  tables.select(caller);
}

void SETFILTER(int box_color, int value_color, const std::vector<std::string>& prompts, const Value& initial,
               const Value& filter_template) {
  FrameGuard frame("SETFILTER", kModule);
  if (HotKeyFunctionFlag::running()) return;
  HotKeyFunctionFlag running;
  const std::string templ(filter_template.is_string() ? filter_template.str() : std::string_view());
  if (rtl::alltrim_view(templ).empty()) {
    SET_FILT("");
  } else {
    const int n = static_cast<int>(prompts.size());
    const int base = 12 - n / 2;
    const std::string box = colr(box_color);
    fill_rect(base - 2, 14, base + n + 1, 65, box);
    draw_frame(base - 1, 17, base + n, 62, term::kFrameDouble, box);
    Value* aval = ctx().memvars.find("AVAL");
    if (!aval) {
      raise_substitutable({
          .gen_code = EG_NOVAR,
          .sub_code = 1003,
          .description = "Variable does not exist",
          .operation = "AVAL"});
      aval = ctx().memvars.find("AVAL");
    }
    if (aval) {
      auto values = make_ref<Array>();
      std::vector<Value> rows, cols;
      for (int i = 0; i < n; ++i) {
        values->items.push_back(entry(initial, static_cast<std::size_t>(i)));
        write_text(base - 1 + i + 1, 19, prompts[static_cast<std::size_t>(i)], box);
        rows.push_back(Value::integer(base + i));
        cols.push_back(Value::integer(19 + static_cast<std::int64_t>(prompts[static_cast<std::size_t>(i)].size()) + 1));
      }
      *aval = Value::array(values);
      ValEditSpec edit;
      edit.rows = Value::array(std::move(rows));
      edit.cols = Value::array(std::move(cols));
      edit.values = *aval;
      edit.colors = Value::string(colr(value_color));
      edit.valids = Value::logical(true);
      edit.whens = Value::logical(true);
      VALEDIT(edit);
      if (app_console().last_key() != key::Esc) {
        const std::string condition = fill_placeholders(templ, values->items);
        std::string old(ctx().call("DBFILTER").str());
        SET_FILT(rtl::alltrim_view(old).empty() ? condition : "(" + old + ").and.(" + condition + ")");
      }
    }
  }
  clear_typeahead();
  app_console().put_key(key::CtrlPgUp);
}

}  // namespace lodka

using namespace lodka;

KESTREL_FUNCTION(COLOR) {
  COLOR();
  return {};
}

KESTREL_FUNCTION(CLALERT) {
  AlertSpec s;
  s.lines = args.texts(1);
  s.buttons = args.texts(2);
  s.colors = args[3];
  s.horizontal = args.bool_or(4, true);
  s.top = args.opt_int(5);
  s.left = args.opt_int(6);
  s.bottom = args.opt_int(7);
  s.right = args.opt_int(8);
  s.margin = args.bool_or(9, true);
  s.default_button = static_cast<int>(args.int_or(10, s.default_button));
  s.shadow = args.bool_or(11, true);
  s.three_d = args.bool_or(12, false);
  if (const Array* a = args[13].array_ptr()) s.enable = a->items;
  s.user_function = args.text_or(14);
  return CLALERT(s);
}

KESTREL_FUNCTION(MULTIC) {
  MultiSpec s;
  s.lines = args.texts(1);
  s.items = args.texts(2);
  s.index_list = args.bool_or(3, true);
  s.marks = args[4];
  s.box_color = static_cast<int>(args.int_or(5, s.box_color));
  s.item_color = static_cast<int>(args.int_or(6, s.item_color));
  s.current_color = static_cast<int>(args.int_or(7, s.current_color));
  s.top = args.opt_int(8);
  s.left = args.opt_int(9);
  s.bottom = args.opt_int(10);
  s.right = args.opt_int(11);
  s.margin = args.bool_or(12, true);
  s.current = static_cast<int>(args.int_or(13, s.current));
  s.shadow = args.bool_or(14, true);
  s.frame = args.text_or(15);
  s.single_list = !rtl::is_empty(args[16]);
  s.leave_on_screen = !rtl::is_empty(args[17]);
  return MULTIC(s);
}

KESTREL_FUNCTION(ANCUSER) {
  return ancuser(static_cast<int>(args[1].as_int()), static_cast<int>(args[2].as_int()));
}

KESTREL_FUNCTION(SHA_SHADOW) {
  SHA_SHADOW(static_cast<int>(args[1].as_int()), static_cast<int>(args[2].as_int()),
             static_cast<int>(args[3].as_int()), static_cast<int>(args[4].as_int()));
  return {};
}

KESTREL_FUNCTION(SCAN) {
  ScanSpec s;
  s.top = args.opt_int(1);
  s.left = args.opt_int(2);
  if (args[3].is_numeric()) s.total = static_cast<long>(args.int_or(3, 0));
  if (args[4].is_string()) s.title = std::string(args.text_or(4));
  s.compact = !rtl::is_empty(args[5]);
  return SCAN(s);
}

KESTREL_FUNCTION(SCANIR) { return Value::logical(SCANIR(args[1])); }

KESTREL_FUNCTION(VALEDIT) {
  ValEditSpec s;
  s.rows = args[1];
  s.cols = args[2];
  s.values = args[3];
  s.pictures = args[4];
  s.colors = args[5];
  s.valids = args[6];
  s.whens = args[7];
  return VALEDIT(s);
}

KESTREL_FUNCTION(SETFILTER) {
  SETFILTER(static_cast<int>(args.int_or(1, 2)), static_cast<int>(args.int_or(2, 53)), args.texts(3), args[4], args[5]);
  return {};
}

KESTREL_FUNCTION(SET_FILT) {
  SET_FILT(args.text_or(1), args[2]);
  return {};
}

KESTREL_FUNCTION(OTMENA) {
  std::vector<int> keep;
  if (const Array* a = args[2].array_ptr())
    for (const Value& e : a->items) keep.push_back(static_cast<int>(e.as_int()));
  OTMENA(static_cast<int>(args[1].as_int()), keep);
  return {};
}

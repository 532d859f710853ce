/*
 * Translates between colour strings and cell attributes. Going in, for_each_part cuts a string at
 * its commas, parse_color_pair splits each part at the slash, and parse_side reads the two halves,
 * whose results are merged into one attribute. Going out, the attribute's bits pick the names
 * again. No state is kept between calls.
 */
#include "kestrel/term/color.h"

namespace kestrel::term {

namespace {

// One side of a pair: a colour from letters or a number, and whether it was given at all.
struct Side {
  int color = 0;
  bool given = false;
  bool underline = false, inverse = false, blank = false;
};

// The bright flags belong to the whole pair, so "+" brightens the foreground and "*" the
// background from whichever side they stand on.
Side parse_side(std::string_view s, bool& bright_fg, bool& bright_bg) {
  Side side;
  int number = -1;
  for (char c : s) {
    switch (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) {
      case 'N': side.given = true; break;
      // Letters combine as bits, in either order: "GR" and "RG" both give 6.
      case 'B': side.color |= 1; side.given = true; break;
      case 'G': side.color |= 2; side.given = true; break;
      case 'R': side.color |= 4; side.given = true; break;
      case 'W': side.color |= 7; side.given = true; break;
      case 'U': side.underline = side.given = true; break;
      case 'I': side.inverse = side.given = true; break;
      case 'X': side.blank = side.given = true; break;
      case '+': bright_fg = true; break;
      case '*': bright_bg = true; break;
      default:
        if (c >= '0' && c <= '9') {
          number = (number < 0 ? 0 : number * 10) + (c - '0');
          side.given = true;
        }
        break;  // blanks and anything unknown are ignored
    }
  }
  // A number wins over letters on the same side and wraps at 16, so 17 means 1.
  if (number >= 0) side.color = number & 15;
  return side;
}

}  // namespace

std::optional<Attr> parse_color_pair(std::string_view text) {
  const auto slash = text.find('/');
  const std::string_view fg_text = text.substr(0, slash);
  const std::string_view bg_text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
  bool bright_fg = false, bright_bg = false;
  Side fg = parse_side(fg_text, bright_fg, bright_bg);
  Side bg = parse_side(bg_text, bright_fg, bright_bg);
  // A lone "+" or "*" still counts as a pair: "+" gives 0x08.
  if (!fg.given && !bg.given && !bright_fg && !bright_bg) return std::nullopt;
  int f = fg.color, b = bg.color;
  // The order matters: inverse replaces both colours, underline and brightness then change the
  // result, and blank comes last so that it copies the final background.
  if (fg.inverse || bg.inverse) {
    f = 0;
    b = 7;
  }
  if (fg.underline) f = 1;  // a colour screen shows underline as blue
  if (bright_fg) f |= 8;
  if (bright_bg) b |= 8;
  if (fg.blank || bg.blank) f = b;
  return make_attr(f, b);
}

namespace {
template <class F>
void for_each_part(std::string_view text, F f) {
  std::size_t start = 0;
  // Empty parts are passed on and counted too, so index is the position in the string; an empty
  // text still gives one call.
  for (int index = 0;; ++index) {
    const auto comma = text.find(',', start);
    f(index, text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}
}  // namespace

ColorSpec parse_color_string(std::string_view text, const ColorSpec& base) {
  ColorSpec color_list = base;
  for_each_part(text, [&](int index, std::string_view part) {
    if (index >= 5) return;
    // A part that names nothing leaves the base colour in its slot.
    if (auto a = parse_color_pair(part)) color_list.pairs[static_cast<std::size_t>(index)] = *a;
  });
  return color_list;
}

std::vector<Attr> parse_color_list(std::string_view text, Attr empty) {
  std::vector<Attr> out;
  for_each_part(text, [&](int, std::string_view part) { out.push_back(parse_color_pair(part).value_or(empty)); });
  return out;
}

std::string color_pair_text(Attr a) {
  // Indexed by the three colour bits; the fourth becomes "+" or "*".
  static constexpr const char* names[] = {"N", "B", "G", "BG", "R", "RB", "GR", "W"};
  std::string s = names[attr_fg(a) & 7];
  if (attr_fg(a) & 8) s += '+';
  s += '/';
  s += names[attr_bg(a) & 7];
  if (attr_bg(a) & 8) s += '*';
  return s;
}

std::string color_string_text(const ColorSpec& color_list) {
  std::string s;
  for (std::size_t i = 0; i < color_list.pairs.size(); ++i) {
    if (i) s += ',';
    s += color_pair_text(color_list.pairs[i]);
  }
  return s;
}

}  // namespace kestrel::term

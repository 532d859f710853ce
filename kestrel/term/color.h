// Colour strings: "W+/B,N/W,,,GR+/N". A pair names a foreground and a background from the
// letters N B G BG R RB GR W (or numbers 0-15); "+" makes the foreground bright, "*" the
// background (bright with blink off, blinking with blink on); U is underline, I inverse, X
// blank. A colour string lists the standard, enhanced, border, background and unselected
// colours; an empty part keeps the colour that was there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::term {

// A cell attribute as the PC text screen has it: foreground in bits 0-3, background in 4-7.
using Attr = std::uint8_t;

constexpr Attr make_attr(int fg, int bg) { return static_cast<Attr>((fg & 15) | ((bg & 15) << 4)); }
constexpr int attr_fg(Attr a) { return a & 15; }
constexpr int attr_bg(Attr a) { return a >> 4; }

enum ColorSlot : int { kStandard = 0, kEnhanced = 1, kBorder = 2, kBackground = 3, kUnselected = 4 };

struct ColorSpec {
  std::array<Attr, 5> pairs{0x07, 0x70, 0x00, 0x00, 0x70};  // "W/N,N/W,N/N,N/N,N/W"
  Attr operator[](int slot) const { return pairs[static_cast<std::size_t>(slot)]; }
  bool operator==(const ColorSpec&) const = default;
};

// One pair; nothing for an empty (or all-blank) pair.
std::optional<Attr> parse_color_pair(std::string_view text);
// A colour string laid over `base`: each non-empty part replaces the part at its position.
ColorSpec parse_color_string(std::string_view text, const ColorSpec& base = {});
// Every part of a colour string of any length (widgets index them from 1); an empty part
// gets `empty`.
std::vector<Attr> parse_color_list(std::string_view text, Attr empty = 0x07);

// The pair as a colour string names it: "W+/B", "N/W*".
std::string color_pair_text(Attr a);
// All five parts joined by ",".
std::string color_string_text(const ColorSpec& color_list);

}  // namespace kestrel::term

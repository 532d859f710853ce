// Common services. Scroll bars of the browses and the print viewer: the runtime's scroll-bar
// object with the program's look ("<░▓>" across, triangles up and down) in one colour for
// track and thumb.
//   - A new bar takes its total before its current position, so a position above the
//     object's starting total of 100 is not lost and the first thumb is right.
//   - SCROLLBARUPDATE moves the thumb when its place changed and then draws the whole bar;
//     a position beyond the total is refused and the thumb stays.
//   - Cells off the screen are not drawn; the cursor stays where it was.
// The DOS build has no public constructors; its browse makes its bar through the same C++
// functions.
#pragma once

#include <string_view>

#include "kestrel/core/object.h"
#include "kestrel/core/value.h"

namespace lodka {

// A horizontal bar on `row` from `left` to `right`; colour "" means "W/N".
kestrel::Value SCROLLBARHR(int row, int left, int right, std::string_view color = {}, int current = 1,
                           int total = 1);
// A vertical bar in `col` from `top` to `bottom`.
kestrel::Value SCROLLBARVT(int top, int bottom, int col, std::string_view color = {}, int current = 1,
                           int total = 1);
kestrel::Value SCROLLBARDISPLAY(const kestrel::Value& bar);
kestrel::Value SCROLLBARUPDATE(const kestrel::Value& bar, int current);

}  // namespace lodka

// Scroll bars.
#include "common/scrolbar.h"

#include <string>

#include "kestrel/core/core.h"
#include "kestrel/ui/scrollbar.h"

namespace lodka {

using namespace kestrel;

namespace {

// Builds the runtime's scroll-bar objects in the program's style and hands them out as values,
// which the caller keeps and passes back to be drawn or moved. Creating a bar draws nothing;
// SCROLLBARDISPLAY or SCROLLBARUPDATE does that. A value that is not a scroll bar is returned
// undrawn and without an error.
constexpr std::string_view kModule = "scrolbar";
constexpr int kVertical = 1, kHorizontal = 2;

Value make_bar(int start, int end, int offset, int orient, std::string_view style, std::string_view color,
               int current, int total) {
  Ref<ui::ScrollBarObject> bar = ui::make_scrollbar(start, end, offset, Value(), orient);
  std::string c = color.empty() ? std::string("W/N") : std::string(color);
  // Both entries of the colour pair are the same, so an empty colour gives "W/N,W/N".
  bar->color_spec = c + "," + c;
  bar->style = std::string(style);
  bar->set_total(total);
  bar->set_current(current);
  return Value::object(bar);
}

// Looks through a reference to the object behind it. The class check must come before the cast,
// which tests nothing itself; other values give nullptr.
ui::ScrollBarObject* bar_of(const Value& v) {
  Object* o = v.deref().object_ptr();
  return o && o->cls().is_kind_of("HBSCROLLBAR") ? static_cast<ui::ScrollBarObject*>(o) : nullptr;
}

}  // namespace

Value SCROLLBARHR(int row, int left, int right, std::string_view color, int current, int total) {
  FrameGuard frame("SCROLLBARHR", kModule);
  // For a horizontal bar the ends are columns and the offset is the row; SCROLLBARVT swaps these
  // roles.
  return make_bar(left, right, row, kHorizontal, "<\xB0\xB2>", color, current, total);
}

Value SCROLLBARVT(int top, int bottom, int col, std::string_view color, int current, int total) {
  FrameGuard frame("SCROLLBARVT", kModule);
  return make_bar(top, bottom, col, kVertical, "\x1E\xB0\xB2\x1F", color, current, total);
}

Value SCROLLBARDISPLAY(const Value& bar) {
  FrameGuard frame("SCROLLBARDISPLAY", kModule);
  if (ui::ScrollBarObject* b = bar_of(bar)) b->display();
  return bar.deref();
}

Value SCROLLBARUPDATE(const Value& bar, int current) {
  FrameGuard frame("SCROLLBARUPDATE", kModule);
  if (ui::ScrollBarObject* b = bar_of(bar)) {
    b->set_current(current);
    b->update();
    b->display();
  }
  return bar.deref();
}

#ifndef LODKA16
KESTREL_FUNCTION(SCROLLBARHR) {
  return SCROLLBARHR(static_cast<int>(args.int_or(1, 0)), static_cast<int>(args.int_or(2, 0)),
                     static_cast<int>(args.int_or(3, 0)), args.text_or(4), static_cast<int>(args.int_or(5, 1)),
                     static_cast<int>(args.int_or(6, 1)));
}

KESTREL_FUNCTION(SCROLLBARVT) {
  return SCROLLBARVT(static_cast<int>(args.int_or(1, 0)), static_cast<int>(args.int_or(2, 0)),
                     static_cast<int>(args.int_or(3, 0)), args.text_or(4), static_cast<int>(args.int_or(5, 1)),
                     static_cast<int>(args.int_or(6, 1)));
}
#endif

KESTREL_FUNCTION(SCROLLBARDISPLAY) { return SCROLLBARDISPLAY(args[1]); }

KESTREL_FUNCTION(SCROLLBARUPDATE) {
  const Value& bar = args[1];
  ui::ScrollBarObject* b = bar_of(bar);
  // Without a position the bar's own current one is used, so the call just redraws it. The 1
  // stands in when the value is not a bar, and SCROLLBARUPDATE then ignores it.
  return SCROLLBARUPDATE(bar, static_cast<int>(args.int_or(2, b ? b->current : 1)));
}

}  // namespace lodka

/*
 * Draws a scroll bar on the console port and publishes it to programs as the class HBSCROLLBAR.
 * display() paints the whole bar and remembers the thumb's place; update() compares that place
 * with the one thumb_pos() works out and repaints two cells at the most once the bar is drawn.
 * After a change of start, end, style or colours, display() has to be called, since update() looks
 * only at the thumb.
 */
#include "kestrel/ui/scrollbar.h"

#include <algorithm>
#include <cmath>

#include "kestrel/core/context.h"
#include "kestrel/core/registry.h"
#include "kestrel/ui/console.h"

namespace kestrel::ui {

int ScrollBarObject::thumb_pos() const {
  int track = track_length();
  if (current <= 1 || track < 1 || total < 1) return 1;
  // Rounds to the nearest cell. With a track of 10 and a total of 100, current 50 gives floor(5.5)
  // = 5, and current 2 gives floor(0.7) = 0, which the clamp lifts to 1. The upper bound matters
  // when the total was lowered below current.
  int p = static_cast<int>(std::floor(static_cast<double>(current) / total * track + 0.5));
  return std::clamp(p, 1, track);
}

void ScrollBarObject::put(int pos, char c, const std::string& color) {
  std::string s(1, c);
  if (orient == 1) port().write(pos, offset, s, color);
  else port().write(offset, pos, s, color);
}

void ScrollBarObject::display() {
  // The style is indexed up to 3 below, so a shorter text draws nothing.
  if (track_length() < 2 || total < 2 || style.size() < 4) return;
  Console& con = port();
  int row = con.row(), col = con.col();
  std::string track_color = color_part(color_spec, 1);
  std::string thumb_color = color_part(color_spec, 2);
  if (thumb_color.empty()) thumb_color = track_color;
  // The track fills the cells between the two ends; the thumb is written over it afterwards, so
  // the order matters.
  for (int p = start + 1; p < end; ++p) put(p, style[1], track_color);
  int thumb = thumb_pos();
  put(start, style[0], thumb_color);
  put(start + thumb, style[2], thumb_color);
  put(end, style[3], thumb_color);
  shown_thumb_ = thumb;
  con.set_pos(row, col);
}

void ScrollBarObject::update() {
  if (track_length() < 2 || total < 2 || style.size() < 4) return;
  int thumb = thumb_pos();
  // thumb_pos() is never below 1, so 0 can stand for a bar not yet drawn.
  if (shown_thumb_ == 0) {
    display();
    return;
  }
  if (thumb == shown_thumb_) return;
  Console& con = port();
  int row = con.row(), col = con.col();
  std::string track_color = color_part(color_spec, 1);
  std::string thumb_color = color_part(color_spec, 2);
  if (thumb_color.empty()) thumb_color = track_color;
  put(start + shown_thumb_, style[1], track_color);
  put(start + thumb, style[2], thumb_color);
  shown_thumb_ = thumb;
  con.set_pos(row, col);
}

namespace {

// STYLE takes only a text of four characters: the two ends, the track and the thumb.
Value set_style(Object& o, Args& a) {
  auto& s = static_cast<ScrollBarObject&>(o);
  // A refused text leaves the style alone, and the answer is the style in force.
  if (a[1].is_string() && a[1].str().size() == 4) s.style = std::string(a[1].str());
  return Value::string(s.style);
}
Value get_style(Object& o, Args&) { return Value::string(static_cast<ScrollBarObject&>(o).style); }

struct ScrollBarClass final : Service {
  const Class* cls = nullptr;
};

}  // namespace

const Class& scrollbar_class() {
  // The class is defined once per context and then taken from this service.
  auto& h = ctx().service<ScrollBarClass>();
  if (h.cls) return *h.cls;
  using S = ScrollBarObject;
  ClassBuilder<S> c(ctx().classes.define("HBSCROLLBAR"));
  c.read_only<&S::track_length>("BARLENGTH");
  c.value<&S::cargo>("CARGO");
  c.text<&S::color_spec>("COLORSPEC");
  c.number<&S::current, &S::set_current>("CURRENT");
  c.number<&S::end>("END");
  c.number<&S::offset>("OFFSET");
  c.number<&S::orient>("ORIENT");
  c.value<&S::sblock>("SBLOCK");
  c.number<&S::start>("START");
  c.property("STYLE", get_style, set_style);
  c.read_only<&S::thumb_pos>("THUMBPOS");
  c.number<&S::total, &S::set_total>("TOTAL");
  c.action<&S::display>("DISPLAY");
  c.action<&S::update>("UPDATE");
  h.cls = &c.cls();
  return c.cls();
}

Ref<ScrollBarObject> make_scrollbar(int start, int end, int offset, const Value& sblock, int orient) {
  Ref<ScrollBarObject> s(new ScrollBarObject(scrollbar_class()));
  s->start = start;
  s->end = end;
  s->offset = offset;
  s->sblock = sblock;
  // Every orientation other than 2 becomes vertical.
  s->orient = orient == 2 ? 2 : 1;
  s->style = s->orient == 1 ? std::string{'\x1e', '\xb0', '\xb2', '\x1f'} : std::string{'\x11', '\xb0', '\xb2', '\x10'};
  std::string color_list = port().color();
  std::string unsel = color_part(color_list, 5);
  // Part 1 of the result colours the track and part 2 the thumb and the ends. If the fifth part of
  // the console's colours is empty, "W/N" and "N/W" as the first two give "W/N,N/W".
  s->color_spec = (unsel.empty() ? color_part(color_list, 1) : unsel) + "," + color_part(color_list, 2);
  return s;
}

// SCROLLBAR(start, end, offset, block, orientation) / HBSCROLLBAR(...)
static Value new_scrollbar(Args& args) {
  return Value::object(make_scrollbar(args.opt_int(1).value_or(0), args.opt_int(2).value_or(0),
                                      args.opt_int(3).value_or(0), args[4], args.opt_int(5).value_or(1)));
}
KESTREL_FUNCTION(SCROLLBAR) { return new_scrollbar(args); }
KESTREL_FUNCTION(HBSCROLLBAR) { return new_scrollbar(args); }

}  // namespace kestrel::ui

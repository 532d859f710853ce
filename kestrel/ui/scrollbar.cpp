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
  int p = static_cast<int>(std::floor(static_cast<double>(current) / total * track + 0.5));
  return std::clamp(p, 1, track);
}

void ScrollBarObject::put(int pos, char c, const std::string& color) {
  std::string s(1, c);
  if (orient == 1) console().write(pos, offset, s, color);
  else console().write(offset, pos, s, color);
}

void ScrollBarObject::display() {
  if (track_length() < 2 || total < 2 || style.size() < 4) return;
  Console& con = console();
  int row = con.row(), col = con.col();
  std::string track_color = color_part(color_spec, 1);
  std::string thumb_color = color_part(color_spec, 2);
  if (thumb_color.empty()) thumb_color = track_color;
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
  if (shown_thumb_ == 0) {
    display();
    return;
  }
  if (thumb == shown_thumb_) return;
  Console& con = console();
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

ScrollBarObject& self_s(Object& o) { return static_cast<ScrollBarObject&>(o); }

#define S_INT_VAR(NAME, MEMBER)                                                       \
  Value get_##NAME(Object& o, Args&) { return Value::integer(self_s(o).MEMBER); }     \
  Value set_##NAME(Object& o, Args& a) {                                              \
    if (a[1].is_numeric()) self_s(o).MEMBER = static_cast<int>(a[1].as_int());        \
    return Value::integer(self_s(o).MEMBER);                                          \
  }
S_INT_VAR(orient, orient)
S_INT_VAR(start, start)
S_INT_VAR(end, end)
S_INT_VAR(offset, offset)
#undef S_INT_VAR

Value get_current(Object& o, Args&) { return Value::integer(self_s(o).current); }
Value set_current(Object& o, Args& a) {
  if (a[1].is_numeric()) self_s(o).set_current(static_cast<int>(a[1].as_int()));
  return Value::integer(self_s(o).current);
}
Value get_total(Object& o, Args&) { return Value::integer(self_s(o).total); }
Value set_total(Object& o, Args& a) {
  if (a[1].is_numeric()) self_s(o).set_total(static_cast<int>(a[1].as_int()));
  return Value::integer(self_s(o).total);
}
Value get_thumbpos(Object& o, Args&) { return Value::integer(self_s(o).thumb_pos()); }
Value get_barlength(Object& o, Args&) { return Value::integer(self_s(o).track_length()); }
Value get_colorspec(Object& o, Args&) { return Value::string(self_s(o).color_spec); }
Value set_colorspec(Object& o, Args& a) {
  if (a[1].is_string()) self_s(o).color_spec = std::string(a[1].str());
  return Value::string(self_s(o).color_spec);
}
Value get_style(Object& o, Args&) { return Value::string(self_s(o).style); }
Value set_style(Object& o, Args& a) {
  if (a[1].is_string() && a[1].str().size() == 4) self_s(o).style = std::string(a[1].str());
  return Value::string(self_s(o).style);
}
Value get_sblock(Object& o, Args&) { return self_s(o).sblock; }
Value set_sblock(Object& o, Args& a) { return self_s(o).sblock = a[1]; }
Value get_cargo(Object& o, Args&) { return self_s(o).cargo; }
Value set_cargo(Object& o, Args& a) { return self_s(o).cargo = a[1]; }
Value m_display(Object& o, Args&) {
  self_s(o).display();
  return Value::object(Ref<Object>(&o));
}
Value m_update(Object& o, Args&) {
  self_s(o).update();
  return Value::object(Ref<Object>(&o));
}

struct ScrollBarClass final : Service {
  const Class* cls = nullptr;
};

}  // namespace

const Class& scrollbar_class() {
  auto& h = ctx().service<ScrollBarClass>();
  if (h.cls) return *h.cls;
  Class& c = ctx().classes.define("HBSCROLLBAR");
  c.add_property("BARLENGTH", get_barlength, nullptr);
  c.add_property("CARGO", get_cargo, set_cargo);
  c.add_property("COLORSPEC", get_colorspec, set_colorspec);
  c.add_property("CURRENT", get_current, set_current);
  c.add_property("END", get_end, set_end);
  c.add_property("OFFSET", get_offset, set_offset);
  c.add_property("ORIENT", get_orient, set_orient);
  c.add_property("SBLOCK", get_sblock, set_sblock);
  c.add_property("START", get_start, set_start);
  c.add_property("STYLE", get_style, set_style);
  c.add_property("THUMBPOS", get_thumbpos, nullptr);
  c.add_property("TOTAL", get_total, set_total);
  c.add_method("DISPLAY", m_display);
  c.add_method("UPDATE", m_update);
  h.cls = &c;
  return c;
}

Ref<ScrollBarObject> make_scrollbar(int start, int end, int offset, const Value& sblock, int orient) {
  Ref<ScrollBarObject> s(new ScrollBarObject(scrollbar_class()));
  s->start = start;
  s->end = end;
  s->offset = offset;
  s->sblock = sblock;
  s->orient = orient == 2 ? 2 : 1;
  s->style = s->orient == 1 ? std::string{'\x1e', '\xb0', '\xb2', '\x1f'} : std::string{'\x11', '\xb0', '\xb2', '\x10'};
  std::string color_list = console().color();
  std::string unsel = color_part(color_list, 5);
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

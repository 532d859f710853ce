// The scroll-bar object (HBScrollBar): a vertical (1) or horizontal (2) track from start to
// end at an offset, with end characters and a thumb placed by current / total.
#pragma once

#include <string>

#include "kestrel/core/object.h"

namespace kestrel::ui {

class ScrollBarObject final : public Object {
 public:
  explicit ScrollBarObject(const Class& cls) : Object(cls) {}

  int orient = 1;  // 1 vertical, 2 horizontal
  int start = 0, end = 0, offset = 0;
  std::string color_spec;
  std::string style;  // first end, track, thumb, last end
  int current = 1;
  int total = 100;
  Value sblock, cargo;

  int track_length() const { return end - start - 1; }
  int thumb_pos() const;
  // Rules of the values: a total below 2 and a current position above the total are refused.
  void set_total(int t) {
    if (t >= 2) total = t;
  }
  void set_current(int c) {
    if (c <= total) current = c;
  }
  void display();
  void update();  // moves only the thumb cell, when its place changed

 private:
  int shown_thumb_ = 0;  // 0 = not drawn yet
  void put(int pos, char c, const std::string& color);
};

const Class& scrollbar_class();
Ref<ScrollBarObject> make_scrollbar(int start, int end, int offset, const Value& sblock, int orient);

}  // namespace kestrel::ui

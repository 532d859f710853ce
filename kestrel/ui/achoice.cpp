// ACHOICE: a vertical pick list in a window. Without a user function it handles every key
// itself; with one, the keys it does not move by (Enter, Esc, Left, Right, Home, End,
// letters, ...) go to the user function as exceptions, and so do the ends of the list (it
// never wraps by itself) and the idle moments, and the answer decides what happens.
#include <algorithm>

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"
#include "kestrel/core/registry.h"
#include "kestrel/lang/lang.h"
#include "kestrel/ui/console.h"
#include "kestrel/ui/widgets.h"

namespace kestrel::ui {
namespace {

// Item numbers start at 1 and 0 means none, so texts_ and ok_ are read at i - 1. run() owns the
// key loop. load() fills both lists together and keeps them equally long.
class PickList {
 public:
  explicit PickList(const AchoiceArgs& a) : a_(a) {}

  int run();

 private:
  const AchoiceArgs& a_;
  std::vector<std::string> texts_;
  std::vector<bool> ok_;
  int cur_ = 1;  // current item
  int first_ = 1;  // item on the window's first row

  int count() const { return static_cast<int>(texts_.size()); }
  int height() const { return std::max(1, a_.bottom - a_.top + 1); }
  void load();
  bool any_selectable() const { return std::find(ok_.begin(), ok_.end(), true) != ok_.end(); }
  bool selectable(int i) const { return i >= 1 && i <= count() && ok_[static_cast<std::size_t>(i - 1)]; }
  // Searches from `from` itself, not from the item after it, so callers pass cur_ - 1 or cur_ + 1
  // to leave the current item.
  int next_ok(int from, int step) const {
    for (int i = from; i >= 1 && i <= count(); i += step)
      if (selectable(i)) return i;
    return 0;
  }
  int first_ok() const { return next_ok(1, 1); }
  int last_ok() const { return next_ok(count(), -1); }
  // Scrolls no further than needed to show the item: with 5 rows and first_ 1, going to item 7
  // gives first_ 3 and shows 3 to 7. An item of 0, a failed search, changes nothing.
  void go(int item) {
    if (item < 1) return;
    cur_ = item;
    if (cur_ < first_) first_ = cur_;
    if (cur_ >= first_ + height()) first_ = cur_ - height() + 1;
  }
  void draw();
  int call_user(int mode);
  int letter_item(int key) const;
};

void PickList::load() {
  texts_.clear();
  ok_.clear();
  Array* items = a_.items.array_ptr();
  if (!items) return;
  // An item that is not a string ends the list too. Stopping instead of skipping keeps item
  // numbers equal to array positions, which the answer and the user function rely on.
  for (auto& it : items->items) {
    const Value& v = it.deref();
    if (!v.is_string() || v.str().empty()) break;  // an empty item ends the list
    texts_.emplace_back(v.str());
  }
  const Value& sel = a_.selectable.deref();
  // One logical value rules the whole list, while an array is matched item by item. Items past its
  // end, and entries of other types, stay selectable. A non-empty string is evaluated as an
  // expression on each load, so its result can change after a user call.
  for (int i = 1; i <= count(); ++i) {
    bool ok = true;
    if (sel.is_logical()) {
      ok = sel.as_bool();
    } else if (Array* s = sel.array_ptr(); s && static_cast<std::size_t>(i) <= s->size()) {
      const Value& e = s->at1(static_cast<std::size_t>(i)).deref();
      if (e.is_logical()) ok = e.as_bool();
      else if (e.is_string()) ok = e.str().empty() || lang::evaluate(e.str()).as_bool();
    }
    ok_.push_back(ok);
  }
}

void PickList::draw() {
  Console& con = port();
  std::string color_list = con.color();
  std::string normal = color_part(color_list, 1);
  std::string hi = color_part(color_list, 2);
  std::string unsel = color_part(color_list, 5);
  if (unsel.empty()) unsel = normal;
  int width = std::max(0, a_.right - a_.left + 1);
  DispGuard hold;
  for (int r = 0; r < height(); ++r) {
    int i = first_ + r;
    std::string t = i <= count() ? texts_[static_cast<std::size_t>(i - 1)] : "";
    t.resize(static_cast<std::size_t>(width), ' ');
    // A current item that cannot be chosen gets the unselectable colour, not the highlight. Rows
    // below the last item are blank in the normal colour.
    const std::string& c = i == cur_ && selectable(i) ? hi : (i <= count() && !selectable(i) ? unsel : normal);
    con.write(a_.top + r, a_.left, t, c);
  }
  con.set_pos(a_.top + (cur_ - first_), a_.left);
}

int PickList::call_user(int mode) {
  // The user function gets the mode, the item number and the zero-based row in the window: with
  // first_ 3 and cur_ 7 the last two are 7 and 4.
  Value args[3] = {Value::integer(mode), Value::integer(cur_), Value::integer(cur_ - first_)};
  Value r;
  if (a_.user.is_block()) r = eval_block(a_.user, std::span<const Value>(args, 3));
  else r = ctx().call(a_.user.str(), std::span<Value>(args, 3));
  // The user function may have changed the items (marks, texts): show them again.
  int keep = cur_;
  load();
  // The list may have become shorter or empty. The inner max keeps the clamp's upper bound at 1 or
  // more, as std::clamp needs a range that is not reversed.
  cur_ = std::clamp(keep, 1, std::max(1, count()));
  go(cur_);
  draw();
  return r.is_numeric() ? static_cast<int>(r.as_int()) : kAcCont;
}

int PickList::letter_item(int key) const {
  if (key < 32 || key > 255 || count() == 0) return 0;
  unsigned char k = cp866_upper(static_cast<unsigned char>(key));
  // Starts behind the current item and wraps, so repeating a letter steps through its matches.
  // With 5 items and cur_ 3 the order is 4, 5, 1, 2, 3; the current item comes last and is found
  // again when it is the sole match.
  for (int step = 1; step <= count(); ++step) {
    int i = (cur_ - 1 + step) % count() + 1;
    const std::string& t = texts_[static_cast<std::size_t>(i - 1)];
    std::size_t p = t.find_first_not_of(' ');
    if (p != std::string::npos && cp866_upper(static_cast<unsigned char>(t[p])) == k && selectable(i)) return i;
  }
  return 0;
}

int PickList::run() {
  Console& con = port();
  load();
  if (count() == 0) return 0;
  bool udf = a_.user.is_block() || (a_.user.is_string() && !a_.user.str().empty());
  cur_ = std::clamp(a_.initial, 1, count());
  // An initial item that cannot be chosen gives way to the next selectable one below it, then to
  // one above. If there is none, cur_ stays and the loop deals with that case.
  if (!selectable(cur_)) {
    int n = next_ok(cur_, 1);
    if (!n) n = next_ok(cur_, -1);
    if (n) cur_ = n;
  }
  // A negative window row means none was asked for, and the item's own position is used. Item 7 on
  // row 2 gives first_ 5; item 2 on row 4 would give -2, so first_ is held at 1.
  int row = a_.window_row >= 0 ? a_.window_row : cur_ - 1;
  row = std::clamp(row, 0, height() - 1);
  first_ = std::max(1, cur_ - row);
  draw();

  bool idle_due = true;
  for (;;) {
    int answer = -1;
    // Tested on every round, because call_user() loads the list again and may change what is
    // selectable. With a user function the loop then goes on until it answers abort or select, or
    // an item becomes selectable.
    if (!any_selectable()) {
      if (!udf) return 0;
      answer = call_user(kAcNoItem);
    } else if (udf && idle_due && con.next_key() == 0) {
      idle_due = false;
      answer = call_user(kAcIdle);
    } else {
      int key = wait_key();
      idle_due = true;
      int mode = -1;
      switch (key) {
        case key::Up:
          if (int p = next_ok(cur_ - 1, -1)) go(p);
          else mode = kAcHitTop;
          break;
        case key::Down:
          if (int p = next_ok(cur_ + 1, 1)) go(p);
          else mode = kAcHitBottom;
          break;
        case key::PgUp:
          if (cur_ == first_ok()) {
            mode = kAcHitTop;
          } else {
            // The window moves a full page first and go() then corrects it if the item lies
            // outside. When nothing at or above the target can be chosen, the first selectable
            // item is taken.
            int target = std::max(1, cur_ - height());
            int p = next_ok(target, -1);
            if (!p) p = first_ok();
            first_ = std::max(1, first_ - height());
            go(p);
          }
          break;
        case key::PgDn:
          if (cur_ == last_ok()) {
            mode = kAcHitBottom;
          } else {
            int target = std::min(count(), cur_ + height());
            int p = next_ok(target, 1);
            if (!p) p = last_ok();
            // Stops the window where the last page is still full: with 12 items, 5 rows and first_
            // 6, the limit is 8, not 11.
            first_ = std::min(std::max(1, count() - height() + 1), first_ + height());
            go(p);
          }
          break;
        case key::CtrlPgUp: go(first_ok()); break;
        case key::CtrlPgDn: go(last_ok()); break;
        case key::CtrlHome: {
          // The search may run past the window, so a match below its last row is ignored and the
          // cursor stays.
          int p = next_ok(first_, 1);
          if (p && p < first_ + height()) go(p);
          break;
        }
        case key::CtrlEnd: {
          int p = next_ok(std::min(count(), first_ + height() - 1), -1);
          if (p && p >= first_) go(p);
          break;
        }
        case key::Home:
          if (udf) mode = kAcExcept;
          else go(first_ok());
          break;
        case key::End:
          if (udf) mode = kAcExcept;
          else go(last_ok());
          break;
        case key::Enter:
          if (!udf) {
            con.set_pos(a_.top + (cur_ - first_), a_.left);
            return cur_;
          }
          mode = kAcExcept;
          break;
        case key::Esc:
        case key::Left:
        case key::Right:
          if (!udf) {
            con.set_pos(a_.top + (cur_ - first_), a_.left);
            return 0;
          }
          mode = kAcExcept;
          break;
        default:
          if (udf) {
            mode = kAcExcept;
          } else if (int p = letter_item(key)) {
            go(p);
          }
          break;
      }
      draw();
      // Without a user function, hitting an end of the list has no effect beyond the redraw.
      if (mode >= 0) {
        if (!udf) continue;
        answer = call_user(mode);
      }
    }
    switch (answer) {
      case kAcAbort:
        con.set_pos(a_.top + (cur_ - first_), a_.left);
        return 0;
      case kAcSelect:
        con.set_pos(a_.top + (cur_ - first_), a_.left);
        return any_selectable() || count() ? cur_ : 0;
      case kAcGoto:
        // Uses the console's last key, since the key read in this loop is out of scope here. No
        // match leaves the cursor where it is.
        if (int p = letter_item(con.last_key())) go(p);
        draw();
        break;
      default:
        break;
    }
  }
}

}  // namespace

int achoice(const AchoiceArgs& a) {
  PickList list(a);
  return list.run();
}

// ACHOICE(top, left, bottom, right, items, selectable, user function, initial item, window row)
KESTREL_FUNCTION(ACHOICE) {
  Console& con = port();
  AchoiceArgs a;
  a.top = args.opt_int(1).value_or(0);
  a.left = args.opt_int(2).value_or(0);
  a.bottom = args.opt_int(3).value_or(con.max_row());
  a.right = args.opt_int(4).value_or(con.max_col());
  a.items = args[5];
  a.selectable = args[6];
  a.user = args[7];
  a.initial = args.opt_int(8).value_or(1);
  // The -1 makes run() derive the row from the initial item.
  a.window_row = args.opt_int(9).value_or(-1);
  return Value::integer(achoice(a));
}

}  // namespace kestrel::ui

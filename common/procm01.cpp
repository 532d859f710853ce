// Procedure engine. Procedure m01, the pop-up menu, and PROCESSKEY, its pick list's keys.
#include "common/procm01.h"

#include <algorithm>
#include <optional>

#include "common/obr.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/picture.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/rtl/valtext.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/screen.h"

namespace lodka {

using namespace kestrel;

namespace {

// Shows a pop-up menu described by the lines of a parameter block and turns the user's choice into
// the next step. PROCM01 reads the head line, reads the items, computes the box from their number
// and width, draws, and runs a pick list whose keys go to PROCESSKEY. The two functions share the
// private WRAP, and block expressions see the box and the start item through other privates. A
// stack of levels, kept outside the call, remembers the screen and the current item, so that a
// menu entered again with PRSTK 0 resumes where it was. Items must be read before the box is
// placed, because its size comes from them.
constexpr std::string_view kModule = "procm01";

// ---- Levels --------------------------------------------------------------------------------

struct Level {
  std::size_t stack_level = 0;  // USTK of the step that runs the menu
  ScreenState screen;           // as the menu found it on its first entry
  int item = 1;                 // the current item
};

// Held as a service of the context, not as a local of PROCM01, because a level has to outlive the
// call that made it: a resumed menu reads its screen and item from here.
struct PopupLevels final : Service {
  std::vector<Level> levels;
};

std::vector<Level>& levels() { return ctx().service<PopupLevels>().levels; }

// ---- Texts of the block -----------------------------------------------------------------------

std::string_view trimmed(std::string_view s) { return rtl::alltrim_view(s); }

// Characters from..to (1-based, inclusive) of a fixed-form line; "" where the line is shorter.
std::string_view columns(std::string_view line, std::size_t from, std::size_t to) {
  // `from` must be at least 1. A line that ends inside the range gives the part it has: columns
  // 3..4 of "051" are "1", columns 5..6 are "".
  if (from > line.size()) return {};
  return line.substr(from - 1, to - from + 1);
}

bool starts_with_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// A "value" element: a number when it begins with a digit, else an expression.
long value_of(std::string_view element) {
  element = trimmed(element);
  if (element.empty()) return 0;
  // The first character alone decides, so "2+N" is read as the number 2 and its rest is ignored,
  // while "N+2" is evaluated. A sign is not a digit, so "-1" goes through the evaluator. An
  // expression with a result that is not numeric counts as 0.
  if (starts_with_digit(element)) return rtl::leading_number(element);
  Value v = lang::evaluate(element);
  return v.is_numeric() ? static_cast<long>(v.as_int()) : 0;
}

// A "colour" element: COLR[n] when it begins with a digit, else an expression giving the text.
std::string color_of(std::string_view element) {
  element = trimmed(element);
  if (element.empty()) return {};
  if (starts_with_digit(element)) return colr(static_cast<int>(rtl::leading_number(element)));
  Value v = lang::evaluate(element);
  return v.is_string() ? std::string(v.str()) : std::string();
}

std::string text_of(const Value& v) {
  if (v.is_string()) return std::string(v.str());
  if (v.is_nil()) return {};
  return rtl::value_text(v);
}

// A text of the fixed forms: one that begins with "&" is evaluated to give the text.
std::string fixed_text(std::string_view s) {
  if (!s.empty() && s[0] == '&') return text_of(lang::evaluate(rtl::without_ampersands(s)));
  return std::string(s);
}

// A condition; `holder` (SUSL or PUSL) holds its text while it is evaluated. An empty text is
// `empty_means`.
bool condition(std::string_view text, std::string_view holder, bool empty_means = true) {
  // Resolved in up to two rounds. A text with "&" is evaluated first: a logical result is the
  // answer at once, any other result becomes the text of the condition and is evaluated in turn.
  // Only a logical true passes at the end; a number or a string counts as false.
  std::string cond(trimmed(text));
  if (!cond.empty() && cond[0] == '&') {
    Value v = lang::evaluate(rtl::without_ampersands(cond));
    if (v.is_logical()) return v.as_bool();
    cond = std::string(trimmed(text_of(v)));
  }
  if (cond.empty()) return empty_means;
  ctx().memvars.assign(holder, Value::string(cond));
  Value v = lang::evaluate(cond);
  return v.is_logical() && v.as_bool();
}

// Empty elements are kept, so positions stay fixed: "a;;b" gives three elements and "a;" gives
// two. The results are views into `line`, which must live as long as they are used.
std::vector<std::string_view> elements(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = line.find(';', start);
    out.push_back(line.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// Counts from 1, as the block's description of its elements does; a position past the end gives an
// empty text, which lets a line leave out its last elements.
std::string_view element(const std::vector<std::string_view>& e, std::size_t i) {
  return i >= 1 && i <= e.size() ? e[i - 1] : std::string_view();
}

// ---- Line 1 -------------------------------------------------------------------------------------

struct MenuHead {
  PopupBox box;
  std::string item_color, selected_color, unselectable_color, fill_color;
  char background = '0';  // '1' fill the screen, '2' leave it, else restore it
  int frame = 0;
  int initial = 1;
  bool fixed_form = false;
  bool leave_out_false = false;  // fixed form with "00": false fixed-form items are left out
};

MenuHead read_head(std::string_view line) {
  MenuHead h;
  // One ";" anywhere in the line selects the separated form; without it the line is read by fixed
  // columns.
  if (line.find(';') != std::string_view::npos) {
    auto e = elements(line);
    h.box = {static_cast<int>(value_of(element(e, 1))), static_cast<int>(value_of(element(e, 2))),
             static_cast<int>(value_of(element(e, 3))), static_cast<int>(value_of(element(e, 4)))};
    h.item_color = color_of(element(e, 5));
    h.selected_color = color_of(element(e, 6));
    std::string_view unsel = trimmed(element(e, 7));
    if (unsel.empty()) unsel = "30";
    // Both an empty element and a 0 lead to colour 30 here. Unlike in the fixed form, the 0 has no
    // effect on which items are shown.
    h.unselectable_color = starts_with_digit(unsel) && rtl::leading_number(unsel) == 0 ? colr(30) : color_of(unsel);
    std::string_view fill = trimmed(element(e, 8));
    h.fill_color = colr(static_cast<int>(fill.empty() ? 1 : rtl::leading_number(fill)));
    std::string_view bg = trimmed(element(e, 9));
    h.background = bg.empty() ? '0' : bg[0];
    h.frame = static_cast<int>(rtl::leading_number(element(e, 10)));
    std::string_view first = trimmed(element(e, 11));
    h.initial = first.empty() ? 1 : static_cast<int>(value_of(first));
    return h;
  }
  h.fixed_form = true;
  auto two = [&](std::size_t from) { return static_cast<int>(rtl::leading_number(columns(line, from, from + 1))); };
  // Two digits each: a line that starts "05101560" gives top 5, left 10, bottom 15, right 60.
  // These are still the wishes of the block; popup_box makes the final box from them.
  h.box = {two(1), two(3), two(5), two(7)};
  h.item_color = colr(two(9));
  h.selected_color = colr(two(11));
  std::string_view bg = columns(line, 13, 13);
  h.background = bg.empty() ? '0' : bg[0];
  h.fill_color = colr(two(14));
  h.frame = static_cast<int>(rtl::leading_number(columns(line, 16, 16)));
  h.initial = trimmed(columns(line, 17, 18)).empty() ? 1 : two(17);
  int unsel = two(19);
  h.unselectable_color = colr(unsel == 0 ? 30 : unsel);
  // The 00 does double duty: the colour falls back to 30, and fixed-form items whose condition is
  // false disappear instead of being shown as unselectable.
  h.leave_out_false = unsel == 0;
  return h;
}

// ---- Items -------------------------------------------------------------------------------------

struct Menu {
  std::vector<PopupItem> items;
  int list_area = 0;  // the record list's area, 0 without one
  bool close_list = false;
};

// Selects the area an element names: a number when it begins with a digit, else an alias or
// a number given by an expression. A bad name is the runtime's own error.
void select_list_area(std::string_view area) {
  area = trimmed(area);
  Value which = starts_with_digit(area) ? Value::integer(rtl::leading_number(area)) : lang::evaluate(area);
  Value arg[1] = {which};
  ctx().call("DBSELECTAREA", std::span<Value>(arg, 1));
}

// The field of the list, 0-based; -1 (after the error handler) when the area has no such field.
int list_field(rdd::WorkArea& a, std::string_view field) {
  field = trimmed(field);
  // The block counts fields from 1 and the work area from 0, so "3" becomes index 2. A name that
  // is not found and a number out of range both end in the error below.
  int index = starts_with_digit(field) ? static_cast<int>(rtl::leading_number(field)) - 1 : a.field_index(field);
  if (index < 0 || index >= a.field_count()) {
    raise_substitutable({
        .gen_code = EG_NOVAR,
        .sub_code = 1003,
        .description = "Variable does not exist",
        .operation = std::string(field)});
    return -1;
  }
  return index;
}

// The views point into the block line being read, so a spec must be used up before that line goes
// out of scope.
struct ListSpec {
  StepRef step;
  std::string_view area, field, selectable, include;
  bool fixed_form = false;  // fixed-form list: its one condition decides by the head's rule
};

// Adds one item for each record that passes, in the order the area is walked. The list's area
// stays selected afterwards, so the expressions of later block lines are evaluated there too;
// PROCM01 brings the caller's area back when the menu ends without a step.
void add_records(Menu& m, const MenuHead& head, const ListSpec& spec) {
  select_list_area(spec.area);
  rdd::Tables& tables = rdd::Tables::get();
  // Set before the checks below, so a list that fails on its table or field still leaves its area
  // known for closing at the end.
  m.list_area = tables.current();
  rdd::WorkArea* a = tables.selected();
  if (!a) {
    raise_substitutable({
        .gen_code = EG_NOTABLE,
        .sub_code = 2001,
        .description = "Work area not in use",
        .operation = "PROCM01"});
    return;
  }
  int field = list_field(*a, spec.field);
  if (field < 0) return;
  // The conditions are evaluated with this record current, so they can test its fields. They must
  // not move this area's record pointer, since skip(1) goes on from wherever it stands.
  for (a->go_top(); !a->eof(); a->skip(1)) {
    PopupItem item;
    item.step = spec.step;
    item.record = static_cast<long>(a->recno());
    Value v = a->get(field);
    // The picture "@B" left-justifies the number; the fixed form gets the same effect by trimming
    // the blanks.
    if (v.is_numeric()) item.text = spec.fixed_form ? std::string(trimmed(rtl::value_text(v))) : rtl::transform(v, "@B");
    else item.text = text_of(v);
    if (spec.fixed_form) {
      item.selectable = condition(spec.selectable, "SUSL");
      if (!item.selectable && head.leave_out_false) continue;
    } else {
      // Inclusion comes first: for a record left out, the selectable condition is not evaluated at
      // all.
      if (!condition(spec.include, "PUSL")) continue;
      item.selectable = condition(spec.selectable, "SUSL");
    }
    m.items.push_back(std::move(item));
  }
}

// Each line chooses its own form by its ";", whatever the form of the head, so a block can mix
// both. Items keep the order of the lines, with a list's records standing in the place of its
// line.
Menu read_items(const MenuHead& head, std::size_t lines) {
  Menu m;
  bool fixed_list_seen = false;
  for (std::size_t n = 2; n <= lines; ++n) {
    std::string line = block_line(n);
    if (line.find(';') != std::string::npos) {
      auto e = elements(line);
      std::string_view kind = trimmed(element(e, 1));
      if (kind == "#" || kind == "*") continue;
      if (kind == "f" || kind == "F") {
        ListSpec spec{step_ref_of(element(e, 2), element(e, 3), element(e, 4)), element(e, 5), element(e, 6),
                      element(e, 8), element(e, 9)};
        std::string_view close = trimmed(element(e, 7));
        // The separated form allows several lists in a block; the area and this flag are then
        // those of the last one, and only that area is closed at the end.
        m.close_list = !close.empty() && value_of(close) == 1;
        add_records(m, head, spec);
        continue;
      }
      // Tested before the text and the other condition are evaluated, so an item left out has no
      // side effects from them.
      if (!condition(element(e, 6), "PUSL")) continue;
      PopupItem item;
      item.step = step_ref_of(element(e, 1), element(e, 2), element(e, 3));
      item.text = text_of(fmacro(Value::string(std::string(element(e, 4)))));
      item.selectable = condition(element(e, 5), "SUSL");
      item.action = std::string(trimmed(element(e, 7)));
      m.items.push_back(std::move(item));
      continue;
    }
    // Lines with "#" and "*" are passed over here and carried out by draw_extras once the box is
    // known.
    if (line.empty() || line[0] == '#' || line[0] == '*') continue;
    if (line[0] == 'F') {
      if (fixed_list_seen) continue;  // one record list a block
      fixed_list_seen = true;
      ListSpec spec;
      spec.fixed_form = true;
      spec.step = parse_step_ref(columns(line, 2, 8));
      spec.area = columns(line, 9, 10);
      spec.field = columns(line, 11, 12);
      m.close_list = rtl::leading_number(columns(line, 13, 13)) == 1;
      // The condition starts at column 14. A line with nothing beyond column 13 has none, and
      // ".T." then makes every record selectable.
      std::string_view cond = trimmed(line).size() <= 13 ? std::string_view(".T.") : std::string_view(line).substr(13);
      spec.selectable = cond;
      add_records(m, head, spec);
      continue;
    }
    PopupItem item;
    item.step = parse_step_ref(line);
    // Seven characters of step reference, then the text up to the first "/", then the condition: a
    // rest of "Print/N>0" gives the text "Print" and the condition "N>0". Any further "/" belongs
    // to the condition.
    std::string_view rest = line.size() > 7 ? std::string_view(line).substr(7) : std::string_view();
    std::size_t slash = rest.find('/');
    item.text = fixed_text(rest.substr(0, slash));
    if (slash != std::string_view::npos) {
      item.selectable = condition(rest.substr(slash + 1), "SUSL");
      if (!item.selectable && head.fixed_form && head.leave_out_false) continue;
    }
    m.items.push_back(std::move(item));
  }
  return m;
}

// "#" expressions and "*" texts, in their order, before the box.
void draw_extras(std::size_t lines) {
  for (std::size_t n = 2; n <= lines; ++n) {
    std::string line = block_line(n);
    if (line.find(';') != std::string::npos) {
      auto e = elements(line);
      std::string_view kind = trimmed(element(e, 1));
      if (kind == "#") {
        fmacro(Value::string(std::string(element(e, 2))));
      } else if (kind == "*") {
        write_text(static_cast<int>(value_of(element(e, 2))), static_cast<int>(value_of(element(e, 3))),
                   text_of(fmacro(Value::string(std::string(element(e, 5))))),
                   colr(static_cast<int>(value_of(element(e, 4)))));
      }
      continue;
    }
    if (line.empty()) continue;
    if (line[0] == '#') {
      fmacro(Value::string(line.substr(1)));
    } else if (line[0] == '*') {
      // Columns 2-3 are the colour, 4-5 the row, 6-7 the column, and the text follows:
      // "*071005Total" writes "Total" at row 10, column 5 in colour 7.
      write_text(static_cast<int>(rtl::leading_number(columns(line, 4, 5))), static_cast<int>(rtl::leading_number(columns(line, 6, 7))),
                 fixed_text(line.size() > 7 ? std::string_view(line).substr(7) : std::string_view()),
                 colr(static_cast<int>(rtl::leading_number(columns(line, 2, 3)))));
    }
  }
}

// Frames 1 (single) and 3 (double) run along the edge of the filled area. Every other value gets
// the margin, with a double line from 2 up and a single one below: a box 8,28..14,51 then fills
// 7,25..15,54.
void draw_box(const PopupBox& b, int frame, std::string_view color) {
  using kestrel::term::kFrameDouble;
  using kestrel::term::kFrameSingle;
  if (frame == 1 || frame == 3) {
    fill_rect(b.top, b.left, b.bottom, b.right, color);
    SHA_SHADOW(b.top, b.left, b.bottom, b.right);
    draw_frame(b.top, b.left, b.bottom, b.right, frame == 1 ? kFrameSingle : kFrameDouble, color);
    return;
  }
  // A margin of one row and three columns around the line.
  fill_rect(b.top - 1, b.left - 3, b.bottom + 1, b.right + 3, color);
  SHA_SHADOW(b.top - 1, b.left - 3, b.bottom + 1, b.right + 3);
  draw_frame(b.top, b.left, b.bottom, b.right, frame >= 2 ? kFrameDouble : kFrameSingle, color);
}

void set_private(std::string_view name, Value v) { ctx().memvars.assign(name, std::move(v)); }

}  // namespace

// Rows and columns are centred independently, each only when both of its limits are 0. With 5
// items 20 wide on a screen ending at 24,79, top is 19/2-1 = 8, bottom 14, left 59/2-1 = 28 and
// right 51. From 15 items on, that screen gets the fixed rows 3 to 20 and the list scrolls when
// there are more than 16.
PopupBox popup_box(PopupBox b, int count, int width, int last_row, int last_col) {
  if (b.top == 0 && b.bottom == 0) {
    if (count + 2 < last_row - 7) {
      b.top = (last_row - count) / 2 - 1;
      b.bottom = b.top + count + 1;
    } else {
      b.top = 3;
      b.bottom = last_row - 4;
    }
  } else {
    // A given box shrinks to its items but does not grow past the bottom the block asks for.
    b.bottom = std::min(b.bottom, b.top + count + 1);
  }
  if (b.left == 0 && b.right == 0) b.left = (last_col - width) / 2 - 1;
  b.right = b.left + width + 3;  // a right column of line 1 is never used
  return b;
}

void PROCM01() {
  FrameGuard frame("PROCM01", kModule);
  PrivateScope step_privates;
  for (std::string_view name : {"NSTR1", "NCOL1", "NSTR2", "NCOL2", "NNACH", "SUSL", "PUSL", "WRAP"})
    ctx().memvars.declare_private(name);

  rdd::Tables& tables = rdd::Tables::get();
  const int caller_area = tables.current();
  // Taken before anything is changed: it becomes the level's screen on a fresh entry, and its
  // colour and cursor are given back after the pick list on every entry.
  ScreenState entered = save_screen_state();
  set_cursor_shape(0);
  clear_typeahead();

  MenuHead head = read_head(block_line(1));
  const std::size_t here = stack_level();
  const Value& operation = engine_var("PRSTK");
  // PRSTK 0 means the menu is being returned to, so its level is used again; any other value, or
  // one that is not numeric, starts the menu anew. The check below also starts anew when the top
  // entry is not of this stack level.
  bool fresh = !(operation.is_numeric() && operation.as_int() == 0);
  std::vector<Level>& stack = levels();
  if (!fresh && (stack.empty() || stack.back().stack_level != here)) fresh = true;  // nothing to resume
  if (fresh) {
    // Entries at this level or deeper belong to menus a BREAK left without popping.
    std::erase_if(stack, [&](const Level& l) { return l.stack_level >= here; });
    stack.push_back({here, entered, std::max(1, head.initial)});
  }
  // Looks at the top entry again instead of trusting it, so that only a level of this very step is
  // removed, even if expressions have changed the stack meanwhile.
  auto pop_level = [&] {
    std::vector<Level>& s = levels();
    if (!s.empty() && s.back().stack_level == here) s.pop_back();
  };
  set_private("NNACH", Value::integer(stack.back().item));

  if (head.background == '1') fill_rect(0, 0, 24, 80, head.fill_color);
  else if (head.background != '2') restore_screen_state(stack.back().screen), set_cursor_shape(0);

  const std::size_t lines = block_size();
  Menu menu = read_items(head, lines);

  int width = 0;
  for (const PopupItem& it : menu.items) width = std::max(width, static_cast<int>(it.text.size()));
  const int count = static_cast<int>(menu.items.size());
  PopupBox box = popup_box(head.box, count, width, max_row(), max_col());
  // Published before draw_extras, so that the "#" and "*" expressions can place their output
  // relative to the final box.
  set_private("NSTR1", Value::integer(box.top));
  set_private("NCOL1", Value::integer(box.left));
  set_private("NSTR2", Value::integer(box.bottom));
  set_private("NCOL2", Value::integer(box.right));

  draw_extras(lines);
  draw_box(box, head.frame, head.item_color);
  // 1 when all items fit into the rows inside the frame: a box from row 8 to 14 has 5 rows, so 5
  // items wrap around and 6 scroll.
  set_private("WRAP", Value::integer(count <= box.bottom - box.top - 1 ? 1 : 0));

  std::vector<Value> texts, selectable;
  for (const PopupItem& it : menu.items) {
    texts.push_back(Value::string(it.text));
    selectable.push_back(Value::logical(it.selectable));
  }
  // Read back from the private and not from the level, so an expression evaluated since then can
  // have moved the start item.
  int initial = static_cast<int>(ctx().memvars.find("NNACH")->as_int());
  // Two columns are kept free on each side; with the right edge at left + width + 3 that leaves
  // exactly the width of the longest text, such as columns 30 to 49 for a box from 28 to 51.
  int chosen = pick_list(box.top + 1, box.left + 2, box.bottom - 1, box.right - 2, Value::array(std::move(texts)),
                         Value::array(std::move(selectable)), "ProcessKey", initial, head.item_color,
                         head.selected_color, head.unselectable_color, initial - 1);
  // Must be read before the cursor is restored, since it is the row where the chosen item is
  // painted again below.
  int row = app_console().row();
  restore_color_and_cursor(entered);

  // An item whose step has operation 0 falls through and ends the menu just as leaving it does.
  if (chosen >= 1 && chosen <= count && menu.items[static_cast<std::size_t>(chosen - 1)].step.operation != 0) {
    const PopupItem& item = menu.items[static_cast<std::size_t>(chosen - 1)];
    write_text(row, box.left + 2, rtl::pad_text(item.text, static_cast<std::size_t>(std::max(0, box.right - box.left - 3)), ' ', rtl::PadSide::Right),
               head.selected_color);
    // The action runs before the step is taken and before the list's record is selected, so it
    // still sees the area and position that reading the items left.
    if (!trimmed(item.action).empty()) fmacro(Value::string(item.action));
    take_step(item.step);
    levels().back().item = chosen;
    // Reading the list ran to the end of the table, so the pointer has to be put back on the
    // chosen record for the next step to find it.
    if (item.record > 0 && menu.list_area > 0) {
      tables.select(menu.list_area);
      if (rdd::WorkArea* a = tables.selected()) a->go_to(static_cast<std::uint32_t>(item.record));
    }
    // Operation 2 alone keeps the level, with the item just stored, for a later entry with PRSTK
    // 0; after any other operation there is nothing to resume.
    if (item.step.operation != 2) pop_level();
    return;
  }
  // No step was chosen. The 0 is also what a menu on an outer level reads as a sign to resume.
  engine_var("PRSTK") = Value::integer(0);
  pop_level();
  if (menu.list_area > 0 && menu.close_list) tables.close(menu.list_area);
  tables.select(caller_area);
}

// Follows the convention of the ACHOICE user function: the mode tells why it is called, and the
// answer 0 leaves, 1 takes the item, 2 goes on and 3 looks for an item beginning with the typed
// key.
int PROCESSKEY(int mode, int, int) {
  FrameGuard frame("PROCESSKEY", kModule);
  term::Console& con = app_console();
  const Value* wrap = ctx().memvars.find("WRAP");
  // WRAP belongs to the running PROCM01; without it, or with another value, the list simply stops
  // at its ends.
  bool wraps = wrap && wrap->is_numeric() && wrap->as_int() == 1;
  int key = con.last_key();
  switch (mode) {
    case 1:
      // Wrapping is done by typing a key for the list: past the top it gets Ctrl+PgDn to go to the
      // last item, past the bottom Ctrl+PgUp to go to the first.
      if (wraps) con.put_key(key::CtrlPgDn);
      return 2;
    case 2:
      if (wraps) con.put_key(key::CtrlPgUp);
      return 2;
    case 3:
      break;
    case 4:
      // Nothing can be chosen: wait for a key that leaves, instead of asking again at once.
      key = con.wait_key();
      // Enter is not among these keys, since there is nothing to take; any other key answers 2 and
      // the list goes on.
      return key == key::Esc || key == key::F10 || key == key::Left || key == key::Right ? 0 : 2;
    default:
      return 2;
  }
  switch (key) {
    case key::Esc:
    case key::F10:
    case key::Left:
    case key::Right:
      return 0;
    case key::Home:
      con.put_key(key::CtrlPgUp);
      return 2;
    case key::End:
      con.put_key(key::CtrlPgDn);
      return 2;
    case key::Enter:
      return 1;
    default:
      // Printable keys start the search by first letter; the upper limit of 248 takes in letters
      // beyond ASCII. All remaining keys are ignored with 2.
      return key >= 32 && key <= 248 && key != 219 && key != ';' ? 3 : 2;
  }
}

KESTREL_FUNCTION(PROCM01) {
  PROCM01();
  return {};
}

KESTREL_FUNCTION(PROCESSKEY) {
  // A missing argument counts as 0, and mode 0 falls to the default answer 2.
  return Value::integer(PROCESSKEY(static_cast<int>(args.int_or(1, 0)), static_cast<int>(args.int_or(2, 0)),
                                   static_cast<int>(args.int_or(3, 0))));
}

}  // namespace lodka

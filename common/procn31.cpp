// Browse and record forms. Procedure n31, the data-entry form.
#include "common/procn31.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/menubar.h"
#include "common/net.h"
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
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;

namespace {

// Runs one data-entry form described by the lines of the current block. The block is first parsed
// into texts that are mostly left unevaluated; the running form evaluates them each time it builds
// its GETs, so a rebuild shows the current record. The main loop makes the GET numbered IGET
// current, waits for a key, and then moves IGET or the record pointer, hands the key to a READ on
// that one GET, or leaves. Expressions can change IGET too, so it is read again and clamped on
// each pass.
constexpr std::string_view kModule = "procn31";
constexpr double kIdleSeconds = 5;
constexpr int kWriteAndLeave = 535;  // Ctrl+W

// Positions count from 1 and both ends are included, so from must be at least 1. A line that stops
// early gives a shorter or empty piece: columns 8 to 9 of an 8-character line give one character.
std::string_view columns(std::string_view line, std::size_t from, std::size_t to) {
  if (from > line.size()) return {};
  return line.substr(from - 1, to - from + 1);
}

bool starts_with_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// A text that, beginning with "&", stands for the value of the rest.
std::string dereferenced(std::string_view s) {
  s = rtl::alltrim_view(s);
  if (s.empty() || s[0] != '&') return std::string(s);
  Value v = lang::evaluate(rtl::without_ampersands(s));
  return v.is_string() ? std::string(v.str()) : rtl::value_text(v);
}

std::string text_of(const Value& v) { return v.is_string() ? std::string(v.str()) : v.is_nil() ? std::string() : rtl::value_text(v); }

// An offset: a number when it begins with a digit, else an expression.
int offset_of(std::string_view s) {
  s = rtl::alltrim_view(s);
  if (s.empty()) return 0;
  // Only the first character decides: "5+N" is read as a number and not evaluated, while "-1" goes
  // to the evaluator.
  if (starts_with_digit(s)) return static_cast<int>(rtl::leading_number(s));
  Value v = lang::evaluate(s);
  return v.is_numeric() ? static_cast<int>(v.as_int()) : 0;
}

// Empty text takes the caller's colour, a leading digit selects a colr number, and anything else
// is an expression whose value is the colour text.
std::string color_of(std::string_view s, const std::string& otherwise) {
  s = rtl::alltrim_view(s);
  if (s.empty()) return otherwise;
  if (starts_with_digit(s)) return colr(static_cast<int>(rtl::leading_number(s)));
  return text_of(lang::evaluate(s));
}

// A function of the runtime by name with a few arguments.
Value call_with(std::string_view name, std::vector<Value> args) { return ctx().call(name, std::span<Value>(args)); }

// Elements left off the end of a line read as empty, so callers index without checking the length.
std::string element(const std::vector<std::string>& e, std::size_t i) { return i < e.size() ? e[i] : std::string(); }

// A condition text compiled into a block that receives the GET; empty means always.
Value condition_block(std::string_view text) {
  // A leading "&" is resolved once, when the GET is built; the resulting condition is evaluated
  // afresh at each call of the block.
  std::string cond = dereferenced(text);
  if (rtl::alltrim_view(cond).empty()) return make_block([](std::span<const Value>) { return Value::logical(true); });
  return lang::evaluate("{|GET_| " + cond + "}");
}

// ---- The block -------------------------------------------------------------------------------

struct TextLine {
  bool once = false;  // "*": drawn when the form is first drawn
  // By index: 0 row offset, 1 column offset, 2 colour, 3 value expression, 4 picture, 5 condition.
  std::vector<std::string> e;
};

struct GetLine {
  // By index: 0 row offset, 1 column offset, 2 colour, 3 variable, 4 picture, 5 WHEN condition, 6
  // VALID condition, 7 action run whenever the GET becomes current.
  std::vector<std::string> e;
  std::vector<TextLine> texts;  // the "S" lines that follow it
};

// The parsed block. The vectors hold source texts, which is what lets FormRun evaluate them again
// against new data; offsets in them count from top and left.
struct Form {
  int top = 0, left = 0, bottom = 0, right = 0;
  std::string text_color, input_color;
  bool keep_on_screen = false;
  int frame = 1;  // 0 none, 2 double, else single
  bool has_area = false;
  std::vector<std::string> scripts;           // "#"
  std::vector<std::vector<std::string>> bar;  // "N"
  std::vector<TextLine> fixed, leading;       // "*", and "S" before the first "G"
  std::vector<GetLine> gets;
};

Form read_form() {
  Form f;
  const std::string first = block_line(1);
  // Two characters each: "05102070" in columns 8 to 15 gives top 5, left 10, bottom 20, right 70.
  f.top = static_cast<int>(rtl::leading_number(columns(first, 8, 9)));
  f.left = static_cast<int>(rtl::leading_number(columns(first, 10, 11)));
  f.bottom = static_cast<int>(rtl::leading_number(columns(first, 12, 13)));
  f.right = static_cast<int>(rtl::leading_number(columns(first, 14, 15)));
  f.text_color = colr(static_cast<int>(rtl::leading_number(columns(first, 16, 17))));
  f.input_color = colr(static_cast<int>(rtl::leading_number(columns(first, 18, 19))));
  f.keep_on_screen = columns(first, 20, 20) == "1";
  std::string_view frame = columns(first, 21, 21);
  // A missing or blank character means a single frame; going without one takes an explicit 0.
  f.frame = frame.empty() || frame == " " ? 1 : static_cast<int>(rtl::leading_number(frame));
  std::string area = std::string(columns(first, 22, 23));
  if (!rtl::alltrim_view(area).empty()) {
    Value which = fmacro(Value::string(area));
    // A nil or blank result leaves the selected area alone and has_area false, which later keeps
    // the record keys from moving anything. Selecting here, before any GET is made, lets plain
    // field names resolve in this area.
    if (!which.is_nil() && !(which.is_string() && rtl::alltrim_view(which.str()).empty())) {
      Value arg[1] = {which};
      ctx().call("DBSELECTAREA", std::span<Value>(arg, 1));
      f.has_area = true;
    }
  }
  for (std::size_t n = 2; n <= block_size(); ++n) {
    std::vector<std::string> e = ctoa(block_line(n), ";");
    std::string kind = e.empty() ? std::string() : std::string(rtl::alltrim_view(e[0]));
    if (!kind.empty() && kind[0] == '&') kind = text_of(lang::evaluate(rtl::without_ampersands(kind)));
    kind = cp866_upper(rtl::alltrim_view(kind));
    // With the kind removed, element 0 is the row offset: "S;2;10;7;NAME" becomes 2, 10, 7, NAME.
    e.erase(e.begin());
    if (kind == "*") {
      f.fixed.push_back({true, e});
    } else if (kind == "S") {
      (f.gets.empty() ? f.leading : f.gets.back().texts).push_back({false, e});
    } else if (kind == "G") {
      f.gets.push_back({e, {}});
    } else if (kind == "#") {
      f.scripts.push_back(element(e, 0));
    } else if (kind == "N" && f.bar.size() < 4) {
      // The hint bar takes four lists, so further "N" lines are ignored.
      f.bar.push_back(e);
    }
  }
  return f;
}

// ---- The running form -------------------------------------------------------------------------

class FormRun {
 public:
  explicit FormRun(Form f) : f_(std::move(f)) {}
  // Called once from outside the loop and not from build, so a rebuild does not draw these texts
  // again.
  void draw_fixed() {
    for (const TextLine& t : f_.fixed) write_text(t);
  }
  void run();

 private:
  struct Field {
    Ref<ui::GetObject> get;
    Value action;
    std::string picture;  // the picture text, taken again each time the GET becomes current
    // 0 means no record is locked for editing, as for memory variables and general expressions.
    int lock_area = 0;
  };

  void write_text(const TextLine& t);
  void build();
  Field make_field(const GetLine& line);
  Value get_value(const Field& f) const { return Value::object(Ref<Object>(f.get.get())); }
  bool when(const Field& f) const { return eval_block(f.get->pre_block, {get_value(f)}).as_bool(); }
  bool valid(const Field& f) const { return eval_block(f.get->post_block, {get_value(f)}).as_bool(); }
  void show(Field& f, bool highlighted);
  void write_field_texts(std::size_t index);
  int current() const;  // IGET, 1-based, within the fields
  void set_current(int i) { ctx().memvars.assign("IGET", Value::integer(i)); }
  // The key table: true when the key is one of its keys (its action has run).
  bool key_table(int key);
  void edit(Field& f, int key);
  int wait_key(Field* f, double seconds);

  Form f_;
  std::vector<Field> fields_;
  // Last direction of travel, 1 or -1. It decides which way a GET with a false WHEN is passed
  // over.
  int direction_ = 1;
  // Asks for a build at the top of the next pass; build clears it.
  bool rebuild_ = false;
  bool leave_ = false;
};

void FormRun::write_text(const TextLine& t) {
  const std::vector<std::string>& e = t.e;
  std::string cond = dereferenced(element(e, 5));
  // Tested before the value is evaluated, so a condition can guard an expression that would fail.
  // A false condition draws nothing and erases nothing.
  if (!rtl::alltrim_view(cond).empty() && !lang::evaluate(cond).as_bool()) return;
  Value v = lang::evaluate(element(e, 3));
  std::string picture = dereferenced(element(e, 4));
  std::string text = picture.empty() ? text_of(v) : rtl::transform(v, picture);
  // Offsets are added to the box corner: top 5, left 10 with offsets 2 and 3 writes at row 7,
  // column 13.
  lodka::write_text(f_.top + offset_of(element(e, 0)), f_.left + offset_of(element(e, 1)), text,
                    color_of(element(e, 2), f_.text_color));
}

// Finds a get/set block for the variable, in order: a field of the selected area, a general
// expression, or by the alias before "->". Only the field cases set lock_area.
FormRun::Field FormRun::make_field(const GetLine& line) {
  const std::vector<std::string>& e = line.e;
  Field field;
  std::string variable = dereferenced(element(e, 3));
  rdd::Tables& tables = rdd::Tables::get();
  Value block;
  std::size_t arrow = variable.find("->");
  if (arrow == std::string::npos) {
    std::string name = cp866_upper(rtl::alltrim_view(variable));
    rdd::WorkArea* a = tables.selected();
    // A field of the selected area wins over a memory variable of the same name.
    if (a && a->field_index(name) >= 0) {
      block = call_with("FIELDWBLOCK", {Value::string(name), Value::integer(tables.current())});
      field.lock_area = tables.current();
    } else {
      // For X this gives {|V_| IIF(V_==NIL, X, X:=V_)}: called without a value it reads, with one
      // it assigns. NIL therefore cannot be stored through it.
      block = lang::evaluate("{|V_| IIF(V_==NIL, " + variable + ", " + variable + ":=V_)}");
    }
  } else {
    std::string alias = cp866_upper(rtl::alltrim_view(std::string_view(variable).substr(0, arrow)));
    std::string name = cp866_upper(rtl::alltrim_view(std::string_view(variable).substr(arrow + 2)));
    if (alias == "M" || alias == "MEMVAR") {
      block = call_with("MEMVARBLOCK", {Value::string(name)});
    } else {
      // FIELD means the current area, a leading digit an area number ("2->NAME" is NAME in area
      // 2), and anything else is looked up as an alias.
      int area = alias == "FIELD" ? tables.current()
                 : starts_with_digit(alias) ? static_cast<int>(rtl::leading_number(alias))
                                            : tables.find_alias(alias);
      block = call_with("FIELDWBLOCK", {Value::string(name), Value::integer(area)});
      field.lock_area = area;
    }
  }
  if (!block.is_block()) {
    raise_substitutable({
        .gen_code = EG_NOVAR,
        .sub_code = 1003,
        .description = "Variable does not exist",
        .operation = variable});
    // If the error handler lets execution go on, the form gets a GET that reads nil and stores
    // nothing, without a lock.
    block = make_block([](std::span<const Value>) { return Value(); });
    field.lock_area = 0;
  }
  std::string color = color_of(element(e, 2), f_.input_color);
  // The colour pair is unselected, then selected; show and edit replace both halves for a while.
  field.get = ui::make_get(f_.top + offset_of(element(e, 0)), f_.left + offset_of(element(e, 1)), block,
                           Value::string(variable), Value(), Value::string(color + "," + f_.input_color));
  field.picture = element(e, 4);
  std::string picture = dereferenced(field.picture);
  if (!picture.empty()) field.get->set_picture(Value::string(picture));
  field.get->pre_block = condition_block(element(e, 5));
  field.get->post_block = condition_block(element(e, 6));
  field.get->cargo = Value::integer(field.lock_area);
  std::string action = dereferenced(element(e, 7));
  if (!rtl::alltrim_view(action).empty()) field.action = lang::evaluate("{|GET_| " + action + "}");
  return field;
}

// Makes all GETs again from the current data, holding output back so that the form appears at
// once. The old Field objects are destroyed, so no pointer to one may be kept across this call;
// run takes its pointer afterwards.
void FormRun::build() {
  term::Console& con = app_console();
  con.disp_begin();
  for (const TextLine& t : f_.leading) write_text(t);
  fields_.clear();
  for (std::size_t i = 0; i < f_.gets.size(); ++i) {
    fields_.push_back(make_field(f_.gets[i]));
    fields_.back().get->display();
    write_field_texts(i);
  }
  con.disp_end();
  rebuild_ = false;
}

void FormRun::write_field_texts(std::size_t index) {
  if (index < f_.gets.size())
    for (const TextLine& t : f_.gets[index].texts) write_text(t);
}

void FormRun::show(Field& f, bool highlighted) {
  if (!highlighted) {
    f.get->display();
    return;
  }
  std::string saved = f.get->color_spec;
  // The GET has no focus here and would be painted in the first colour, so both halves are set to
  // the input colour for this one display.
  f.get->color_spec = f_.input_color + "," + f_.input_color;
  f.get->display();
  f.get->color_spec = saved;
}

int FormRun::current() const {
  const Value* v = ctx().memvars.find("IGET");
  int n = v && v->is_numeric() ? static_cast<int>(v->as_int()) : 1;
  // Expressions may put anything in IGET. With three fields 7 becomes 3 and 0 becomes 1; a value
  // that is not a number counts as 1, and so does a form without fields.
  return std::clamp(n, 1, std::max(1, static_cast<int>(fields_.size())));
}

// The hint bar is scanned only while waiting. Negative seconds pass nil, which polls: 0 comes back
// when no key is waiting.
int FormRun::wait_key(Field* f, double seconds) {
  ONORTSCAN("nort");
  int key = inkey_wait(seconds < 0 ? Value() : Value::number(seconds), f ? get_value(*f) : Value());
  ONORTSCAN();
  return key;
}

bool FormRun::key_table(int key) {
  const int n = static_cast<int>(fields_.size());
  rdd::WorkArea* a = f_.has_area ? rdd::Tables::get().selected() : nullptr;
  switch (key) {
    case key::Down:
    case key::Enter:
      // Stops at the last field: on field 3 of 3, min(4, 3) stays at 3.
      set_current(std::min(current() + 1, std::max(1, n)));
      direction_ = 1;
      return true;
    case key::Up:
      set_current(std::max(current() - 1, 1));
      direction_ = -1;
      return true;
    case key::PgDn:
      if (a) {
        a->skip(1);
        // Skipping past the last record would leave the form on the empty end-of-file record, so
        // the pointer goes back to the last one.
        if (a->eof()) a->go_bottom();
      }
      rebuild_ = true;
      return true;
    case key::PgUp:
      if (a && !a->bof()) a->skip(-1);
      rebuild_ = true;
      return true;
    case key::CtrlPgUp:
      if (a) a->go_top(), rebuild_ = true;
      return true;
    case key::CtrlPgDn:
      if (a) a->go_bottom(), rebuild_ = true;
      return true;
    case key::CtrlHome:
      set_current(1);
      return true;
    case key::CtrlEnd:
      set_current(std::max(1, n));
      return true;
    case key::Ins:
      ctx().sets.set_logical(Set::Insert, !ctx().sets.logical(Set::Insert));
      return true;
    default:
      return false;
  }
}

// Keys that open the current GET for editing. The gap from 176 to 223 holds the box-drawing
// characters of code page 866.
bool is_edit_key(int key) {
  return key == key::Home || key == key::End || key == key::Right || key == key::Left || key == key::Del ||
         (key >= 32 && key <= 175) || (key >= 224 && key <= 242);
}

void FormRun::edit(Field& f, int key) {
  term::Console& con = app_console();
  if (f.lock_area > 0 && !R_LOCK(Value::integer(f.lock_area), 0.0)) return;  // refused: the key is dropped
  // The key was already taken by the wait, so it is put back as the first input of the READ:
  // typing 7 both opens the GET and enters the 7. This comes after the lock, so a refused lock
  // leaves nothing behind in the buffer.
  con.keyboard(std::span<const int>(&key, 1));
  const int cursor = con.cursor();
  set_cursor_shape(ctx().sets.logical(Set::Insert) ? 1 : 3);
  bool f10 = false;
  term::HotKey write_and_leave;
  // The handler turns F10 into Ctrl+W, which ends the READ with the value written, and the flag
  // tells it from a Ctrl+W typed by the user. It refers to a local variable, so the hot key has to
  // be cleared before this method returns.
  write_and_leave.run = [&f10](const term::HotKeyCall&) {
    f10 = true;
    app_console().put_key(kWriteAndLeave);
  };
  con.set_hotkey(key::F10, std::move(write_and_leave));
  const bool exit_setting = ctx().sets.logical(Set::Exit);
  // With this setting on, Up and Down at the edge of the GET end the READ, and key_table below can
  // then move to the neighbouring field. The rest of the form runs with it off.
  ctx().sets.set_logical(Set::Exit, true);
  std::string colors = f.get->color_spec;
  f.get->color_spec = f_.input_color + "," + f_.input_color;
  ONORTSCAN("nort");
  ui::read_modal(Value::array({get_value(f)}));
  ONORTSCAN();
  f.get->color_spec = colors;
  ctx().sets.set_logical(Set::Exit, exit_setting);
  con.clear_hotkey(key::F10);
  set_cursor_shape(cursor);
  // Pairs with the R_LOCK above and stands before the returns, so that Esc and F10 pass through it
  // too.
  if (f.lock_area > 0) ULOCKC(Value::integer(f.lock_area));
  const int last = con.last_key();
  if (last == key::Esc) return;
  if (f10) {
    leave_ = true;
    return;
  }
  // The key that ended the READ also moves the form: Enter on field 2 of 5 makes field 3 current.
  key_table(last);
}

void FormRun::run() {
  build();
  int false_passes = 0;
  while (!leave_) {
    if (rebuild_) build();
    set_cursor_shape(0);
    const int n = static_cast<int>(fields_.size());
    Field* field = nullptr;
    if (n > 0) {
      int i = current();
      // Writes the clamped number back, so that the action and conditions see a valid IGET.
      set_current(i);
      field = &fields_[static_cast<std::size_t>(i - 1)];
      std::string picture = dereferenced(field->picture);
      if (!picture.empty()) field->get->set_picture(Value::string(picture));
      show(*field, false);
      // A READ that ends at once settles the reader between fields; a key it saw stays.
      const int before = app_console().last_key();
      fupd();
      if (app_console().last_key() != before) app_console().put_key(app_console().last_key());
      if (field->action.is_block()) eval_block(field->action, {get_value(*field)});
      set_cursor_shape(ctx().sets.logical(Set::Insert) ? 1 : 3);
      // When no GET can be entered, the form waits for keys as one without GETs would.
      if (!when(*field) && false_passes < 2 * n) {
        ++false_passes;
        set_cursor_shape(0);
        int next = current() + direction_;
        // At an end the direction turns and the same GET is tested once more before the walk goes
        // back.
        if (next > n) next = n, direction_ = -1;
        if (next < 1) next = 1, direction_ = 1;
        set_current(next);
        // Polls without waiting, after IGET has moved, so a waiting movement key acts from the new
        // position.
        int key = wait_key(field, -1);
        if (key_table(key)) continue;
        if (key == key::Esc || key == key::F10) leave_ = true;
        else if (key == 0) rebuild_ = true;
        continue;
      }
      false_passes = 0;
    } else {
      set_current(1);
    }
#ifndef LODKA16
    NRTREFRESH();
#endif
    if (field) {
      show(*field, true);
      set_pos(field->get->row, field->get->col);
    }
    // Kept before the key acts, because the field being left is the one to repaint: Down on field
    // 2 sets IGET to 3, but index stays 1, the second field.
    const std::size_t index = field ? static_cast<std::size_t>(current() - 1) : 0;
    const int key = wait_key(field, kIdleSeconds);
    if (key == key::Down || key == key::Enter || key == key::Up || key == key::PgDn || key == key::PgUp ||
        key == key::CtrlPgUp || key == key::CtrlPgDn || key == key::CtrlHome || key == key::CtrlEnd || key == key::Ins) {
      // A false VALID holds the user on this GET: none of these keys acts, not even Ins.
      if (!field || valid(*field)) key_table(key);
    } else if (key == 0) {
      rebuild_ = true;
    } else if (key == key::Esc || key == key::F10) {
      leave_ = true;
    } else if (field && is_edit_key(key)) {
      edit(*field, key);
    }
    // A rebuild repaints everything, and a form being left needs no repainting.
    if (field && !leave_ && !rebuild_) {
      show(fields_[index], false);
      write_field_texts(index);
    }
  }
}

}  // namespace

void PROCN31() {
  FrameGuard frame("PROCN31", kModule);
  PrivateScope privates;
  // Declared private before the assignment, so a variable of the same name in the caller keeps its
  // value.
  ctx().memvars.declare_private("IGET");
  ctx().memvars.declare_private("NORT");
  ctx().memvars.assign("IGET", Value::integer(1));
  ScreenState saved = save_screen_state();
  const bool exit_setting = ctx().sets.logical(Set::Exit);
  ctx().sets.set_logical(Set::Exit, false);
  set_cursor_shape(0);

  jump();
  Form form = read_form();
  if (ctx().function_exists("READKILL"))
    call_with("READKILL", {Value::logical(true)});

  set_color_text(form.text_color + "," + form.input_color);
  term::Console& con = app_console();
  con.disp_begin();
  // Runs after the area is selected and before any text or GET is evaluated, so scripts can
  // prepare the variables these use.
  for (const std::string& s : form.scripts) fmacro(Value::string(s));
  std::vector<std::vector<std::string>> bar(4);
  for (std::size_t i = 0; i < form.bar.size(); ++i) bar[i] = form.bar[i];
  if (form.bar.empty()) bar[0] = {std::string("1Помощь"_cp), std::string("0Выход"_cp)};
  ctx().memvars.assign("NORT", ONORTNEW(bar[0], bar[1], bar[2], bar[3]));
  ONORTDISP(*ctx().memvars.find("NORT"));
#ifndef LODKA16
  NRTINIT("nort", 0);
#endif
  // Equal corners, such as four zeros, mean no box: nothing is filled or framed, though offsets
  // still count from that point.
  if (!(form.top == form.bottom && form.left == form.right)) {
    fill_rect(form.top, form.left, form.bottom, form.right, form.text_color);
    if (form.frame != 0)
      draw_frame(form.top, form.left, form.bottom, form.right,
                 form.frame == 2 ? term::kFrameDouble : term::kFrameSingle, form.text_color);
  }
  FormRun running(form);
  // Must follow the fill, which would wipe these texts out.
  running.draw_fixed();
  con.disp_end();
  // A BREAK from any expression of the running form ends the loop here, and the restoring steps
  // below still run.
  begin_sequence([&] { running.run(); }, [](const Value&) {});

  ONORTSCAN();
  if (form.keep_on_screen) restore_color_and_cursor(saved);
  else restore_screen_state(saved);
  ctx().sets.set_logical(Set::Exit, exit_setting);
}

KESTREL_FUNCTION(PROCN31) {
  PROCN31();
  return {};
}

}  // namespace lodka

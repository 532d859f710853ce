// Procedure engine. Start-up, the restart loop, the control and offset files and the procedure interpreter.
#include "common/main.h"

#include <algorithm>

#include "common/bckgrtsk.h"
#include "common/engine.h"
#include "common/errorsys.h"
#include "common/menubar.h"
#include "common/obr.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/term.h"

#ifdef LODKA16
#include "dos/quickhelp.h"
#endif

namespace lodka {

using namespace kestrel;

// ---------------------------------------------------------------------------------------------
// Shared variables

namespace {

constexpr std::string_view kModule = "main";

Value new_array(std::size_t n) { return Value::array(make_ref<Array>(n)); }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return upper_name(s.substr(0, prefix.size())) == upper_name(prefix);
}

// An empty path stays empty, so a name joined to it remains relative: "" gives "Setup" and not
// "\Setup", while "D:\BASE" gives "D:\BASE\Setup".
std::string with_backslash(std::string s) {
  if (!s.empty() && s.back() != '\\') s += '\\';
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Command line

CommandLine parse_command_line(std::span<const std::string> args) {
  CommandLine cl;
  std::string ext, cpath, spath, cfg, option;
  // An argument without a key takes the first slot here that is still empty, and a keyed value
  // counts as filled. So "cpath=C:\A 1 D:\S" gives extension "1" and setup directory "D:\S". When
  // the four slots are full, a further plain argument is dropped.
  std::string* positional[] = {&ext, &cpath, &spath, &cfg};
  for (const std::string& arg : args) {
    // An argument with a double slash is skipped altogether. One with a single slash at whatever
    // position becomes the option text, and the last such argument wins, so a path written with
    // forward slashes is not taken as a path.
    if (arg.find("//") != std::string::npos) continue;
    if (arg.find('/') != std::string::npos) {
      option = arg;
      continue;
    }
    struct Key {
      std::string_view key;
      std::string* target;
    } keys[] = {{"ext=", &ext}, {"cpath=", &cpath}, {"spath=", &spath}, {"cfg=", &cfg}};
    bool keyed = false;
    // A keyed value overwrites what its slot already holds, whether that came from a position or
    // from the same key given earlier.
    for (auto& k : keys) {
      if (starts_with_nocase(arg, k.key)) {
        *k.target = arg.substr(k.key.size());
        keyed = true;
        break;
      }
    }
    if (keyed) continue;
    for (std::string* p : positional) {
      if (p->empty()) {
        *p = arg;
        break;
      }
    }
  }
  cl.extension = ext.empty() ? "0" : ext;
  cl.cpath = cpath;
  cl.setup_dir = spath;
  cl.cfgfile = cfg.empty() ? "flagco.txt" : cfg;

  // Each pair "^^" shrinks to one "^" before the options are split: "/1/^^a,b" becomes "/1/^a,b".
  std::string opt;
  for (std::size_t i = 0; i < option.size(); ++i) {
    opt += option[i];
    if (option[i] == '^' && i + 1 < option.size() && option[i + 1] == '^') ++i;
  }
  // The first character, the leading slash of "/1/^a,b", is cut off, so that the list does not
  // begin with an empty option.
  if (!opt.empty()) cl.options = ctoa(opt.substr(1), "/");
  // The first option that starts with "^" supplies the code list: "^a,b" is upper-cased to "A,B"
  // and becomes "[A],[B]". Later ones stay in the options but do not change ckpril.
  for (const auto& el : cl.options) {
    if (!el.empty() && el[0] == '^') {
      std::string codes = cp866_upper(el.substr(1));
      std::string out = "[";
      for (char c : codes) {
        if (c == ',') out += "],[";
        else out += c;
      }
      cl.ckpril = out + "]";
      break;
    }
  }
  return cl;
}

// ---------------------------------------------------------------------------------------------
// Control file and offset file

bool parse_offset_file(std::string_view bytes, LabelIndex& out) {
  // A record has 11 bytes: label (3), offset of its block in the control file (5) and number of
  // lines (3). "00100120015" is label 1 at offset 120 with 15 lines. The first 11 bytes are the
  // header, which holds the number of label slots in bytes 3 to 7.
  constexpr std::size_t kRecord = 11;
  out = LabelIndex{};
  if (bytes.empty()) {
    out.problem = LabelIndex::Unreadable;
    return false;
  }
  std::string_view header = bytes.substr(0, std::min(kRecord, bytes.size()));
  // A header of three bytes or fewer has no slot number. It counts as 0 slots and ends as NoLabels
  // below.
  long slots = header.size() > 3 ? rtl::leading_number(header.substr(3, 5)) : 0;
  // One element more than there are slots lets a label number serve directly as the index; element
  // 0 stays NIL. A label without a record also keeps NIL, and label_block refuses it later.
  out.offsets.assign(static_cast<std::size_t>(slots) + 1, Value());
  out.counts.assign(static_cast<std::size_t>(slots) + 1, Value());
  if (slots == 0) {
    out.problem = LabelIndex::NoLabels;
    return false;
  }
  // A short piece at the end (a line end, an end-of-file mark) is not a record.
  for (std::size_t pos = kRecord; pos + kRecord <= bytes.size(); pos += kRecord) {
    std::string_view rec = bytes.substr(pos, kRecord);
    long label = rtl::leading_number(rec.substr(0, 3));
    if (label < 1 || label > slots) {
      out.problem = LabelIndex::LabelOutside;
      out.bad_label = label;
      return false;
    }
    // When a label occurs twice, the later record replaces the earlier one.
    out.offsets[static_cast<std::size_t>(label)] = Value::integer(rtl::leading_number(rec.substr(3, 5)));
    out.counts[static_cast<std::size_t>(label)] = Value::integer(rtl::leading_number(rec.substr(8, 3)));
  }
  // Start-up reads label 1 to find the first procedure, so a table without it is useless even if
  // its other records are sound.
  if (out.offsets[1].is_nil()) {
    out.problem = LabelIndex::NoFirstLabel;
    return false;
  }
  return true;
}

// Reads one line that ends in a NUL byte. At most 256 bytes are fetched, so a longer line comes
// back cut. An empty line is a success with an empty string; false means that the seek failed or
// nothing could be read at the offset.
bool read_control_line(int handle, long offset, std::string& line) {
  os::LowFiles& files = os::low_files();
  line.clear();
  if (files.seek(handle, offset, 0) != offset) return false;
  char buf[256];
  std::int64_t n = files.read(handle, buf, sizeof buf);
  if (n <= 0) return false;
  line.assign(buf, static_cast<std::size_t>(n));
  if (std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
  return true;
}

namespace {

std::string two_digit_code(int code) {
  std::string s = std::to_string(code);
  return s.size() < 2 ? std::string(2 - s.size(), ' ') + s : s;
}

// The message dialog of the engine's own failures.
void show_engine_message(const std::vector<std::string>& lines) {
  AlertSpec dialog;
  dialog.lines = lines;
  dialog.colors = Value::array({Value::integer(13), Value::integer(2), Value::integer(77)});
  dialog.three_d = true;
  dialog.default_button = 1;
  CLALERT(dialog);
}

// Shows a failure of the control or offset file and ends the program. Exit code 1: the
// program could not do its work.
[[noreturn]] void control_file_failure(std::vector<std::string> lines) {
  show_engine_message(lines);
  ctx().error_level = 1;
  throw QuitException{1};
}

std::string shown_name(std::string_view name) { return cp866_upper(rtl::trim_view(name)); }

}  // namespace

// Puts the offset table into MSME as two parallel arrays, offsets and line counts, opens the
// control file and leaves its handle in HANDS for enter_step. The result is the first line of
// label 1's block. A failure does not return: it shows a message and throws QuitException with
// code 1.
std::string CRSPAR() {
  FrameGuard frame("CRSPAR", kModule);
  os::LowFiles& files = os::low_files();
  std::string offset_name(engine_var("OFFSET").str());
  std::string control_name(engine_var("CONTROL").str());

  int h = files.open(offset_name, os::kOpenRead);
  if (h < 0)
    control_file_failure({std::string("Ошибка при открытии файла смещения"_cp), shown_name(offset_name),
                          "(" + std::string("код ошибки "_cp) + two_digit_code(files.error()) + ")", ""});
  std::string bytes;
  char buf[4096];
  bool failed = false;
  for (;;) {
    std::int64_t n = files.read(h, buf, sizeof buf);
    if (n > 0) bytes.append(buf, static_cast<std::size_t>(n));
    // A short read ends the loop, and the error code tells the end of the file from a failure. A
    // file of exactly 4096 bytes takes a second read, which returns 0.
    if (n < static_cast<std::int64_t>(sizeof buf)) {
      failed = files.error() != 0;
      break;
    }
  }
  // The code is taken before the close, so that the message and set_error below report the error
  // of the read itself.
  int read_error = files.error();
  files.close(h);
  LabelIndex index;
  // After a failed read the bytes are not parsed, since a truncated table could look valid.
  bool parsed = !failed && parse_offset_file(bytes, index);
  if (failed || index.problem == LabelIndex::Unreadable) {
    files.set_error(read_error);
    control_file_failure({std::string("Ошибка при чтении файла смещения"_cp), std::string(rtl::trim_view(offset_name)),
                          "(" + std::string("код ошибки "_cp) + two_digit_code(read_error) + ")", ""});
  }
  if (!parsed) {
    std::string why;
    switch (index.problem) {
      case LabelIndex::NoLabels: why = "В файле смещения нет меток"_cp; break;
      case LabelIndex::NoFirstLabel: why = "В файле смещения нет метки 1"_cp; break;
      default:
        why = std::string("Метка "_cp) + std::to_string(index.bad_label) +
              std::string(" вне границ файла смещения"_cp);
        break;
    }
    control_file_failure({std::string("Ошибка в файле смещения"_cp), shown_name(offset_name), why, ""});
  }
  // Element 0 is left out because at1 counts from 1: label n is then element n of both arrays in
  // MSME.
  std::vector<Value> offsets(index.offsets.begin() + 1, index.offsets.end());
  std::vector<Value> counts(index.counts.begin() + 1, index.counts.end());
  engine_var("MSME") = Value::array({Value::array(std::move(offsets)), Value::array(std::move(counts))});

  int control = files.open(control_name, os::kOpenRead);
  if (control < 0)
    control_file_failure({std::string("Ошибка при открытии файла управления"_cp), shown_name(control_name), ""});
  // The handle is stored before the first read, so that close_control_file still finds it in HANDS
  // when the check below ends the program.
  engine_var("HANDS") = Value::integer(control);
  std::string first;
  if (!read_control_line(control, static_cast<long>(index.offsets[1].as_int()), first))
    control_file_failure({std::string("Ошибка в файле управления"_cp), shown_name(control_name),
                          std::string("Метка 1 за концом файла"_cp), ""});
  return first;
}

// ---------------------------------------------------------------------------------------------
// Interpreter

namespace {

// The block of a label: where it starts and how many lines it has.
void label_block(const Value& label, long& offset, long& count) {
  Value& msme = engine_var("MSME");
  Array* index = msme.array_ptr();
  Array* offsets = index && index->size() >= 2 ? index->at1(1).array_ptr() : nullptr;
  Array* counts = index && index->size() >= 2 ? index->at1(2).array_ptr() : nullptr;
  // A label that is not a number becomes 0 and fails the range check with the other bad labels.
  std::int64_t n = label.is_numeric() ? label.as_int() : 0;
  // The NIL of a label without a record is caught by the numeric tests. The lines after this check
  // use both arrays without testing them again, so they rely on fatal_engine_error not returning.
  if (!offsets || !counts || n < 1 || static_cast<std::size_t>(n) > offsets->size() ||
      static_cast<std::size_t>(n) > counts->size() || !offsets->at1(static_cast<std::size_t>(n)).is_numeric() ||
      !counts->at1(static_cast<std::size_t>(n)).is_numeric())
    fatal_engine_error(EG_BOUND, 1132, std::string("Метка отсутствует в файле смещения"_cp), "MANAGER", {label},
                       std::string(engine_var("OFFSET").str()));
  offset = static_cast<long>(offsets->at1(static_cast<std::size_t>(n)).as_int());
  count = static_cast<long>(counts->at1(static_cast<std::size_t>(n)).as_int());
}

// The step's code, label and block are kept in the stack at the current level, so that the
// step can run again after the procedure it calls returns.
void save_step_frame() {
  const std::size_t level = stack_level();
  // One index serves both the stack and the step, so StackSlot and StepSlot must keep the same
  // order and values from kStepCode to kStepLineCount.
  for (std::size_t i = kStepCode; i <= kStepLineCount; ++i)
    stack(static_cast<StackSlot>(i), level) = step(static_cast<StepSlot>(i));
}

// Brings back the caller's code, label and block position but reads nothing from the control file.
// The caller's lines are still in SPAR, because enter_step loaded the callee's block behind them.
void resume_step() {
  const std::size_t level = stack_level();
  for (std::size_t i = kStepCode; i <= kStepLineCount; ++i)
    step(static_cast<StepSlot>(i)) = stack(static_cast<StackSlot>(i), level);
}

void enter_step(int operation) {
  Value& spar = engine_var("SPAR");
  // A call puts the callee's block behind the caller's.
  if (operation == 2) step(kStepFirstLine) = Value::integer(step(kStepFirstLine).as_int() + step(kStepLineCount).as_int());
  long offset = 0, count = 0;
  label_block(step(kStepLabel), offset, count);
  step(kStepLineCount) = Value::integer(count);
  std::int64_t first = step(kStepFirstLine).as_int();
  if (first < 1) fatal_engine_error(EG_BOUND, 1132, "Bound error: array access", "SPAR", {Value::integer(first)});
  Array* lines = spar.array_ptr();
  if (!lines) {
    spar = new_array(0);
    lines = spar.array_ptr();
  }
  lines->items.resize(static_cast<std::size_t>(first - 1 + count));
  int handle = static_cast<int>(engine_var("HANDS").as_int());
  for (long i = 0; i < count; ++i) {
    std::string line;
    // A block that runs past the end of the file: the pair of files does not match.
    if (!read_control_line(handle, offset, line))
      fatal_engine_error(EG_READ, 1010, std::string("Блок метки за концом файла управления"_cp), "MANAGER",
                         {step(kStepLabel)}, std::string(engine_var("CONTROL").str()));
    // The added 1 steps over the NUL that ends the line: a line of 3 characters at offset 100 puts
    // the next one at 104.
    offset += static_cast<long>(line.size()) + 1;
    lines->at1(static_cast<std::size_t>(first + i)) = Value::string(std::move(line));
  }
  // Saved only after the block has loaded, with its final first line and count. This is the frame
  // resume_step uses after a return, so a later call cannot overwrite it at its own higher level.
  save_step_frame();
}

// The stack operation PRSTK holds: 0 return, 2 call, anything else goto.
int stack_operation() {
  const Value& v = engine_var("PRSTK");
  if (!v.is_numeric()) return 1;
  double d = v.as_double();
  return d == 0 ? 0 : d == 2 ? 2 : 1;
}

// Finds the procedure by name at run time: code "F04" runs the function "PROCF04". It gets no
// arguments and its result is dropped, so it learns its block and tells its next move through the
// shared variables.
void call_procedure() {
  Value& code = step(kStepCode);
  std::string name = "PROC" + upper_name(code.str().substr(0, 3));
  NativeFn fn = ctx().find_function(name);
  if (!fn) fatal_engine_error(EG_NOFUNC, 1001, "Undefined function", name);
  Args none;
  fn(none);
}

}  // namespace

// Runs steps until the stack level has fallen to the given level, so MANAGER(0) ends when the
// outermost procedure returns. From level 1, a call raises it to 2, the callee's return lowers it
// to 1 and the caller resumes; the caller's own return gives 0 and the loop stops.
void MANAGER(int level) {
  FrameGuard frame("MANAGER", kModule);
  while (static_cast<std::int64_t>(stack_level()) > level) {
    // PRSTK is read twice per turn. Here it still holds what the previous step asked for and
    // decides how this step is entered; after the procedure it holds the next request.
    int op = stack_operation();
    if (op == 0) resume_step();
    else enter_step(op);
    // Steps are the interpreter's instructions: background tasks get their turn between them.
    term::background_tick();
    call_procedure();
    // The procedure has to set PRSTK itself. A resumed caller starts with the 0 its callee left
    // there, and if it leaves that unchanged, it returns as well.
    op = stack_operation();
    std::size_t ustk = stack_level();
    if (op == 0) set_stack_level(ustk > 0 ? ustk - 1 : 0);
    else if (op == 2) set_stack_level(ustk + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Shared variables of control-file expressions

namespace {

// The blanks around each name belong to it: say_date joins day, month and year without adding its
// own. The genitive goes with a day number, the nominative stands alone.
Value month_names(bool genitive) {
  static constexpr std::string_view gen[] = {
      " января "_cp, " февраля "_cp, " марта "_cp, " апреля "_cp, " мая "_cp, " июня "_cp,
      " июля "_cp, " августа "_cp, " сентября "_cp, " октября "_cp, " ноября "_cp, " декабря "_cp};
  static constexpr std::string_view nom[] = {
      " январь "_cp, " февраль "_cp, " март "_cp, " апрель "_cp, " май "_cp, " июнь "_cp,
      " июль "_cp, " август "_cp, " сентябрь "_cp, " октябрь "_cp, " ноябрь "_cp, " декабрь "_cp};
  std::vector<Value> v;
  for (auto s : genitive ? gen : nom) v.push_back(Value::string(s));
  return Value::array(std::move(v));
}

// A missing argument reads as NIL, so a block can be called with fewer arguments than it knows.
// The result refers to the caller's arguments and must not outlive them.
const Value& arg(std::span<const Value> a, std::size_t i) {
  static const Value nil;
  return i < a.size() ? a[i].deref() : nil;
}

// BSAYDAT: "5 марта 2012 г." or "5 марта 2012, понедельник".
Value say_date(std::span<const Value> a) {
  Date d = arg(a, 0).as_date();
  if (d.empty())
    if (Value* today = ctx().memvars.find("TEK_DATA")) d = today->as_date();
  int y = 0, m = 0, day = 0;
  d.to_ymd(y, m, day);
  std::string out = std::to_string(day);
  Value* months = ctx().memvars.find("MMES");
  // Without a usable MMES or a month from 1 up, the month is left out and the rest of the text is
  // still built.
  if (months && months->array_ptr() && m >= 1 && static_cast<std::size_t>(m) <= months->array_ptr()->size())
    out += months->array_ptr()->at1(static_cast<std::size_t>(m)).str();
  std::string year = std::to_string(y);
  out += year.size() < 4 ? std::string(4 - year.size(), ' ') + year : year;
  if (!arg(a, 1).is_nil()) {
    static constexpr std::string_view days[] = {"воскресенье"_cp, "понедельник"_cp, "вторник"_cp, "среда"_cp,
                                                "четверг"_cp, "пятница"_cp, "суббота"_cp};
    // Day 1 is Sunday. For 5 March 2012, a Monday, the number is 2 and days[1] is taken; a number
    // below 1 adds no name.
    int dow = d.day_of_week();
    out += ", ";
    if (dow >= 1) out += days[dow - 1];
  } else {
    out += " г."_cp;
  }
  return Value::string(std::move(out));
}

// BLOCKF04: the search key table for n work areas.
Value resize_search_keys(std::span<const Value> a) {
  // A count that is missing, not numeric or not positive becomes 0 and empties the tables.
  std::size_t n = arg(a, 0).is_numeric() && arg(a, 0).as_int() > 0 ? static_cast<std::size_t>(arg(a, 0).as_int()) : 0;
  // An existing array is resized in place and keeps its leading elements. A variable that holds
  // something else gets a new array, and one that does not exist is not created.
  auto resize = [](std::string_view name, std::size_t size) {
    Value* v = ctx().memvars.find(name);
    if (!v) return;
    if (Array* arr = v->array_ptr()) arr->items.resize(size);
    else *v = new_array(size);
  };
  resize("KOLK", n);
  resize("KVIR", n);
  // These four tables have four entries per work area, in step with LOADVAR, which starts with 15
  // areas and 60 entries.
  for (auto name : {"MKF04", "MPF04", "MNF04", "MZF04"}) resize(name, 4 * n);
  return {};
}

// A colour string's standard colour: the attribute screen output takes.
term::Attr colr_attr(const Value& index) {
  std::string text = colr(static_cast<int>(index.as_int()));
  return term::parse_color_string(text, term::console().colors()).pairs[term::kStandard];
}

// BOUT: text at (row, col) in COLR[colour index].
Value out_text(std::span<const Value> a) {
  term::Console& con = term::console();
  con.dev_pos(static_cast<int>(arg(a, 0).as_int()), static_cast<int>(arg(a, 1).as_int()));
  con.dev_out(arg(a, 2).str(), colr_attr(arg(a, 3)));
  return Value::string("");
}

// BBOX: a framed box, cleared first when asked, with the dialogs' shadow when asked.
Value draw_box(std::span<const Value> a) {
  term::Console& con = term::console();
  term::Rect r{static_cast<int>(arg(a, 0).as_int()), static_cast<int>(arg(a, 1).as_int()),
               static_cast<int>(arg(a, 2).as_int()), static_cast<int>(arg(a, 3).as_int())};
  term::Attr attr = colr_attr(arg(a, 6));
  // The fill covers the whole rectangle, border included, so it has to come before the frame is
  // drawn.
  if (arg(a, 5).is_numeric() && arg(a, 5).as_int() == 1) con.screen().fill(r, ' ', attr);
  const Value& frame = arg(a, 4);
  // A string supplies the frame characters itself; otherwise 2 selects the double frame and other
  // numbers the single one.
  std::string_view chars = frame.is_string() ? frame.str() : frame.as_int() == 2 ? term::kFrameDouble : term::kFrameSingle;
  con.box(r, chars, attr);
  if (arg(a, 7).is_numeric() && arg(a, 7).as_int() == 1) SHA_SHADOW(r.top, r.left, r.bottom, r.right);
  return Value::string("");
}

// BD05: key 1 becomes the last key; LMORE false, RETCODE 0.
Value key_one(std::span<const Value>) {
  term::Console& con = term::console();
  const int one = 1;
  con.keyboard(std::span<const int>(&one, 1));
  // The key is taken out again at once, because reading it is what makes it the last key.
  con.inkey();
  ctx().memvars.assign("LMORE", Value::logical(false));
  ctx().memvars.assign("RETCODE", Value::integer(0));
  return {};
}

// BKEY: the type-ahead holds only the key; the key (or 0) becomes the last key.
Value last_key_to(std::span<const Value> a) {
  term::Console& con = term::console();
  int key = static_cast<int>(arg(a, 0).as_int());
  // Emptied first, so that inkey below fetches this key and not one typed earlier.
  con.clear_typeahead();
  con.put_key(key);
  // Zero stands for "no key" and cannot be read back as a key, so the last key is set directly.
  if (key == 0) {
    con.set_last_key(0);
  } else {
    con.inkey();
  }
  return {};
}

// BNORT: one slot of the hint bar in "nort".
Value hint_slot(std::span<const Value> a) {
  FNORT(static_cast<int>(arg(a, 0).as_int()), !rtl::is_empty(arg(a, 1)), arg(a, 2).str(), arg(a, 3).str(), "nort");
  return {};
}

}  // namespace

// Creates the variables and code blocks that expressions in the control file use by name. COLOR
// has to run first, since INDCOL is built from COLR.
void LOADVAR() {
  FrameGuard frame("LOADVAR", kModule);
  make_public("LONGPAGE", Value::integer(0));
  make_public("SHORTPAGE", Value::integer(0));
  make_public("KOLK", new_array(15));
  make_public("KVIR", new_array(15));
  for (auto name : {"MKF04", "MPF04", "MNF04", "MZF04"}) make_public(name, new_array(60));
  make_public("BLOCKF04", make_block(resize_search_keys));
  make_public("NETPATH", Value::string(""));
  make_public("KOD_KEY", Value::integer(0));
  make_public("KODER", Value::integer(1));
  make_public("PRPOS", Value::integer(0));
  make_public("INTPECH", Value::string(""));
  make_public("UPRVIV", Value::string("FForma.out"));
  Value& colr = engine_var("COLR");
  // Two colours joined by a comma form one colour string: "W/B" and "N/W" would give "W/B,N/W".
  make_public("INDCOL", Value::string(std::string(engine_elem(colr, 2, "COLR").str()) + "," +
                                      std::string(engine_elem(colr, 53, "COLR").str())));
  make_public("F_GETIND", Value::string("getind"));
  make_public("RETCODE", Value::integer(0));
  make_public("FLAG_FUNC", Value::integer(0));
  make_public("MMES", month_names(true));
  make_public("MMES1", month_names(false));
  make_public("BBRK", make_block([](std::span<const Value> a) -> Value {
                fbrk(arg(a, 0), arg(a, 1), arg(a, 2), arg(a, 3));
                return {};
              }));
  make_public("BZERO", make_block([](std::span<const Value> a) -> Value {
                return Value::string(fzero(arg(a, 0), arg(a, 1)));
              }));
  make_public("BSAYDAT", make_block(say_date));
  make_public("BOUT", make_block(out_text));
  make_public("BBOX", make_block(draw_box));
  make_public("BD05", make_block(key_one));
  make_public("BKEY", make_block(last_key_to));
  make_public("BNORT", make_block(hint_slot));
}

// ---------------------------------------------------------------------------------------------
// Start-up and the restart loop

void create_startup_settings(const CommandLine& cl) {
  // MAIN creates these four once, before the restart loop, and recover_after_break keeps them by
  // name. A setting added here needs a place in that list too if it is to outlast a restart.
  make_public("CPATH", Value::string(cl.cpath));
  make_public("CFGFILE", Value::string(cl.cfgfile));
  std::vector<Value> options;
  for (const auto& o : cl.options) options.push_back(Value::string(o));
  make_public("ADOSPAR", Value::array(std::move(options)));
  make_public("CKPRIL", Value::string(cl.ckpril));
}

// Runs at the start of each pass, because recover_after_break has released these variables. It
// needs CPATH and CFGFILE from create_startup_settings.
void create_pass_state(std::string_view extension, std::string_view setup_dir) {
  make_public("USTK", Value::integer(0));
  make_public("HANDS", Value::integer(0));
  make_public("SPAR", new_array(0));
  for (auto name : {"MSME", "MSPR", "MOFF", "MCON"}) make_public(name, new_array(0));
  make_public("SMP", new_array(kStepSlots));
  make_public("STK", new_array(kStackSlots));
  make_public("PRSTK", Value::integer(1));

  std::string setup = with_backslash(std::string(setup_dir)) + "Setup";
  make_public("SET_UP", Value::string(setup));
  make_public("ISET_UP", Value::string(setup));

  Value& cfg = engine_var("CFGFILE");
  if (cfg.is_nil()) cfg = Value::string("flagco.txt");

  Value& cpath = engine_var("CPATH");
  std::string dir = cpath.is_string() ? with_backslash(std::string(cpath.str())) : std::string();
  // CPATH is written back with its backslash. A restart finds it in that form and adds no second
  // one.
  cpath = Value::string(dir);
  // Both names take the same extension, which keeps the pair together: "C:\APP" and "0" give
  // "C:\APP\offset.0" and "C:\APP\control.0".
  make_public("OFFSET", Value::string(dir + "offset." + std::string(extension)));
  make_public("CONTROL", Value::string(dir + "control." + std::string(extension)));
}

void load_first_step() {
  Value& smp = engine_var("SMP");
  if (Array* a = smp.array_ptr())
    for (auto& v : a->items) v = Value::integer(0);
  for (std::size_t i = kStackCode; i <= kStackBlockLength; ++i)
    stack_column(static_cast<StackSlot>(i)) = Value::array({Value::integer(1)});
  stack_column(kStackSavedOperation) = Value::array({Value()});
  engine_var("PRSTK") = Value::integer(1);
  engine_var("USTK") = Value::integer(1);
  step(kStepFirstLine) = Value::integer(1);
  step(kStepLineCount) = Value::integer(0);
  std::string first = CRSPAR();
  // The first line of label 1 names the procedure and its label: "F04002" gives code "F04" and
  // label 2, whose block enter_step then loads.
  step(kStepCode) = Value::string(std::string_view(first).substr(0, 3));
  // A line of three characters or fewer has no label. It becomes 0, which label_block refuses.
  step(kStepLabel) = Value::integer(first.size() > 3 ? rtl::leading_number(std::string_view(first).substr(3, 3)) : 0);
}

namespace {

// The console as the program found it, given back at the end.
struct ConsoleAtStart {
  int rows = 25, cols = 80;
  bool blink = true;
  int cursor = 1;
  std::string color;
};

ConsoleAtStart remember_console() {
  term::Console& con = term::console();
  // max_row and max_col are the last indexes, so 1 is added to get the size: 24 and 79 mean 25 by
  // 80.
  return {con.max_row() + 1, con.max_col() + 1, con.blink(), con.cursor(), con.color_text()};
}

std::string in_start_directory(std::string_view name) {
  return with_backslash(asm_pwd()) + std::string(name);
}

// Called once, ahead of the restart loop. A second call would put the directory in front of the
// error log's name again.
void fix_global_settings() {
  SetTable& s = ctx().sets;
  s.set_text(Set::Language, "RU");
  s.set_text(Set::Codepage, "RU866");
  s.set_number(Set::MemoType, 1);
  s.set_number(Set::MemoVersion, 4);
  ERRORSYS();
  ctx().error_level = 0;
  s.set_logical(Set::SoftSeek, true);
  s.set_text(Set::DateFormat, s.logical(Set::Century) ? "dd/mm/yyyy" : "dd/mm/yy");
  // Two-digit years from 20 to 99 mean 1920 to 1999, and 00 to 19 mean 2000 to 2019.
  s.set_number(Set::Epoch, 1920);
  s.set_logical(Set::Exact, true);
  s.set_logical(Set::Scoreboard, false);
  s.set_logical(Set::Deleted, true);
  s.set_logical(Set::Confirm, true);
  s.set_logical(Set::Wrap, true);
  s.set_logical(Set::Blink, false);
  s.set_text(Set::Path, "");
  s.set_text(Set::Default, "");
  // With the directory in front, the log stays in one place even if the current directory changes
  // later.
  s.set_text(Set::ErrorLog, in_start_directory(s.text(Set::ErrorLog)));
  s.set_logical(Set::ErrorLogAppend, false);
  s.set_text(Set::TraceFile, in_start_directory("trace.log"));
  s.set_logical(Set::Trace, false);
  SETERRORMODE(1);
  s.set_logical(Set::Cancel, true);
  s.set_number(Set::Cursor, 0);
  term::Console& con = term::console();
  if (con.max_row() != 24 || con.max_col() != 79) con.set_mode(25, 80);
  s.set_logical(Set::Insert, true);
  s.set_number(Set::DbfLockScheme, 1);
  s.set_logical(Set::Optimize, true);
  s.set_logical(Set::StrictRead, true);
  s.set_logical(Set::HardCommit, true);
  s.set_number(Set::EventMask, 128);
  s.set_number(Set::TypeAhead, 20);
  con.clear_typeahead();
#ifndef LODKA16
  // Started after the settings above are in place; end_program stops the tasks under the same
  // build condition.
  BGSTARTALL();
#endif
}

void close_control_file() {
  // HANDS is 0 while no file is open and is set back to 0 after the close, so a repeated call does
  // nothing. The variable may also be gone or not yet created.
  if (Value* h = ctx().memvars.find("HANDS"); h && h->is_numeric() && h->as_int() > 0) {
    os::low_files().close(static_cast<int>(h->as_int()));
    *h = Value::integer(0);
  }
}

void close_tables() {
  rdd::Tables& tables = rdd::Tables::get();
  tables.commit_all();
  tables.close_all();
}

// Memory variables go, but GETLIST stays (emptied: the pending GETs are abandoned).
void release_variables(std::vector<std::string> keep) {
  keep.push_back("GETLIST");
  ctx().memvars.clear_except(keep);
  if (Value* getlist = ctx().memvars.find("GETLIST")) *getlist = new_array(0);
}

void alternate_off() {
  ctx().sets.set_logical(Set::Alternate, false);
  ctx().sets.set_text(Set::AltFile, "");
}

// After an uncaught BREAK: the failed pass leaves nothing open behind it. The control file
// is closed before the variables go, since HANDS is the only record of its handle.
void recover_after_break() {
  close_tables();
  close_control_file();
  // The start-up settings stay, since the next pass reads CPATH and CFGFILE again and MAIN does
  // not recreate them.
  release_variables({"CPATH", "CFGFILE", "ADOSPAR", "CKPRIL"});
  alternate_off();
  ERRORSYS();
  ctx().error_level = 0;
}

// Runs after a normal end and after a QuitException alike, so it must cope with a pass that
// stopped halfway. Tables and the control file are closed while the variables still exist, because
// HANDS is needed for the close.
void end_program(const ConsoleAtStart& start) {
#ifdef LODKA16
  QUICK_HELP();  // the key-help line's hook goes before the console does
#endif
  close_tables();
  close_control_file();
  release_variables({});
  alternate_off();
#ifndef LODKA16
  BGSTOPALL();
#endif
  SETERRORMODE(0);
  term::Console& con = term::console();
  ctx().sets.set_logical(Set::Blink, start.blink);
  // The mode is set only when the size differs from the one at the start. Colour and cursor
  // follow, so that they apply to the final mode.
  if (con.max_row() + 1 != start.rows || con.max_col() + 1 != start.cols) con.set_mode(start.rows, start.cols);
  con.set_color(start.color);
  ctx().sets.set_number(Set::Cursor, start.cursor);
}

// The order matters: create_pass_state supplies the file names CRSPAR opens, COLOR the colours
// LOADVAR reads, and load_first_step the level 1 without which MANAGER(0) would end at once.
void run_pass(const CommandLine& cl) {
  create_pass_state(cl.extension, cl.setup_dir);
  COLOR();
  LOADVAR();
  load_first_step();
  MANAGER(0);
}

}  // namespace

int MAIN(std::span<const std::string> args) {
  FrameGuard frame("MAIN", kModule);
  CommandLine cl = parse_command_line(args);
  create_startup_settings(cl);
  // Taken before fix_global_settings changes the mode, blinking and cursor, or the original values
  // would be lost.
  ConsoleAtStart start = remember_console();
  try {
    fix_global_settings();
    // A pass that returns normally ends the loop. An uncaught BREAK cleans up and starts again
    // with the same command line, and a QuitException leaves the loop for the handler below.
    for (;;) {
      bool broke = false;
      begin_sequence([&] { run_pass(cl); }, [&](const Value&) { broke = true; });
      if (!broke) break;
      recover_after_break();
    }
  } catch (const QuitException& q) {
    // The exit code travels in the exception, for example 1 from control_file_failure, and becomes
    // the result of MAIN after the clean-up.
    ctx().error_level = q.code;
  }
  end_program(start);
  return ctx().error_level;
}

KESTREL_FUNCTION(LOADVAR) {
  LOADVAR();
  return {};
}

KESTREL_FUNCTION(CRSPAR) { return Value::string(CRSPAR()); }

KESTREL_FUNCTION(MANAGER) {
  // Called without a level, it takes 0 and runs until the stack is empty.
  MANAGER(static_cast<int>(args.int_or(1, 0)));
  return {};
}

}  // namespace lodka

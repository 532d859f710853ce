// Procedure engine. Sub-programs: procedure z00 and its function form PROCZ00.
#include "common/procz00.h"

#include "common/engine.h"
#include "common/main.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

// Runs another pair of offset and control files as a sub-program of the current one. Entering
// stores the caller's place on the step stack and on the arrays MOFF, MCON and MSPR, then loads
// the new pair; returning to the stored level reloads the old pair and restores the step. The
// three arrays grow and shrink together, so each entry must be matched by one return. The function
// form also runs a nested MANAGER and keeps the caller's block and stack operation.
constexpr std::string_view kModule = "procz00";

// A name or directory of the block: "&" makes it an expression whose value is the name.
std::string name_value(std::string_view text) {
  std::string_view t = rtl::alltrim_view(text);
  if (t.empty() || t[0] != '&') return std::string(t);
  Value v = lang::evaluate(rtl::without_ampersands(t));
  // An expression that does not give a string counts as an empty name.
  return v.is_string() ? std::string(rtl::alltrim_view(v.str())) : std::string();
}

// A dot and at most three characters: ".abc" is an extension, ".abcd" is a name.
bool is_extension(const std::string& name) { return !name.empty() && name[0] == '.' && name.size() < 5; }

Value& array_var(std::string_view name) {
  Value& v = engine_var(name);
  // Creates the array on first use and replaces a value that is not an array.
  if (!v.array_ptr()) v = Value::array(make_ref<Array>(0));
  return v;
}

void push(std::string_view name, Value v) { array_var(name).array_ptr()->items.push_back(std::move(v)); }

Value top(std::string_view name) {
  Array* a = array_var(name).array_ptr();
  // An empty array gives an empty string, so leave can take the text without a test.
  return a->items.empty() ? Value::string("") : a->items.back();
}

void pop(std::string_view name) {
  Array* a = array_var(name).array_ptr();
  if (!a->items.empty()) a->items.pop_back();
}

// Closes the pair in use and loads another: the label index and the control file (CRSPAR).
std::string load_pair(const std::string& offset, const std::string& control) {
  const Value& hands = engine_var("HANDS");
  if (hands.is_numeric() && hands.as_int() > 0) os::low_files().close(static_cast<int>(hands.as_int()));
  // Both names must be set before CRSPAR, which loads by them. Its result is the label text from
  // which enter takes the first step when none is given.
  engine_var("OFFSET") = Value::string(offset);
  engine_var("CONTROL") = Value::string(control);
  return CRSPAR();
}

std::string label_text(const Value& label) {
  std::string digits = label.is_numeric() ? std::to_string(label.as_int()) : std::string(rtl::alltrim_view(label.str()));
  // Padded to three characters, the width of a label in a step reference: 7 becomes "  7".
  return digits.size() < 3 ? std::string(3 - digits.size(), ' ') + digits : digits;
}

// Entering: the current level becomes the pseudo-level and the sub-program starts one level
// deeper with `first` (code and label) as its first step; `return_step` goes on MSPR.
void enter(const PairNames& names, const std::string& return_step, const Value& saved_operation,
           std::string_view first_code, const Value& first_label, bool first_given) {
  const std::size_t level = stack_level();
  // Code z00 with label 0 is the mark by which PROCZ00 recognises a return.
  stack(kStackCode, level) = Value::string("z00");
  stack(kStackLabel, level) = Value::integer(0);
  stack(kStackBlockStart, level) = step(kStepFirstLine);
  stack(kStackBlockLength, level) = step(kStepLineCount);
  // Nil here marks the procedure form; leave restores the block and cuts the stack only when it is
  // not nil.
  stack(kStackSavedOperation, level) = saved_operation;
  if (!saved_operation.is_nil())
    step(kStepFirstLine) = Value::integer(step(kStepFirstLine).as_int() + step(kStepLineCount).as_int());
  set_stack_level(level + 1);

  // Saved before load_pair overwrites both names.
  push("MOFF", engine_var("OFFSET"));
  push("MCON", engine_var("CONTROL"));
  std::string label1 = load_pair(names.offset, names.control);
  push("MSPR", Value::string(return_step));

  if (first_given) {
    step(kStepCode) = Value::string(first_code);
    step(kStepLabel) = first_label;
  } else {
    std::string_view l(label1);
    // The added blank stands in for the operation digit that precedes the code in a step
    // reference.
    step(kStepCode) = Value::string(l.substr(0, 3));
    step(kStepLabel) = Value::integer(l.size() > 3 ? parse_step_ref(" " + std::string(l.substr(0, 6))).label : 0);
  }
  engine_var("PRSTK") = Value::integer(1);
}

// Resuming on the pseudo-level after the sub-program's top step returned.
void leave() {
  const std::size_t level = stack_level();
  load_pair(std::string(top("MOFF").str()), std::string(top("MCON").str()));
  std::string ret(top("MSPR").str());
  // The return step is one digit, three characters of code, then the label: "1n31  7" gives
  // operation 1, code n31, label 7.
  engine_var("PRSTK") = Value::integer(!ret.empty() && ret[0] >= '0' && ret[0] <= '9' ? ret[0] - '0' : 0);
  step(kStepCode) = Value::string(ret.size() > 1 ? std::string_view(ret).substr(1, 3) : std::string_view());
  step(kStepLabel) = Value::integer(ret.size() > 4 ? parse_step_ref("0xxx" + ret.substr(4)).label : 0);
  Value saved = stack(kStackSavedOperation, level);
  if (!saved.is_nil()) {
    // The function form: the caller's block again, and the level set so that its MANAGER ends
    // exactly at the caller's level with the caller's stack operation still to act on.
    step(kStepFirstLine) = stack(kStackBlockStart, level);
    step(kStepLineCount) = stack(kStackBlockLength, level);
    const std::size_t caller = level > 0 ? level - 1 : 0;
    std::int64_t op = saved.is_numeric() ? saved.as_int() : 0;
    // With the caller at level 3 and this level 4, operation 1 gives 3, operation 2 gives 2 and
    // others give 4; the stack columns are cut to 3, 3 and 4 entries.
    std::size_t lowered = op == 1 ? level - 1 : op == 2 ? (level >= 2 ? level - 2 : 0) : level;
    // The frames up to the caller's level stay: its MANAGER resumes it from them later.
    engine_var("USTK") = Value::integer(static_cast<std::int64_t>(lowered));
    for (std::size_t i = kStackCode; i <= kStackSlots; ++i)
      if (Array* a = stack_column(static_cast<StackSlot>(i)).array_ptr()) a->items.resize(std::max(lowered, caller));
  }
  pop("MSPR");
  pop("MOFF");
  pop("MCON");
}

}  // namespace

// Completes the pair from partial names: ".abc" alone gives offset.abc and control.abc.
PairNames sub_program_names(std::string offset, std::string control, std::string directory) {
  if (is_extension(control)) control = "control" + control;
  if (is_extension(offset)) {
    if (control.empty()) control = "control" + offset;
    offset = "offset" + offset;
  }
  // A backslash in either name keeps the directory off both. Otherwise it is prefixed without a
  // separator, so it has to end with one.
  bool keep_as_is = offset.find('\\') != std::string::npos || control.find('\\') != std::string::npos;
  if (control.empty()) {
    control = cp866_upper(offset);
    std::size_t p = control.find("OFFSET");
    // "MYOFFSET.DAT" gives "MYCONTROL.DAT"; a name without OFFSET serves for both files.
    if (p != std::string::npos) control.replace(p, 6, "CONTROL");
  }
  if (!keep_as_is) {
    offset = directory + offset;
    control = directory + control;
  }
  return {offset, control};
}

void PROCZ00() {
  FrameGuard frame("PROCZ00", kModule);
  const Value& operation = engine_var("PRSTK");
  // Operation 0 together with label 0 means a return; anything else starts a new sub-program.
  bool resumed = operation.is_numeric() && operation.as_int() == 0;
  if (resumed && step(kStepLabel).is_numeric() && step(kStepLabel).as_int() == 0) {
    leave();
    return;
  }
  std::size_t lines = block_size();
  std::string first = block_line(1);
  std::string offset = name_value(block_line(2));
  std::string control = lines > 2 ? name_value(block_line(3)) : std::string();
  // The directory is read only from a block of exactly four lines; otherwise CPATH serves.
  std::string directory = lines == 4 ? name_value(block_line(4)) : std::string(engine_var("CPATH").str());
  PairNames names = sub_program_names(offset, control, directory);
  bool given = first.size() > 7;
  std::string code = given ? first.substr(7, 3) : std::string();
  Value label = Value::integer(given ? parse_step_ref("0xxx" + first.substr(std::min<std::size_t>(first.size(), 10), 3)).label : 0);
  enter(names, first, Value(), code, label, given);
}

void PROCZ00(const Value& extension, const Value& directory, const Value& code, const Value& label) {
  FrameGuard frame("PROCZ00", kModule);
  const std::size_t caller = stack_level();
  std::string ext(extension.is_string() ? extension.str() : std::string_view());
  std::string dir(directory.is_string() ? directory.str() : engine_var("CPATH").str());
  // Copied now, because enter sets PRSTK to 1.
  Value saved = engine_var("PRSTK");
  std::string return_step = (saved.is_numeric() ? std::to_string(saved.as_int() % 10) : std::string("0")) +
                            std::string(step(kStepCode).str()).substr(0, 3) + label_text(step(kStepLabel));
  // Leaves the caller's own stack entry untouched: with the caller at 3, the pseudo-level is 4 and
  // the sub-program starts at 5.
  set_stack_level(caller + 1);
  bool given = !code.is_nil() && !label.is_nil();
  // A nil operation is passed as 0, since nil would mark the procedure form.
  enter({dir + "offset." + ext, dir + "control." + ext}, return_step,
        saved.is_nil() ? Value::integer(0) : saved, given ? code.str() : std::string_view(),
        label.is_numeric() ? label : Value::integer(given ? parse_step_ref("0xxx" + std::string(label.str())).label : 0),
        given);
  MANAGER(static_cast<int>(caller));
}

KESTREL_FUNCTION(PROCZ00) {
  if (args.count() == 0) PROCZ00();
  else PROCZ00(args[1], args[2], args[3], args[4]);
  return {};
}

}  // namespace lodka

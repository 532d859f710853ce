// Common services. The run-time error handler, its fatal screen and the error report.
#include "common/errorsys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <sys/utsname.h>

#include "common/scrio.h"
#include "kestrel/core/core.h"
#include "kestrel/core/version.h"
#include "kestrel/os/clock.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rtl/date.h"
#include "kestrel/rtl/misc.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/strings.h"

#ifndef LODKA16
#include "common/bckgrtsk.h"
#endif

namespace lodka {

using namespace kestrel;
using namespace kestrel::literals;

namespace {

// The handler's own frame: an error raised while a level of this name is on the stack is a
// failure of the handler itself.
constexpr std::string_view kHandlerName = "ERRORSYS_HANDLER";
// Module name recorded with the frames that the handler, ERRORSYS and SETERRORMODE push.
constexpr std::string_view kModule = "errorsys";

// A library function by name, when the runtime has it (the table runtime's ALIAS, RECNO ...).
std::optional<Value> call_if(std::string_view name, std::vector<Value> args = {}) {
  // Asking first keeps a runtime without the table functions from raising a second error while the
  // first is being reported. An empty optional means "no such function", which differs from a
  // function that returned NIL.
  if (!ctx().function_exists(name)) return std::nullopt;
  return ctx().call(name, args);
}

std::string ltrim(std::string_view s) {
  // A text of blanks alone gives "", since find_first_not_of then finds nothing.
  const auto p = s.find_first_not_of(' ');
  return p == std::string_view::npos ? std::string() : std::string(s.substr(p));
}

// pad_centre and thousands serve only the error report, which lodka16 leaves out: unused there.
[[maybe_unused]] std::string pad_centre(std::string_view text, int width, char fill) {
  // A negative width becomes 0 before the conversion to size_t, where -1 would ask for an enormous
  // string.
  return rtl::pad_text(text, static_cast<std::size_t>(std::max(width, 0)), fill, rtl::PadSide::Center);
}

// A number in its default width, without the leading blanks.
std::string number_text(const Value& v) { return ltrim(rtl::str_text(v)); }

// A date in the current date format.
std::string date_text(Date d) { return rtl::dtoc(d); }

std::string three_digits(const Value& v) {
  // Callers pass NIL when there is no current label, and it shows as "000". Three digits are a
  // minimum: 7 gives "007", 1234 stays "1234".
  if (!v.is_numeric()) return "000";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(v.as_int()));
  return buf;
}

// "999,999": right-aligned in 7 with a thousands separator (error report only, see above).
[[maybe_unused]] std::string thousands(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the number of digits still to come is a multiple of three. For
    // 12345 that is before the third digit, giving "12,345", which is then padded to " 12,345".
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (n < 0) out.insert(0, "-");
  // The largest values that fit are 999,999 and -99,999; anything longer shows as stars. The test
  // must come before the padding, because 7 - out.size() is unsigned and would wrap round for a
  // longer text.
  if (out.size() > 7) return "*******";
  return std::string(7 - out.size(), ' ') + out;
}

// Unlike engine_var, this gives null for a missing variable instead of raising an error, which the
// handler could not survive.
const Value* memvar(std::string_view name) { return ctx().memvars.find(name); }

// The label of the current level: STK[2][USTK].
std::optional<Value> current_label() {
  const Value* stk = memvar("STK");
  const Value* ustk = memvar("USTK");
  // Each step on the way to the label is tested, because the error being reported may itself come
  // from a damaged STK or USTK. Going through engine_elem here would raise a new error inside the
  // handler.
  if (!stk || !ustk || !stk->is_array() || stk->array_ptr()->size() < 2) return std::nullopt;
  const Array* labels = stk->array_ptr()->at1(2).array_ptr();
  const auto level = ustk->as_int();
  if (!labels || level < 1 || static_cast<std::size_t>(level) > labels->size()) return std::nullopt;
  return labels->at1(static_cast<std::size_t>(level));
}

// The statement record {procedure, line, text} of a statement script, when the cargo has one.
const Array* statement_record(const Object& e) {
  const Array* a = e.slot(ERR_CARGO).array_ptr();
  // The readers take elements 1 to 3 without a further check, so a shorter array counts as no
  // record.
  return a && a->size() >= 3 ? a : nullptr;
}

// Only texts and numbers are shown, with the case of a text kept. Anything else, such as an error
// slot left NIL, gives "".
std::string value_plain(const Value& v) {
  if (v.is_string()) return std::string(v.str());
  if (v.is_numeric()) return number_text(v);
  return {};
}

std::string upper_name(const Value& v) { return cp866_upper(v.is_string() ? v.str() : std::string_view()); }

// The levels listed below the error's own: from `first` above the handler outward.
template <class F>
void for_each_caller(int first, F f) {
  // The walk ends at the first level for which frame_at has no frame, so a `first` beyond the
  // outermost level calls f not even once.
  for (int n = first;; ++n) {
    const Frame* fr = frame_at(n);
    if (!fr) break;
    f(*fr);
  }
}

// Level 0 is the handler, then come the statement-script handler's own levels (when the
// error carries a statement record), then the level where the error arose.
int first_caller_level(bool statement) {
  // Without a statement record the result is 2: level 0 is the handler and level 1 the place of
  // the error, which is printed from the error object. With two ERRORHANDLERN10 levels at 1 and 2,
  // n stops at 3 and the result is 4. The count holds only while nothing called on the way to the
  // report pushes a frame of its own.
  int n = 1;
  if (statement)
    while (const Frame* f = frame_at(n)) {
      if (f->proc != "ERRORHANDLERN10") break;
      ++n;
    }
  return n + 1;
}

std::string current_alias() {
  auto v = call_if("ALIAS");
  // No table runtime and no open table both show as an empty alias.
  return v && v->is_string() ? std::string(v->str()) : std::string();
}

std::string current_recno() {
  auto v = call_if("RECNO");
  return v ? number_text(*v) : std::string("0");
}

void set_neterr() {
  // Sets the network error flag, so that the code whose open or append failed can test NETERR()
  // once the handler has answered .F.
  if (ctx().function_exists("NETERR")) {
    std::vector<Value> a{Value::logical(true)};
    ctx().call("NETERR", a);
  }
}

[[noreturn]] void end_program() {
  ctx().error_level = 1;
  // The program ends by an exception, so the stack unwinds and destructors such as FrameGuard's
  // run. A catch on the way out must let it pass.
  throw QuitException{1};
}

// Shows the message, the control file and label, the work area, the statement record, the place of
// the error and its callers, then waits for a key and ends the program. It doesn't return, so
// error_handler needs no value after calling it.
[[noreturn]] void fatal_screen(const Object& e, std::string message, const std::string& os_line) {
  auto& con = app_console();
  if (!os_line.empty()) message += " " + os_line;
  // The program may have been printing, or running with the console off, when the error came.
  // Without these settings the text could go to the printer or not appear at all.
  ctx().sets.set_logical(Set::Printer, false);
  ctx().sets.set_logical(Set::Console, true);
  con.set_console_on(true);
  set_color_text(screen_is_color() ? "W+/R" : "W+/N");
  con.set_pos(con.max_row(), 0);
  con.console_out(" ");
  auto out = [&](std::string_view line) {
    con.console_new_line();
    con.console_out(line);
  };
  const Array* stmt = statement_record(e);
  out(message);
  // The line appears only when a control file is known. A missing label still prints, as "000".
  if (const Value* control = memvar("CONTROL")) {
    auto label = current_label();
    out(std::string("Файл параметров "_cp) + upper_name(*control) + std::string(" [ Метка "_cp) +
        three_digits(label ? *label : Value()) + " ]");
  }
  out(std::string("Алиас "_cp) + current_alias() + std::string(" [ Запись "_cp) + current_recno() + " ]");
  if (stmt) {
    out(std::string("Команда "_cp) + value_plain(stmt->at1(3)));
    out(std::string("Вызов из "_cp) + value_plain(stmt->at1(1)) + "(" + value_plain(stmt->at1(2)) + ")  ");
    out(std::string(22, '-'));
  }
  out("");
  out(std::string("Ошибка в ...:"_cp) + " " + value_plain(e.slot(ERR_PROCNAME)) + "(" +
      value_plain(e.slot(ERR_PROCLINE)) + std::string(") в Модуле:"_cp) + " " + value_plain(e.slot(ERR_MODULENAME)));
  // The error's own level was printed just above from the error object, so the walk begins with
  // its callers.
  for_each_caller(first_caller_level(stmt != nullptr), [&](const Frame& f) {
    out(std::string("Вызов из :"_cp) + " " + f.proc + "(" + std::to_string(f.line) + std::string(") в Модуле:"_cp) +
        " " + f.module);
  });
  out("");
  std::string prompt("Запишите сообщение об ошибке и нажмите любую клавишу ..."_cp);
  // Filling the text up to the screen width makes the W/N bar cover the whole bottom row.
  prompt.resize(static_cast<std::size_t>(con.max_col() + 1), ' ');
  write_text(con.max_row(), 0, prompt, "W/N");
  con.refresh();
  // The wait ends after 60 seconds even without a key, so a program nobody is watching still ends.
  con.inkey(60);
  ctx().error_level = 1;
  con.console_new_line();
  end_program();
}

// Searches from the current level outward. It has to be asked before error_handler pushes its own
// frame of this name; afterwards the answer would be true for every error.
bool handler_on_stack() {
  for (int n = 0;; ++n) {
    const Frame* f = frame_at(n);
    if (!f) return false;
    if (f->proc == kHandlerName) return true;
  }
}

}  // namespace

// Builds the one-line text for both the alert and the fatal screen. Severity 2, subsystem BASE,
// subcode 1003 and operation USTK give "Ошибка BASE/1003  " followed by the description and ":
// USTK".
std::string error_message_text(const Object& e) {
  std::string m = e.slot(ERR_SEVERITY).as_int() > 1 ? std::string("Ошибка"_cp) : std::string("Предупреждение"_cp);
  m += ' ';
  const Value& sub = e.slot(ERR_SUBSYSTEM);
  m += sub.is_string() ? std::string(sub.str()) : std::string("???");
  const Value& code = e.slot(ERR_SUBCODE);
  m += code.is_numeric() ? "/" + number_text(code) : std::string("/???");
  const Value& desc = e.slot(ERR_DESCRIPTION);
  if (desc.is_string()) {
    // The text belonging to the generic code is preferred; the error's own description is used
    // only when that code has none.
    std::string text = generic_code_text(static_cast<int>(e.slot(ERR_GENCODE).as_int()));
    m += "  " + (text.empty() ? std::string(desc.str()) : text);
  }
  const Value& file = e.slot(ERR_FILENAME);
  const Value& op = e.slot(ERR_OPERATION);
  // The file name wins over the operation, and only one of them is shown. When both are empty, the
  // message ends without a colon.
  if (file.is_string() && !file.str().empty()) m += ": " + std::string(file.str());
  else if (op.is_string() && !op.str().empty()) m += ": " + std::string(op.str());
  return m;
}

namespace {

std::string argument_text(const Value& v) {
  char buf[64];
  switch (v.type()) {
    case Type::Character:
      return std::string(v.str());
    case Type::Date:
      return v.as_date().dtos();
    case Type::Logical:
      return v.as_bool() ? ".T." : ".F.";
    case Type::Numeric:
      return number_text(v);
    case Type::Array:
      // Only the size of a nested array is given. Its elements are not visited, so an array that
      // contains itself cannot send this into endless recursion.
      return "{ Array of " + std::to_string(v.array_ptr()->size()) + " Items }";
    case Type::Block:
      return "{|| Block }";
    case Type::Object:
      return "{ " + v.object_ptr()->class_name() + " Object }";
    case Type::Pointer:
      std::snprintf(buf, sizeof buf, "%p", v.as_pointer());
      return buf;
    default:
      return std::string("Type: ") + v.type_letter();
  }
}

}  // namespace

// ARGUMENTS, STRVALUE, FWRITELINE and LOGERROR push no frame: the handler calls them while it
// writes the report, and the report lists the levels counted from the handler's own.
std::string ARGUMENTS(const Value& args) {
  std::string out;
  const Array* a = args.array_ptr();
  // Errors without an argument array give an empty text, so callers need no test of their own.
  if (!a) return out;
  for (std::size_t i = 1; i <= a->size(); ++i) {
    // An argument passed by reference is followed to the variable, so its value and type are
    // listed.
    const Value& v = a->at1(i).deref();
    char num[16];
    std::snprintf(num, sizeof num, "%2zu", i);
    // The arguments 5 and NIL give " [ 1] = Type: N Val: 5 [ 2] = Type: U". A NIL has no "Val:"
    // part.
    out += std::string(" [") + num + "] = Type: " + v.type_letter();
    if (!v.is_nil()) out += " Val: " + ltrim(argument_text(v));
  }
  return out;
}

// Texts and dates come back in upper case, unlike in value_plain. on_off matters for logical
// values only, giving ON/OFF instead of .T./.F.; NIL, arrays, blocks and objects give "".
std::string STRVALUE(const Value& v, bool on_off) {
  switch (v.type()) {
    case Type::Character:
      return cp866_upper(v.str());
    case Type::Numeric:
      return number_text(v);
    case Type::Date:
      return cp866_upper(date_text(v.as_date()));
    case Type::Logical:
      return on_off ? (v.as_bool() ? "ON" : "OFF") : (v.as_bool() ? ".T." : ".F.");
    default:
      return {};
  }
}

// ---- Error report -------------------------------------------------------------------------

#ifndef LODKA16

void FWRITELINE(int handle, std::string_view text) {
  std::string line(text);
  // The line end joins the text before the write, so each line goes out in a single call.
  line += "\r\n";
  os::low_files().write(handle, line);
}

namespace {

// One line of the settings section: the printed label, the setting it reads and how a logical
// value is worded.
struct SettingLine {
  const char* label;
  Set set;
  // Passed on to STRVALUE, so it makes no difference for a setting that holds a text or a number.
  bool on_off;
};

// The report's settings section, in its order. There is no COUNT setting: its line has
// always shown the automatic-sharing mode, as AUTOSHARE's does, and reports are read by
// people who compare them line by line, so the line stays as it was.
constexpr SettingLine kSettingLines[] = {
    {"SET ALTERNATE......: ", Set::Alternate, true},       {"SET ALTFILE........: ", Set::AltFile, false},
    {"SET AUTOPEN........: ", Set::Autopen, true},         {"SET AUTORDER.......: ", Set::Autorder, false},
    {"SET AUTOSHARE......: ", Set::Autoshare, false},      {"SET BACKGROUNDTASKS: ", Set::BackgroundTasks, true},
    {"SET BACKGROUNDTICK.: ", Set::BackgroundTick, true},  {"SET BELL...........: ", Set::Bell, true},
    {"SET BLINK..........: ", Set::Blink, false},          {"SET CANCEL.........: ", Set::Cancel, true},
    {"SET CENTURY........: ", Set::Century, true},         {"SET COLOR..........: ", Set::Color, false},
    {"SET CONFIRM........: ", Set::Confirm, true},         {"SET CONSOLE........: ", Set::Console, true},
    {"SET COUNT..........: ", Set::Autoshare, false},      {"SET CURSOR.........: ", Set::Cursor, false},
    {"SET DATE FORMAT....: ", Set::DateFormat, false},     {"SET DBFLOCKSCHEME..: ", Set::DbfLockScheme, false},
    {"SET DEBUG..........: ", Set::Debug, true},           {"SET DECIMALS.......: ", Set::Decimals, false},
    {"SET DEFAULT........: ", Set::Default, false},        {"SET DEFEXTENSIONS..: ", Set::DefExtensions, true},
    {"SET DELETED........: ", Set::Deleted, true},         {"SET DELIMCHARS.....: ", Set::DelimChars, false},
    {"SET DELIMETERS.....: ", Set::Delimiters, true},      {"SET DEVICE.........: ", Set::Device, false},
    {"SET DIRCASE........: ", Set::DirCase, false},        {"SET DIRSEPARATOR...: ", Set::DirSeparator, false},
    {"SET EOL............: ", Set::Eol, false},            {"SET EPOCH..........: ", Set::Epoch, false},
    {"SET ERRORLOG.......: ", Set::ErrorLog, false},       {"SET ERRORLOOP......: ", Set::ErrorLoop, false},
    {"SET ESCAPE.........: ", Set::Escape, true},          {"SET EVENTMASK......: ", Set::EventMask, false},
    {"SET EXACT..........: ", Set::Exact, true},           {"SET EXCLUSIVE......: ", Set::Exclusive, true},
    {"SET EXIT...........: ", Set::Exit, true},            {"SET EXTRA..........: ", Set::Extra, true},
    {"SET EXTRAFILE......: ", Set::ExtraFile, false},      {"SET FILECASE.......: ", Set::FileCase, false},
    {"SET FIXED..........: ", Set::Fixed, true},           {"SET FORCEOPT.......: ", Set::ForceOpt, true},
    {"SET HARDCOMMIT.....: ", Set::HardCommit, true},      {"SET IDLEREPEAT.....: ", Set::IdleRepeat, true},
    {"SET INSERT.........: ", Set::Insert, true},          {"SET INTENSITY......: ", Set::Intensity, true},
    {"SET LANGUAGE.......: ", Set::Language, false},       {"SET MARGIN.........: ", Set::Margin, false},
    {"SET MBLOCKSIZE.....: ", Set::MBlockSize, false},     {"SET MCENTER........: ", Set::MCenter, true},
    {"SET MESSAGE........: ", Set::Message, false},        {"SET MFILEEXT.......: ", Set::MFileExt, false},
    {"SET OPTIMIZE.......: ", Set::Optimize, true},        {"SET OUTPUTSAFETY...: ", Set::OutputSafety, true},
    {"SET PATH...........: ", Set::Path, false},           {"SET PRINTER........: ", Set::Printer, true},
    {"SET PRINTERJOB.....: ", Set::PrinterJob, false},     {"SET PRINTFILE......: ", Set::PrintFile, false},
    {"SET SCOREBOARD.....: ", Set::Scoreboard, true},      {"SET SCROLLBREAK....: ", Set::ScrollBreak, true},
    {"SET SOFTSEEK.......: ", Set::SoftSeek, true},        {"SET STRICTREAD.....: ", Set::StrictRead, true},
    {"SET TRACE..........: ", Set::Trace, true},           {"SET TRACEFILE......: ", Set::TraceFile, false},
    {"SET TRACESTACK.....: ", Set::TraceStack, false},     {"SET TRIMFILENAME...: ", Set::TrimFileName, false},
    {"SET TYPEAHEAD......: ", Set::TypeAhead, false},      {"SET UNIQUE.........: ", Set::Unique, true},
    {"SET VIDEOMODE......: ", Set::VideoMode, false},      {"SET WRAP...........: ", Set::Wrap, true},
};
// Adding or removing a line means changing this number too; a line dropped by accident stops the
// build.
static_assert(std::size(kSettingLines) == 70);

std::string setting_value(const SettingLine& s) {
  const auto& sets = ctx().sets;
  // The cases name the settings that cannot be printed straight from their stored value: blink and
  // colour are asked of the console, the line end is shown as a code, and the error log joins two
  // settings.
  switch (s.set) {
    case Set::Blink:
      return STRVALUE(Value::logical(app_console().blink()));
    case Set::Eol: {
      const auto eol = sets.text(Set::Eol);
      // The code of the first character is printed, because the character itself would break the
      // report line. CR LF shows as 13, a lone LF as 10.
      return eol.empty() ? std::string() : std::to_string(static_cast<unsigned char>(eol.front()));
    }
    case Set::ErrorLog:
      return STRVALUE(sets.get(Set::ErrorLog)) + "," + STRVALUE(sets.get(Set::ErrorLogAppend));
    case Set::Color:
      return STRVALUE(Value::string(app_console().color_text()));
    default:
      return STRVALUE(sets.get(s.set), s.on_off);
  }
}

std::string host_name() {
  // The buffer starts zeroed and its last byte is never offered to gethostname, so the name is
  // terminated even when it had to be cut.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string program_path() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // gives an empty name.
  const auto n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string os_text() {
  struct utsname u {};
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

std::string free_memory_kb() { return std::to_string(rtl::memory_kb(0)); }

std::string free_disk() {
  auto f = os::disk_figures(os::dos_names());
  return f ? std::to_string(f->free) : std::string("0");
}

std::string time_text() {
  const auto ms = os::clock().wall().ms;
  const long s = static_cast<long>(ms / 1000);
  char buf[32];
  // The hours are not reduced to a day, so ms has to count from midnight. 3,723,000 ms is 3723
  // seconds and gives "01:02:03".
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string today_text() {
  const auto w = os::clock().wall();
  return date_text(Date::from_ymd(w.date.year, w.date.month, w.date.day));
}

// The report text, CR LF after every line.
class ReportText {
 public:
  void line(std::string_view s = {}) {
    text_ += s;
    text_ += "\r\n";
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Lists each open work area. With `columns` false there is no screen width to centre the heading
// in, so it is written plain.
void write_work_areas(ReportText& r, bool columns) {
  const int width = columns ? max_col() : 0;
  r.line(columns ? pad_centre("Detailed Work Area Items", width, '-') : std::string("Detailed Work Area Items "));
  r.line();
  // Without the table runtime the section consists of its heading alone.
  if (!ctx().function_exists("ALIAS") || !ctx().function_exists("DBSELECTAREA")) return;
  // The loop selects each area it lists, so the area in use is remembered here and selected again
  // at the end. Otherwise a program that goes on after the error would work on the wrong table.
  const auto selected = call_if("SELECT");
  for (int n = 1; n <= 600; ++n) {
    auto alias = call_if("ALIAS", {Value::integer(n)});
    // An empty alias marks an area with no table open, which is skipped.
    if (!alias || !alias->is_string() || alias->str().empty()) continue;
    // RECNO, DBFILTER and the other functions below answer for the selected area, so the selection
    // has to come first.
    call_if("DBSELECTAREA", {Value::integer(n)});
    auto text = [](std::optional<Value> v) { return v ? value_plain(*v) : std::string(); };
    r.line("Work Area No ......: " + std::to_string(n));
    r.line("Alias .............: " + std::string(alias->str()));
    r.line("Current Recno .....: " + text(call_if("RECNO")));
    r.line("Current Filter ....: " + text(call_if("DBFILTER")));
    r.line("Relation Exp. .....: " + text(call_if("DBRELATION", {Value::integer(1)})));
    r.line("Index Order .......: " + text(call_if("INDEXORD")));
    r.line("Active Key ........: " + cp866_upper(text(call_if("INDEXKEY", {Value::integer(0)}))));
    r.line();
  }
  if (selected) call_if("DBSELECTAREA", {*selected});
}

// Composes the whole report in memory, so that LOGERROR can put older reports behind it and write
// everything at once. `screen` is the saved screen, or empty when there is none.
std::string build_report(const Object& e, const std::optional<std::string>& screen) {
  ReportText r;
  const bool columns = max_col() > 0;
  r.line(pad_centre(" Kestrel Error Log ", 79, '-'));
  r.line();
  r.line("Date...............: " + today_text());
  r.line("Time...............: " + time_text());
  r.line();
  auto& names = os::dos_names();
  r.line("Application name...: " + program_path());
  r.line("Workstation name...: " + host_name());
  r.line("Available memory...: " + free_memory_kb());
  r.line(std::string("Current disk.......: ") + names.current_drive());
  r.line("Current directory..: " + names.current_dir());
  r.line("Free disk space....: " + free_disk());
  r.line();
  r.line("Operating system...: " + os_text());
  r.line(std::string("Kestrel version...: ") + version_text());
  r.line(std::string("Kestrel built on..: ") + build_date_text());
  r.line(std::string("C/C++ compiler.....: ") + compiler_text());
  r.line("Multi Threading....: NO");
  r.line("VM Optimization....: 2");
  r.line();
  // A runtime without SELECT reports area 1.
  const auto area = call_if("SELECT");
  r.line("Current Area ......:" + (area ? number_text(*area) : std::string("1")));
  r.line();
  r.line(pad_centre(" Environmental Information ", 79, '-'));
  r.line();
  for (const auto& s : kSettingLines) r.line(std::string(s.label) + setting_value(s));
  r.line();

  write_work_areas(r, columns);

  const int width = columns ? max_col() : 0;
  r.line();
  const std::string title = " Internal Error Handling Information  ";
  r.line(columns ? pad_centre(title, width, '-') : title);
  r.line();
  const int gen = static_cast<int>(e.slot(ERR_GENCODE).as_int());
  std::string description = generic_code_text(gen);
  if (description.empty()) description = value_plain(e.slot(ERR_DESCRIPTION));
  r.line("Subsystem Call ....: " + STRVALUE(e.slot(ERR_SUBSYSTEM)));
  r.line("System Code .......: " + STRVALUE(e.slot(ERR_SUBCODE)));
  r.line("Default Status ....: " + STRVALUE(e.slot(ERR_CANDEFAULT)));
  r.line("Description .......: " + description);
  r.line("Operation .........: " + value_plain(e.slot(ERR_OPERATION)));
  r.line("Arguments .........: " + ARGUMENTS(e.slot(ERR_ARGS)));
  r.line("Involved File .....: " + value_plain(e.slot(ERR_FILENAME)));
  r.line("Dos Error Code ....: " + STRVALUE(e.slot(ERR_OSCODE)));
  r.line();
  r.line(" Trace Through:");
  r.line("----------------");
  auto trace = [&](std::string_view proc, std::int64_t line, std::string_view module) {
    std::string p(proc);
    // Names are padded to 21 characters to line up the column after them. A longer name is kept
    // whole and pushes its line to the right.
    p.resize(std::max<std::size_t>(p.size(), 21), ' ');
    r.line(p + " : " + thousands(line) + " in Module: " + std::string(module));
  };
  // The place of the error comes from the error object; the stack walk then adds the callers, as
  // fatal_screen does.
  trace(value_plain(e.slot(ERR_PROCNAME)), e.slot(ERR_PROCLINE).as_int(), value_plain(e.slot(ERR_MODULENAME)));
  const Array* stmt = statement_record(e);
  for_each_caller(first_caller_level(stmt != nullptr), [&](const Frame& f) { trace(f.proc, f.line, f.module); });
  // CONTROL, STK and USTK must all exist for this part. The statement lines sit inside the same
  // condition, whereas fatal_screen shows them without it.
  if (const Value* control = memvar("CONTROL"); control && memvar("STK") && memvar("USTK")) {
    if (auto label = current_label())
      r.line(std::string("Файл параметров ..... : "_cp) + upper_name(*control) + std::string(" [ Метка "_cp) +
             three_digits(*label) + " ]");
    if (stmt) {
      r.line(std::string("Команда ............. : "_cp) + value_plain(stmt->at1(3)));
      r.line(std::string("Вызов из ............ : "_cp) + value_plain(stmt->at1(1)) + "(" + value_plain(stmt->at1(2)) + ")");
      r.line(std::string(23, '-'));
    }
  }
  r.line();
  r.line();

  if (screen) {
    auto& con = app_console();
    const int cols = con.max_col() + 1, rows = con.max_row() + 1;
    r.line(pad_centre(" Video Screen Dump ", con.max_col(), '#'));
    r.line();
    const std::string border = "+" + std::string(static_cast<std::size_t>(cols), '-') + "+";
    r.line(border);
    for (int row = 0; row < rows; ++row) {
      std::string l = "|";
      for (int col = 0; col < cols; ++col) {
        // The saved screen has two bytes per cell, and the first is the character. On 80 columns,
        // row 1, column 3 is at (80 + 3) * 2 = 166.
        const std::size_t at = static_cast<std::size_t>((row * cols + col) * 2);
        // A buffer shorter than the screen is filled up with blanks, so the frame keeps its shape.
        l += at < screen->size() ? (*screen)[at] : ' ';
      }
      r.line(l + "|");
    }
    r.line(border);
    r.line();
    r.line();
  } else {
    r.line(" Video Screen Dump not available");
  }
  // r ends with this function, so its text is moved out; returning the reference as it is would
  // copy the whole report.
  return std::move(r.text());
}

bool same_file(std::string_view a, std::string_view b) {
  auto& names = os::dos_names();
  // Both names are expanded to full names and compared without regard to case, as DOS names are. A
  // bare "error.log" thus matches the same file given with its directory.
  return cp866_upper(names.full_name(a)) == cp866_upper(names.full_name(b));
}

// Writes bytes to a new file; false when it cannot be created or written whole.
bool write_new_file(std::string_view name, std::string_view bytes) {
  auto& files = os::low_files();
  const int h = files.create(name);
  if (h < 0) return false;
  const bool ok = files.write(h, bytes) == static_cast<std::int64_t>(bytes.size());
  // close stands first so that it runs even after a short write; with the operands swapped, the
  // handle would stay open in that case.
  return files.close(h) && ok;
}

// An empty result means the file could not be opened or not read to its end; part of a text is
// never returned. An existing file of no length gives an empty string, which counts as read.
std::optional<std::string> read_file(std::string_view name) {
  auto& files = os::low_files();
  const int h = files.open(name, os::kOpenRead | os::kShareDenyNone);
  if (h < 0) return std::nullopt;
  std::string text;
  char buf[8192];
  bool ok = true;
  for (;;) {
    const auto n = files.read(h, buf, sizeof buf);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  files.close(h);
  if (!ok) return std::nullopt;
  return text;
}

// The directory part of a DOS name, with its trailing backslash ("" for a bare name).
std::string directory_of(std::string_view name) {
  // The colon counts as a separator too: "C:\LOG\A.LOG" gives "C:\LOG\" and "C:A.LOG" gives "C:".
  const auto p = name.find_last_of("\\/:");
  return p == std::string_view::npos ? std::string() : std::string(name.substr(0, p + 1));
}

}  // namespace

void LOGERROR(const Object& e) {
  auto& files = os::low_files();
  // The report's own file calls change the low-level error code. It is put back on every way out,
  // so the program finds the code it had before the error.
  const int saved_error = files.error();
  const std::string name(ctx().sets.text(Set::ErrorLog));
  const bool append = ctx().sets.logical(Set::ErrorLogAppend);
  std::optional<std::string> screen;
  if (max_col() > 0) {
    auto& con = app_console();
    // The screen is taken before the handler draws its alert box, so the dump shows what the user
    // had in view when the error came.
    screen = con.save(con.whole());
  }
  const std::string report = build_report(e, screen);
  const bool is_default_name = cp866_upper(name) == "ERROR.LOG";

  // Empty when appending is off or when there is no readable older file, for instance at the first
  // report.
  const std::optional<std::string> older = append ? read_file(name) : std::nullopt;
  if (!older) {
    // If the chosen file cannot be written, the report goes to "error.log" in the current
    // directory. When that is already the chosen name, a second try would be pointless.
    if (!write_new_file(name, report) && !is_default_name) write_new_file("error.log", report);
    files.set_error(saved_error);
    return;
  }
  // Append: the new report first, then the older ones. The whole new file is written beside
  // the report and then put in its place, so the older reports are never lost on the way.
  const std::string whole = report + *older;
  // The work file lies in the report's own directory, because rename cannot move a file from one
  // file system to another.
  const std::string work = directory_of(name) + "_error.log";
  if (write_new_file(work, whole)) {
    auto& names = os::dos_names();
    // std::rename takes names of the host system, so both DOS names are resolved first: the work
    // file as an existing one, the report as one that may be new.
    const auto from = names.existing(work);
    const auto to = names.for_create(name);
    // On Linux rename replaces the old report in a single step, so a reader finds either the old
    // file or the complete new one.
    if (from && to && std::rename(from.path.c_str(), to.path.c_str()) == 0) {
      files.set_error(saved_error);
      return;
    }
    // The rename did not succeed, so the work file is removed before the fallback below.
    files.erase(work);
  }
  // The report file's directory cannot take the work file: the current directory's
  // "error.log" gets the new report and the older ones, unless that is the report itself.
  if (!same_file("error.log", name)) write_new_file("error.log", whole);
  files.set_error(saved_error);
}

#endif

// ---- The handler --------------------------------------------------------------------------

Value error_handler(const Value& errv) {
  const Object* ep = errv.object_ptr();
  if (!ep) return Value::logical(false);
  const Object& e = *ep;

  // This test has to stand before the frame is pushed. When the handler itself has failed, it only
  // traces the error, shows a plain box and ends; writing the report again could fail the same way
  // without end.
  if (handler_on_stack()) {
    rtl::trace_record({Value::string("Сбой в системе обнаружения ошибок!"_cp), e.slot(ERR_PROCNAME),
                       e.slot(ERR_PROCLINE), e.slot(ERR_MODULENAME), e.slot(ERR_DESCRIPTION)});
    std::string message = std::string("Сбой в системе обнаружения ошибок!;Исправьте error handler:;"_cp) +
                          value_plain(e.slot(ERR_PROCNAME)) + "(" + value_plain(e.slot(ERR_PROCLINE)) +
                          std::string(") в Модуле: "_cp) + value_plain(e.slot(ERR_MODULENAME));
    alert_box(message, {"Ok"});
    end_program();
  }
  // This frame is the level 0 from which first_caller_level counts, and the mark that
  // handler_on_stack looks for.
  FrameGuard frame(kHandlerName, kModule);

  const auto gen = e.slot(ERR_GENCODE).as_int();
  const auto os_code = e.slot(ERR_OSCODE).as_int();
  const bool can_retry = e.slot(ERR_CANRETRY).as_bool();
  const bool can_default = e.slot(ERR_CANDEFAULT).as_bool();
  // A division by zero quietly gives 0, with neither message nor report.
  if (gen == EG_ZERODIV) return Value::integer(0);
  // A lock that may be retried is tried again without asking the user.
  if (gen == EG_LOCK && can_retry) return Value::logical(true);
  // Only OS code 32 with a default allowed takes this quiet way. Other open errors go on to the
  // report and the alert.
  if (gen == EG_OPEN && os_code == 32 && can_default) {
    set_neterr();
    return Value::logical(false);
  }
  if (gen == EG_APPENDLOCK && can_default) {
    set_neterr();
    return Value::logical(false);
  }

  if (ctx().function_exists("quick_help")) ctx().call("quick_help");
  // The error may have come while screen output was being buffered. Unless all such levels are
  // closed, the alert would be drawn but not shown.
  app_console().disp_end_all();
#ifndef LODKA16
  // The report is written before the user is asked anything, so it exists even if the program is
  // killed at the alert, and also when the user retries or skips.
  LOGERROR(e);
#endif

  std::string message = error_message_text(e);
  std::string os_line;
  if (os_code != 0) os_line = std::string("(Код DOS-ошибки: "_cp) + std::to_string(os_code) + ")";
  if (e.slot(ERR_ARGS).is_array())
    message += std::string(" Список аргументов: ("_cp) + ARGUMENTS(e.slot(ERR_ARGS)) + ")";

  // Background tasks are stopped only when the program is sure to end. With one button that is
  // known before the alert; with more, the user may retry or skip, and the tasks must then go on
  // running.
  auto stop_background = [] {
    if (ctx().function_exists("BGStopAll")) ctx().call("BGStopAll");
  };
  if (max_col() > 0) {
    std::vector<std::string> buttons{std::string("Завершить"_cp)};
    if (can_retry) buttons.emplace_back("Повторить"_cp);
    if (can_default) buttons.emplace_back("Пропустить"_cp);
    if (buttons.size() == 1) stop_background();
    // alert_box starts a new line at each ";", so the OS code stands under the message.
    const std::string text = os_line.empty() ? message : message + ";" + os_line;
    int choice = 0;
    while (choice == 0) choice = alert_box(text, buttons);
    // The answer is compared by its text because the positions shift: "Пропустить" is button 3
    // when a retry is offered and button 2 when it is not.
    const std::string& chosen = buttons[static_cast<std::size_t>(choice - 1)];
    if (chosen == "Повторить"_cp) return Value::logical(true);
    if (chosen == "Пропустить"_cp) return Value::logical(false);
    if (buttons.size() > 1) stop_background();
  } else {
    std::string text = message;
    if (!os_line.empty()) text += ";" + os_line;
    // With no screen size known, no choice is offered. The place of the error is added to the text
    // and the program then ends.
    text += ";" + value_plain(e.slot(ERR_PROCNAME)) + "(" + value_plain(e.slot(ERR_PROCLINE)) +
            std::string(") в модуле: "_cp) + value_plain(e.slot(ERR_MODULENAME));
    alert_box(text, {"Ok"});
  }
  // Reached after "Завершить" or the box without a choice; the cases in which the program goes on
  // have all returned above.
  fatal_screen(e, message, os_line);
}

void ERRORSYS() {
  FrameGuard frame("ERRORSYS", kModule);
  // From here on, run-time errors go to error_handler through this block. Called without an
  // argument it passes NIL on, which the handler answers with .F.
  ctx().error_block = make_block([](std::span<const Value> args) {
    return error_handler(args.empty() ? Value() : args[0]);
  });
}

namespace {
// Held as a service of the runtime context and not as a static variable, so the mode belongs to
// that context and starts at 0.
struct ErrorMode final : Service {
  int mode = 0;
};
}  // namespace

int SETERRORMODE(int mode) {
  FrameGuard frame("SETERRORMODE", kModule);
  auto& m = ctx().service<ErrorMode>();
  // The former mode is returned so that a caller can set it back afterwards.
  const int old = m.mode;
  m.mode = mode;
  return old;
}

}  // namespace lodka

using namespace lodka;

KESTREL_FUNCTION(ERRORSYS) {
  ERRORSYS();
  return {};
}

// Called without an argument, it sets mode 0; it is not a plain query.
KESTREL_FUNCTION(SETERRORMODE) { return Value::integer(SETERRORMODE(static_cast<int>(args.int_or(1, 0)))); }

// Installing a native pointer from expression text as the process's exception filter would
// let any control file jump anywhere: nothing is installed, and there is no previous filter.
KESTREL_FUNCTION(SETUNHANDLEDEXCEPTIONFILTER) { return Value::integer(0); }

KESTREL_FUNCTION(STRVALUE) { return Value::string(STRVALUE(args[1], args[2].as_bool())); }

KESTREL_FUNCTION(ARGUMENTS) { return Value::string(ARGUMENTS(args[1])); }

#ifndef LODKA16

KESTREL_FUNCTION(FWRITELINE) {
  FWRITELINE(static_cast<int>(args[1].as_int()), args[2].str());
  return {};
}

KESTREL_FUNCTION(LOGERROR) {
  // An argument that is not an object is ignored, and no report is written.
  if (const Object* e = args[1].object_ptr()) LOGERROR(*e);
  return {};
}

#endif

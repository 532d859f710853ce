// Common services. Small services of the interpreter and of control-file expressions.
#include "common/service.h"

#include "common/engine.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/misc.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;

namespace {

// Does the work of each service in a C++ function; the KESTREL_FUNCTION wrappers at the end unpack
// the arguments, fill in defaults or check a type, and turn the result into a Value. QUIT and
// DBCREATEIND are the exceptions and work in their wrappers. No state is kept here: the functions
// act on the runtime context, the console, the engine's step variables and the DOS names. Several
// therefore depend on the order of their steps, such as setting the next step before a break.
constexpr std::string_view kModule = "service";

// An empty text counts as blank too, because the loop then finds nothing to object to.
bool is_blank_text(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// PADL(text, width, "0"): a text longer than the width keeps its leftmost characters.
std::string pad_zeros(std::string_view text, std::int64_t width) {
  // Zero and negative widths end here; cast to size_t, a negative width would become a huge
  // length.
  if (width <= 0) return {};
  return rtl::pad_text(text, static_cast<std::size_t>(width), '0', rtl::PadSide::Left);
}

}  // namespace

Value fmacro(const Value& text) {
  FrameGuard frame("FMACRO", kModule);
  if (text.is_nil()) return {};
  // NIL has already left with NIL, so what arrives here is a wrong type. The check also comes
  // before str() is read for the blank test.
  if (!text.is_string()) return raise_arg_error(3012, "FMACRO", {text});
  if (is_blank_text(text.str())) return {};
  return lang::evaluate(text.str());
}

void jump() {
  FrameGuard frame("JUMP", kModule);
  take_step(parse_step_ref(block_line(1)));
}

void fbrk(const Value& operation, const Value& code, const Value& label, const Value& brk) {
  FrameGuard frame("FBRK", kModule);
  if (!operation.is_nil()) engine_var("PRSTK") = operation;
  if (!code.is_nil()) step(kStepCode) = code;
  if (!label.is_nil()) step(kStepLabel) = label;
  // The break comes last because do_break leaves by BREAK: a value stored after it would never
  // reach the step.
  if (!rtl::is_empty(brk)) do_break(Value());
}

std::vector<std::string> ctoa(std::string_view text, std::string_view separator) {
  FrameGuard frame("CTOA", kModule);
  return rtl::split_text(text, separator);
}

// Keys of another type, NIL included, put nothing in the buffer, so such a call only clears the
// waiting keys, or does nothing when `keep` is set.
void keyb(const Value& keys, bool keep) {
  FrameGuard frame("KEYB", kModule);
  term::Console& con = term::console();
  if (!keep) con.clear_typeahead();
  if (keys.is_numeric()) {
    con.put_key(static_cast<int>(keys.as_int()));
  } else if (keys.is_string()) {
    con.keyboard_text(keys.str());
  } else if (Array* a = keys.array_ptr()) {
    std::vector<int> codes;
    // A string element stands for the code of its first character, so {"A", 13} gives 65 and 13.
    // The unsigned char cast keeps characters above 127 in 128..255 instead of making them
    // negative. An empty string has no first character and takes the numeric path.
    for (const Value& k : a->items) codes.push_back(k.is_string() && !k.str().empty() ? static_cast<unsigned char>(k.str()[0]) : static_cast<int>(k.as_int()));
    con.keyboard(codes);
  }
}

int inkey_wait(const Value& seconds, const Value& hotkey_arg) {
  FrameGuard frame("INKEYWAIT", kModule);
  term::Console& con = term::console();
  // Zero and a missing value have opposite meanings: NIL or a non-number polls once, 0 waits
  // without limit, and 2.5 waits up to two and a half seconds.
  double wait = !seconds.is_numeric() ? term::kNoWait : seconds.as_double() == 0 ? term::kForever : seconds.as_double();
  int key = con.inkey(wait);
  if (key == 0) return 0;
  Value block = term::hotkey_block(key);
  if (block.is_block()) eval_block(block, {hotkey_arg});
  // The console is asked again because the hot key's block may have read keys itself; the result
  // can then differ from `key`.
  return con.last_key();
}

void cget() {
  FrameGuard frame("CGET", kModule);
  Value kill[] = {Value::logical(true)};
  ctx().call("READKILL", kill);
  // The variable is given a new array instead of having the old one emptied, so other holders of
  // the old array keep its GETs. When no GETLIST is found, none is created.
  if (Value* getlist = ctx().memvars.find("GETLIST")) *getlist = Value::array(make_ref<Array>());
}

bool fupd() {
  FrameGuard frame("FUPD", kModule);
  // The GET needs a block to read its value, but no variable stands behind this one: it hands back
  // its argument, or NIL without one.
  Value same = make_block([](std::span<const Value> a) -> Value { return a.empty() ? Value() : a[0]; });
  Value get = Value::object(ui::make_get(0, 0, same, Value::string("c")));
  Value never[] = {make_block([](std::span<const Value>) -> Value { return Value::logical(false); })};
  // The WHEN block must be in place before the read starts, since it is what keeps the GET from
  // being entered.
  send(get, "_PREBLOCK", never);
  ui::read_modal(Value::array({get}));
  term::Console& con = term::console();
  con.set_pos(con.max_row() - 1, 0);
  return true;
}

std::string fzero(const Value& in, const Value& width) {
  FrameGuard frame("FZERO", kModule);
  const Value& v = in.deref();
  if (v.is_nil() || v.is_string()) {
    std::string_view s = v.str();
    // The default width is the length before trimming, so "7" followed by two blanks has width 3
    // and becomes "007".
    std::int64_t w = width.is_numeric() ? width.as_int() : static_cast<std::int64_t>(s.size());
    return pad_zeros(rtl::trim_view(s), w);
  }
  if (v.is_numeric()) {
    std::string text = width.is_numeric() ? rtl::str_text(v, static_cast<int>(width.as_int())) : rtl::str_text(v);
    // As for strings, the length is measured before trimming, so the blanks that are trimmed off
    // still count towards the width.
    std::int64_t w = width.is_numeric() ? width.as_int() : static_cast<std::int64_t>(text.size());
    return pad_zeros(rtl::trim_view(text), w);
  }
  return {};
}

std::string file_error_text(int code) {
  FrameGuard frame("CFERROR", kModule);
  std::string_view t;
  switch (code) {
    case 0: t = "Завершение успешное"_cp; break;
    case 2: t = "Файл не найден"_cp; break;
    case 3: t = "Маршрут не найден"_cp; break;
    case 4: t = "Открыто слишком много файлов"_cp; break;
    case 5: t = "Доступ невозможен"_cp; break;
    case 6: t = "Ошибочное управление"_cp; break;
    case 8: t = "Недостаточно памяти"_cp; break;
    case 15: t = "Ошибочно задан дисковод"_cp; break;
    case 19: t = "Попытка осуществить запись на диск, защищенный от записи"_cp; break;
    case 21: t = "Дисковод не готов"_cp; break;
    case 23: t = "Ошибка CRC в данных"_cp; break;
    case 29: t = "Ошибка записи"_cp; break;
    case 30: t = "Ошибка чтения"_cp; break;
    case 32: t = "Нарушение совместного использования"_cp; break;
    case 33: t = "Нарушение защиты"_cp; break;
    // A code without a case of its own, such as 7, gives a general text ending in the number.
    default: return std::string("Ошибка N "_cp) + std::to_string(code);
  }
  return std::string(t);
}

int random_number(bool with_sign) {
  FrameGuard frame("RANDOM", kModule);
  rtl::RandomSource& r = rtl::random_source();
  // Both ranges fit in 16 bits. The unsigned one starts at 1, so 0 can come only from the signed
  // one.
  return static_cast<int>(with_sign ? r.uniform_int(-32768, 32767) : r.uniform_int(1, 65535));
}

int asm_cd(std::string_view path) {
  FrameGuard frame("ASM_CD", kModule);
  os::DosNames& names = os::dos_names();
  // With "D:\DATA" the drive D is made current first, then the whole path, drive letter included,
  // goes to change_dir, whose result is the one returned.
  if (path.find(':') != std::string_view::npos && !path.empty()) names.change_drive(path[0]);
  return names.change_dir(path);
}

std::string asm_pwd() {
  FrameGuard frame("ASM_PWD", kModule);
  return os::dos_names().current_dos_dir();
}

// --- Registered under the names that expressions use

namespace {

// A wrong argument is reported from inside the function it was passed to, as when the function
// checks it itself.
Value argument_error(std::string_view function, const Args& args) {
  FrameGuard frame(function, kModule);
  return raise_arg_error(3012, function, args.values());
}

}  // namespace

KESTREL_FUNCTION(FMACRO) { return fmacro(args[1]); }

KESTREL_FUNCTION(JUMP) {
  jump();
  return {};
}

KESTREL_FUNCTION(FBRK) {
  fbrk(args[1], args[2], args[3], args[4]);
  return {};
}

KESTREL_FUNCTION(CTOA) {
  if (!args[1].is_string()) return argument_error("CTOA", args);
  std::vector<Value> items;
  for (auto& s : ctoa(args.text_or(1), args.text_or(2, ";"))) items.push_back(Value::string(std::move(s)));
  return Value::array(std::move(items));
}

KESTREL_FUNCTION(QUIT) {
  // Without an argument the current error level stands. It is stored in the context and also
  // carried by the exception, which unwinds the open frames on its way out.
  ctx().error_level = static_cast<int>(args.int_or(1, ctx().error_level));
  throw QuitException{ctx().error_level};
}

KESTREL_FUNCTION(KEYB) {
  // The second argument is tested for being given, not for being true.
  keyb(args[1], args.has(2));
  return {};
}

KESTREL_FUNCTION(INKEYWAIT) { return Value::integer(inkey_wait(args[1], args[2])); }

KESTREL_FUNCTION(CGET) {
  cget();
  return {};
}

KESTREL_FUNCTION(FUPD) { return Value::logical(fupd()); }

// DBCREATEIND has no body of its own: the library's DBCREATEINDEX does the work in its frame.
KESTREL_FUNCTION(DBCREATEIND) {
  FrameGuard frame("DBCREATEIND", kModule);
  Value a[] = {args[1], args[2], args[3]};
  return ctx().call("DBCREATEINDEX", a);
}

KESTREL_FUNCTION(FZERO) { return Value::string(fzero(args[1], args[2])); }

// The code comes from the last low-level file operation, not from an argument, so another such
// operation in between can change the answer.
KESTREL_FUNCTION(CFERROR) { return Value::string(file_error_text(os::low_files().error())); }

KESTREL_FUNCTION(RANDOM) { return Value::integer(random_number(args.bool_or(1, false))); }

KESTREL_FUNCTION(ASM_CD) {
  // A path that is not a string is reported before the drive or directory is touched.
  if (!args[1].is_string()) return argument_error("ASM_CD", args);
  return Value::integer(asm_cd(args.text_or(1)));
}

KESTREL_FUNCTION(ASM_PWD) { return Value::string(asm_pwd()); }

}  // namespace lodka

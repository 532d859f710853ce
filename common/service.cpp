// Small services of the interpreter and of control-file expressions.
#include "common/service.h"

#include "common/main.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/misc.h"
#include "kestrel/rtl/number.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;

namespace {

bool is_blank_text(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

long leading_digits(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  long n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
  return n;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// PADL(text, width, "0"): a text longer than the width keeps its leftmost characters.
std::string pad_zeros(std::string_view text, std::int64_t width) {
  if (width <= 0) return {};
  auto w = static_cast<std::size_t>(width);
  if (text.size() >= w) return std::string(text.substr(0, w));
  return std::string(w - text.size(), '0') + std::string(text);
}

}  // namespace

Value fmacro(const Value& text) {
  if (text.is_nil()) return {};
  if (!text.is_string()) return raise_arg_error(3012, "FMACRO", {text});
  if (is_blank_text(text.str())) return {};
  return lang::evaluate(text.str());
}

void jump() {
  Value& smp = engine_var("SMP");
  Value& line_value = engine_elem(engine_var("SPAR"), static_cast<std::size_t>(engine_elem(smp, 3, "SMP").as_int()), "SPAR");
  std::string_view line = line_value.str();
  int op = !line.empty() && line[0] >= '0' && line[0] <= '9' ? line[0] - '0' : 0;
  engine_var("PRSTK") = Value::integer(op);
  engine_elem(smp, 1, "SMP") = Value::string(line.size() > 1 ? line.substr(1, 3) : std::string_view());
  engine_elem(smp, 2, "SMP") = Value::integer(line.size() > 4 ? leading_digits(line.substr(4, 3)) : 0);
}

void fbrk(const Value& operation, const Value& code, const Value& label, const Value& brk) {
  if (!operation.is_nil()) engine_var("PRSTK") = operation;
  if (!code.is_nil()) engine_elem(engine_var("SMP"), 1, "SMP") = code;
  if (!label.is_nil()) engine_elem(engine_var("SMP"), 2, "SMP") = label;
  if (!rtl::is_empty(brk)) do_break(Value());
}

std::vector<std::string> ctoa(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  if (separator.empty()) {
    out.emplace_back(text);
    return out;
  }
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = text.find(separator, pos);
    if (at == std::string_view::npos) break;
    out.emplace_back(text.substr(pos, at - pos));
    pos = at + separator.size();
  }
  out.emplace_back(text.substr(pos));
  return out;
}

void keyb(const Value& keys, bool keep) {
  term::Console& con = term::console();
  if (!keep) con.clear_typeahead();
  if (keys.is_numeric()) {
    con.put_key(static_cast<int>(keys.as_int()));
  } else if (keys.is_string()) {
    con.keyboard_text(keys.str());
  } else if (Array* a = keys.array_ptr()) {
    std::vector<int> codes;
    for (const Value& k : a->items) codes.push_back(k.is_string() && !k.str().empty() ? static_cast<unsigned char>(k.str()[0]) : static_cast<int>(k.as_int()));
    con.keyboard(codes);
  }
}

int inkey_wait(const Value& seconds, const Value& hotkey_arg) {
  term::Console& con = term::console();
  double wait = !seconds.is_numeric() ? term::kNoWait : seconds.as_double() == 0 ? term::kForever : seconds.as_double();
  int key = con.inkey(wait);
  if (key == 0) return 0;
  Value block = term::hotkey_block(key);
  if (block.is_block()) eval_block(block, {hotkey_arg});
  return con.last_key();
}

void cget() {
  Value kill[] = {Value::logical(true)};
  ctx().call("READKILL", kill);
  if (Value* getlist = ctx().memvars.find("GETLIST")) *getlist = Value::array(make_ref<Array>());
}

bool fupd() {
  Value same = make_block([](std::span<const Value> a) -> Value { return a.empty() ? Value() : a[0]; });
  Value get = Value::object(ui::make_get(0, 0, same, Value::string("c")));
  Value never[] = {make_block([](std::span<const Value>) -> Value { return Value::logical(false); })};
  send(get, "_PREBLOCK", never);
  ui::read_modal(Value::array({get}));
  term::Console& con = term::console();
  con.set_pos(con.max_row() - 1, 0);
  return true;
}

std::string fzero(const Value& in, const Value& width) {
  const Value& v = in.deref();
  if (v.is_nil() || v.is_string()) {
    std::string_view s = v.str();
    std::int64_t w = width.is_numeric() ? width.as_int() : static_cast<std::int64_t>(s.size());
    return pad_zeros(trim_blanks(s), w);
  }
  if (v.is_numeric()) {
    std::string text = width.is_numeric() ? rtl::str_text(v, static_cast<int>(width.as_int())) : rtl::str_text(v);
    std::int64_t w = width.is_numeric() ? width.as_int() : static_cast<std::int64_t>(text.size());
    return pad_zeros(trim_blanks(text), w);
  }
  return {};
}

std::string file_error_text(int code) {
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
    default: return std::string("Ошибка N "_cp) + std::to_string(code);
  }
  return std::string(t);
}

int random_number(bool with_sign) {
  rtl::RandomSource& r = rtl::random_source();
  return static_cast<int>(with_sign ? r.uniform_int(-32768, 32767) : r.uniform_int(1, 65535));
}

int asm_cd(std::string_view path) {
  os::DosNames& names = os::dos_names();
  if (path.find(':') != std::string_view::npos && !path.empty()) names.change_drive(path[0]);
  return names.change_dir(path);
}

std::string asm_pwd() { return os::dos_names().current_dos_dir(); }

// --- Registered under the names that expressions use

KESTREL_FUNCTION(FMACRO) {
  FrameGuard frame("FMACRO", "service");
  return fmacro(args[1]);
}

KESTREL_FUNCTION(JUMP) {
  FrameGuard frame("JUMP", "service");
  jump();
  return {};
}

KESTREL_FUNCTION(FBRK) {
  FrameGuard frame("FBRK", "service");
  fbrk(args[1], args[2], args[3], args[4]);
  return {};
}

KESTREL_FUNCTION(CTOA) {
  FrameGuard frame("CTOA", "service");
  if (!args[1].is_string()) return raise_arg_error(3012, "CTOA", args.values());
  std::string sep = args[2].is_string() ? std::string(args[2].str()) : std::string(";");
  std::vector<Value> items;
  for (auto& s : ctoa(args[1].str(), sep)) items.push_back(Value::string(std::move(s)));
  return Value::array(std::move(items));
}

KESTREL_FUNCTION(QUIT) {
  if (args[1].is_numeric()) ctx().error_level = static_cast<int>(args[1].as_int());
  throw QuitException{ctx().error_level};
}

KESTREL_FUNCTION(KEYB) {
  FrameGuard frame("KEYB", "service");
  keyb(args[1], args.has(2));
  return {};
}

KESTREL_FUNCTION(INKEYWAIT) {
  FrameGuard frame("INKEYWAIT", "service");
  return Value::integer(inkey_wait(args[1], args[2]));
}

KESTREL_FUNCTION(CGET) {
  FrameGuard frame("CGET", "service");
  cget();
  return {};
}

KESTREL_FUNCTION(FUPD) {
  FrameGuard frame("FUPD", "service");
  return Value::logical(fupd());
}

KESTREL_FUNCTION(DBCREATEIND) {
  FrameGuard frame("DBCREATEIND", "service");
  Value a[] = {args[1], args[2], args[3]};
  return ctx().call("DBCREATEINDEX", a);
}

KESTREL_FUNCTION(FZERO) {
  FrameGuard frame("FZERO", "service");
  return Value::string(fzero(args[1], args[2]));
}

KESTREL_FUNCTION(CFERROR) {
  FrameGuard frame("CFERROR", "service");
  return Value::string(file_error_text(os::low_files().error()));
}

KESTREL_FUNCTION(RANDOM) { return Value::integer(random_number(args[1].is_logical() && args[1].as_bool())); }

KESTREL_FUNCTION(ASM_CD) {
  FrameGuard frame("ASM_CD", "service");
  if (!args[1].is_string()) return raise_arg_error(3012, "ASM_CD", args.values());
  return Value::integer(asm_cd(args[1].str()));
}

KESTREL_FUNCTION(ASM_PWD) { return Value::string(asm_pwd()); }

}  // namespace lodka

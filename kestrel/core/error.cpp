/*
 * Builds error objects, offers them to the error block and turns its reply into a result or a C++
 * exception. The raise functions fill an object from an ErrorInfo, launch_error runs the current
 * context's block and weighs the reply against the three CAN flags, and the raise function maps
 * that decision to a value or a bool. With no block, or a reply the flags do not allow, the same
 * object leaves inside an ErrorException. BREAK is separate: do_break throws its own exception and
 * asks no block.
 */
#include "kestrel/core/error.h"

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"

namespace kestrel {

const Class& error_class() {
  Context& c = ctx();
  // The class belongs to the current context, so each context defines its own on first use.
  if (const Class* cls = c.classes.find("ERROR")) return *cls;
  Class& cls = c.classes.define("ERROR");
  // The ERR_ constants address slots by number, so this order must match them. A slot added
  // without a name here would leave a null pointer for add_var.
  static const char* const names[ERR_SLOT_COUNT] = {
      "ARGS",     "CANDEFAULT", "CANRETRY", "CANSUBSTITUTE", "CARGO",    "DESCRIPTION",
      "FILENAME", "GENCODE",    "OPERATION", "OSCODE",       "SEVERITY", "SUBCODE",
      "SUBSYSTEM", "TRIES",     "PROCNAME", "PROCLINE",      "MODULENAME"};
  for (const char* n : names) cls.add_var(n);
  return cls;
}

Ref<Object> make_error() {
  auto err = make_ref<Object>(error_class());
  // Typed defaults let later code call as_bool, as_int and str on these slots without testing for
  // NIL. ARGS and CARGO are not set here.
  err->slot(ERR_CANDEFAULT) = Value::logical(false);
  err->slot(ERR_CANRETRY) = Value::logical(false);
  err->slot(ERR_CANSUBSTITUTE) = Value::logical(false);
  err->slot(ERR_DESCRIPTION) = Value::string("");
  err->slot(ERR_FILENAME) = Value::string("");
  err->slot(ERR_GENCODE) = Value::integer(0);
  err->slot(ERR_OPERATION) = Value::string("");
  err->slot(ERR_OSCODE) = Value::integer(0);
  err->slot(ERR_SEVERITY) = Value::integer(ES_ERROR);
  err->slot(ERR_SUBCODE) = Value::integer(0);
  err->slot(ERR_SUBSYSTEM) = Value::string("");
  err->slot(ERR_TRIES) = Value::integer(0);
  // The place is recorded when the object is built, not when it is launched or handled.
  err->slot(ERR_PROCNAME) = Value::string(proc_name(0));
  err->slot(ERR_PROCLINE) = Value::integer(proc_line(0));
  err->slot(ERR_MODULENAME) = Value::string(module_name(0));
  return err;
}

Ref<Object> make_error(const ErrorInfo& info) {
  auto err = make_error();
  if (!info.args.empty()) err->slot(ERR_ARGS) = Value::array(info.args);
  // TRIES and the three place slots are not overwritten and keep what make_error() stored.
  err->slot(ERR_CANDEFAULT) = Value::logical(info.can_default);
  err->slot(ERR_CANRETRY) = Value::logical(info.can_retry);
  err->slot(ERR_CANSUBSTITUTE) = Value::logical(info.can_substitute);
  err->slot(ERR_DESCRIPTION) = Value::string(info.description);
  err->slot(ERR_FILENAME) = Value::string(info.filename);
  err->slot(ERR_GENCODE) = Value::integer(info.gen_code);
  err->slot(ERR_OPERATION) = Value::string(info.operation);
  err->slot(ERR_OSCODE) = Value::integer(info.os_code);
  err->slot(ERR_SEVERITY) = Value::integer(info.severity);
  err->slot(ERR_SUBCODE) = Value::integer(info.sub_code);
  err->slot(ERR_SUBSYSTEM) = Value::string(info.subsystem);
  return err;
}

std::string generic_code_text(int gen_code) {
  std::string_view t;
  switch (gen_code) {
    case EG_ARG: t = "Ошибка аргумента"_cp; break;
    case EG_BOUND: t = "Ошибка границ массива"_cp; break;
    case EG_STROVERFLOW: t = "Переполнение строки"_cp; break;
    case EG_NUMOVERFLOW: t = "Числовое переполнение"_cp; break;
    case EG_ZERODIV: t = "Деление на ноль"_cp; break;
    case EG_NUMERR: t = "Числовая ошибка"_cp; break;
    case EG_SYNTAX: t = "Синтаксическая ошибка"_cp; break;
    case EG_COMPLEXITY: t = "Слишком сложное выражение"_cp; break;
    case EG_MEM: t = "Недостаточно памяти"_cp; break;
    case EG_NOFUNC: t = "Неизвестная функция"_cp; break;
    case EG_NOMETHOD: t = "Нет такого метода"_cp; break;
    case EG_NOVAR: t = "Переменная не существует"_cp; break;
    case EG_NOALIAS: t = "Алиас не существует"_cp; break;
    case EG_NOVARMETHOD: t = "Нет такой переменной объекта"_cp; break;
    case EG_BADALIAS: t = "Недопустимый алиас"_cp; break;
    case EG_DUPALIAS: t = "Алиас уже используется"_cp; break;
    case EG_CREATE: t = "Ошибка создания файла"_cp; break;
    case EG_OPEN: t = "Ошибка открытия файла"_cp; break;
    case EG_CLOSE: t = "Ошибка закрытия файла"_cp; break;
    case EG_READ: t = "Ошибка чтения"_cp; break;
    case EG_WRITE: t = "Ошибка записи"_cp; break;
    case EG_PRINT: t = "Ошибка печати"_cp; break;
    case EG_UNSUPPORTED: t = "Операция не поддерживается"_cp; break;
    case EG_LIMIT: t = "Превышен предел"_cp; break;
    case EG_CORRUPTION: t = "Файл повреждён"_cp; break;
    case EG_DATATYPE: t = "Неверный тип данных"_cp; break;
    case EG_DATAWIDTH: t = "Неверная ширина данных"_cp; break;
    case EG_NOTABLE: t = "Рабочая область не используется"_cp; break;
    case EG_NOORDER: t = "Нет активного индекса"_cp; break;
    case EG_SHARED: t = "Нужен монопольный доступ"_cp; break;
    case EG_UNLOCKED: t = "Запись не заблокирована"_cp; break;
    case EG_READONLY: t = "Запись запрещена"_cp; break;
    case EG_APPENDLOCK: t = "Сбой блокировки при добавлении"_cp; break;
    case EG_LOCK: t = "Сбой блокировки"_cp; break;
    default: break;
  }
  // A code without a case gives an empty string, which error_message takes as the sign to use the
  // description.
  return std::string(t);
}

std::string error_message(const Object& error) {
  std::string t = generic_code_text(static_cast<int>(error.slot(ERR_GENCODE).as_int()));
  if (!t.empty()) return t;
  return std::string(error.slot(ERR_DESCRIPTION).str());
}

namespace {
std::string exception_text(const Ref<Object>& e) {
  if (!e) return "error";
  std::string s(e->slot(ERR_SUBSYSTEM).str());
  // Subsystem BASE, subcode 12, description "Bad value" and operation "X" give "BASE/12 Bad value:
  // X".
  s += "/" + std::to_string(e->slot(ERR_SUBCODE).as_int());
  s += " " + std::string(e->slot(ERR_DESCRIPTION).str());
  auto op = e->slot(ERR_OPERATION).str();
  if (!op.empty()) s += ": " + std::string(op);
  return cp866_to_utf8(s);
}
}  // namespace

// The base class is initialized before error_, so the text is read before the reference is moved
// away.
ErrorException::ErrorException(Ref<Object> error)
    : std::runtime_error(exception_text(error)), error_(std::move(error)) {}

ErrorAnswer launch_error(const Ref<Object>& error) {
  Context& c = ctx();
  Value& tries = error->slot(ERR_TRIES);
  // Counts launches of this object, including one that finds no block, so a block can give up
  // after some number of tries.
  tries = Value::integer(tries.as_int() + 1);
  if (!c.error_block.is_block()) throw ErrorException(error);
  Value block = c.error_block;  // the block may replace itself
  Value answer = eval_block(block, {Value::object(error)});
  // The flags are read after the block has run, so changes it makes to them on the error object
  // count.
  bool retry = error->slot(ERR_CANRETRY).as_bool();
  bool deflt = error->slot(ERR_CANDEFAULT).as_bool();
  bool subst = error->slot(ERR_CANSUBSTITUTE).as_bool();
  // True asks for a retry and false for the default, each honoured only if its flag is set.
  // Otherwise the logical falls through and may itself become the substitute: false with only
  // CANSUBSTITUTE set returns false as the value.
  if (answer.is_logical()) {
    if (answer.as_bool() && retry) return {ErrorAnswer::Retry, {}};
    if (!answer.as_bool() && deflt) return {ErrorAnswer::Default, {}};
  }
  if (subst) return {ErrorAnswer::Substitute, answer};
  // An error that allows the default but no retry takes the default whatever the reply was, even
  // NIL. When both are allowed, a reply that is not logical settles nothing and the error is
  // thrown.
  if (deflt && !retry) return {ErrorAnswer::Default, {}};
  throw ErrorException(error);
}

Value raise_substitutable(ErrorInfo info) {
  info.can_substitute = true;
  auto err = make_error(info);
  ErrorAnswer a = launch_error(err);
  // A Default answer yields NIL.
  return a.kind == ErrorAnswer::Substitute ? a.value : Value();
}

Value raise_arg_error(int sub_code, std::string_view operation, std::vector<Value> args,
                      std::string_view description) {
  return raise_substitutable({.gen_code = EG_ARG,
                              .sub_code = sub_code,
                              .subsystem = "BASE",
                              .description = std::string(description),
                              .operation = std::string(operation),
                              .args = std::move(args)});
}

// Call this after op has failed once, as the block is asked before op runs again. One error object
// serves all rounds, so TRIES reads 1, then 2, and so on. False means the block chose not to
// retry; a reply the flags do not allow throws out of the loop.
bool raise_with_retry(ErrorInfo info, const std::function<bool()>& op) {
  auto err = make_error(info);
  for (;;) {
    ErrorAnswer a = launch_error(err);
    // can_retry is taken from info as given; while that flag is off, Retry cannot be answered and
    // op is not run.
    if (a.kind != ErrorAnswer::Retry) return false;
    if (op()) return true;
  }
}

void do_break(Value v) { throw BreakException{std::move(v)}; }

}  // namespace kestrel

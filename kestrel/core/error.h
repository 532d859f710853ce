// Run-time errors, BREAK and QUIT.
//
// A failed operation builds an Error object and launches it: the error block decides. Its
// answer .T. means retry (when the error allows it), .F. means take the default (when allowed),
// any value means "use this" (when substitution is allowed). BREAK and QUIT are C++ exceptions
// that unwind to the nearest recovery scope; resources restore themselves on the way (RAII).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/core/object.h"
#include "kestrel/core/value.h"

namespace kestrel {

// Generic error codes.
enum GenCode : int {
  EG_ARG = 1, EG_BOUND = 2, EG_STROVERFLOW = 3, EG_NUMOVERFLOW = 4, EG_ZERODIV = 5,
  EG_NUMERR = 6, EG_SYNTAX = 7, EG_COMPLEXITY = 8, EG_MEM = 11, EG_NOFUNC = 12,
  EG_NOMETHOD = 13, EG_NOVAR = 14, EG_NOALIAS = 15, EG_NOVARMETHOD = 16, EG_BADALIAS = 17,
  EG_DUPALIAS = 18, EG_CREATE = 20, EG_OPEN = 21, EG_CLOSE = 22, EG_READ = 23, EG_WRITE = 24,
  EG_PRINT = 25, EG_UNSUPPORTED = 30, EG_LIMIT = 31, EG_CORRUPTION = 32, EG_DATATYPE = 33,
  EG_DATAWIDTH = 34, EG_NOTABLE = 35, EG_NOORDER = 36, EG_SHARED = 37, EG_UNLOCKED = 38,
  EG_READONLY = 39, EG_APPENDLOCK = 40, EG_LOCK = 41,
};

enum Severity : int { ES_WHOCARES = 0, ES_WARNING = 1, ES_ERROR = 2, ES_CATASTROPHIC = 3 };

// What a failing operation knows about its failure. Every member has its default, so that an
// error is written as one designated initializer naming only what differs:
//   raise_substitutable({.gen_code = EG_NOVAR, .sub_code = 1003, .operation = name});
struct ErrorInfo {
  int gen_code = 0;
  int sub_code = 0;
  std::string subsystem = "BASE";
  int os_code = 0;
  int severity = ES_ERROR;
  std::string description = {};  // empty: the message language's text for the generic code
  std::string filename = {};
  std::string operation = {};
  std::vector<Value> args = {};
  bool can_retry = false;
  bool can_default = false;
  bool can_substitute = false;
};

// Slots of the Error class, in its order.
enum ErrorSlot : int {
  ERR_ARGS, ERR_CANDEFAULT, ERR_CANRETRY, ERR_CANSUBSTITUTE, ERR_CARGO, ERR_DESCRIPTION,
  ERR_FILENAME, ERR_GENCODE, ERR_OPERATION, ERR_OSCODE, ERR_SEVERITY, ERR_SUBCODE,
  ERR_SUBSYSTEM, ERR_TRIES, ERR_PROCNAME, ERR_PROCLINE, ERR_MODULENAME, ERR_SLOT_COUNT
};

// A new Error object (ERRORNEW()), optionally filled from info; the call frame is recorded.
Ref<Object> make_error(const ErrorInfo& info);
Ref<Object> make_error();

// The message language's text for a generic code (Russian), or empty.
std::string generic_code_text(int gen_code);
// The description to show: the generic code's text when the language has one, else the
// error's own description.
std::string error_message(const Object& error);

// Thrown when an error cannot be resolved: no error block is installed, or the block's answer
// is not one the error allows. Carries the Error object.
class ErrorException : public std::runtime_error {
 public:
  explicit ErrorException(Ref<Object> error);
  const Ref<Object>& error() const { return error_; }

 private:
  Ref<Object> error_;
};

// BREAK(value): unwinds to the nearest recovery scope.
struct BreakException {
  Value value;
};

// QUIT / the normal end of the program with an exit code.
struct QuitException {
  int code = 0;
};

struct ErrorAnswer {
  enum Kind { Retry, Default, Substitute } kind;
  Value value;
};

// Hands the error to the error block and interprets its answer. Throws ErrorException when
// the answer does not fit what the error allows; BREAK from the block propagates.
ErrorAnswer launch_error(const Ref<Object>& error);

// The common shapes: an argument error that allows a substitute value (the value returned),
// and errors that allow only a default ("return NIL").
Value raise_substitutable(ErrorInfo info);
Value raise_arg_error(int sub_code, std::string_view operation, std::vector<Value> args,
                      std::string_view description = "Argument error");
// Raises and repeats op while the block answers "retry"; returns op's result or the default
// or substituted value. op returns true on success.
bool raise_with_retry(ErrorInfo info, const std::function<bool()>& op);

// BEGIN SEQUENCE ... RECOVER USING v ... END: body runs; a BREAK inside it runs recover
// with the break value.
template <class Body, class Recover>
void begin_sequence(Body&& body, Recover&& recover) {
  try {
    body();
  } catch (BreakException& b) {
    recover(b.value);
  }
}

[[noreturn]] void do_break(Value v);

// The Error class (defined on first use).
const Class& error_class();

}  // namespace kestrel

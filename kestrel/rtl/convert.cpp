// Types and conversion: EMPTY, TYPE of expression text, and the binary number packings.
#include <cstring>

#include "kestrel/core/context.h"
#include "kestrel/core/registry.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rtl/argutil.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/strings.h"

namespace kestrel::rtl {

using namespace detail;

// Strings count as empty when they hold nothing but spaces, tabs, CR and LF. An array is judged by
// its length alone, so one holding a single Nil is not empty. Blocks and objects fall to the
// default and are never empty.
bool is_empty(const Value& in) {
  const Value& v = in.deref();
  switch (v.type()) {
    case Type::Nil: return true;
    case Type::Logical: return !v.as_bool();
    case Type::Numeric: return v.as_double() == 0;
    case Type::Character:
      for (char c : v.str())
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
      return true;
    case Type::Date: return v.as_date().empty();
    case Type::Array: return v.array_ptr()->size() == 0;
    case Type::Pointer: return v.as_pointer() == nullptr;
    default: return false;
  }
}

namespace {

// Thrown by the temporary error block in expression_type to leave the evaluation, carrying the
// error's general code.
struct ProbeFailed {
  int gen_code = 0;
};

// Restores the error block on every way out.
class ErrorBlockScope {
 public:
  // The old block is saved in the initializer, before the body replaces it.
  explicit ErrorBlockScope(Value block) : saved_(ctx().error_block) { ctx().error_block = std::move(block); }
  ~ErrorBlockScope() { ctx().error_block = saved_; }
  ErrorBlockScope(const ErrorBlockScope&) = delete;
  ErrorBlockScope& operator=(const ErrorBlockScope&) = delete;

 private:
  Value saved_;
};

}  // namespace

// Answers "U" for blank text or an unknown variable or alias, "UE" for text that does not compile
// or fails otherwise, "UI" when functions are called, and else the value's type letter.
std::string expression_type(std::string_view text) {
  if (alltrim_view(text).empty()) return "U";
  Ref<lang::Expr> e = lang::try_compile(text);
  if (!e) return "UE";
  // Functions are not called to learn a type: they may do anything.
  if (e->calls_functions()) return "UI";
  // While the probe runs, errors come to this block instead of the program's own. Without an error
  // object the code is 0, which ends as "UE".
  ErrorBlockScope scope(make_block([](std::span<const Value> a) -> Value {
    const Object* err = a.empty() ? nullptr : a[0].object_ptr();
    throw ProbeFailed{err ? static_cast<int>(err->slot(ERR_GENCODE).as_int()) : 0};
  }));
  try {
    Value v = e->eval();
    return std::string(1, v.type_letter());
  } catch (const ProbeFailed& f) {
    return f.gen_code == EG_NOVAR || f.gen_code == EG_NOALIAS ? "U" : "UE";
  } catch (const ErrorException& x) {
    // Errors that arrive as an exception, not through the block, are sorted by the same codes.
    int gen = static_cast<int>(x.error()->slot(ERR_GENCODE).as_int());
    return gen == EG_NOVAR || gen == EG_NOALIAS ? "U" : "UE";
  }
}

KESTREL_FUNCTION(EMPTY) { return Value::logical(is_empty(args[1])); }

KESTREL_FUNCTION(TYPE) {
  if (!args[1].is_string()) return arg_error(1121, "TYPE", args);
  return text(expression_type(args[1].str()));
}

namespace {

// Low byte first: 258 in 2 bytes gives 02 01. Higher bytes that don't fit are dropped.
Value pack(std::uint32_t v, std::size_t bytes) {
  std::string s(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return text(std::move(s));
}

// A short string reads as if its missing high bytes were zero, and extra bytes are ignored. The
// cast to unsigned char stops a byte of 0x80 or more from extending its sign over the higher
// bytes.
std::uint32_t unpack(const Value& v, std::size_t bytes) {
  std::string_view s = v.str();
  std::uint32_t r = 0;
  for (std::size_t i = 0; i < bytes && i < s.size(); ++i) r |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  return r;
}

}  // namespace

KESTREL_FUNCTION(L2BIN) { return pack(static_cast<std::uint32_t>(args[1].as_int()), 4); }
KESTREL_FUNCTION(I2BIN) { return pack(static_cast<std::uint32_t>(args[1].as_int()), 2); }
KESTREL_FUNCTION(W2BIN) { return pack(static_cast<std::uint32_t>(args[1].as_int()), 2); }
KESTREL_FUNCTION(BIN2L) { return Value::integer(static_cast<std::int32_t>(unpack(args[1], 4))); }
// The cast to 16 bits restores the sign: bytes FF FF give -1 here and 65535 in BIN2W.
KESTREL_FUNCTION(BIN2I) { return Value::integer(static_cast<std::int16_t>(unpack(args[1], 2))); }
KESTREL_FUNCTION(BIN2W) { return Value::integer(static_cast<std::uint16_t>(unpack(args[1], 2))); }

}  // namespace kestrel::rtl

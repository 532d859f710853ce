/*
 * Gives a value its default text by following references and then switching on the type. Numbers
 * and dates go through number_text and dtoc, while containers and blocks get fixed marks that show
 * nothing of their contents.
 */
#include "kestrel/rtl/valtext.h"

#include <cstdio>

#include "kestrel/rtl/date.h"
#include "kestrel/rtl/number.h"

namespace kestrel::rtl {

std::string value_text(const Value& in) {
  const Value& v = in.deref();
  switch (v.type()) {
    case Type::Character: return std::string(v.str());
    case Type::Numeric: return number_text(v);
    case Type::Date: return dtoc(v.as_date());
    case Type::Logical: return v.as_bool() ? ".T." : ".F.";
    case Type::Nil: return "NIL";
    case Type::Array: return "{...}";
    case Type::Block: return "{||...}";
    case Type::Object: return "{...}";
    case Type::Pointer: {
      // Room for "0x", 16 digits and the closing NUL.
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(v.as_pointer())));
      return buf;
    }
    default: return {};
  }
}

}  // namespace kestrel::rtl

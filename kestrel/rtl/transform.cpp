// TRANSFORM: a value's text under a picture.
#include "kestrel/core/registry.h"
#include "kestrel/rtl/argutil.h"
#include "kestrel/rtl/picture.h"

namespace kestrel::rtl {

using namespace detail;

KESTREL_FUNCTION(TRANSFORM) {
  const Value& v = args[1];
  const Value& pic = args[2];
  bool typed = v.is_string() || v.is_numeric() || v.is_date() || v.is_logical();
  if (!typed || !(pic.is_string() || pic.is_nil())) return arg_error(1122, "TRANSFORM", args);
  return text(transform(v, pic.str()));
}

}  // namespace kestrel::rtl

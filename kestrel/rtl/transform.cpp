// TRANSFORM: a value's text under a picture.
#include "kestrel/core/context.h"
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

// DEVOUTPICT(value, picture, colour): the value's picture text handed to the console's
// DEVOUT, called by name so that the library does not depend on the console.
KESTREL_FUNCTION(DEVOUTPICT) {
  const Value& v = args[1];
  const Value& pic = args[2];
  bool typed = v.is_string() || v.is_numeric() || v.is_date() || v.is_logical();
  if (!typed || !(pic.is_string() || pic.is_nil())) return arg_error(1122, "DEVOUTPICT", args);
  Value out[2] = {text(transform(v, pic.str())), args[3]};
  return ctx().call("DEVOUT", out);
}

}  // namespace kestrel::rtl

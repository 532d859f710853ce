// The printer functions of the library: PROW, PCOL, SETPRC and ISPRINTER, on the printer
// device of kestrel/os/printer.h.
#include "kestrel/core/registry.h"
#include "kestrel/os/printer.h"

namespace kestrel::rtl {

KESTREL_FUNCTION(PROW) { return Value::integer(os::printer().row()); }
KESTREL_FUNCTION(PCOL) { return Value::integer(os::printer().col()); }

KESTREL_FUNCTION(SETPRC) {
  os::printer().set_position(static_cast<int>(args.int_or(1, 0)), static_cast<int>(args.int_or(2, 0)));
  return {};
}

KESTREL_FUNCTION(ISPRINTER) { return Value::logical(os::printer().ready()); }

}  // namespace kestrel::rtl

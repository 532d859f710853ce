// The printer functions of the library: PROW, PCOL, SETPRC and ISPRINTER, on the printer
// device of kestrel/os/printer.h.
#include "kestrel/core/registry.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/printer.h"

namespace kestrel::rtl {

KESTREL_FUNCTION(PROW) { return Value::integer(os::printer().row()); }
KESTREL_FUNCTION(PCOL) { return Value::integer(os::printer().col()); }

KESTREL_FUNCTION(SETPRC) {
  os::printer().set_position(static_cast<int>(args.int_or(1, 0)), static_cast<int>(args.int_or(2, 0)));
  return {};
}

// ISPRINTER([target]): the named target, else the current one, else LPT1, as a port is asked.
KESTREL_FUNCTION(ISPRINTER) {
  os::PrinterDevice& p = os::printer();
  if (args[1].is_string()) return Value::logical(p.ready(os::dos_names(), args.text_or(1)));
  if (p.kind() != os::PrinterDevice::Kind::none) return Value::logical(p.ready());
  return Value::logical(p.ready(os::dos_names(), "LPT1"));
}

}  // namespace kestrel::rtl

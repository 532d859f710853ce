/*
 * Turns a TableError into an Error object, launches it and acts on the answer. The guarded field
 * calls loop around one area operation: success leaves the loop, Retry runs it again, and another
 * answer gives it up. The two functions at the end report a missing work area or a bad field
 * number through the same launch, without a TableError.
 */
#include "kestrel/rdd/errors.h"

#include "kestrel/rdd/tables.h"

#include "kestrel/rdd/workarea.h"

namespace kestrel::rdd {

// A generic code without its own case is offset by 1000, so a code of 7 would give 1007.
int table_sub_code(int gen_code) {
  switch (gen_code) {
    case EG_OPEN: return kSubOpen;
    case EG_CREATE: return kSubCreate;
    case EG_READ: return kSubRead;
    case EG_WRITE: return kSubWrite;
    case EG_CORRUPTION: return kSubCorruption;
    case EG_DATATYPE: return kSubDataType;
    case EG_DATAWIDTH: return kSubDataWidth;
    case EG_UNLOCKED: return kSubUnlocked;
    case EG_SHARED: return kSubExclusive;
    case EG_APPENDLOCK: return kSubAppendLock;
    case EG_READONLY: return kSubReadOnly;
    case EG_LOCK: return kSubLock;
    default: return 1000 + gen_code;
  }
}

ErrorInfo table_error_info(const TableError& e, std::string_view operation, bool can_retry,
                           bool can_default) {
  // A sub-code carried by the exception wins; zero means none was set, and the generic code then
  // chooses it.
  return {.gen_code = e.gen_code,
          .sub_code = e.sub_code ? e.sub_code : table_sub_code(e.gen_code),
          .subsystem = "DBFNTX",
          .os_code = e.os_code,
          .description = e.what(),
          .filename = e.file,
          .operation = std::string(operation),
          .can_retry = can_retry,
          .can_default = can_default};
}

ErrorAnswer launch_table_error(const TableError& e, std::string_view operation, bool can_retry,
                               bool can_default) {
  return launch_error(make_error(table_error_info(e, operation, can_retry, can_default)));
}

Value guarded_get(WorkArea& area, int index) {
  for (;;) {
    try {
      return area.get(index);
    } catch (const TableError& e) {
      // The handler is told that retry is not offered, and the answer NIL stands in for the field.
      if (launch_table_error(e, "FIELDGET", false, true).kind != ErrorAnswer::Retry) return {};
    }
  }
}

void guarded_put(WorkArea& area, int index, const Value& v) {
  for (;;) {
    try {
      area.put(index, v);
      return;
    } catch (const TableError& e) {
      // A write to an unlocked record may be retried once the handler has locked it, and a
      // memo or index lock held by another station may be tried again.
      bool retry = e.gen_code == EG_UNLOCKED || e.gen_code == EG_LOCK;
      // Built by hand instead of through launch_table_error(), because the value being written has
      // to go into the arguments.
      ErrorInfo info = table_error_info(e, "FIELDPUT", retry, true);
      info.args = {v};
      ErrorAnswer a = launch_error(make_error(info));
      if (a.kind != ErrorAnswer::Retry) return;
    }
  }
}

Value raise_no_area_or_field(WorkArea* area, int pos, std::string_view operation) {
  // A null area selects the "not in use" error; with an area, the position is the bad argument.
  ErrorInfo info{.gen_code = area ? EG_ARG : EG_NOTABLE,
                 .sub_code = area ? 1009 : 2001,
                 .subsystem = area ? "BASE" : "DBCMD",
                 .description = area ? "Argument error" : "Workarea not in use",
                 .operation = std::string(operation),
                 .args = {Value::integer(pos)},
                 .can_default = true};
  launch_error(make_error(info));
  return {};
}

WorkArea* need_area(std::string_view operation) {
  WorkArea* a = Tables::get().selected();
  if (!a) raise_no_area_or_field(nullptr, 0, operation);
  return a;
}

}  // namespace kestrel::rdd

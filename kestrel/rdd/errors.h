// Table errors through the error block: a TableError becomes an Error object (subsystem
// "DBFNTX", the generic code, a sub-code, the DOS code and the file) and the block's answer
// decides: retry repeats the operation, default gives it up.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/core/error.h"
#include "kestrel/rdd/table_error.h"

namespace kestrel::rdd {

class WorkArea;

int table_sub_code(int gen_code);
ErrorInfo table_error_info(const TableError& e, std::string_view operation, bool can_retry,
                           bool can_default);
ErrorAnswer launch_table_error(const TableError& e, std::string_view operation, bool can_retry,
                               bool can_default);

// Runs op (returning bool); a TableError goes to the error block. Retry runs op again; the
// default answers false. Errors that cannot be retried allow only the default.
template <class Op>
bool run_guarded(std::string_view operation, Op&& op, bool can_retry = false) {
  for (;;) {
    try {
      return op();
    } catch (const TableError& e) {
      ErrorAnswer a = launch_table_error(e, operation, can_retry, true);
      if (a.kind != ErrorAnswer::Retry) return false;
    }
  }
}

// Field reads and writes with their errors through the block (a read gives NIL on default).
Value guarded_get(WorkArea& area, int index);
void guarded_put(WorkArea& area, int index, const Value& v);
// The error for a field number outside the area (or no table in use): EG_NOTABLE / EG_ARG.
Value raise_no_area_or_field(WorkArea* area, int pos, std::string_view operation);
// The selected work area, or nullptr after the "work area not in use" error went to the block.
WorkArea* need_area(std::string_view operation);

}  // namespace kestrel::rdd

// Kestrel table runtime: DBF tables with DBT memos in work areas, filters, relations, orders,
// locks and share modes, bulk operations. The table functions (DBUSEAREA, FIELDGET, ...) are
// registered in the function registry; C++ code may also call the layers below directly:
// Tables (tables.h) -> WorkArea (workarea.h) -> DbfFile / DbtFile (dbf.h, dbt.h) -> HostFile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"
#include "kestrel/rdd/bulk.h"
#include "kestrel/rdd/dbf.h"
#include "kestrel/rdd/errors.h"
#include "kestrel/rdd/order.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rdd/workarea.h"

namespace kestrel::rdd {

// Host path of a file name as the program gives it (a DOS name, through the DOS name layer),
// with the extension added when the name has none: an existing file, or the file to create.
// Throws TableError (EG_OPEN or EG_CREATE with the DOS code) when the name does not resolve.
std::string table_file_path(std::string_view name, std::string_view extension, bool create = false);
// The alias a table opened without one gets: its base name in upper case.
std::string default_alias(std::string_view name);

// USE / DBUSEAREA: opens a table in the current area (new_area: in the lowest unused one,
// which becomes current). Errors go to the error block; a retry answer opens again, the
// default fails softly (the area stays unused) and a busy file sets NETERR. True when open.
bool use_area(bool new_area, std::string_view name, std::string_view alias, bool shared, bool read_only);

// Structure arrays as DBSTRUCT gives them: { {name, type, len, dec}, ... }.
std::vector<Value> structure_rows(const std::vector<Field>& fields);
// Reads a structure array; a malformed one raises an argument error and answers false.
bool structure_from_array(const Value& array, std::vector<Field>& fields);
// Creates a table (and its memo file when a field is a memo) with errors through the error
// block; true when created.
bool create_table(std::string_view name, const std::vector<Field>& fields);

}  // namespace kestrel::rdd

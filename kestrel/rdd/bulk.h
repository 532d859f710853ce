// Bulk operations over a scope of records: DBEVAL, COPY TO (table, SDF, delimited text),
// APPEND FROM (the same three), COPY STRUCTURE [EXTENDED], CREATE FROM.
//
// A scope is xBase's: RECORD n alone; otherwise from the top, or from the current record when
// NEXT, REST or WHILE is given; NEXT n counts the records visited; WHILE ends the walk at the
// first record where it is false; FOR picks the records acted on. The walk follows the
// controlling order, the filter and SET DELETED. FOR and WHILE run with the area selected.
// Errors are TableError exceptions, as in the work area.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/core/value.h"
#include "kestrel/rdd/dbf.h"

namespace kestrel::rdd {

class WorkArea;
class Tables;

struct Scope {
  Value for_cond;            // block or NIL
  Value while_cond;          // block or NIL
  std::int64_t next = -1;    // NEXT n; -1 when not given
  std::int64_t record = -1;  // RECORD n; -1 when not given
  bool rest = false;
};

// Runs fn on each record of the scope that passes FOR; answers how many.
std::uint64_t scan(Tables& tables, WorkArea& area, const Scope& scope, const std::function<void()>& fn);

enum class TextFormat { Sdf, Delimited };
struct Delimiters {
  char quote = '"';      // around character fields; 0 for none
  char separator = ',';  // between fields
};
// DELIMITED WITH text: "BLANK" separates by blanks without quotes, else the first character
// quotes character fields.
Delimiters delimiters_from(std::string_view with);

// The fields of `names` (all fields when empty) that the area has, in the order given.
std::vector<int> pick_fields(const WorkArea& area, const std::vector<std::string>& names);

// COPY TO a table (with its memo file). The target is created (replacing a file of that
// name) and written in exclusive use. Answers the records copied.
std::uint64_t copy_to_table(Tables& tables, WorkArea& source, const std::string& path,
                            const std::vector<std::string>& field_names, const Scope& scope);
std::uint64_t copy_to_text(Tables& tables, WorkArea& source, const std::string& path,
                           const std::vector<std::string>& field_names, const Scope& scope,
                           TextFormat format, Delimiters delimiters);
// APPEND FROM a table: fields matched by name (and limited to field_names when given); FOR and
// WHILE run in the source. Deleted records stay deleted.
std::uint64_t append_from_table(Tables& tables, WorkArea& target, const std::string& path,
                                const std::vector<std::string>& field_names, const Scope& scope);
std::uint64_t append_from_text(Tables& tables, WorkArea& target, const std::string& path,
                               const std::vector<std::string>& field_names, const Scope& scope,
                               TextFormat format, Delimiters delimiters);

// Structures.
void create_table_file(const std::string& path, const std::vector<Field>& fields);
std::vector<Field> selected_structure(const WorkArea& area, const std::vector<std::string>& names);
// The structure-extended table: FIELD_NAME C10, FIELD_TYPE C1, FIELD_LEN N3, FIELD_DEC N3,
// one record per field (a character width over 255 keeps its high byte in FIELD_DEC).
void copy_structure_extended(Tables& tables, const std::vector<Field>& fields, const std::string& path);
std::vector<Field> read_structure_extended(Tables& tables, const std::string& path);

}  // namespace kestrel::rdd

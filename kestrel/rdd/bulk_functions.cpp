// The bulk and structure functions: DBEVAL, PACK, ZAP, COPY TO, APPEND FROM, COPY STRUCTURE
// [EXTENDED], CREATE FROM, DBSTRUCT/DBCREATE arrays. The argument orders are the usual ones
// of the commands' function forms (__DBCOPY(file, fields, for, while, next, record, rest)).
#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"
#include "kestrel/rdd/rdd.h"

namespace kestrel::rdd {
namespace {

Tables& T() { return Tables::get(); }


// Anything but an array gives an empty list, which pick_fields() reads as all fields. Items that
// are not strings are skipped.
std::vector<std::string> names_of(const Value& v) {
  std::vector<std::string> names;
  if (Array* a = v.array_ptr())
    for (const Value& e : a->items)
      if (e.is_string()) names.emplace_back(e.str());
  return names;
}

// Scope from arguments (for, while, next, record, rest) starting at argument i.
Scope scope_from(const Args& args, std::size_t i) {
  // Reads five arguments in a row from i. One of the wrong type counts as not given: conditions
  // become NIL, and NEXT and RECORD keep -1, so a caller may pass NIL for any of them.
  Scope s;
  s.for_cond = args[i].is_block() ? args[i] : Value();
  s.while_cond = args[i + 1].is_block() ? args[i + 1] : Value();
  if (args[i + 2].is_numeric()) s.next = args[i + 2].as_int();
  if (args[i + 3].is_numeric()) s.record = args[i + 3].as_int();
  s.rest = args[i + 4].as_bool();
  return s;
}

// Launches the error and answers NIL, so a function can return the call directly; the bool
// functions below discard that value with a comma and return false.
Value arg_error(std::string_view op, std::string description = "Argument error") {
  ErrorInfo info{.gen_code = EG_ARG,
                 .sub_code = 1003,
                 .subsystem = "DBCMD",
                 .description = std::move(description),
                 .operation = std::string(op),
                 .can_default = true};
  launch_error(make_error(info));
  return {};
}

}  // namespace

// Each row is {name, type, length, decimals}, the layout structure_from_array() reads back.
std::vector<Value> structure_rows(const std::vector<Field>& fields) {
  std::vector<Value> rows;
  for (const Field& f : fields)
    rows.push_back(Value::array({Value::string(f.name), Value::string(std::string(1, f.type)),
                                 Value::integer(f.length), Value::integer(f.decimals)}));
  return rows;
}

// Fields are added as rows are checked, so after a false result the vector may hold the rows
// before the bad one and should be discarded. An empty array is refused like a value that is no
// array.
bool structure_from_array(const Value& v, std::vector<Field>& fields) {
  Array* a = v.array_ptr();
  if (!a || a->size() == 0) return arg_error("DBCREATE"), false;
  for (const Value& row : a->items) {
    Array* r = row.array_ptr();
    // Name, type and length are required; a missing fourth item means 0 decimals.
    if (!r || r->size() < 3 || !r->at1(1).is_string() || !r->at1(2).is_string() || !r->at1(3).is_numeric())
      return arg_error("DBCREATE"), false;
    Field f;
    std::string_view name = r->at1(1).str();
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    f.name = std::string(name);
    std::string_view type = r->at1(2).str();
    // The first character alone decides the type, so "Character" and "C" are equal here; empty
    // text becomes a blank type.
    f.type = type.empty() ? ' ' : type[0];
    auto len = r->at1(3).as_int();
    auto dec = r->size() >= 4 ? r->at1(4).as_int() : 0;
    // Checked before the narrowing casts below, which would otherwise wrap: a length of 65536
    // would become 0.
    if (len < 0 || len > 0xFFFF || dec < 0 || dec > 255) return arg_error("DBCREATE", "bad width of field " + f.name), false;
    f.length = static_cast<std::uint16_t>(len);
    f.decimals = static_cast<std::uint8_t>(dec);
    fields.push_back(std::move(f));
  }
  return true;
}

bool create_table(std::string_view name, const std::vector<Field>& fields) {
  return run_guarded("DBCREATE", [&] {
    create_table_file(table_file_path(name, ".DBF", true), fields);
    return true;
  }, true);
}

// The block is argument 1 and the scope starts at argument 2. Without an area or a block nothing
// is evaluated, and the count from scan() is not handed back: the result is NIL in every case.
KESTREL_FUNCTION(DBEVAL) {
  WorkArea* a = need_area("DBEVAL");
  if (!a || !args[1].is_block()) return {};
  Scope s = scope_from(args, 2);
  Value block = args[1];
  run_guarded("DBEVAL", [&] {
    scan(T(), *a, s, [&] { eval_block(block); });
    return true;
  });
  return {};
}

KESTREL_FUNCTION(__DBPACK) {
  // The comma drops whatever pack() yields and gives run_guarded() the true it takes as success;
  // the functions below use the same form.
  if (WorkArea* a = need_area("PACK")) run_guarded("PACK", [&] { return a->pack(), true; });
  return {};
}

KESTREL_FUNCTION(__DBZAP) {
  if (WorkArea* a = need_area("ZAP")) run_guarded("ZAP", [&] { return a->zap(), true; });
  return {};
}

KESTREL_FUNCTION(__DBCOPY) {
  WorkArea* a = need_area("COPY");
  if (!a) return {};
  run_guarded("COPY", [&] {
    // The third argument of table_file_path() is true where the file is about to be written, and
    // left out where an existing file is read, as in __DBAPP.
    std::string path = table_file_path(args[1].str(), ".DBF", true);
    return copy_to_table(T(), *a, path, names_of(args[2]), scope_from(args, 3)), true;
  });
  return {};
}

// One function serves both directions: argument 1 true copies the area out to the file, false
// appends the file to the area. It also picks the operation name used in errors and how the path
// is resolved.
KESTREL_FUNCTION(__DBSDF) {
  WorkArea* a = need_area("SDF");
  if (!a) return {};
  Scope s = scope_from(args, 4);
  run_guarded(args[1].as_bool() ? "COPY" : "APPEND", [&] {
    std::string path = table_file_path(args[2].str(), ".TXT", args[1].as_bool());
    // The delimiters are left at their defaults because the SDF branches never read them.
    if (args[1].as_bool()) copy_to_text(T(), *a, path, names_of(args[3]), s, TextFormat::Sdf, {});
    else append_from_text(T(), *a, path, names_of(args[3]), s, TextFormat::Sdf, {});
    return true;
  });
  return {};
}

// Works like __DBSDF with the delimiter text added as argument 3, which shifts the field list to 4
// and the scope to 5.
KESTREL_FUNCTION(__DBDELIM) {
  WorkArea* a = need_area("DELIMITED");
  if (!a) return {};
  Delimiters d = delimiters_from(args[3].str());
  Scope s = scope_from(args, 5);
  run_guarded(args[1].as_bool() ? "COPY" : "APPEND", [&] {
    std::string path = table_file_path(args[2].str(), ".TXT", args[1].as_bool());
    if (args[1].as_bool()) copy_to_text(T(), *a, path, names_of(args[4]), s, TextFormat::Delimited, d);
    else append_from_text(T(), *a, path, names_of(args[4]), s, TextFormat::Delimited, d);
    return true;
  });
  return {};
}

KESTREL_FUNCTION(__DBAPP) {
  WorkArea* a = need_area("APPEND");
  if (!a) return {};
  run_guarded("APPEND", [&] {
    std::string path = table_file_path(args[1].str(), ".DBF");
    return append_from_table(T(), *a, path, names_of(args[2]), scope_from(args, 3)), true;
  });
  return {};
}

KESTREL_FUNCTION(__DBCOPYSTRUCT) {
  WorkArea* a = need_area("COPY STRUCTURE");
  if (!a) return {};
  std::vector<Field> fields = selected_structure(*a, names_of(args[2]));
  // Names were given but none is in the area; this stops a table without fields from being
  // created.
  if (fields.empty()) return arg_error("COPY STRUCTURE", "no such fields");
  create_table(args[1].str(), fields);
  return {};
}

KESTREL_FUNCTION(__DBCOPYXSTRUCT) {
  WorkArea* a = need_area("COPY STRUCTURE EXTENDED");
  if (!a) return {};
  // The list is taken before copy_structure_extended() opens its temporary area.
  std::vector<Field> fields = a->fields();
  run_guarded("COPY STRUCTURE EXTENDED", [&] {
    return copy_structure_extended(T(), fields, table_file_path(args[1].str(), ".DBF", true)), true;
  });
  return {};
}

// CREATE file FROM structure-extended table: the new table is then opened.
KESTREL_FUNCTION(__DBCREATE) {
  std::vector<Field> fields;
  bool ok = run_guarded("CREATE FROM", [&] {
    return fields = read_structure_extended(T(), table_file_path(args[2].str(), ".DBF")), true;
  });
  // Each step depends on the one before: the structure is read, the new table is created from it,
  // and it is opened last. A failure in either of the first two leaves the work areas without the
  // new table.
  if (!ok || !create_table(args[1].str(), fields)) return {};
  // Opened shared unless SET EXCLUSIVE is on.
  bool shared = !ctx().sets.logical(Set::Exclusive);
  use_area(args[4].as_bool(), args[1].str(), args[5].is_string() ? args[5].str() : std::string_view(), shared, false);
  return {};
}

}  // namespace kestrel::rdd

// The table functions expressions call: opening and selecting areas, moving, fields, records,
// locks, filters and relations. Each works on the selected area; errors go to the error block.
#include <cstring>

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"
#include "kestrel/os/doserr.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rdd/bulk.h"
#include "kestrel/rdd/errors.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rdd/tables.h"

namespace kestrel::rdd {
namespace {

Tables& T() { return Tables::get(); }


// The DOS codes that use_area() counts as the file being held elsewhere. They set the flag
// NETERR() reports; a failed open with another code leaves it false.
bool busy_code(int os_code) {
  return os_code == os::kDosSharingViolation || os_code == os::kDosLockViolation ||
         os_code == os::kDosAccessDenied || os_code == os::kDosNetworkBusy;
}

// The handler's answer is dropped and the result is NIL, so a caller can report and leave in one
// return statement.
Value raise_simple(int gen, int sub, std::string subsystem, std::string description, std::string_view op,
                   std::vector<Value> args = {}) {
  ErrorInfo info{.gen_code = gen,
                 .sub_code = sub,
                 .subsystem = std::move(subsystem),
                 .description = std::move(description),
                 .operation = std::string(op),
                 .args = std::move(args),
                 .can_default = true};
  launch_error(make_error(info));
  return {};
}

// The area named by a number or an alias text ("00" and 0 mean the lowest unused one);
// -1 when an alias names no area.
int area_from(const Value& v) {
  if (v.is_numeric()) return static_cast<int>(v.as_int());
  if (v.is_string()) {
    std::string_view s = v.str();
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    // Digits alone are an area number, so "07" is area 7. This cannot hide an alias, because
    // valid_alias() refuses a leading digit.
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos) return std::stoi(std::string(s));
    int n = T().find_alias(s);
    // find_alias() answers 0 for no match, but 0 already means the lowest unused area here, so the
    // miss becomes -1.
    return n == 0 ? -1 : n;
  }
  // Neither a number nor a text, NIL for example, means the current area.
  return T().current();
}

// Expects upper-case text: lower-case letters are refused, so use_area() converts the alias first.
// Bytes from 0x80 up pass, which lets letters outside ASCII into an alias.
bool valid_alias(std::string_view a) {
  if (a.empty() || a.size() > 63) return false;
  if (a[0] >= '0' && a[0] <= '9') return false;
  for (unsigned char c : a)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80)) return false;
  return true;
}

// Changes a to z only. Bytes from 0x80 up stay as they are, whatever the code page.
std::string upper_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

Value logical(bool b) { return Value::logical(b); }

}  // namespace

// Builds the DOS name, then has it resolved to a host path. Failure is thrown as TableError, so
// callers need a guard around it.
std::string table_file_path(std::string_view name, std::string_view extension, bool create) {
  std::string n = trimmed(name);
  auto sep = n.find_last_of("\\/:");
  std::string_view last = sep == std::string::npos ? std::string_view(n) : std::string_view(n).substr(sep + 1);
  // Only the last part is searched for a dot: DATA.V1\CUST still gets the extension, while
  // CUST.OLD keeps its own. The view points into n and must not be used once n has grown.
  if (last.find('.') == std::string_view::npos) n += extension;
  os::DosNames& names = os::dos_names();
  os::HostName host = create ? names.for_create(n) : names.existing(n);
  if (!host) {
    // The message shows the full DOS name, or the name as given when no full one can be built.
    std::string shown = names.full_name(n);
    throw TableError(create ? EG_CREATE : EG_OPEN, host.error, shown.empty() ? n : shown,
                     create ? "cannot create file" : "cannot open file");
  }
  return host.path;
}

// C:\DATA\cust.dbf gives CUST. The cut is at the first dot, so a.b.dbf gives A. The result may
// still be no valid alias, which use_area() checks.
std::string default_alias(std::string_view name) {
  std::string n = trimmed(name);
  auto sep = n.find_last_of("\\/:");
  if (sep != std::string::npos) n = n.substr(sep + 1);
  auto dot = n.find('.');
  if (dot != std::string::npos) n = n.substr(0, dot);
  return upper_ascii(n);
}

// Empties the target area, settles the alias, then opens the file, repeating the open while the
// handler asks for it. The area is closed before the alias is checked, so a refused alias leaves
// it without a table.
bool use_area(bool new_area, std::string_view name, std::string_view alias_arg, bool shared, bool read_only) {
  Tables& t = T();
  t.net_error = false;
  if (new_area) t.select(0);
  int n = t.current();
  if (!run_guarded("DBUSEAREA", [&] { return t.close(n), true; })) return false;
  std::string alias = alias_arg.empty() ? default_alias(name) : upper_ascii(trimmed(alias_arg));
  if (!valid_alias(alias)) {
    raise_simple(EG_BADALIAS, 1002, "DBCMD", "Alias '" + alias + "' is not valid", "DBUSEAREA",
                 {Value::string(alias)});
    return false;
  }
  // Tested after the close, so opening a table again in its own area does not collide with its own
  // alias.
  if (t.find_alias(alias) != 0) {
    raise_simple(EG_DUPALIAS, 1011, "DBCMD", "Alias '" + alias + "' is already in use", "DBUSEAREA",
                 {Value::string(alias)});
    return false;
  }
  OpenOptions o;
  o.alias = alias;
  o.shared = shared;
  o.read_only = read_only;
  Ref<Object> err;
  for (;;) {
    try {
      // Resolved again on each try, so a file the handler has put in place since the last failure
      // is found.
      o.path = table_file_path(name, ".DBF");
      t.open(n, o);
      return true;
    } catch (const TableError& e) {
      bool retry = e.gen_code == EG_OPEN;
      // One Error object for the whole open, so the handler sees its launches counted.
      if (!err) err = make_error(table_error_info(e, "DBUSEAREA", retry, true));
      ErrorAnswer a = launch_error(err);
      // A Retry answer counts only for EG_OPEN. Other errors, such as a damaged header, end the
      // open even if the handler asks again.
      if (a.kind == ErrorAnswer::Retry && retry) continue;
      if (busy_code(e.os_code)) t.net_error = true;
      return false;
    }
  }
}

// ---------------------------------------------------------------------------------------

KESTREL_FUNCTION(DBUSEAREA) {
  // Without argument 5 the sharing mode is the opposite of the Exclusive setting.
  bool shared = args.has(5) ? args[5].as_bool() : !ctx().sets.logical(Set::Exclusive);
  use_area(args[1].as_bool(), args[3].str(), args[4].is_string() ? args[4].str() : std::string_view(),
           shared, args[6].as_bool());
  return {};
}

KESTREL_FUNCTION(RDDSETDEFAULT) {
  Tables& t = T();
  Value old = Value::string(t.default_driver);
  // An empty or non-text argument only asks for the name; a new one is stored trimmed and in upper
  // case.
  if (args[1].is_string() && !args[1].str().empty()) t.default_driver = upper_ascii(trimmed(args[1].str()));
  return old;
}

KESTREL_FUNCTION(RDDNAME) {
  return Value::string(T().selected() ? T().default_driver : std::string());
}

// RDDINFO(n[, new]): the setting's value before; only kept for the program to read back.
KESTREL_FUNCTION(RDDINFO) {
  Tables& t = T();
  if (!args[1].is_numeric()) return {};
  Value& slot = t.driver_settings[args[1].as_int()];
  // Copied before the assignment, since slot refers to the stored setting itself.
  Value old = slot;
  if (args.count() >= 2 && !args[2].is_nil()) slot = args[2];
  return old;
}

KESTREL_FUNCTION(NETERR) {
  Tables& t = T();
  bool old = t.net_error;
  // Only a logical argument changes the flag; the answer is the flag as it was before the call.
  if (args[1].is_logical()) t.net_error = args[1].as_bool();
  return logical(old);
}

KESTREL_FUNCTION(USED) { return logical(T().selected() != nullptr); }

KESTREL_FUNCTION(SELECT) {
  if (args.count() == 0 || args[1].is_nil()) return Value::integer(T().current());
  if (args[1].is_string()) {
    int n = area_from(args[1]);
    // An unknown alias answers 0 without an error, unlike DBSELECTAREA, which raises one.
    return Value::integer(n < 0 ? 0 : n);
  }
  return Value::integer(args[1].as_int());
}

KESTREL_FUNCTION(DBSELECTAREA) {
  int n = area_from(args[1]);
  // The -1 of area_from() is caught before select() sees it; 0 passes and picks the lowest unused
  // area.
  if (n < 0)
    return raise_simple(EG_NOALIAS, 1002, "BASE", "Alias does not exist", "DBSELECTAREA", {args[1]});
  if (n > Tables::kMaxAreas) return raise_simple(EG_LIMIT, 1003, "DBCMD", "No such work area", "DBSELECTAREA", {args[1]});
  T().select(n);
  return {};
}

KESTREL_FUNCTION(ALIAS) {
  int n = args.has(1) ? static_cast<int>(args[1].as_int()) : T().current();
  WorkArea* a = T().area(n);
  return Value::string(a ? a->alias() : std::string());
}

KESTREL_FUNCTION(DBF) {
  WorkArea* a = T().selected();
  return Value::string(a ? a->alias() : std::string());
}

KESTREL_FUNCTION(DBCLOSEAREA) {
  Tables& t = T();
  // The lambda answers true because run_guarded() takes its bool as success; the close itself
  // reports failure by throwing.
  run_guarded("DBCLOSEAREA", [&] {
    t.close(t.current());
    return true;
  });
  return {};
}

// Closes every area and selects area 1.
KESTREL_FUNCTION(DBCLOSEALL) {
  Tables& t = T();
  run_guarded("DBCLOSEALL", [&] {
    t.close_all();
    return true;
  });
  return {};
}

KESTREL_FUNCTION(DBCOMMIT) {
  if (WorkArea* a = need_area("DBCOMMIT"))
    run_guarded("DBCOMMIT", [&] {
      // The HardCommit setting is read at each call and handed to the area.
      a->commit(ctx().sets.logical(Set::HardCommit));
      return true;
    });
  return {};
}

KESTREL_FUNCTION(DBCOMMITALL) {
  run_guarded("DBCOMMITALL", [&] {
    T().commit_all();
    return true;
  });
  return {};
}

KESTREL_FUNCTION(RECNO) {
  WorkArea* a = T().selected();
  // No table in use answers 0 and raises nothing. The other state queries here behave alike, while
  // the moving functions go through need_area().
  return Value::integer(a ? a->recno() : 0);
}

KESTREL_FUNCTION(RECCOUNT) {
  WorkArea* a = T().selected();
  std::uint32_t n = 0;
  // The comma expression stores the count and then answers true. If the operation is given up, n
  // keeps its 0.
  if (a) run_guarded("RECCOUNT", [&] { return n = a->record_count(), true; });
  return Value::integer(n);
}

KESTREL_FUNCTION(LASTREC) {
  WorkArea* a = T().selected();
  std::uint32_t n = 0;
  if (a) run_guarded("LASTREC", [&] { return n = a->record_count(), true; });
  return Value::integer(n);
}

KESTREL_FUNCTION(BOF) {
  WorkArea* a = T().selected();
  // Without a table both BOF() and EOF() are true, so a loop that runs until either one ends at
  // once.
  return logical(a ? a->bof() : true);
}

KESTREL_FUNCTION(EOF) {
  WorkArea* a = T().selected();
  return logical(a ? a->eof() : true);
}

KESTREL_FUNCTION(FOUND) {
  WorkArea* a = T().selected();
  return logical(a ? a->found() : false);
}

KESTREL_FUNCTION(DELETED) {
  WorkArea* a = T().selected();
  return logical(a ? a->deleted() : false);
}

KESTREL_FUNCTION(DBGOTO) {
  if (WorkArea* a = need_area("DBGOTO")) {
    auto n = args.int_or(1, 0);
    run_guarded("DBGOTO", [&] {
      // Numbers that do not fit 32 unsigned bits become record 0: -1 and 4294967296 both do,
      // instead of wrapping to some real record.
      a->go_to(n < 0 || n > 0xFFFFFFFFLL ? 0 : static_cast<std::uint32_t>(n));
      return true;
    });
  }
  return {};
}

KESTREL_FUNCTION(DBGOTOP) {
  if (WorkArea* a = need_area("DBGOTOP")) run_guarded("DBGOTOP", [&] { return a->go_top(), true; });
  return {};
}

KESTREL_FUNCTION(DBGOBOTTOM) {
  if (WorkArea* a = need_area("DBGOBOTTOM")) run_guarded("DBGOBOTTOM", [&] { return a->go_bottom(), true; });
  return {};
}

KESTREL_FUNCTION(DBSKIP) {
  if (WorkArea* a = need_area("DBSKIP")) {
    // A missing argument moves by one record; an explicit 0 is passed on as 0.
    std::int64_t n = args.has(1) ? args[1].as_int() : 1;
    run_guarded("DBSKIP", [&] { return a->skip(n), true; });
  }
  return {};
}

KESTREL_FUNCTION(DBSEEK) {
  WorkArea* a = need_area("DBSEEK");
  if (!a) return logical(false);
  // The second argument overrides the SoftSeek setting for this one search.
  bool soft = args.has(2) ? args[2].as_bool() : ctx().sets.logical(Set::SoftSeek);
  bool last = args[3].as_bool();
  bool found = false;
  // The guard's result only says that the search ran; found carries the answer and stays false
  // after an error.
  run_guarded("DBSEEK", [&] { return found = a->seek(args[1], soft, last), true; });
  return logical(found);
}

KESTREL_FUNCTION(DBAPPEND) {
  Tables& t = T();
  // Reset before the area check, so NETERR() speaks of this append and not of an earlier failure.
  t.net_error = false;
  WorkArea* a = need_area("DBAPPEND");
  if (!a) return {};
  bool release = args.has(1) ? args[1].as_bool() : true;
  bool ok = run_guarded("DBAPPEND", [&] {
    if (a->append(release)) return true;
    // append() reports a lock it could not get by answering false. Throwing here sends that
    // through the same handler as real file errors.
    throw TableError(EG_APPENDLOCK, os::kDosLockViolation, a->path(), "append lock failed");
  });
  // Set for each append given up, whatever its error code; use_area() sets it for busy codes only.
  if (!ok) t.net_error = true;
  return {};
}

KESTREL_FUNCTION(DBDELETE) {
  // The last argument permits a retry, so a handler can lock the record and have the deletion run
  // again.
  if (WorkArea* a = need_area("DBDELETE")) run_guarded("DBDELETE", [&] { return a->delete_record(), true; }, true);
  return {};
}

KESTREL_FUNCTION(DBRECALL) {
  if (WorkArea* a = need_area("DBRECALL")) run_guarded("DBRECALL", [&] { return a->recall(), true; }, true);
  return {};
}

// Fields ---------------------------------------------------------------------------------

KESTREL_FUNCTION(FCOUNT) {
  WorkArea* a = T().selected();
  return Value::integer(a ? a->field_count() : 0);
}

KESTREL_FUNCTION(FIELDPOS) {
  WorkArea* a = T().selected();
  // Positions are 1-based for the program and 0-based inside, so a missing field's index of -1
  // comes out as 0.
  return Value::integer(a ? a->field_index(trimmed(args[1].str())) + 1 : 0);
}

namespace {
// Turns a 1-based field number into the field's description. No table, a non-numeric argument or a
// number out of range gives nullptr, which callers turn into an empty text or 0.
const Field* field_arg(const Args& args) {
  WorkArea* a = T().selected();
  if (!a || !args[1].is_numeric()) return nullptr;
  auto n = args[1].as_int();
  if (n < 1 || n > a->field_count()) return nullptr;
  return &a->fields()[static_cast<std::size_t>(n - 1)];
}
}  // namespace

KESTREL_FUNCTION(FIELDNAME) {
  const Field* f = field_arg(args);
  return Value::string(f ? f->name : std::string());
}

KESTREL_FUNCTION(FIELD) {
  const Field* f = field_arg(args);
  return Value::string(f ? f->name : std::string());
}

KESTREL_FUNCTION(FIELDTYPE) {
  const Field* f = field_arg(args);
  return Value::string(f ? std::string(1, f->type) : std::string());
}

KESTREL_FUNCTION(FIELDLEN) {
  const Field* f = field_arg(args);
  return Value::integer(f ? f->length : 0);
}

KESTREL_FUNCTION(FIELDDEC) {
  const Field* f = field_arg(args);
  return Value::integer(f ? f->decimals : 0);
}

KESTREL_FUNCTION(FIELDGET) {
  WorkArea* a = T().selected();
  if (!a || !args[1].is_numeric()) return {};
  auto n = args[1].as_int();
  if (n < 1 || n > a->field_count()) return {};
  // The range was checked on the 1-based number; the area counts from 0, so field 1 is index 0.
  return guarded_get(*a, static_cast<int>(n - 1));
}

KESTREL_FUNCTION(FIELDPUT) {
  WorkArea* a = T().selected();
  if (!a || !args[1].is_numeric()) return {};
  auto n = args[1].as_int();
  if (n < 1 || n > a->field_count()) return {};
  guarded_put(*a, static_cast<int>(n - 1), args[2]);
  // Answers the argument as passed, not the value read back from the field.
  return args[2];
}

namespace {
// The get/set block of a field: in the area selected when it runs (area 0) or in a fixed one.
Value field_block(std::string name, int area) {
  // Remembers the field position together with the serial of the opened table it was found in, so
  // repeated calls skip the search by name.
  struct Cache {
    std::uint64_t serial = 0;
    int pos = 0;
  };
  // The lambda is mutable because the cache lives inside the block and changes between calls.
  return make_block([name = std::move(name), area, cache = Cache{}](std::span<const Value> a) mutable -> Value {
    Tables& t = T();
    int n = area != 0 ? area : t.current();
    std::uint64_t serial = t.area_serial(n);
    // Serial 0 means that the area has no table. That is reported at run time, because the block
    // can outlive the table.
    if (serial == 0) return raise_no_area_or_field(nullptr, 0, name);
    // A different serial means another table, or another area when the block follows the
    // selection, so the name is looked up again.
    if (serial != cache.serial) {
      cache.pos = t.field_pos(n, name);
      cache.serial = serial;
    }
    if (cache.pos == 0) {
      return raise_simple(EG_NOVAR, 1003, "BASE", "Variable does not exist", name);
    }
    // A missing or NIL argument reads the field, so NIL cannot be stored through this block.
    if (!a.empty() && !a[0].is_nil()) {
      t.field_put(n, cache.pos, a[0]);
      return a[0];
    }
    return t.field_get(n, cache.pos);
  });
}
}  // namespace

KESTREL_FUNCTION(FIELDBLOCK) {
  if (!args[1].is_string()) return {};
  std::string name = upper_ascii(trimmed(args[1].str()));
  WorkArea* a = T().selected();
  // The name is checked only when a table is selected. Without one the block is still made, and
  // the field is looked up when it runs.
  if (a && a->field_index(name) < 0) return {};
  return field_block(name, 0);
}

KESTREL_FUNCTION(FIELDWBLOCK) {
  if (!args[1].is_string() || !args[2].is_numeric()) return {};
  std::string name = upper_ascii(trimmed(args[1].str()));
  int n = static_cast<int>(args[2].as_int());
  WorkArea* a = T().area(n);
  // A block bound to an area needs a table there now, unlike FIELDBLOCK.
  if (!a || a->field_index(name) < 0) return {};
  return field_block(name, n);
}

KESTREL_FUNCTION(DBSTRUCT) {
  WorkArea* a = T().selected();
  std::vector<Value> rows;
  // Without a table the result is an empty array, not NIL.
  if (a) rows = structure_rows(a->fields());
  return Value::array(std::move(rows));
}

KESTREL_FUNCTION(DBCREATE) {
  std::vector<Field> fields;
  // A refused structure stops here, before a file is created.
  if (!structure_from_array(args[2], fields)) return {};
  if (!create_table(args[1].str(), fields)) return {};
  // The fourth argument has three cases: true opens the new table in an unused area, false opens
  // it in the current one, and anything not logical leaves it closed.
  if (args[4].is_logical()) {
    bool shared = !ctx().sets.logical(Set::Exclusive);
    use_area(args[4].as_bool(), args[1].str(), args[5].is_string() ? args[5].str() : std::string_view(), shared,
             false);
  }
  return {};
}

KESTREL_FUNCTION(HEADER) {
  WorkArea* a = T().selected();
  return Value::integer(a ? a->dbf().layout().header.header_length : 0);
}

KESTREL_FUNCTION(RECSIZE) {
  WorkArea* a = T().selected();
  return Value::integer(a ? a->dbf().record_length() : 0);
}

KESTREL_FUNCTION(LUPDATE) {
  WorkArea* a = T().selected();
  // No table answers the empty date.
  if (!a) return Value::date(Date{});
  const DbfHeader& h = a->dbf().layout().header;
  return Value::date(Date::from_ymd(h.year, h.month, h.day));
}

// Filters and relations ------------------------------------------------------------------

KESTREL_FUNCTION(DBSETFILTER) {
  if (WorkArea* a = need_area("DBSETFILTER")) {
    // Anything but a block, a missing argument included, removes the filter.
    if (args[1].is_block()) a->set_filter(args[1], std::string(args[2].str()));
    else a->clear_filter();
  }
  return {};
}

KESTREL_FUNCTION(DBCLEARFILTER) {
  if (WorkArea* a = T().selected()) a->clear_filter();
  return {};
}

KESTREL_FUNCTION(DBFILTER) {
  WorkArea* a = T().selected();
  return Value::string(a ? a->filter_text() : std::string());
}

KESTREL_FUNCTION(DBSETRELATION) {
  WorkArea* a = need_area("DBSETRELATION");
  if (!a) return {};
  int child = area_from(args[1]);
  // Catches both -1, an unknown alias, and 0, which names no definite area. The child must also
  // have a table in use.
  if (child <= 0 || !T().area(child))
    return raise_simple(EG_NOALIAS, 1002, "BASE", "Alias does not exist", "DBSETRELATION", {args[1]});
  if (!args[2].is_block()) return raise_simple(EG_ARG, 1005, "DBCMD", "Argument error", "DBSETRELATION");
  run_guarded("DBSETRELATION", [&] {
    a->add_relation({child, args[2], std::string(args[3].str())});
    return true;
  });
  return {};
}

KESTREL_FUNCTION(DBCLEARRELATION) {
  if (WorkArea* a = T().selected()) a->clear_relations();
  return {};
}

KESTREL_FUNCTION(DBRELATION) {
  WorkArea* a = T().selected();
  auto n = args.has(1) ? args[1].as_int() : 1;
  // Relations count from 1 and a missing argument means the first. A number out of range answers
  // an empty text without an error.
  if (!a || n < 1 || n > static_cast<std::int64_t>(a->relations().size())) return Value::string("");
  return Value::string(a->relations()[static_cast<std::size_t>(n - 1)].text);
}

KESTREL_FUNCTION(DBRSELECT) {
  WorkArea* a = T().selected();
  auto n = args.has(1) ? args[1].as_int() : 1;
  if (!a || n < 1 || n > static_cast<std::int64_t>(a->relations().size())) return Value::integer(0);
  return Value::integer(a->relations()[static_cast<std::size_t>(n - 1)].child);
}

// Locks ----------------------------------------------------------------------------------

KESTREL_FUNCTION(RLOCK) {
  WorkArea* a = need_area("RLOCK");
  bool ok = false;
  // The result comes from ok, not from the guard: a lock refused without an error is false with no
  // handler called.
  if (a) run_guarded("RLOCK", [&] { return ok = a->lock_current(), true; });
  return logical(ok);
}

KESTREL_FUNCTION(DBRLOCK) {
  WorkArea* a = need_area("DBRLOCK");
  bool ok = false;
  if (a) {
    // DBRLOCK() locks the current record alone; DBRLOCK(n) adds record n to the area's locks.
    bool given = args[1].is_numeric();
    std::uint32_t n = given ? static_cast<std::uint32_t>(args[1].as_int()) : a->recno();
    // The second argument is true when no record number was given, which makes this the area's
    // only record lock.
    run_guarded("DBRLOCK", [&] { return ok = a->lock_record(n, !given), true; });
  }
  return logical(ok);
}

KESTREL_FUNCTION(FLOCK) {
  WorkArea* a = need_area("FLOCK");
  bool ok = false;
  if (a) run_guarded("FLOCK", [&] { return ok = a->lock_file(), true; });
  return logical(ok);
}

KESTREL_FUNCTION(DBUNLOCK) {
  if (WorkArea* a = T().selected()) run_guarded("DBUNLOCK", [&] { return a->unlock_all(), true; });
  return {};
}

KESTREL_FUNCTION(DBRUNLOCK) {
  WorkArea* a = T().selected();
  if (!a) return {};
  run_guarded("DBRUNLOCK", [&] {
    // With a number only that record is released; without one all the area's locks go.
    if (args[1].is_numeric()) a->unlock_record(static_cast<std::uint32_t>(args[1].as_int()));
    else a->unlock_all();
    return true;
  });
  return {};
}

KESTREL_FUNCTION(DBUNLOCKALL) {
  Tables& t = T();
  run_guarded("DBUNLOCKALL", [&] {
    // One guard surrounds the whole walk, so an error given up in one area leaves the areas after
    // it unvisited.
    t.for_each_open([](WorkArea& a) { a.unlock_all(); });
    return true;
  });
  return {};
}

KESTREL_FUNCTION(DBRLOCKLIST) {
  WorkArea* a = T().selected();
  std::vector<Value> items;
  if (a)
    for (std::uint32_t r : a->locked_records()) items.push_back(Value::integer(r));
  return Value::array(std::move(items));
}

}  // namespace kestrel::rdd

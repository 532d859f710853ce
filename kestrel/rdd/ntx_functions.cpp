// The index functions expressions call: creating, opening and closing the NTX orders of the
// selected area, choosing the controlling one, reading their keys, rebuilding them. Seeks and
// moves in index order are the table functions' (DBSEEK, DBSKIP, ...). Errors go to the error
// block; a sharing conflict carries DOS code 32, which the error handler turns into NETERR.
#include <algorithm>
#include <cctype>

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/errors.h"
#include "kestrel/rdd/ntx.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rdd/tables.h"

namespace kestrel::rdd {

// What an NTX order needs of the area that owns it (the area outlives its orders).
OrderHost ntx_host_for(WorkArea& area) {
  WorkArea* a = &area;
  OrderHost h;
  h.compile = [](const std::string& text) { return lang::compile_block(text); };
  h.at_blank_record = [a](const std::function<void()>& fn) {
    Tables& t = Tables::get();
    AreaSelection sel(t, a->number());
    std::uint32_t keep = a->recno();
    a->go_to(a->record_count() + 1);
    try {
      fn();
    } catch (...) {
      a->go_to(keep);
      throw;
    }
    a->go_to(keep);
  };
  h.each_record = [a](const std::function<void(std::uint32_t)>& visit) {
    Tables& t = Tables::get();
    AreaSelection sel(t, a->number());
    WorkArea::ScanWindow window(*a);
    std::uint32_t keep = a->recno();
    std::uint32_t count = a->record_count();
    try {
      for (std::uint32_t r = 1; r <= count; ++r) {
        a->go_to(r);
        visit(r);
      }
    } catch (...) {
      a->go_to(keep);
      throw;
    }
    a->go_to(keep);
  };
  h.before_index_write = [a] { a->dbf().flush(); };
  return h;
}

namespace {

Tables& T() { return Tables::get(); }


std::string trimmed_upper(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The order an argument names: a number (0 or none: the controlling order) or an order name
// (the index file's base name, found without regard to case). 0 when there is none.
int order_from(WorkArea& a, const Value& v) {
  if (v.is_numeric()) {
    int n = static_cast<int>(v.as_int());
    return n == 0 ? a.order_number() : (n >= 1 && n <= a.order_count() ? n : 0);
  }
  if (v.is_string()) {
    std::string name = trimmed_upper(v.str());
    auto sep = name.find_last_of("\\/:");
    if (sep != std::string::npos) name = name.substr(sep + 1);
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    for (int n = 1; n <= a.order_count(); ++n)
      if (a.order(n)->name() == name) return n;
    return 0;
  }
  return a.order_number();
}

os::Share index_share(const WorkArea& a) { return a.shared() ? os::Share::DenyNone : os::Share::DenyAll; }

// Opens an index file into the area; the first one becomes the controlling order and the
// area goes to its first record. An index that does not match its table (what a crash in the
// middle of an append or a PACK leaves) is an error; the index stays open all the same, so
// that REINDEX can build it again.
bool add_index(WorkArea& a, std::string_view name, std::string_view operation) {
  bool first = a.order_count() == 0;
  bool opened = run_guarded(operation, [&] {
    std::string path = table_file_path(name, ".ntx");
    auto order = NtxOrder::open(path, ntx_host_for(a),
                                a.read_only() ? os::Access::Read : os::Access::ReadWrite, index_share(a));
    a.add_order(std::move(order));
    return true;
  }, true);
  if (!opened) return false;
  bool fits = run_guarded(operation, [&] { return a.check_order(a.order_count()), true; });
  if (first) run_guarded(operation, [&] { return a.go_top(), true; });
  return fits;
}

}  // namespace

// DBCREATEINDEX(file, key text, [key block], [unique]): builds the index over every record
// (deleted and filtered ones too), closes the area's other indexes and makes the new one the
// only, controlling order; the area goes to its first record.
KESTREL_FUNCTION(DBCREATEINDEX) {
  WorkArea* a = need_area("DBCREATEINDEX");
  if (!a) return {};
  std::string key_text(args[2].str());
  Value block = args[3].is_block() ? args[3] : lang::compile_block(key_text);
  bool unique = args[4].is_logical() ? args[4].as_bool() : ctx().sets.logical(Set::Unique);
  run_guarded("DBCREATEINDEX", [&] {
    std::string path = table_file_path(args[1].str(), ".ntx", true);
    a->clear_orders();
    NtxCreateOptions opt;
    opt.unique = unique;
    opt.share = index_share(*a);
    a->add_order(NtxOrder::create(path, key_text, block, ntx_host_for(*a), opt));
    a->set_order(1);
    a->go_top();
    return true;
  }, true);
  return {};
}

// DBSETINDEX(file) and ORDLISTADD(file): open one more index of the area.
KESTREL_FUNCTION(DBSETINDEX) {
  if (WorkArea* a = need_area("DBSETINDEX")) add_index(*a, args[1].str(), "DBSETINDEX");
  return {};
}

KESTREL_FUNCTION(ORDLISTADD) {
  if (WorkArea* a = need_area("ORDLISTADD")) add_index(*a, args[1].str(), "ORDLISTADD");
  return {};
}

KESTREL_FUNCTION(DBCLEARINDEX) {
  if (WorkArea* a = need_area("DBCLEARINDEX"))
    run_guarded("DBCLEARINDEX", [&] { return a->clear_orders(), true; });
  return {};
}

KESTREL_FUNCTION(ORDLISTCLEAR) {
  if (WorkArea* a = need_area("ORDLISTCLEAR"))
    run_guarded("ORDLISTCLEAR", [&] { return a->clear_orders(), true; });
  return {};
}

// DBSETORDER(n): 0 is the natural (record number) order.
KESTREL_FUNCTION(DBSETORDER) {
  if (WorkArea* a = need_area("DBSETORDER"))
    run_guarded("DBSETORDER", [&] { return a->set_order(static_cast<int>(args[1].as_int())), true; });
  return {};
}

// ORDSETFOCUS([order]): the name of the controlling order before the call ("" in natural
// order); with an argument that order (by number or name) becomes the controlling one.
KESTREL_FUNCTION(ORDSETFOCUS) {
  WorkArea* a = T().selected();
  if (!a) return Value::string("");
  Order* before = a->controlling();
  Value result = Value::string(before ? std::string(before->name()) : std::string());
  if (args.has(1)) {
    int n = args[1].is_numeric() && args[1].as_int() == 0 ? 0 : order_from(*a, args[1]);
    run_guarded("ORDSETFOCUS", [&] { return a->set_order(n), true; });
  }
  return result;
}

KESTREL_FUNCTION(INDEXORD) {
  WorkArea* a = T().selected();
  return Value::integer(a ? a->order_number() : 0);
}

// INDEXKEY([n]) and ORDKEY([order]): the key text of an order (none or 0: the controlling
// one); "" when there is no such order.
KESTREL_FUNCTION(INDEXKEY) {
  WorkArea* a = T().selected();
  if (!a) return Value::string("");
  const auto n = args.int_or(1, 0);
  Order* o = n == 0 ? a->controlling() : a->order(static_cast<int>(n));
  return Value::string(o ? std::string(o->key_text()) : std::string());
}

KESTREL_FUNCTION(ORDKEY) {
  WorkArea* a = T().selected();
  if (!a) return Value::string("");
  Order* o = a->order(order_from(*a, args[1]));
  return Value::string(o ? std::string(o->key_text()) : std::string());
}

// DBREINDEX() and ORDLISTREBUILD(): every open index of the area is built again from the
// table; the area goes to its first record.
KESTREL_FUNCTION(DBREINDEX) {
  if (WorkArea* a = need_area("DBREINDEX"))
    run_guarded("DBREINDEX", [&] { return a->rebuild_orders(), a->go_top(), true; }, true);
  return {};
}

KESTREL_FUNCTION(ORDLISTREBUILD) {
  if (WorkArea* a = need_area("ORDLISTREBUILD"))
    run_guarded("ORDLISTREBUILD", [&] { return a->rebuild_orders(), a->go_top(), true; }, true);
  return {};
}

}  // namespace kestrel::rdd

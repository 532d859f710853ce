// Batch data procedures: procedure n06, index building.
#include "common/procn06.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/ntx.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

// Rebuilds index files for tables that are already open, driven by the parameter block. PROCN06
// first turns the lines into IndexLine records and a list of expressions, publishes both as the
// privates MASS and OPER, runs the expressions, and then handles the records in order. For each
// record it selects the area, works out the directory and calls STOIND. STOIND works on the
// selected area, so selection has to come first; it closes the open orders, creates the file and
// opens the others again behind it. When creation fails, the earlier orders are opened again
// before the error is dealt with.
constexpr std::string_view kModule = "procn06";


// Drops each ampersand, not just the leading one: "&A+&B" becomes "A+B".
std::string without_ampersands(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '&') out += c;
  return out;
}

// An element as written, or the value of its expression when it begins with "&".
Value element(const std::string& e) {
  if (e.empty() || e[0] != '&') return Value::string(e);
  return fmacro(Value::string(without_ampersands(e)));
}

// Text is trimmed and a number goes through its integer value; nil, dates and logicals give empty
// text, which callers treat as "not given".
std::string text_of(const Value& v) {
  if (v.is_string()) return std::string(rtl::alltrim_view(v.str()));
  if (v.is_numeric()) return std::to_string(v.as_int());
  return {};
}

// One index to build. An empty key makes STOIND take the key from the existing file.
struct IndexLine {
  Value area;
  std::string logical_name;
  std::string file;
  std::string key;
};

// A sharing failure: another station holds the table or the index.
bool refused_by_another_station(const rdd::TableError& e) {
  // These codes lead STOIND to the network message without a retry; other codes go to the table
  // error dialog, which can answer Retry.
  return e.os_code == 32 || e.os_code == 33 || e.os_code == 5;
}

// The index files open in the area, controlling one first remembered by number.
struct OpenIndexes {
  std::vector<std::string> paths;
  int controlling = 0;
};

// Must run before clear_orders, because the paths and the controlling number are read from the
// orders still open. Orders count from 1.
OpenIndexes open_indexes(rdd::WorkArea& a) {
  OpenIndexes o;
  for (int i = 1; i <= a.order_count(); ++i) o.paths.emplace_back(a.order(i)->file_name());
  o.controlling = a.order_number();
  return o;
}

// An index is opened with the same sharing as its table, so an exclusive table gets exclusive
// indexes.
os::Share index_share(const rdd::WorkArea& a) { return a.shared() ? os::Share::DenyNone : os::Share::DenyAll; }

// Appends the files in their old sequence behind whatever is open. With A, B, C open and B
// rebuilt, the result is B, A, C.
void reopen(rdd::WorkArea& a, const std::vector<std::string>& paths, const std::string& except) {
  for (const std::string& p : paths) {
    // Compared as exact text, so the path has to be spelled as file_name() gives it; otherwise the
    // new index would be opened twice.
    if (p == except) continue;
    rdd::run_guarded("DBSETINDEX", [&] {
      a.add_order(rdd::NtxOrder::open(p, rdd::ntx_host_for(a),
                                      a.read_only() ? os::Access::Read : os::Access::ReadWrite, index_share(a)));
      return true;
    }, true);
  }
}

void network_error_message() {
  AlertSpec s;
  s.lines = {std::string("Ошибка сети при переиндексации"_cp)};
  s.colors = Value::array({Value::integer(13), Value::integer(77)});
  s.three_d = true;
  CLALERT(s);
}

// The key text of an existing index file: of the open order when the area has it open.
std::string key_of_index_file(rdd::WorkArea& a, const std::string& path) {
  for (int i = 1; i <= a.order_count(); ++i)
    if (a.order(i)->file_name() == path) return std::string(a.order(i)->key_text());
  std::string key;
  rdd::run_guarded("DBSETINDEX", [&] {
    // The key is copied out before the temporary order goes away. If opening fails the assignment
    // is not reached and the key stays empty.
    key = std::string(rdd::NtxOrder::open(path, rdd::ntx_host_for(a), os::Access::Read, os::Share::DenyNone)->key_text());
    return true;
  }, true);
  return key;
}

// Builds one index in the selected area: name is the directory and file as the program
// writes it. The new index becomes the controlling order; the others stay open.
void STOIND(const std::string& name, std::string key, bool per_index, const std::string& title) {
  rdd::WorkArea* a = rdd::need_area("STOIND");
  if (!a || name.empty()) return;
  std::string path;
  // The comma operator makes the lambda answer true after the assignment, so a false result means
  // that finding the path failed.
  if (!rdd::run_guarded("STOIND", [&] { return path = rdd::table_file_path(name, ".ntx", true), true; })) return;
  if (rtl::alltrim_view(key).empty()) {
    // The old key has to be read now, because create() below writes the same file. With no key
    // found, nothing is built.
    key = key_of_index_file(*a, path);
    if (key.empty()) return;
  }
  Value block = lang::compile_block(key);
  Value progress;
  rdd::NtxCreateOptions opt;
  opt.unique = false;
  opt.share = index_share(*a);
  if (per_index) {
    ScanSpec spec;
    spec.total = 0;
    spec.title = title;
    progress = SCAN(spec);
    // The callback holds progress by reference; both live until this function returns, which
    // covers the whole build.
    opt.on_key = [&](std::uint32_t) { SCANIR(progress); };
  }
  // Taken once, ahead of the loop, so a retry still starts from the original list and not from a
  // half-built one.
  const OpenIndexes before = open_indexes(*a);
  for (;;) {
    // The file about to be written may itself be among the open orders, so they are closed first.
    a->clear_orders();
    try {
      a->add_order(rdd::NtxOrder::create(path, key, block, rdd::ntx_host_for(*a), opt));
      // The new order is the sole one open here, so its number is 1. Reopening the others later
      // appends them and leaves that number as it is.
      a->set_order(1);
      reopen(*a, before.paths, path);
      a->go_top();
      return;
    } catch (const rdd::TableError& e) {
      // Undo: whatever was added is dropped, the earlier files are opened again and the old
      // controlling number is set, before any message appears.
      a->clear_orders();
      reopen(*a, before.paths, "");
      a->set_order(before.controlling);
      if (refused_by_another_station(e)) {
        rdd::Tables::get().net_error = true;
        network_error_message();
        return;
      }
      // Retry goes round the loop again with the orders closed anew; any other answer leaves with
      // the earlier orders in place.
      if (rdd::launch_table_error(e, "DBCREATEINDEX", true, true).kind != ErrorAnswer::Retry) return;
    }
  }
}

void select_area(const Value& area) {
  if (area.is_numeric()) {
    call("DBSELECTAREA", {area});
  } else {
    call("DBSELECTAREA", {Value::string(text_of(area))});
  }
}

}  // namespace

void PROCN06() {
  FrameGuard frame("PROCN06", kModule);
  PrivateScope privates;
  DialogScreen screen;
  const std::vector<std::string> first = ctoa(block_line(1), ";");
  auto part = [&](std::size_t i) { return i < first.size() ? first[i] : std::string(); };
  take_step(step_ref_of(part(0), part(1), part(2)));
  const int mode = static_cast<int>(call("VAL", {Value::string(part(3))}).as_int());

  std::vector<IndexLine> lines;
  std::vector<std::string> oper;
  std::vector<Value> mass, oper_values;
  for (std::size_t i = 2; i <= block_size(); ++i) {
    // Records the block line in the frame while its elements are evaluated.
    frame.line(static_cast<int>(i));
    std::vector<std::string> e = ctoa(block_line(i), ";");
    if (e[0] == "#") {
      oper.push_back(e.size() > 1 ? e[1] : std::string());
      oper_values.push_back(Value::string(oper.back()));
      continue;
    }
    // Short lines are padded to four elements so that e[1] to e[3] can be read; extra elements are
    // ignored.
    e.resize(std::max<std::size_t>(e.size(), 4));
    IndexLine l;
    const std::string& where = e[0];
    // A leading digit means an area number: "12" becomes the number 12. Otherwise it is an alias
    // or an "&" expression, which may itself yield a number.
    if (!where.empty() && where[0] >= '0' && where[0] <= '9')
      l.area = Value::integer(call("VAL", {Value::string(where)}).as_int());
    else
      l.area = element(where);
    l.logical_name = text_of(element(e[1]));
    l.file = text_of(element(e[2]));
    Value key = element(e[3]);
    // The key is kept untrimmed. A value that is not text becomes empty and so asks for the key of
    // the existing file.
    l.key = key.is_string() ? std::string(key.str()) : std::string();
    // The row is built before l is moved away on the next line.
    mass.push_back(Value::array({l.area, Value::string(l.logical_name), Value::string(l.file), Value::string(l.key)}));
    lines.push_back(std::move(l));
  }
  // MASS and OPER let the "#" expressions see the parsed block. The builds below use the local
  // list, so changing MASS does not change what is built.
  ctx().memvars.declare_private("MASS");
  ctx().memvars.assign("MASS", Value::array(std::move(mass)));
  ctx().memvars.declare_private("OPER");
  ctx().memvars.assign("OPER", Value::array(std::move(oper_values)));
  // Runs after the whole block has been read and before the first build, wherever the "#" lines
  // stood.
  for (const std::string& o : oper)
    if (!rtl::alltrim_view(o).empty()) fmacro(Value::string(o));

  Value progress;
  if (mode == 1) {
    ScanSpec spec;
    spec.total = static_cast<long>(lines.size());
    spec.title = std::string(" Индексация файлов "_cp);
    progress = SCAN(spec);
  }
  for (const IndexLine& l : lines) {
    select_area(l.area);
    std::string name = l.logical_name;
    // Without a logical name the alias of the area just selected stands in.
    if (name.empty())
      if (rdd::WorkArea* a = rdd::Tables::get().selected()) name = a->alias();
    const std::string dir = text_of(NET_OPN(name, true, false));
    // Directory and file are joined with no separator, so the directory text must bring its own.
    STOIND(dir + l.file, l.key, mode == 2, std::string(" Создание индекса "_cp) + l.file + " ");
    if (mode == 1) SCANIR(progress);
  }
  screen.restore_all();
}

KESTREL_FUNCTION(PROCN06) {
  PROCN06();
  return {};
}

}  // namespace lodka

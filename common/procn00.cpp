// Batch data procedures: procedure n00, copy and export.
#include "common/procn00.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/engine.h"
#include "common/fileio.h"
#include "common/net.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/doserr.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/rtl/valtext.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "procn00";

rdd::Tables& tables() { return rdd::Tables::get(); }

// One kept line: its letter and its elements after the "&" step (element 1 is the letter).
struct Operation {
  char letter = 0;
  std::vector<Value> elements;
  int line = 0;
  // Element i (from 1); NIL past the end, as a missing trailing element counts as empty.
  const Value& at(std::size_t i) const {
    static const Value none;
    return i >= 1 && i <= elements.size() ? elements[i - 1] : none;
  }
  std::string text(std::size_t i) const {
    const Value& v = at(i);
    if (v.is_nil()) return {};
    return v.is_string() ? std::string(v.str()) : rtl::value_text(v);
  }
};

std::vector<Value> read_elements(const std::string& line) {
  std::vector<Value> out;
  for (const std::string& e : ctoa(line)) {
    if (!e.empty() && e[0] == '&')
      out.push_back(lang::evaluate(rtl::without_ampersands(e)));
    else
      out.push_back(Value::string(e));
  }
  return out;
}

// The file a name stands for: the directory of the logical name in front ("\" between), or
// the name as written when there is no logical name or the setup table gives no directory.
std::string placed(const std::string& file, const std::string& logical) {
  std::string name(rtl::alltrim_view(logical));
  if (name.empty()) return file;
  SetupLookup where = setup_lookup(name, false);
  return where.found && !where.dir.empty() ? where.dir + "\\" + file : file;
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

// Whether a host file is the table, memo file or an index of a work area in use.
bool file_of_an_open_table(const std::string& host) {
  bool used = false;
  tables().for_each_open([&](rdd::WorkArea& a) {
    if (used) return;
    used = same_file(host, a.path()) || (!a.memo_path().empty() && same_file(host, a.memo_path()));
    for (int n = 1; !used && n <= a.order_count(); ++n) used = same_file(host, std::string(a.order(n)->file_name()));
  });
  return used;
}

// The host path of a target, or a run-time error (false) when it is a file of a table in use
// or cannot be made.
bool target_path(const std::string& dos, std::string_view extension, std::string_view operation, std::string& host) {
  return rdd::run_guarded(operation, [&] {
    host = rdd::table_file_path(dos, extension, true);
    if (file_of_an_open_table(host))
      throw rdd::TableError(EG_CREATE, os::kDosAccessDenied, dos, "the target is a table in use: it is not written over");
    return true;
  });
}

// Selects the operation's area (its number or alias) for the scope's lifetime; the caller's
// area comes back afterwards.
class OperationArea {
 public:
  explicit OperationArea(const Value& which) : previous_(tables().current()) {
    Value area = which;
    if (which.is_string()) {
      const std::string_view text = rtl::alltrim_view(which.str());
      const bool number = !text.empty() && text[0] >= '0' && text[0] <= '9';
      area = number ? ctx().call("VAL", std::span<Value>(&area, 1)) : Value::string(std::string(text));
    }
    ctx().call("DBSELECTAREA", std::span<Value>(&area, 1));
  }
  ~OperationArea() { tables().select(previous_); }
  OperationArea(const OperationArea&) = delete;
  OperationArea& operator=(const OperationArea&) = delete;

  // The area's table, standing on a record (the top when it stood past the end); nullptr
  // when the area holds no table.
  rdd::WorkArea* table() {
    rdd::WorkArea* a = tables().selected();
    if (a && a->eof()) a->go_top();
    return a;
  }

 private:
  int previous_;
};

// The field names a list element gives: its expression (or the value the "&" step gave) must
// be an array of names; empty is every field.
bool field_names(const Value& element, std::vector<std::string>& names) {
  Value list = element;
  if (list.is_string()) {
    const std::string_view text = rtl::alltrim_view(list.str());
    if (text.empty()) return true;
    list = lang::evaluate(text);
  }
  if (list.is_nil()) return true;
  Array* a = list.array_ptr();
  if (!a) {
    launch_error(make_error({.gen_code = EG_ARG,
                             .sub_code = 1003,
                             .description = "Field list is not an array",
                             .operation = "PROCN00",
                             .args = {list},
                             .can_default = true}));
    return false;
  }
  for (const Value& v : a->items)
    if (v.is_string()) names.emplace_back(rtl::alltrim_view(v.str()));
  return true;
}

// A count of the scope: a number, a text beginning with a digit, or an expression.
std::int64_t scope_count(const Value& v) {
  if (v.is_numeric()) return v.as_int();
  const std::string_view text = rtl::alltrim_view(v.str());
  Value n = !text.empty() && text[0] >= '0' && text[0] <= '9' ? Value::string(std::string(text)) : lang::evaluate(text);
  if (n.is_string()) n = ctx().call("VAL", std::span<Value>(&n, 1));
  return n.is_numeric() ? n.as_int() : 0;
}

bool given(const Value& v) { return !v.is_nil() && !rtl::is_empty(v); }

Value condition_block(const std::string& text) {
  const std::string_view t = rtl::alltrim_view(text);
  return t.empty() ? Value() : lang::compile_block(t);
}

void FTOF(const Operation& op) {
  FrameGuard frame("FTOF", kModule);
  const std::string source = placed(op.text(2), op.text(4));
  const std::string target = placed(op.text(3), op.text(5));
  std::string host;
  if (!target_path(target, "", "COPY FILE", host)) return;
  rdd::run_guarded("COPY FILE", [&] {
    if (!FILECOPY(source, target))
      throw rdd::TableError(EG_OPEN, os::kDosFileNotFound, source, "cannot copy " + source + " to " + target);
    return true;
  }, true);
}

void BTOB(const Operation& op, bool extended) {
  FrameGuard frame(extended ? "STOB" : "BTOB", kModule);
  OperationArea given_area(op.at(2));
  rdd::WorkArea* area = given_area.table();
  if (!area) return;
  std::vector<std::string> names;
  if (!extended && !field_names(op.at(3), names)) return;
  const std::string target = extended ? placed(op.text(3), op.text(4)) : placed(op.text(4), op.text(5));
  std::string host;
  if (!target_path(target, ".DBF", "COPY STRUCTURE", host)) return;
  rdd::run_guarded("COPY STRUCTURE", [&] {
    if (extended)
      rdd::copy_structure_extended(tables(), area->fields(), host);
    else
      rdd::create_table_file(host, rdd::selected_structure(*area, names));
    return true;
  });
}

void RTOF(const Operation& op) {
  FrameGuard frame("RTOF", kModule);
  OperationArea given_area(op.at(2));
  rdd::WorkArea* area = given_area.table();
  if (!area) return;
  std::vector<std::string> names;
  if (!field_names(op.at(3), names)) return;
  rdd::Scope scope;
  scope.while_cond = condition_block(op.text(5));
  scope.for_cond = condition_block(op.text(6));
  if (given(op.at(8)))
    scope.rest = true;
  else if (given(op.at(9)))
    scope.next = scope_count(op.at(9));
  else if (given(op.at(10)))
    scope.record = scope_count(op.at(10));
  const std::string format(rtl::alltrim_view(op.text(7)));
  const bool to_table = format.empty() || format == "0";
  const std::string target = placed(op.text(4), op.text(11));
  std::string host;
  if (!target_path(target, to_table ? ".DBF" : ".TXT", "COPY", host)) return;
  rdd::run_guarded("COPY", [&] {
    if (to_table)
      rdd::copy_to_table(tables(), *area, host, names, scope);
    else if (format == "1")
      rdd::copy_to_text(tables(), *area, host, names, scope, rdd::TextFormat::Sdf, {});
    else
      rdd::copy_to_text(tables(), *area, host, names, scope, rdd::TextFormat::Delimited,
                        format == "2" ? rdd::Delimiters{} : rdd::delimiters_from(op.text(7)));
    return true;
  });
}

}  // namespace

void PROCN00() {
  FrameGuard frame("PROCN00", kModule);
  const std::vector<Value> first = read_elements(block_line(1));
  auto first_text = [&](std::size_t i) {
    if (i > first.size()) return std::string();
    return first[i - 1].is_string() ? std::string(first[i - 1].str()) : rtl::value_text(first[i - 1]);
  };
  take_step(step_ref_of(first_text(1), first_text(2), first_text(3)));
  const bool keep_screen = first.size() >= 4;
  ScreenState screen;
  if (keep_screen) screen = save_screen_state();

  std::vector<Operation> operations;
  std::vector<std::string> expressions;
  for (std::size_t i = 2; i <= block_size(); ++i) {
    frame.line(static_cast<int>(i));
    const std::string line = block_line(i);
    const std::vector<std::string> raw = ctoa(line);
    const std::string letter(rtl::alltrim_view(raw.empty() ? std::string() : raw[0]));
    if (raw.empty()) continue;
    if (raw[0] == "#") {
      if (raw.size() >= 2) expressions.push_back(raw[1]);
      continue;
    }
    if (letter.size() != 1) continue;
    const char l = static_cast<char>(letter[0] & ~0x20);
    if (l != 'D' && l != 'F' && l != 'S' && l != 'R') continue;
    operations.push_back({l, read_elements(line), static_cast<int>(i)});
  }
  for (const std::string& e : expressions) fmacro(Value::string(e));
  for (const Operation& op : operations) {
    frame.line(op.line);
    switch (op.letter) {
      case 'D': FTOF(op); break;
      case 'F': BTOB(op, false); break;
      case 'S': BTOB(op, true); break;
      case 'R': RTOF(op); break;
    }
  }
  if (keep_screen) restore_screen_state(screen);
}

KESTREL_FUNCTION(PROCN00) {
  PROCN00();
  return {};
}

}  // namespace lodka

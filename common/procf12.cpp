// Procedure engine. Function keys: procedure f12, KODKEY, POZIC and SET_ORD.
#include "common/procf12.h"

#include <string>

#include "common/engine.h"
#include "common/obr.h"
#include "common/procf04.h"
#include "common/scrio.h"
#include "kestrel/core/core.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/keys.h"

namespace lodka {

using namespace kestrel;

namespace {

// Links a hot key to the step that follows it through the engine variable KOD_KEY. KODKEY stores
// the index and makes the running screen end; PROCF12 then reads the index, takes the step of the
// matching block line and stores the index for the next round. POZIC and SET_ORD do the work area
// part, and are also registered for calls by name.
constexpr std::string_view kModule = "procf12";

// The length is tested first because substr throws when it starts past the end of a short line.
bool blank_after(const std::string& line, std::size_t chars) {
  return line.size() <= chars || rtl::alltrim_view(std::string_view(line).substr(chars)).empty();
}

Value& key_index() { return engine_var("KOD_KEY"); }


}  // namespace

void PROCF12() {
  FrameGuard frame("PROCF12", kModule);
  const Value& k = key_index();
  const long index = k.is_numeric() ? static_cast<long>(k.as_int()) : 0;
  const long lines = static_cast<long>(block_size());
  const std::string line = block_line(index <= 0 || index > lines - 1 ? 1 : static_cast<std::size_t>(index) + 1);
  take_step(parse_step_ref(line));
  if (blank_after(line, 7)) {
    key_index() = Value::integer(0);
    return;
  }
  key_index() = Value::integer(rtl::leading_number(line.substr(7, 2)));
  if (!blank_after(line, 9)) {
    const long area = rtl::leading_number(line.size() > 9 ? line.substr(9, 2) : std::string());
    const bool search = line.size() > 11 && line[11] == '1';
    step(kStepPosition) = Value::integer(POZIC(Value::integer(area), search));
  }
}

void KODKEY(const Value& index) {
  FrameGuard frame("KODKEY", kModule);
  if (HotKeyFunctionFlag::running()) return;  // a hot-key function runs already
  HotKeyFunctionFlag running;
  // Set before the key is sent, so that PROCF12 finds the new index once the screen has ended.
  key_index() = index;
  term::Console& con = app_console();
  if (!con.run_hotkey(key::F10)) con.put_key(key::Esc);
}

long POZIC(const Value& area, bool search) {
  FrameGuard frame("POZIC", kModule);
  if (area.is_nil()) return 0;
  rdd::Tables& tables = rdd::Tables::get();
  // The area must be selected before the search, since GETINDST and recno work on the selected
  // one.
  rdd::AreaSelection keep(tables, area.is_numeric() ? static_cast<int>(area.as_int()) : tables.find_alias(area.str()));
  if (search) {
    GETINDST(false);
    const Value* found = ctx().memvars.find("RETCODE");
    if (!found || !found->is_numeric() || found->as_int() == 0) return 0;
  }
  rdd::WorkArea* a = tables.selected();
  return a ? static_cast<long>(a->recno()) : 0;
}

bool SET_ORD(const Value& order, const Value& area, int given) {
  FrameGuard frame("SET_ORD", kModule);
  rdd::Tables& tables = rdd::Tables::get();
  auto set = [&](const Value& n) {
    Value arg[1] = {n.is_nil() ? Value::integer(0) : n};
    ctx().call("DBSETORDER", std::span<Value>(arg, 1));
  };
  // The argument count, not NIL, decides: SET_ORD(order) acts on the current area, and without
  // arguments order 0 is set.
  if (given < 2) {
    set(given == 0 ? Value::integer(0) : order);
    return true;
  }
  rdd::AreaSelection keep(tables, area.is_numeric() ? static_cast<int>(area.as_int()) : tables.find_alias(area.str()));
  set(order);
  return true;
}

KESTREL_FUNCTION(PROCF12) {
  PROCF12();
  return {};
}

KESTREL_FUNCTION(KODKEY) {
  KODKEY(args[1]);
  return {};
}

KESTREL_FUNCTION(POZIC) {
  if (args.count() == 0) return Value::integer(0);
  return Value::integer(POZIC(args[1], args.int_or(2, 0) == 1));
}

KESTREL_FUNCTION(SET_ORD) { return Value::logical(SET_ORD(args[1], args[2], static_cast<int>(args.count()))); }

}  // namespace lodka

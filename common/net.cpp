// Table access: setup table, opening by logical name, locks, appends and busy dialogs.
#include "common/net.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "common/addition.h"
#include "common/engine.h"
#include "common/fileio.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/os/clock.h"
#include "kestrel/os/doserr.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/sound.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;
namespace key = kestrel::key;
using rdd::Tables;

namespace {

constexpr std::string_view kModule = "net";

// Between two tries of a retry loop: short enough that the period stays as the user typed it,
// long enough that a wait does not take the processor from the station holding the file.
constexpr double kRetryPause = 0.1;
// An unlimited lock wait asks the user after this long, and again after each period.
constexpr double kAskAfter = 5.0;

constexpr std::string_view kBoxFrame = "┌─┐│┘─└│ "_cp;
constexpr std::string_view kShadowColor = "n/r";

Tables& tables() { return Tables::get(); }

// ---- Small text helpers ----------------------------------------------------------------------

std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

std::string_view trim(std::string_view s) { return rtl::trim_view(s); }

bool contains_nocase(std::string_view text, std::string_view word) {
  return cp866_upper(text).find(word) != std::string::npos;
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(sep, from);
    out.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

std::string centred(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text.substr(0, width));
  std::size_t left = (width - text.size()) / 2;
  return std::string(left, ' ') + std::string(text) + std::string(width - text.size() - left, ' ');
}

std::string with_backslash(std::string s) {
  if (!s.empty() && s.back() != '\\') s += '\\';
  return s;
}

// A setup directory: every blank removed and one trailing backslash dropped.
std::string clean_dir(std::string_view path) {
  std::string d = without_blanks(path);
  if (!d.empty() && d.back() == '\\') d.pop_back();
  return d;
}

// The setup table's key of a logical name: lower case, padded or cut to 8 characters.
std::string setup_key(std::string_view name) {
  std::string k = cp866_lower(name);
  k.resize(8, ' ');
  return k;
}

// The name a busy message shows: lower case, without its directory and without a ".dbf" that
// the message adds itself.
std::string shown_table_name(std::string_view name) {
  std::string n = cp866_lower(trim(name));
  if (auto sep = n.find_last_of("\\/:"); sep != std::string::npos) n = n.substr(sep + 1);
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dbf") == 0) n.resize(n.size() - 4);
  return n;
}

// "&expression" gives the expression's value (as trimmed text), anything else itself.
std::string evaluated(const std::string& item) {
  if (item.empty() || item[0] != '&') return item;
  Value v = fmacro(Value::string(rtl::without_ampersands(item)));
  return v.is_string() ? std::string(trim(v.str())) : std::string();
}

void set_netpath(std::string dir) {
  if (Value* v = ctx().memvars.find("NETPATH")) *v = Value::string(std::move(dir));
  else make_public("NETPATH", Value::string(std::move(dir)));
}

std::string netpath() {
  Value* v = ctx().memvars.find("NETPATH");
  return v && v->is_string() ? std::string(v->str()) : std::string();
}

std::string text_var(std::string_view name) {
  Value* v = ctx().memvars.find(name);
  return v && v->is_string() ? std::string(v->str()) : std::string();
}

bool file_exists(const std::string& dos_name) { return static_cast<bool>(os::dos_names().existing(dos_name)); }


// A field of the selected area by name; NIL when the table has no such field.
Value field(std::string_view name) {
  rdd::WorkArea* a = tables().selected();
  if (!a) return {};
  int i = a->field_index(name);
  return i < 0 ? Value() : rdd::guarded_get(*a, i);
}

// ---- Work areas named by an argument -------------------------------------------------------

// The area an argument names: a number, or an alias; NIL or an empty text the current one.
// Nothing, after the error for an alias that no open area has.
std::optional<int> area_named(const Value& v, std::string_view operation) {
  if (v.is_numeric()) return static_cast<int>(v.as_int());
  if (v.is_string()) {
    std::string_view s = trim(v.str());
    if (s.empty()) return tables().current();
    if (s.find_first_not_of("0123456789") == std::string_view::npos) return std::stoi(std::string(s));
    if (int n = tables().find_alias(cp866_upper(s)); n != 0) return n;
    ErrorInfo e{
        .gen_code = EG_NOALIAS,
        .sub_code = 1002,
        .subsystem = "BASE",
        .description = "Alias does not exist",
        .operation = std::string(operation),
        .args = {v},
        .can_default = true
    };
    launch_error(make_error(e));
    return std::nullopt;
  }
  return tables().current();
}

bool area_in_use() { return tables().selected() != nullptr; }

// ---- Dialog pieces ------------------------------------------------------------------------

void two_busy_tones() {
  os::tone(300, 1);
  os::tone(300, 1);
}

void dialog_box(int top, int left, int bottom, int right, const std::string& color) {
  fill_rect(top, left, bottom, right, color);
  draw_frame(top, left, bottom, right, kBoxFrame, color);
  SHA_SHADOW(top, left, bottom, right);
}

// The shadows under the two buttons of the busy dialogs.
void two_button_shadows() {
  write_text(14, 42, "▄"_cp, kShadowColor);
  write_text(15, 17, std::string(26, '\xDF'), kShadowColor);
  write_text(14, 64, "▄"_cp, kShadowColor);
  write_text(15, 51, std::string(14, '\xDF'), kShadowColor);
}

constexpr std::string_view kContinue = " Продолжать ... секунд(ы) "_cp;
constexpr std::string_view kGiveUp = "  Отказаться  "_cp;
constexpr std::string_view kTryAgain = "Продолжать попытки ?"_cp;

// The retry period in seconds, typed over the "..." of the first button.
int read_period(int row, int col, int last) {
  auto period = std::make_shared<Value>(Value::integer(last, 3));
  Value block = make_block([period](std::span<const Value> a) -> Value {
    if (!a.empty() && !a[0].is_nil()) *period = a[0];
    return *period;
  });
  Value get = Value::object(ui::make_get(row, col, block, Value::string("NPERIOD"), Value::string("999"),
                                         Value::string(colr(2) + "," + colr(81))));
  ui::read_modal(Value::array({get}));
  double d = period->is_numeric() ? period->as_double() : 0;
  return d < 0 ? 0 : d > 999 ? 999 : static_cast<int>(d);
}

// F10 stuffs Esc while a busy dialog is up; its own assignment comes back afterwards.
class F10AsEsc {
 public:
  F10AsEsc() : saved_(save_hotkey(key::F10)) { set_hotkey_stuff(key::F10, key::Esc); }
  ~F10AsEsc() { restore_hotkey(key::F10, saved_); }
  F10AsEsc(const F10AsEsc&) = delete;
  F10AsEsc& operator=(const F10AsEsc&) = delete;

 private:
  std::optional<SavedHotKey> saved_;
};

double now_monotonic() { return os::clock().monotonic(); }
double seconds_now() { return os::clock().wall().seconds(); }

// ---- Busy-file dialog of NET_USE ------------------------------------------------------------

enum class BusyAnswer { Continue, TryOnce };

// Shows the dialog; "Отказаться" breaks out. `period` is the last one typed and receives the
// new one.
BusyAnswer busy_file_dialog(std::string_view file, int& period) {
  two_busy_tones();
  KeyStackGuard keys;
  term::SavedScreen saved(app_console(), {9, 10, 17, 71});
  const std::string color = colr(13);
  set_color_text(color);
  dialog_box(9, 10, 16, 69, color);
  std::string message = std::string("Файл "_cp) + shown_table_name(file) + std::string(".dbf захвачен другим пользователем"_cp);
  write_text(11, 17, centred(message, 47), color);
  write_text(12, 30, kTryAgain, color);
  two_button_shadows();
  int choice = menu_choose({{14, 16, std::string(kContinue)}, {14, 50, std::string(kGiveUp)}}, 1, colr(2), colr(77), true);
  if (choice == 1) {
    period = read_period(14, 28, period);
    return BusyAnswer::Continue;
  }
  if (choice == 2) do_break(Value::integer(1));
  return BusyAnswer::TryOnce;
}

// Opens through `open` in the selected area, waiting on a busy file with the busy-file dialog
// (which breaks out when the user gives up); false when the open failed otherwise, after the
// error handler has dealt with it.
bool open_waiting(const std::function<bool()>& open, std::string_view file) {
  int period = 0;
  double start = now_monotonic();
  for (;;) {
    if (open() && area_in_use()) return true;
    if (!tables().net_error) return false;
    if (now_monotonic() - start < period) {
      app_console().inkey(kRetryPause);
      continue;
    }
    if (busy_file_dialog(file, period) == BusyAnswer::Continue) start = now_monotonic();
  }
}

// ---- Busy-record dialog -------------------------------------------------------------------

enum class LockKind { Record, File };

// One lock attempt in the selected area (in an area without a table, the runtime's error).
bool try_lock(LockKind kind) { return call(kind == LockKind::File ? "FLOCK" : "RLOCK").as_bool(); }

// The dialog of ASK_LOCK: asks until the attempt succeeds or the user gives up; whether it
// succeeded.
bool busy_lock_dialog(std::string_view alias, LockKind kind, const std::string& dialog_color,
                      const std::string& button_color, const std::function<bool()>& attempt) {
  KeyStackGuard keys;
  F10AsEsc f10;
  term::SavedScreen saved(app_console(), {9, 10, 17, 71});
  set_color_text(dialog_color);
  dialog_box(9, 10, 16, 69, dialog_color);
  std::string name = cp866_lower(trim(alias));
  std::string message = kind == LockKind::Record
                            ? std::string("Запись в файле "_cp) + name + std::string(".dbf захвачена другим пользователем"_cp)
                            : std::string("Файл "_cp) + name + std::string(".dbf захвачен другим пользователем"_cp);
  write_text(11, 12, centred(message, 57), dialog_color);
  write_text(12, 30, kTryAgain, dialog_color);
  two_button_shadows();
  int period = 5;
  for (;;) {
    clear_typeahead();
    int choice = menu_choose({{14, 16, std::string(kContinue)}, {14, 50, std::string(kGiveUp)}}, 1, colr(2),
                             button_color, true);
    if (choice == 2) return false;
    if (choice != 1) continue;  // Esc offers the choice again
    period = read_period(14, 28, period);
    const double start = now_monotonic();
    bool locked = false;
    for (;;) {
      if (attempt()) {
        locked = true;
        break;
      }
      int k = app_console().inkey(kRetryPause);
      if (k == key::Esc || k == key::F10) break;
      if (now_monotonic() - start > period - 1) break;
    }
    if (locked) {
      os::tone(200, 1);
      return true;
    }
    two_busy_tones();
  }
}

std::string alias_of_selected() {
  rdd::WorkArea* a = tables().selected();
  return a ? a->alias() : std::string();
}

// A wait of R_LOCK, F_LOCK and ADD_REC: tries every `pause` seconds for `seconds`; without a
// limit it asks the user after a while, and giving up there abandons the step (BREAK 1), since
// a caller that waits without limit has no way for a refusal. An area without a table gets the
// runtime's error from the first try and no wait.
bool wait_for(const std::function<bool()>& attempt, WaitSeconds seconds, double pause, LockKind kind) {
  if (attempt()) return true;
  if (!area_in_use()) return false;
  if (seconds) {
    for (double left = *seconds; left > 0; left -= pause) {
      app_console().inkey(pause);  // a key ends the pause and is dropped
      if (attempt()) return true;
    }
    return false;
  }
  for (double waited = 0; waited < kAskAfter; waited += pause) {
    app_console().inkey(pause);
    if (attempt()) return true;
  }
  if (!busy_lock_dialog(alias_of_selected(), kind, colr(13), colr(77), attempt)) do_break(Value::integer(1));
  return true;
}

}  // namespace

namespace {

// The setup table open in a free work area (alias "Set", shared and read-only) for the
// lifetime of the object; afterwards it is closed and the caller's area is selected again.
class SetupTableArea {
 public:
  explicit SetupTableArea(std::string table) : keep_(tables(), 0), area_(tables().current()), table_(std::move(table)) {}
  ~SetupTableArea() {
    try {
      tables().close(area_);
    } catch (...) {
    }
  }
  SetupTableArea(const SetupTableArea&) = delete;
  SetupTableArea& operator=(const SetupTableArea&) = delete;
  // A setup table that another station holds (its index being rebuilt) is waited for like any
  // table: answering from no table would send the opening to the wrong directory.
  bool open() {
    return open_waiting([this] { return rdd::use_area(false, table_, "SET", true, true); }, table_);
  }

 private:
  rdd::AreaSelection keep_;
  int area_;
  std::string table_;
};

}  // namespace

// ---- Open spec ----------------------------------------------------------------------------

OpenSpec parse_open_spec(std::string_view text) {
  const std::string spec = without_blanks(text);
  const std::vector<std::string> parts = split(spec, ';');
  const std::vector<std::string> head = split(parts[0], '/');
  std::vector<std::string> items{head[0]};
  auto add = [&](const std::string& list) {
    for (auto& s : split(list, ',')) items.push_back(s);
  };
  if (head.size() > 1) add(head[1]);
  else if (parts.size() > 2) add(parts[1]);
  // The last part may hold a comma list too ("name;idx1,idx2"): DOS names have no commas.
  if (parts.size() > 1) add(parts.back());

  OpenSpec out;
  bool name_pending = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& e = items[i];
    if (e.empty()) {
      // A spec that starts without a name names no table: no index name takes its place.
      if (i == 0) name_pending = false;
      continue;
    }
    if (contains_nocase(e, "ALIAS")) {
      out.alias = e.size() > 5 ? e.substr(5) : std::string();
      continue;
    }
    // Only an item that is DELETE itself marks emptying: "UNDELETED" is a name like any other.
    if (i > 0 && cp866_upper(e) == "DELETE") {
      out.empty_marked = true;
      continue;
    }
    if (name_pending) {
      out.name = e;
      name_pending = false;
    } else {
      out.indexes.push_back(e);
    }
  }
  return out;
}

// ---- Setup table --------------------------------------------------------------------------

SetupLookup setup_lookup(std::string& name, bool force) {
  SetupLookup r;
  const std::string key = setup_key(name);
  Value* cache = ctx().memvars.find("ARR_SET");
  if (force || !cache || !cache->is_array()) {
    const std::string table = text_var("SET_UP");
    const std::string index = text_var("ISET_UP");
    if (!table.empty() && file_exists(table + ".dbf") && file_exists(index + ".ntx")) {
      SetupTableArea setup(table);
      if (setup.open()) {
        call("ORDLISTADD", {Value::string(index)});
        rdd::WorkArea* a = tables().selected();
        if (a && a->order_count() > 0 && call("DBSEEK", {Value::string(key), Value::logical(false)}).as_bool()) {
          r.found = true;
          r.dir = clean_dir(field("PATH").str());
          Value mode = field("PRIZNAK");
          r.mode = mode.is_numeric() ? static_cast<int>(mode.as_int()) : 1;
          Value base = field("BASE");
          if (base.is_string() && !trim(base.str()).empty()) name = std::string(trim(base.str()));
        }
      }
    }
  } else {
    Array* all = cache->array_ptr();
    auto column = [&](std::size_t i) -> Array* { return all->size() >= i ? all->at1(i).array_ptr() : nullptr; };
    Array* names = column(1);
    Array* dirs = column(2);
    Array* modes = column(3);
    Array* bases = column(4);
    if (names) {
      for (std::size_t i = 1; i <= names->size(); ++i) {
        const Value& n = names->at1(i);
        if (!n.is_string() || n.str() != key) continue;
        r.found = true;
        if (dirs && i <= dirs->size() && dirs->at1(i).is_string()) r.dir = std::string(dirs->at1(i).str());
        if (modes && i <= modes->size() && modes->at1(i).is_numeric()) r.mode = static_cast<int>(modes->at1(i).as_int());
        if (bases && i <= bases->size() && bases->at1(i).is_string() && !trim(bases->at1(i).str()).empty())
          name = std::string(trim(bases->at1(i).str()));
        break;
      }
    }
  }
  if (!r.found) r.mode = 1;
  set_netpath(r.found ? r.dir : std::string());
  return r;
}

Value NET_OPN(std::string& name, bool path_flag, bool force) {
  FrameGuard frame("NET_OPN", kModule);
  if (trim(name).empty()) return Value::integer(2);
  SetupLookup r = setup_lookup(name, force);
  if (path_flag) return Value::string(with_backslash(r.found ? r.dir : std::string()));
  return Value::integer(r.mode);
}

void SET2ARR() {
  FrameGuard frame("SET2ARR", kModule);
  std::vector<Value> names, dirs, modes, bases;
  {
    SetupTableArea setup(text_var("SET_UP"));
    if (setup.open()) {
      for (call("DBGOTOP"); !call("EOF").as_bool(); call("DBSKIP")) {
        Value pu = field("P_U");
        if (pu.is_numeric() && pu.as_double() == 1) continue;
        names.push_back(Value::string(setup_key(trim(field("NAMEF").str()))));
        dirs.push_back(Value::string(clean_dir(field("PATH").str())));
        Value mode = field("PRIZNAK");
        modes.push_back(mode.is_numeric() ? mode : Value::integer(1));
        Value base = field("BASE");
        bases.push_back(Value::string(base.is_string() ? std::string(trim(base.str())) : std::string()));
      }
    }
  }
  make_public("ARR_SET", Value::array({Value::array(std::move(names)), Value::array(std::move(dirs)),
                                       Value::array(std::move(modes)), Value::array(std::move(bases))}));
}

std::string NET_OPNE(const Value& application, const Value& name) {
  FrameGuard frame("NET_OPNE", kModule);
  std::string program = with_backslash(std::string(trim(call("CFG_PATH", {application, Value::integer(1)}).str())));
  std::string settings = with_backslash(std::string(trim(call("CFG_PATH", {application, Value::integer(3)}).str())));
  struct Restore {
    std::string set_up = text_var("SET_UP"), iset_up = text_var("ISET_UP");
    ~Restore() {
      ctx().memvars.assign("SET_UP", Value::string(set_up));
      ctx().memvars.assign("ISET_UP", Value::string(iset_up));
    }
  } restore;
  ctx().memvars.assign("SET_UP", Value::string(settings + "setup"));
  ctx().memvars.assign("ISET_UP", Value::string(settings + "setup"));
  // The cache holds this application's rows, not the other one's.
  std::string n(name.is_string() ? name.str() : std::string_view());
  return program + std::string(NET_OPN(n, true, true).str());
}

// ---- NET_USE ------------------------------------------------------------------------------

namespace {

// Any non-empty mode argument opens exclusively.
bool exclusive_asked(const Value& mode) {
  if (mode.is_numeric()) return mode.as_double() != 0;
  if (mode.is_logical()) return mode.as_bool();
  if (mode.is_string()) return !mode.str().empty();
  return false;
}

void close_current_area() { call("DBCLOSEAREA"); }

}  // namespace

void NET_USE(const Value& spec_value, const Value& mode, const Value& setup_key_value) {
  FrameGuard frame("NET_USE", kModule);
  if (!spec_value.is_string() || trim(spec_value.str()).empty()) {
    close_current_area();
    return;
  }
  OpenSpec spec = parse_open_spec(spec_value.str());
  if (spec.name.empty() && spec.indexes.empty()) {
    close_current_area();
    return;
  }
  if (spec.name.empty()) {
    close_current_area();
    ErrorInfo e{
        .gen_code = EG_ARG,
        .sub_code = 3001,
        .description = std::string("В описании открытия нет имени таблицы"_cp),
        .operation = "NET_USE",
        .args = {spec_value},
        .can_default = true
    };
    launch_error(make_error(e));
    return;
  }
  std::string name = evaluated(spec.name);
  std::string alias = evaluated(spec.alias);
  int setup_mode = 1;
  if (setup_key_value.is_string() && !trim(setup_key_value.str()).empty()) {
    std::string key(trim(setup_key_value.str()));
    setup_mode = setup_lookup(key, false).mode;  // the file name stays the spec's
  } else {
    setup_mode = setup_lookup(name, false).mode;
  }
  const std::string dir = with_backslash(netpath());
  // Shared only when the setup row says so and the caller asked for nothing else.
  const bool shared = setup_mode == 1 && !exclusive_asked(mode);

  if (!open_waiting([&] { return rdd::use_area(false, dir + name, alias, shared, false); }, name)) return;
  call("DBCLEARINDEX");
  for (const std::string& index : spec.indexes) {
    std::string n = evaluated(index);
    if (!n.empty()) call("ORDLISTADD", {Value::string(dir + n)});
  }
}

// ---- Locks and appends --------------------------------------------------------------------

namespace {

bool lock_in(const Value& area, WaitSeconds seconds, LockKind kind, std::string_view operation) {
  std::optional<int> n = area_named(area, operation);
  if (!n) return false;
  rdd::AreaSelection keep(tables(), *n);
  return wait_for([kind] { return try_lock(kind); }, seconds, kRetryPause, kind);
}

WaitSeconds wait_arg(const Args& args, std::size_t i) {
  if (!args[i].is_numeric()) return std::nullopt;
  return args[i].as_double();
}

}  // namespace

bool R_LOCK(const Value& area, WaitSeconds seconds) {
  FrameGuard frame("R_LOCK", kModule);
  return lock_in(area, seconds, LockKind::Record, "R_LOCK");
}

bool F_LOCK_AREA(const Value& area, WaitSeconds seconds) {
  FrameGuard frame("F_LOCK", kModule);
  return lock_in(area, seconds, LockKind::File, "F_LOCK");
}

void UN_LOCK(const Value& area) {
  FrameGuard frame("UN_LOCK", kModule);
  std::optional<int> n = area_named(area, "UN_LOCK");
  if (!n) return;
  rdd::AreaSelection keep(tables(), *n);
  if (area_in_use()) call("DBUNLOCK");
}

bool ULOCKC(const Value& area) {
  FrameGuard frame("ULOCKC", kModule);
  std::optional<int> n = area_named(area, "ULOCKC");
  if (!n) return true;
  rdd::AreaSelection keep(tables(), *n);
  if (area_in_use()) {
    call("DBCOMMIT");
    call("DBUNLOCK");
  }
  return true;
}

bool ADD_REC(WaitSeconds seconds) {
  FrameGuard frame("ADD_REC", kModule);
  auto append = [] {
    Tables& t = tables();
    rdd::WorkArea* a = t.selected();
    const std::uint32_t before = a ? a->record_count() : 0;
    t.net_error = false;
    call("DBAPPEND");
    // A refused append sets NETERR; any other failure has gone to the error handler.
    a = t.selected();
    return !t.net_error && a && a->recno() > before;
  };
  return wait_for(append, seconds, 0.5, LockKind::File);
}

bool ASK_LOCK(const AskLockSpec& spec) {
  FrameGuard frame("ASK_LOCK", kModule);
  const LockKind kind = spec.file ? LockKind::File : LockKind::Record;
  std::optional<int> n = area_named(spec.area, "ASK_LOCK");
  if (!n) return false;
  rdd::AreaSelection keep(tables(), *n);
  const std::string dialog_color = spec.dialog_color.empty() ? colr(13) : spec.dialog_color;
  const std::string button_color = spec.button_color.empty() ? colr(77) : spec.button_color;
  // An empty area is reported before any attempt: a lock there would only add an error box.
  if (!area_in_use()) {
    AlertSpec a;
    a.lines = {std::string("Нет открытой базы в "_cp) + std::to_string(tables().current()) + std::string("-й области"_cp), ""};
    a.colors = Value::string(colr(13) + "," + colr(77));
    a.three_d = true;
    a.default_button = 1;
    CLALERT(a);
    return false;
  }
  if (try_lock(kind)) return true;
  std::string alias = spec.area.is_string() && !trim(spec.area.str()).empty() &&
                              trim(spec.area.str()).find_first_not_of("0123456789") != std::string_view::npos
                          ? std::string(trim(spec.area.str()))
                          : alias_of_selected();
  return busy_lock_dialog(alias, kind, dialog_color, button_color, [kind] { return try_lock(kind); });
}

// ---- DBOPEN -------------------------------------------------------------------------------

namespace {

bool busy_open_code(std::int64_t code) {
  return code == os::kDosSharingViolation || code == os::kDosLockViolation || code == os::kDosAccessDenied ||
         code == os::kDosNetworkBusy;
}

bool is_busy_open_error(const Object& e) {
  return e.slot(ERR_GENCODE).as_int() == EG_OPEN && busy_open_code(e.slot(ERR_OSCODE).as_int());
}

// The error goes on to the handler before the open's own, which can only report it.
Value pass_on(const Value& error, const Value& previous) {
  if (Object* e = error.object_ptr()) {
    e->slot(ERR_CANRETRY) = Value::logical(false);
    e->slot(ERR_CANDEFAULT) = Value::logical(false);
  }
  if (!previous.is_block()) {
    if (Object* e = error.object_ptr()) throw ErrorException(Ref<Object>(e));
    return Value::logical(false);
  }
  return eval_block(previous, {error});
}

// Puts the error block back however the open ends.
class ErrorBlockRestore {
 public:
  ErrorBlockRestore() : previous_(ctx().error_block) {}
  ~ErrorBlockRestore() { ctx().error_block = previous_; }
  ErrorBlockRestore(const ErrorBlockRestore&) = delete;
  ErrorBlockRestore& operator=(const ErrorBlockRestore&) = delete;
  const Value& previous() const { return previous_; }

 private:
  Value previous_;
};

enum class OpenChoice { Continue, Skip, Quit };

OpenChoice busy_open_dialog(const std::string& file, bool access_denied, int& period) {
  two_busy_tones();
  KeyStackGuard keys;
  term::SavedScreen saved(app_console(), {9, 9, 17, 72});
  const std::string color = colr(13);
  set_color_text(color);
  dialog_box(9, 9, 16, 70, color);
  std::string name = cp866_lower(trim(file));
  if (auto sep = name.find_last_of("\\/:"); sep != std::string::npos) name = name.substr(sep + 1);
  // Access denied is no other user's doing: the message says what it is.
  std::string message = access_denied ? std::string("Нет доступа к файлу "_cp) + name
                                      : std::string("Файл "_cp) + name + std::string(" захвачен другим пользователем"_cp);
  write_text(11, 15, message, color);
  write_text(12, 15, "Продолжать попытки открыть файл ?"_cp, color);
  write_text(14, 37, "▄"_cp, kShadowColor);
  write_text(15, 12, std::string(26, '\xDF'), kShadowColor);
  write_text(14, 53, "▄"_cp, kShadowColor);
  write_text(15, 40, std::string(14, '\xDF'), kShadowColor);
  write_text(14, 68, "▄"_cp, kShadowColor);
  write_text(15, 56, std::string(13, '\xDF'), kShadowColor);
  int choice = menu_choose({{14, 11, std::string(kContinue)},
                            {14, 39, std::string("  Пропустить  "_cp)},
                            {14, 55, std::string("  Завершить  "_cp)}},
                           1, colr(2), colr(77), true);
  if (choice == 1) {
    period = read_period(14, 23, period);
    return OpenChoice::Continue;
  }
  return choice == 3 ? OpenChoice::Quit : OpenChoice::Skip;
}

}  // namespace

Value OPENDBF(const Value& error, const Value& previous, OpenRetry& retry) {
  FrameGuard frame("OPENDBF", kModule);
  const Object* e = error.object_ptr();
  if (!e || !is_busy_open_error(*e) || !e->slot(ERR_CANRETRY).as_bool() || e->slot(ERR_TRIES).as_int() > 6)
    return pass_on(error, previous);
  if (os::seconds_elapsed(retry.start, seconds_now()) < retry.period) {
    app_console().inkey(kRetryPause);
    return Value::logical(true);
  }
  int period = static_cast<int>(retry.period);
  OpenChoice choice = busy_open_dialog(std::string(e->slot(ERR_FILENAME).str()),
                                       e->slot(ERR_OSCODE).as_int() == os::kDosAccessDenied, period);
  if (choice == OpenChoice::Quit) {
    ctx().error_level = 5;
    throw QuitException{5};
  }
  bool again = choice == OpenChoice::Continue;
  if (again) {
    retry.period = period;
    retry.start = seconds_now();
  }
  tables().net_error = !again;
  return Value::logical(again);
}

Value OPENDBFQ(const Value& error, const Value& previous) {
  FrameGuard frame("OPENDBFQ", kModule);
  const Object* e = error.object_ptr();
  if (e && is_busy_open_error(*e)) {
    tables().net_error = true;
    return Value::logical(false);
  }
  return pass_on(error, previous);
}

bool DBOPEN(const DbOpenSpec& spec) {
  FrameGuard frame("DBOPEN", kModule);
  Tables& t = tables();
  std::optional<int> n = area_named(spec.area, "DBOPEN");
  if (!n) return false;
  rdd::AreaSelection keep(t, *n);
  if (area_in_use()) {
    call("DBCLEARFILTER");
    call("DBCLEARRELATION");
    call("DBCLEARINDEX");
    call("DBCLOSEAREA");
  }
  if (!spec.file) return true;

  const std::string file(trim(*spec.file));
  const std::string key(trim(spec.setup_key));
  const std::string alias(trim(spec.alias));
  const std::string modes = cp866_upper(spec.modes.value_or("S"));
  auto has = [&](char c) { return modes.find(c) != std::string::npos; };

  std::string looked_up = key.empty() ? file : key;  // BASE is not applied here
  int setup_mode = setup_lookup(looked_up, false).mode;
  const std::string dir = with_backslash(netpath());
  const bool shared = !has('E') && (has('S') || setup_mode == 1);

  {
    PrivateScope privates;
    ErrorBlockRestore restore;
    ctx().memvars.declare_private("BOLDERROR");
    ctx().memvars.assign("BOLDERROR", restore.previous());
    if (!has('Q')) {
      Value previous = restore.previous();
      if (has('W')) {
        ctx().error_block = make_block([previous](std::span<const Value> a) -> Value {
          return OPENDBFQ(a.empty() ? Value() : a[0], previous);
        });
      } else {
        auto retry = std::make_shared<OpenRetry>();
        ctx().error_block = make_block([previous, retry](std::span<const Value> a) -> Value {
          return OPENDBF(a.empty() ? Value() : a[0], previous, *retry);
        });
      }
    }
    rdd::use_area(false, dir + file, alias, shared, has('R'));
  }
  if (t.net_error) {
    if (has('W') || has('Q')) return false;
    do_break(Value::integer(1));
  }
  if (!area_in_use()) return false;
  for (const std::string& index : spec.indexes) {
    std::string_view i = trim(index);
    if (!i.empty()) call("ORDLISTADD", {Value::string(dir + std::string(i))});
  }
  return area_in_use();
}


// ---- Field access -------------------------------------------------------------------------

namespace {

// The area an argument names, selected for the caller's lifetime of `keep`; nullptr (after the
// runtime's error) when it holds no table.
rdd::WorkArea* area_for(const Value& area, std::string_view operation) {
  std::optional<int> n = area_named(area, operation);
  if (!n) return nullptr;
  tables().select(*n);
  return rdd::need_area(operation);
}

// A field by name, or -1 after the runtime's error for a field the table does not have.
int field_named(rdd::WorkArea& a, std::string_view name) {
  int i = a.field_index(trim(name));
  if (i < 0) {
    ErrorInfo e{
        .gen_code = EG_NOVAR,
        .sub_code = 1003,
        .subsystem = "BASE",
        .description = "Field does not exist",
        .operation = std::string(name),
        .can_default = true
    };
    launch_error(make_error(e));
  }
  return i;
}

bool current_record_locked(rdd::WorkArea& a) { return a.file_locked() || a.record_locked(a.recno()); }

// A write is made only under a lock: the caller's, or one taken at once and released again.
bool put_locked(const Value& area, std::string_view name, const Value& value, std::string_view operation) {
  rdd::AreaSelection keep(tables(), tables().current());
  rdd::WorkArea* a = area_for(area, operation);
  if (!a) return false;
  const int i = field_named(*a, name);
  if (i < 0) return false;
  const int n = tables().current();
  const bool held = current_record_locked(*a);
  if (!held && !R_LOCK(Value::integer(n), 0.0)) return false;
  rdd::guarded_put(*a, i, value);
  if (!held) UN_LOCK(Value::integer(n));
  return true;
}

}  // namespace

bool PUTFIELD(const Value& area, std::string_view field_name, const Value& value) {
  FrameGuard frame("PUTFIELD", kModule);
  return put_locked(area, field_name, value, "PUTFIELD");
}

bool PTFIELD(const Value& area, std::string_view field_name, const Value& value) {
  FrameGuard frame("PTFIELD", kModule);
  return put_locked(area, field_name, value, "PTFIELD");
}

namespace {

Value get_field(const Value& area, std::string_view field_name, bool reread, std::string_view operation) {
  rdd::AreaSelection keep(tables(), tables().current());
  rdd::WorkArea* a = area_for(area, operation);
  if (!a) return {};
  const int i = field_named(*a, field_name);
  if (i < 0) return {};
  // Another station may have changed the record since it was read.
  if (reread && !a->eof()) a->go_to(a->recno());
  return rdd::guarded_get(*a, i);
}

}  // namespace

Value GETFIELD(const Value& area, std::string_view field_name) {
  FrameGuard frame("GETFIELD", kModule);
  return get_field(area, field_name, true, "GETFIELD");
}

Value GTFIELD(const Value& area, std::string_view field_name) {
  FrameGuard frame("GTFIELD", kModule);
  return get_field(area, field_name, false, "GTFIELD");
}

bool DBSEEKK(const Value& area, const Value& key) {
  FrameGuard frame("DBSEEKK", kModule);
  if (call("EMPTY", {key}).as_bool()) return false;
  rdd::AreaSelection keep(tables(), tables().current());
  rdd::WorkArea* a = area_for(area, "DBSEEKK");
  if (!a) return false;
  rdd::Order* order = a->order(a->order_number());
  if (!order) return false;
  if (!call("DBSEEK", {key}).as_bool()) return false;
  try {
    return order->current_key() == order->key_of(key);
  } catch (const ErrorException&) {
    return false;
  }
}

// ---- Configuration table ------------------------------------------------------------------

namespace {

std::string without_edge_backslashes(std::string_view s, bool leading) {
  s = trim(s);
  while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  while (leading && !s.empty() && s.front() == '\\') s.remove_prefix(1);
  return std::string(s);
}

std::string text_field(std::string_view name) {
  Value v = field(name);
  return v.is_string() ? std::string(v.str()) : std::string();
}

// Positions the configuration table on the row of an application code; false when it has none.
bool find_application(rdd::WorkArea& cfg, std::string_view code) {
  rdd::Order* order = cfg.order(cfg.order_number());
  if (!order) return false;
  std::string padded(code);
  padded.resize(order->current_key().size(), ' ');
  const std::string wanted = order->key_of(Value::string(padded));
  if (call("DBSEEK", {Value::string(padded), Value::logical(false)}).as_bool() && order->current_key() == wanted)
    return true;
  // The rows of the code's first two characters, in key order.
  const std::string head = padded.substr(0, std::min<std::size_t>(2, padded.size()));
  call("DBSEEK", {Value::string(head + '\0'), Value::logical(true)});
  for (; !cfg.eof(); cfg.skip(1)) {
    const std::string k = order->current_key();
    if (k.compare(0, head.size(), head) != 0) break;
    if (k == wanted) return true;
  }
  return false;
}

}  // namespace

std::string CFG_PATH(std::string_view code, int kind, bool slash) {
  FrameGuard frame("CFG_PATH", kModule);
  // The caller's area comes back whatever happens here.
  rdd::AreaSelection keep(tables(), tables().current());
  int area = tables().find_alias("CFG");
  const bool opened_here = area == 0;
  if (opened_here) {
    tables().select(0);
    area = tables().current();
  } else {
    tables().select(area);
  }
  struct CloseAfter {
    int area;
    bool armed;
    ~CloseAfter() {
      try {
        if (armed) tables().close(area);
      } catch (...) {
      }
    }
  } close_after{area, opened_here};
  if (opened_here) NET_USE(Value::string("CFG/CFG"));
  rdd::WorkArea* cfg = tables().selected();
  if (!cfg || !find_application(*cfg, code)) return {};
  std::string result = without_edge_backslashes(text_field("PATH"), false);
  static constexpr std::string_view kKinds[] = {"P_RUN", "P_CON", "P_SET", "P_PRV"};
  if (kind >= 1 && kind <= 4) {
    std::string sub = without_edge_backslashes(text_field(kKinds[kind - 1]), true);
    if (!sub.empty()) result += "\\" + sub;
  }
  if (slash && !result.empty()) result += '\\';
  return result;
}

// ---- Structures ---------------------------------------------------------------------------

namespace {

// A table name without any "." gets ".dbf".
std::string with_dbf(std::string_view name) {
  std::string n(trim(name));
  if (n.find('.') == std::string::npos) n += ".dbf";
  return n;
}

}  // namespace

bool DBFCREATE(std::string_view description, std::string_view table) {
  FrameGuard frame("DBFCREATE", kModule);
  const std::string from = with_dbf(description), to = with_dbf(table);
  // The description is read whole before anything of the new table is touched.
  if (!file_exists(from)) return false;
  std::vector<rdd::Field> fields;
  if (!rdd::run_guarded("DBFCREATE", [&] {
        fields = rdd::read_structure_extended(tables(), rdd::table_file_path(from, ".DBF"));
        return true;
      }))
    return false;
  if (file_exists(to)) FILEDELETE(to);
  return rdd::create_table(to, fields);
}

bool EXTCREATE(const Value& area, std::string_view file) {
  FrameGuard frame("EXTCREATE", kModule);
  std::optional<int> n = area_named(area, "EXTCREATE");
  if (!n) return false;
  tables().select(*n);  // the area stays selected
  if (!area_in_use()) return false;
  call("__DBCOPYXSTRUCT", {Value::string(with_dbf(file))});
  return true;
}

void MYERR() {
  FrameGuard frame("MYERR", kModule);
  if (Value* v = ctx().memvars.find("NEEDLOCK")) *v = Value::logical(true);
  do_break(Value());
}

void RECCOPY(const Value& source, const Value& destination) {
  FrameGuard frame("RECCOPY", kModule);
  PrivateScope privates;
  ctx().memvars.declare_private("NEEDLOCK");
  ctx().memvars.assign("NEEDLOCK", Value::logical(false));
  rdd::AreaSelection keep(tables(), tables().current());
  std::optional<int> src = area_named(source, "RECCOPY");
  std::optional<int> dst = area_named(destination, "RECCOPY");
  if (!src || !dst) return;
  tables().select(*dst);
  rdd::WorkArea* to = rdd::need_area("RECCOPY");
  if (!to || to->field_count() == 0) return;
  // The trial write: a shared record that is not locked refuses it, and MYERR notes that.
  {
    ErrorBlockRestore restore;
    ctx().error_block = make_block([](std::span<const Value>) -> Value {
      MYERR();
      return {};
    });
    begin_sequence([&] { rdd::guarded_put(*to, 0, rdd::guarded_get(*to, 0)); }, [](const Value&) {});
  }
  const bool need_lock = ctx().memvars.find("NEEDLOCK")->as_bool();
  if (need_lock) ASK_LOCK({.area = Value::integer(*dst)});
  tables().select(*src);
  rdd::WorkArea* from = rdd::need_area("RECCOPY");
  if (from) {
    for (int i = 0; i < from->field_count(); ++i) {
      int j = to->field_index(from->fields()[static_cast<std::size_t>(i)].name);
      if (j >= 0) rdd::guarded_put(*to, j, rdd::guarded_get(*from, i));
    }
  }
  if (need_lock) UN_LOCK(Value::integer(*dst));
}

namespace {

std::string dir_part(std::string_view name) {
  std::size_t at = name.find_last_of("\\/:");
  return at == std::string_view::npos ? std::string() : std::string(name.substr(0, at + 1));
}

// The rebuilt table's files under their temporary names; erased unless kept.
class TemporaryPair {
 public:
  explicit TemporaryPair(std::string base) : base_(std::move(base)) {}
  ~TemporaryPair() {
    if (keep_) return;
    for (const char* ext : {".dbf", ".dbt"})
      if (file_exists(base_ + ext)) FILEDELETE(base_ + ext);
  }
  TemporaryPair(const TemporaryPair&) = delete;
  TemporaryPair& operator=(const TemporaryPair&) = delete;
  const std::string& base() const { return base_; }
  void keep() { keep_ = true; }

 private:
  std::string base_;
  bool keep_ = false;
};

// Copies every record, deleted ones with their mark, field by field by name.
bool copy_records(rdd::WorkArea& from, rdd::WorkArea& to) {
  return rdd::run_guarded("DBWIDE", [&] {
    const std::uint32_t count = from.record_count();
    std::vector<int> target(static_cast<std::size_t>(from.field_count()));
    for (int i = 0; i < from.field_count(); ++i)
      target[static_cast<std::size_t>(i)] = to.field_index(from.fields()[static_cast<std::size_t>(i)].name);
    for (std::uint32_t r = 1; r <= count; ++r) {
      from.go_to(r);
      if (!to.append()) return false;
      for (int i = 0; i < from.field_count(); ++i)
        if (int j = target[static_cast<std::size_t>(i)]; j >= 0) to.put(j, from.get(i));
      if (from.deleted()) to.delete_record();
    }
    to.commit();
    return true;
  });
}

// Puts the new pair in place of the old one; any failed rename puts the old pair back.
bool swap_pair(const std::string& table, const std::string& temp) {
  struct Move {
    std::string from, to;
  };
  std::vector<Move> done;
  auto move = [&](const std::string& from, const std::string& to) {
    if (!FILERENAME(from, to)) return false;
    done.push_back({from, to});
    return true;
  };
  const bool old_memo = file_exists(table + ".dbt"), new_memo = file_exists(temp + ".dbt");
  bool ok = move(table + ".dbf", temp + ".obf") && (!old_memo || move(table + ".dbt", temp + ".obt")) &&
            move(temp + ".dbf", table + ".dbf") && (!new_memo || move(temp + ".dbt", table + ".dbt"));
  if (!ok) {
    for (auto m = done.rbegin(); m != done.rend(); ++m) FILERENAME(m->to, m->from);
    return false;
  }
  FILEDELETE(temp + ".obf");
  if (old_memo) FILEDELETE(temp + ".obt");
  return true;
}

void report_not_replaced(const std::string& table) {
  ErrorInfo e{
      .gen_code = EG_WRITE,
      .subsystem = "BASE",
      .description = std::string("Структура таблицы не изменена"_cp),
      .filename = table + ".dbf",
      .operation = "DBWIDE",
      .can_default = true
  };
  launch_error(make_error(e));
}

}  // namespace

void DBWIDE(std::string_view table_arg, const std::vector<FieldDef>& definitions) {
  FrameGuard frame("DBWIDE", kModule);
  rdd::AreaSelection keep(tables(), tables().current());
  struct ScreenBack {
    ScreenState saved = save_screen_state();
    ~ScreenBack() { restore_screen_state(saved); }
  } screen_back;
  std::string table(trim(table_arg));
  if (table.size() >= 4 && cp866_upper(table.substr(table.size() - 4)) == ".DBF") table.resize(table.size() - 4);

  // The table is held exclusively from its structure to the end of its copy, so that no
  // station writes a record the copy would miss.
  if (int n = tables().find_alias(rdd::default_alias(table)); n != 0) tables().close(n);
  tables().select(0);
  const int source_area = tables().current();
  struct CloseAfter {
    int area;
    ~CloseAfter() {
      try {
        tables().close(area);
      } catch (...) {
      }
    }
  } close_source{source_area};
  NET_USE(Value::string(table), Value::logical(true));
  rdd::WorkArea* source = tables().selected();
  if (!source) return;

  std::vector<rdd::Field> fields = source->fields();
  bool changed = false;
  for (const FieldDef& d : definitions) {
    const std::string name = cp866_upper(trim(d.name));
    auto f = std::find_if(fields.begin(), fields.end(), [&](const rdd::Field& x) { return x.name == name; });
    if (f == fields.end()) {
      rdd::Field n;
      n.name = name;
      n.type = static_cast<char>(std::toupper(static_cast<unsigned char>(d.type)));
      n.length = static_cast<std::uint16_t>(d.length);
      n.decimals = static_cast<std::uint8_t>(d.decimals);
      fields.push_back(n);
      changed = true;
    } else if (f->length != d.length || f->decimals != d.decimals) {
      f->length = static_cast<std::uint16_t>(d.length);
      f->decimals = static_cast<std::uint8_t>(d.decimals);
      changed = true;
    }
  }
  if (!changed) return;

  AlertSpec notice;
  notice.lines = {std::string(" Изменение структур "_cp), std::string("Ждите ..."_cp)};
  notice.buttons = {""};
  CLALERT(notice);

  std::string reserved = MODIF(dir_part(table) + "tmp00.dbf");
  if (reserved.empty()) return;
  TemporaryPair temp(reserved.substr(0, reserved.rfind('.')));
  if (!rdd::create_table(temp.base() + ".dbf", fields)) return;
  {
    tables().select(0);
    const int temp_area = tables().current();
    CloseAfter close_temp{temp_area};
    if (!rdd::use_area(false, temp.base(), "", false, false)) return;
    if (!copy_records(*source, *tables().area(temp_area))) return;
  }
  tables().close(source_area);
  if (!swap_pair(table, temp.base())) {
    report_not_replaced(table);
    return;
  }
  temp.keep();  // its files are the table's now
}

}  // namespace lodka

// ---- Registered functions -------------------------------------------------------------------

using namespace lodka;

KESTREL_FUNCTION(NET_OPN) {
  std::string name(args.text_or(1));
  Value result = NET_OPN(name, args.has(2), args.has(3));
  if (args.has(1)) args.set_ref(1, Value::string(name));
  return result;
}

KESTREL_FUNCTION(NET_USE) {
  NET_USE(args[1], args[2], args[3]);
  return {};
}

KESTREL_FUNCTION(SET2ARR) {
  SET2ARR();
  return {};
}

KESTREL_FUNCTION(NET_OPNE) { return Value::string(NET_OPNE(args[1], args[2])); }

KESTREL_FUNCTION(R_LOCK) { return Value::logical(R_LOCK(args[1], wait_arg(args, 2))); }

KESTREL_FUNCTION(F_LOCK) { return Value::logical(F_LOCK_AREA(args[1], wait_arg(args, 2))); }

KESTREL_FUNCTION(UN_LOCK) {
  UN_LOCK(args[1]);
  return {};
}

#ifndef LODKA16
KESTREL_FUNCTION(ULOCKC) { return Value::logical(ULOCKC(args[1])); }
#endif

KESTREL_FUNCTION(ADD_REC) { return Value::logical(ADD_REC(wait_arg(args, 1))); }

KESTREL_FUNCTION(ASK_LOCK) {
  AskLockSpec s;
  s.area = args[1];
  s.dialog_color = std::string(args.text_or(2));
  s.button_color = std::string(args.text_or(3));
  s.file = args.has(5);
  bool locked = ASK_LOCK(s);
  args.set_ref(4, Value::integer(0));
  return Value::logical(locked);
}

KESTREL_FUNCTION(DBOPEN) {
  DbOpenSpec s;
  s.area = args[1];
  if (args[2].is_string()) s.file = std::string(args[2].str());
  s.setup_key = std::string(args.text_or(3));
  s.alias = std::string(args.text_or(4));
  if (args[5].is_string()) s.modes = std::string(args[5].str());
  if (args[6].is_array()) s.indexes = args.texts(6);
  else if (args[6].is_string()) s.indexes = split(args[6].str(), ',');
  // "No more than the area argument": a call with only the area closes it.
  if (!args.has(2) && !args.has(3) && !args.has(4) && !args.has(5) && !args.has(6)) s.file.reset();
  return Value::logical(DBOPEN(s));
}

KESTREL_FUNCTION(OPENDBF) {
  OpenRetry r;
  r.start = args.num_or(3, 0);
  r.period = args.num_or(4, 0);
  Value result = OPENDBF(args[1], args[2], r);
  args.set_ref(3, Value::number(r.start, 10, 2));
  args.set_ref(4, Value::integer(static_cast<std::int64_t>(r.period)));
  return result;
}

KESTREL_FUNCTION(OPENDBFQ) { return OPENDBFQ(args[1], args[2]); }

KESTREL_FUNCTION(PUTFIELD) { return Value::logical(PUTFIELD(args[1], args.text_or(2), args[3])); }

KESTREL_FUNCTION(GETFIELD) { return GETFIELD(args[1], args.text_or(2)); }

#ifndef LODKA16
KESTREL_FUNCTION(PTFIELD) { return Value::logical(PTFIELD(args[1], args.text_or(2), args[3])); }

KESTREL_FUNCTION(GTFIELD) { return GTFIELD(args[1], args.text_or(2)); }
#endif

KESTREL_FUNCTION(DBSEEKK) { return Value::logical(DBSEEKK(args[1], args[2])); }

KESTREL_FUNCTION(CFG_PATH) {
  // A slash flag of .F. counts as not given.
  const bool slash = args.has(3) && !(args[3].is_logical() && !args[3].as_bool());
  return Value::string(CFG_PATH(args.text_or(1), args.int_or(2, 0), slash));
}

KESTREL_FUNCTION(DBFCREATE) { return Value::logical(DBFCREATE(args.text_or(1), args.text_or(2))); }

KESTREL_FUNCTION(EXTCREATE) { return Value::logical(EXTCREATE(args[1], args.text_or(2))); }

KESTREL_FUNCTION(RECCOPY) {
  RECCOPY(args[1], args[2]);
  return {};
}

KESTREL_FUNCTION(MYERR) {
  MYERR();
  return {};
}

KESTREL_FUNCTION(DBWIDE) {
  std::vector<FieldDef> defs;
  if (const kestrel::Array* list = args[2].array_ptr()) {
    for (std::size_t i = 1; i <= list->size(); ++i) {
      const kestrel::Array* d = list->at1(i).array_ptr();
      if (!d || d->size() < 1 || !d->at1(1).is_string()) continue;
      FieldDef f;
      f.name = std::string(d->at1(1).str());
      if (d->size() >= 2 && d->at1(2).is_string() && !d->at1(2).str().empty()) f.type = d->at1(2).str()[0];
      if (d->size() >= 3 && d->at1(3).is_numeric()) f.length = static_cast<int>(d->at1(3).as_int());
      if (d->size() >= 4 && d->at1(4).is_numeric()) f.decimals = static_cast<int>(d->at1(4).as_int());
      defs.push_back(std::move(f));
    }
  }
  DBWIDE(args.text_or(1), defs);
  return {};
}

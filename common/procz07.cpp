// Users and access: login with the one-login lock (z07, z09, CLOSEALL), password change (z08)
// and the lock screen (PAUSE).
#include "common/procz07.h"

#ifndef LODKA16

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/engine.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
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

// Frame label that the public functions of this module hand to FrameGuard together with their own
// name.
constexpr std::string_view kModule = "procz07";
// Width of the entry field and of a blank PASS_ISP. PUTPASSW returns exactly this many characters,
// trailing spaces included, so everything that compares a password trims it first.
constexpr std::size_t kPasswordCells = 10;
constexpr int kSecretDefault = 17;
// Work area for the users table when a function form gets no numeric area, and for PROCZ08 when no
// positive area is found.
constexpr int kFunctionFormArea = 55;
// A minimum, not a fixed width: OPWIND takes a numeric place as the width only when it exceeds the
// longest line plus 2, so a long title still widens the window.
constexpr int kWindowWidth = 40;

Tables& tables() { return Tables::get(); }


std::string_view trim(std::string_view s) { return rtl::trim_view(s); }

bool blank(std::string_view s) { return trim(s).empty(); }

// A typed password is wiped before its memory goes back.
void wipe(std::string& s) {
  // OPENSSL_cleanse is not optimised away as a plain memset of dying memory may be. It has to run
  // before clear(), which sets the size to 0.
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}
// Owner of one password text. The destructor wipes it on early returns and when an exception
// unwinds the stack; copying is deleted so that no second buffer appears by accident.
struct Secret {
  std::string text;
  Secret() = default;
  explicit Secret(std::string t) : text(std::move(t)) {}
  ~Secret() { wipe(text); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
};

// An existing variable is assigned where it is; a missing one is created as public, so it outlives
// the procedure that set it.
void set_var(std::string_view name, Value v) {
  if (ctx().memvars.find(name)) ctx().memvars.assign(name, std::move(v));
  else make_public(name, std::move(v));
}

// A missing variable reads as NIL, so callers test the type of the result instead of testing for
// existence.
Value var(std::string_view name) {
  const Value* v = ctx().memvars.find(name);
  return v ? *v : Value();
}

std::string text_var(std::string_view name) {
  Value v = var(name);
  return v.is_string() ? std::string(v.str()) : std::string();
}

// Gives 0 for a missing or non-numeric KOD_ISP; is_master never accepts 0, and relogin treats it
// as nobody logged in.
long kod_isp() {
  Value v = var("KOD_ISP");
  return v.is_numeric() ? static_cast<long>(v.as_int()) : 0;
}

// The logged-in user's variables as they are before a login.
void reset_user_vars() {
  make_public("KOD_ISP", Value::integer(0));
  make_public("KOD_DOSTUP", Value::integer(0));
  make_public("NAME_ISP", Value::string(""));
  make_public("KOD_JOB", Value::integer(0));
  // Ten spaces rather than an empty text, but both pass blank(), which PAUSE reads as "no password
  // to ask for".
  make_public("PASS_ISP", Value::string(std::string(kPasswordCells, ' ')));
}

// One missing name is enough for false; the callers then reset all five, so the set is never half
// filled.
bool user_vars_exist() {
  for (std::string_view n : {"KOD_ISP", "KOD_DOSTUP", "NAME_ISP", "KOD_JOB", "PASS_ISP"})
    if (!ctx().memvars.find(n)) return false;
  return true;
}

// The users table as z07 last opened it, for z09, CLOSEALL and z08.
struct RememberedUsers : Service {
  // Written by remember_users with a closing backslash, so remembered_spec can put file names
  // straight after it.
  std::string dir;
  // The first ";" element of the spec: the table name and, after a "/", its index files separated
  // by commas.
  std::string element = "sly.dbf";
  // Taken from the opened work area, not from the spec text. CLOSEALL and PROCZ08 find the users
  // area by it when they are given none.
  std::string alias = "SLY";
  // Heading of the login, password and refusal windows. A login with a blank title leaves the
  // earlier one in force.
  std::string title = std::string("Защита персональных данных"_cp);
};
RememberedUsers& remembered() { return ctx().service<RememberedUsers>(); }

// ---- Ends and restarts --------------------------------------------------------------------

// Every refusal: all tables closed and the program ended; its exit code stays as it is.
[[noreturn]] void close_all_and_end() {
  tables().close_all();
  tables().select(1);
  throw QuitException{ctx().error_level};
}

// A login step without a users table to open ends the program.
[[noreturn]] void no_table_named(std::string_view procedure) {
  AlertSpec a;
  a.lines = {std::string("Ошибка: в "_cp) + std::string(procedure) + std::string("() не задан файл"_cp), ""};
  a.buttons = {std::string(" Выход "_cp)};
  a.colors = Value::array({Value::integer(13), Value::integer(2), Value::integer(77), Value::integer(13)});
  CLALERT(a);
  close_all_and_end();
}

// What z07 and z09 save on entry and give back.
class SavedPlace {
 public:
  // Must be built before the users table is selected or opened, because it records the screen,
  // area and error handler of the caller.
  SavedPlace() : screen_(save_screen_state()), area_(tables().current()), error_block_(ctx().error_block) {
    app_console().set_cursor(term::kCursorNone);
  }
  // Called by hand, not by a destructor: the paths that go back to the caller or break call it,
  // while a refusal that ends the program leaves its screen as it is.
  void restore() {
    restore_screen_state(screen_);
    tables().select(area_);
    ctx().error_block = error_block_;
  }
  int area() const { return area_; }

 private:
  ScreenState screen_;
  int area_;
  Value error_block_;
};

// ---- Windows ------------------------------------------------------------------------------

WindowPlace window(const std::vector<std::string>& lines, const std::vector<int>& colors) {
  // One colour number per line, in line order; a line beyond the end of the list gets OPWIND's
  // default colour.
  OpwindSpec s;
  for (const auto& l : lines) s.lines.push_back(Value::string(l));
  std::vector<Value> c;
  for (int i : colors) c.push_back(Value::integer(i));
  s.colors = Value::array(std::move(c));
  s.place = Value::integer(kWindowWidth);
  return OPWIND(s).value_or(WindowPlace{});
}

std::string code_text(long code) { return call("STR", {Value::integer(code)}).str().data(); }

// A message whose last line's word Enter is a one-item menu; after the tone it waits for
// Enter or Esc.
void refusal(const std::vector<std::string>& lines) {
  app_console().set_cursor(term::kCursorNone);
  WindowPlace w = window(lines, {81, 13, 13, 13, 13, 13, 52});
  const std::string& last = lines.back();
  // The last line must contain the word Enter, since its position becomes the menu column. For
  // "Для выхода нажмите [Enter]" (26 characters, Enter at 20) in a window 40 wide the column is
  // left + 7 + 20. The halving has to match the centring in OPWIND, or the highlighted word would
  // land beside the drawn one.
  const std::size_t at = last.find("Enter");
  const int col = w.left + (w.width - static_cast<int>(last.size())) / 2 + static_cast<int>(at);
  const int row = w.top + static_cast<int>(lines.size()) - 1;
  set_color_text(colr(13));
  os::tone(440, 10);
  menu_choose({{row, col, "Enter"}}, 1, colr(35), colr(35), false);
}

// Seven lines; the empty fifth one is the row where ask_password draws the entry cells.
std::vector<std::string> password_lines(const std::string& title, std::string_view third) {
  return {title, "", std::string(third), std::string("(отображение не выполняется)"_cp), "", "", std::string("ESC - выход"_cp)};
}

// A password window: the 10 cells in colour 77 and PUTPASSW over them; the screen comes back
// afterwards. The typed buffer is the caller's to wipe.
std::string ask_password(const std::string& title, std::string_view third, bool clear_keys) {
  ScreenState saved = save_screen_state();
  WindowPlace w = window(password_lines(title, third), {81, 2, 2, 2, 2, 2, 37});
  // Row 4 counted from 0 is the empty line of password_lines. With a width of 40 the cells start
  // at left + 15.
  const int row = w.top + 4;
  const int col = w.left + (w.width - static_cast<int>(kPasswordCells)) / 2;
  write_text(row, col, std::string(kPasswordCells, ' '), colr(77));
  // Login and PAUSE drop keys pressed before the window appeared, so they cannot become part of
  // the password; the password change keeps them.
  if (clear_keys) clear_typeahead();
  app_console().set_cursor(term::kCursorNormal);
  // PUTPASSW draws cell 1 at its column plus 1, hence col - 1. It returns the buffer after Esc as
  // well as after Enter, so callers must look at last_key() before they use the text.
  std::string typed = PUTPASSW(row, col - 1);
  restore_screen_state(saved);
  return typed;
}

// ---- The users table ----------------------------------------------------------------------

Value user_field(std::string_view name) {
  // Reads the current record of the selected area, so the result depends on the last find_user or
  // any_enabled. No open table or no such field gives NIL.
  rdd::WorkArea* a = tables().selected();
  if (!a) return {};
  int i = a->field_index(name);
  return i < 0 ? Value() : rdd::guarded_get(*a, i);
}

// Only a numeric 0 in P_U enables a record; a missing or non-numeric field counts as disabled.
bool enabled_here() {
  Value pu = user_field("P_U");
  return pu.is_numeric() && pu.as_double() == 0;
}

// Moves the record pointer, stopping at the first enabled record or at the end of the table. It
// therefore has to run before find_user, never between find_user and the use of the record.
bool any_enabled() {
  for (call("DBGOTOP"); !call("EOF").as_bool(); call("DBSKIP"))
    if (enabled_here()) return true;
  return false;
}

// The user's record: the first enabled one with the code, or the one an index seek finds when
// it is enabled.
bool find_user(long code) {
  // On success the table stays on the user's record, and the lock, the stored password and the
  // field reads that follow all rely on that position.
  rdd::WorkArea* a = tables().selected();
  if (!a) return false;
  // With an active order only the record the seek lands on is judged; if it is disabled, no later
  // record with the same code is tried. The key is looked up as a number.
  if (a->order_number() > 0) return call("DBSEEK", {Value::integer(code)}).as_bool() && enabled_here();
  for (call("DBGOTOP"); !call("EOF").as_bool(); call("DBSKIP")) {
    Value k = user_field("KOD_POLZ");
    if (k.is_numeric() && k.as_int() == code && enabled_here()) return true;
  }
  return false;
}

std::string stored_password() {
  Value p = user_field("PAROLE");
  return p.is_string() ? std::string(p.str()) : std::string();
}

// "&expression" gives the expression's text value, with every "&" removed before evaluating.
std::string evaluated(std::string_view item) {
  // Only a leading "&" starts an evaluation. For instance "&A+&B" is evaluated as "A+B"; a result
  // that is not text gives an empty string.
  if (item.empty() || item[0] != '&') return std::string(item);
  std::string text;
  for (char c : item)
    if (c != '&') text += c;
  Value v = fmacro(Value::string(text));
  return v.is_string() ? std::string(v.str()) : std::string();
}

// The spec passed on and the logical name that gives the directory (the last of several ";"
// elements).
struct SplitSpec {
  std::string spec;
  std::string setup_name;
};
SplitSpec split_spec(std::string_view spec) {
  std::vector<std::string> parts = ctoa(spec, ";");
  // A single element is passed on unchanged. "sly.dbf;alias SLY;NAME" becomes the spec
  // "sly.dbf;alias SLY" with setup name "NAME". With only two elements the second one is the setup
  // name, even if it reads like an option.
  if (parts.size() <= 1) return {std::string(spec), ""};
  SplitSpec s;
  s.setup_name = evaluated(trim(parts.back()));
  parts.pop_back();
  for (std::size_t i = 0; i < parts.size(); ++i) s.spec += (i ? ";" : "") + parts[i];
  return s;
}

// Opens the users table in the area with the busy-open handler as the error handler; a soft
// failure closes the area and restarts.
void open_users(int area, const SplitSpec& spec, SavedPlace& saved) {
  tables().select(area);
  // The number is read back after selecting, so that the closing here and after a failure hits the
  // area really in use. Whatever table was open there is closed first.
  area = tables().current();
  tables().close(area);
  {
    // The handler in force before the open is kept for two uses: OPENDBF receives it, and it is
    // put back on both ways out.
    const Value previous = ctx().error_block;
    // Shared by pointer so that repeated calls of the block during this one open work on the same
    // retry state.
    auto retry = std::make_shared<OpenRetry>();
    ctx().error_block = make_block([previous, retry](std::span<const Value> a) -> Value {
      return OPENDBF(a.empty() ? Value() : a[0], previous, *retry);
    });
    // Cleared first, so that the test after the open sees only what this open reported.
    tables().net_error = false;
    try {
      NET_USE(Value::string(spec.spec), {}, Value::string(spec.setup_name));
    } catch (...) {
      // The handler is put back before the exception travels on; otherwise the busy-open block
      // would go on handling errors that have nothing to do with this open.
      ctx().error_block = previous;
      throw;
    }
    ctx().error_block = previous;
  }
  if (tables().net_error || !tables().selected()) {
    // The area is closed and the caller's screen, area and handler are given back before the
    // break, because the break leaves the login without reaching its own restore.
    tables().close(area);
    saved.restore();
    do_break(Value::integer(1));
  }
}

// Call it right after open_users, while the users table is still selected: the alias comes from
// the current area.
void remember_users(const SplitSpec& spec) {
  RememberedUsers& r = remembered();
  r.dir = FULLPTH(text_var("NETPATH"), true);
  // From "sly.dbf/a.ntx,b.ntx;alias SLY" this keeps "sly.dbf/a.ntx,b.ntx".
  r.element = std::string(trim(ctoa(spec.spec, ";").front()));
  rdd::WorkArea* a = tables().selected();
  r.alias = a ? a->alias() : std::string();
}

// The one-login lock: one attempt; refused, the message and a restart.
void take_login_lock(long code, SavedPlace& saved) {
  const int area = tables().current();
  // Locks the record find_user stopped on, with a wait of 0 seconds. The lock is held on after the
  // return and lasts while the table stays open, which is what marks the user as working.
  if (R_LOCK(Value::integer(area), 0.0)) return;
  const std::string title = remembered().title;
  refusal({title, "", std::string("Пользователь с кодом "_cp) + code_text(code), std::string("уже работает в сети"_cp),
           "", "", std::string("Для повторения нажмите [Enter]"_cp)});
  tables().close(area);
  saved.restore();
  do_break(Value::integer(1));
}

// ---- Master user --------------------------------------------------------------------------

bool is_master(long code) {
  // LODKA_MASTER is read again on each call. When it is unset or malformed, no code is the
  // master's.
  std::optional<MasterUser> m = master_user();
  return m && code != 0 && m->code == code;
}

bool master_password_right(std::string_view trimmed) {
  std::optional<MasterUser> m = master_user();
  if (!m) return false;
  std::string h = master_hash(m->salt, trimmed, m->iterations);
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both.
  // Both texts are lower-case hex, so a byte comparison is enough.
  return h.size() == m->hash_hex.size() && CRYPTO_memcmp(h.data(), m->hash_hex.data(), h.size()) == 0;
}

// The password as the login compares it: the master user's trimmed text, else the trimmed
// stored form.
std::string compared_form(long code, const std::string& typed) {
  if (is_master(code)) return std::string(trim(typed));
  // Trimming comes after the shift because SECRET can itself produce edge spaces: with a constant
  // of 17, "1" (49) becomes 32. The stored text is trimmed the same way, so both sides lose the
  // same characters.
  return std::string(trim(SECRET(typed)));
}

long area_number(std::string_view digits) {
  // Reads the leading digits and ignores the rest; text without digits gives 0.
  return std::strtol(std::string(digits).c_str(), nullptr, 10);
}

// ---- Login --------------------------------------------------------------------------------

long read_code(int width) {
  ScreenState saved = save_screen_state();
  const std::string prompt = std::string("Введите код исполнителя: "_cp);
  WindowPlace w = window({remembered().title, "", "", prompt + std::string(static_cast<std::size_t>(width), ' '), "", "",
                          std::string("ESC - выход"_cp)},
                         {81, 2, 2, 2, 2, 2, 37});
  const int row = w.top + 3;
  // 25 is the length of the prompt. With a 4-digit code the line has 29 characters, so in a window
  // 40 wide it starts at left + 5 and the first digit cell is at left + 30.
  const int col = w.left + (w.width - (25 + width)) / 2 + 25;
  clear_typeahead();
  // The GET calls the block with a value to store it and without one to read it. It only assigns,
  // so KOD_ISP must exist already; login creates it through reset_user_vars.
  Value block = make_block([](std::span<const Value> a) -> Value {
    if (!a.empty() && !a[0].is_nil()) ctx().memvars.assign("KOD_ISP", a[0]);
    return var("KOD_ISP");
  });
  // The picture has one "9" per digit of the code field: a width of 4 gives "@K 9999".
  Value get = Value::object(ui::make_get(row, col, block, Value::string("KOD_ISP"),
                                         Value::string("@K " + std::string(static_cast<std::size_t>(width), '9')),
                                         Value::string(colr(77) + "," + colr(77))));
  app_console().set_cursor(term::kCursorNormal);
  ui::read_modal(Value::array({get}));
  restore_screen_state(saved);
  // The variable is returned however the GET ended, so the caller must test for Esc before it
  // trusts the code.
  return kod_isp();
}

void login(const Value& area_arg, const std::string& spec_text, const std::string& title) {
  SavedPlace saved;
  // Runs before the spec is checked and before the code is read, so no earlier user's name, rights
  // or password remain during the new login.
  reset_user_vars();
  // 0 stands for a normal login. It becomes 10 when the users table has no enabled record, and
  // then the record search and the login lock are skipped.
  set_var("KODER", Value::integer(0));
  if (blank(spec_text)) {
    no_table_named("PROCZ07");
  }
  const int area = area_arg.is_numeric() ? static_cast<int>(area_arg.as_int()) : kFunctionFormArea;
  if (!blank(title)) remembered().title = title;
  const SplitSpec spec = split_spec(spec_text);
  open_users(area, spec, saved);
  remember_users(spec);
  const int users_area = tables().current();

  cget();
  // The entry is as wide as the KOD_POLZ field, or 4 digits when no usable length comes back.
  Value width = call("FIELDLEN", {call("FIELDPOS", {Value::string("KOD_POLZ")})});
  const int w = width.is_numeric() && width.as_int() > 0 ? static_cast<int>(width.as_int()) : 4;
  long code = 0;
  for (;;) {
    code = read_code(w);
    if (last_key() == key::Esc) close_all_and_end();
    // Selected again after the GET, so the scan reads the users table whichever area the GET left
    // current.
    tables().select(users_area);
    // Tested before the code itself: with no enabled user the loop ends with any code, even 0.
    // Otherwise 0 sounds the tone and the question is repeated.
    if (!any_enabled()) {
      set_var("KODER", Value::integer(10));
      if (!is_master(code)) set_var("KOD_ISP", Value::integer(0));
      break;
    }
    if (code != 0) break;
    os::tone(440, 10);
  }
  const bool master = is_master(code);
  const bool logged_in = var("KODER").as_int() == 0;
  // The master user needs no record in the table, so neither the search nor the one-login lock
  // applies to that code.
  if (logged_in && !master) {
    if (!find_user(code)) {
      refusal({remembered().title, "", std::string("В Н И М А Н И Е !"_cp),
               std::string("Введен неверный код исполнителя:"_cp) + code_text(code), "", "",
               std::string("Для выхода нажмите [Enter]"_cp)});
      close_all_and_end();
    }
    // The lock comes before the fields are read, so a user already working elsewhere gets no
    // rights or name set here.
    take_login_lock(code, saved);
    set_var("KOD_DOSTUP", user_field("KOD_DOST"));
    Value name = user_field("NAME_POLZ");
    set_var("NAME_ISP", Value::string(std::string(trim(name.is_string() ? name.str() : std::string_view()))));
    set_var("KOD_JOB", user_field("PR_DOL"));
  }
  // The master is asked for a password each time, an ordinary user only when the record holds a
  // non-blank one. Testing master first also avoids reading a record that was never searched for.
  if ((logged_in || master) && (master || !blank(stored_password()))) {
    Secret typed(ask_password(remembered().title, "Введите пароль для доступа"_cp, true));
    if (last_key() == key::Esc) close_all_and_end();
    Secret compared(compared_form(code, typed.text));
    const bool right = master ? master_password_right(compared.text) : compared.text == trim(stored_password());
    if (!right) {
      refusal({remembered().title, "", std::string("В Н И М А Н И Е !"_cp),
               std::string("ПОПЫТКА НЕСАНКЦИОНИРОВАННОГО ДОСТУПА"_cp), "", "",
               std::string("Для выхода нажмите [Enter]"_cp)});
      close_all_and_end();
    }
    // Kept in the form it was compared in: PAUSE checks the next entry against it, and relogin
    // hashes it again for the master.
    set_var("PASS_ISP", Value::string(compared.text));
  }
  clear_typeahead();
  // Only the caller's area is selected again; the users table stays open in its own area, which
  // keeps the login lock.
  saved.restore();
}

// ---- Re-login -----------------------------------------------------------------------------

// The remembered table as an open spec, its index files in its directory too.
std::string remembered_spec() {
  const RememberedUsers& r = remembered();
  // With dir "C:\NET\", element "sly.dbf/a.ntx,b.ntx" and alias SLY the result is
  // "C:\NET\sly.dbf/C:\NET\a.ntx,C:\NET\b.ntx;alias SLY".
  std::vector<std::string> head = ctoa(r.element, "/");
  std::string spec = r.dir + std::string(trim(head[0]));
  if (head.size() > 1) {
    std::vector<std::string> indexes = ctoa(head[1], ",");
    // A blank index name still gets its separator, so the names after it keep their places in the
    // list.
    for (std::size_t i = 0; i < indexes.size(); ++i)
      spec += (i ? "," : "/") + (blank(indexes[i]) ? std::string() : r.dir + std::string(trim(indexes[i])));
  }
  if (!r.alias.empty()) spec += ";alias " + r.alias;
  return spec;
}

void relogin(const Value& area_arg, const std::string& spec_text) {
  if (!user_vars_exist()) reset_user_vars();
  set_var("KODER", Value::integer(0));
  const long code = kod_isp();
  if (is_master(code)) {
    // The master has no record to lock, so the password kept from the login is checked again and
    // no table is opened. Nothing is asked on the screen.
    if (master_password_right(trim(text_var("PASS_ISP")))) return;
    close_all_and_end();
  }
  SavedPlace saved;
  const int area = area_arg.is_numeric() ? static_cast<int>(area_arg.as_int()) : kFunctionFormArea;
  const bool given = !blank(spec_text);
  SplitSpec spec;
  if (given) {
    spec = split_spec(spec_text);
  } else {
    if (blank(remembered().element)) {
      no_table_named("PROCZ09");
    }
    // Assigned directly, not through split_spec, which would take the ";alias" part for a setup
    // name.
    spec.spec = remembered_spec();
  }
  open_users(area, spec, saved);
  // Only a spec given by the caller replaces the remembered one; the remembered table is not
  // remembered a second time.
  if (given) remember_users(spec);
  // Needs both an enabled user in the table and a positive code. In the other cases the variables
  // go back to their state before a login and KODER becomes 10.
  if (any_enabled() && code > 0) {
    if (!find_user(code)) {
      refusal({remembered().title, "", std::string("В Н И М А Н И Е !"_cp),
               std::string("Неверный код исполнителя:"_cp) + code_text(code), "", "",
               std::string("Для выхода нажмите [Enter]"_cp)});
      close_all_and_end();
    }
    take_login_lock(code, saved);
  } else {
    reset_user_vars();
    set_var("KODER", Value::integer(10));
  }
  saved.restore();
}

// ---- Password change ----------------------------------------------------------------------

void change_password(int area) {
  ScreenState screen = save_screen_state();
  const int caller = tables().current();
  app_console().set_cursor(term::kCursorNone);
  // Gives back the caller's area and screen on each way out, early returns included. It refers to
  // the screen variable, which must therefore be declared before it.
  struct Back {
    ScreenState& screen;
    int caller;
    ~Back() {
      tables().select(caller);
      restore_screen_state(screen);
    }
  } back{screen, caller};
  tables().select(area);
  if (!tables().selected()) return;
  // A code without an enabled record ends the change silently, before any window appears.
  if (!find_user(kod_isp())) return;
  // The user holds this lock already; another holder can be waited for or given up on.
  if (!ASK_LOCK({.area = Value::integer(tables().current())})) return;
  const std::string title = remembered().title;
  Secret current(ask_password(title, "Введите текущий пароль"_cp, false));
  if (last_key() == key::Esc) return;
  // A blank entry is not shifted: with a constant of 17 a space (32) becomes 15, so ten spaces
  // would no longer trim to nothing and a user without a password could not match the blank field.
  Secret typed_form(blank(current.text) ? std::string() : std::string(trim(SECRET(current.text))));
  if (typed_form.text != trim(stored_password())) {
    refusal({title, "", std::string("Попытка смены пароля"_cp), std::string("несанкционированным пользователем"_cp), "",
             "", std::string("Для выхода нажмите [Enter]"_cp)});
    close_all_and_end();
  }
  Secret fresh(ask_password(title, "Введите новое значение пароля"_cp, false));
  if (last_key() == key::Esc) return;

  ScreenState before_confirm = save_screen_state();
  WindowPlace w = window({title, "", std::string("Заменить пароль ?"_cp), "", std::string("[  Да  ]           [  Нет  ]"_cp), ""},
                         {81, 13, 13, 13, 13, 13});
  // The button line has 28 characters: 8 for the first button, 11 spaces, 9 for the second. The
  // menu words start after the brackets, at offsets 1 and 20, and must move together with that
  // line.
  const int at = w.left + (w.width - 28) / 2;
  set_color_text(colr(20));
  int choice = menu_choose({{w.top + 4, at + 1, std::string("  Да  "_cp)}, {w.top + 4, at + 20, std::string("  Нет  "_cp)}}, 2,
                           colr(81), colr(81), false);
  restore_screen_state(before_confirm);
  // Anything but the first item, so Esc as well as the second button, leaves the old password in
  // place.
  if (choice != 1) return;
  // A blank new password is stored as ten plain spaces, not shifted, so that login finds the field
  // blank and asks for none.
  Secret stored(blank(fresh.text) ? std::string(kPasswordCells, ' ') : SECRET(fresh.text));
  rdd::WorkArea* a = tables().selected();
  if (int i = a->field_index("PAROLE"); i >= 0) rdd::guarded_put(*a, i, Value::string(stored.text));
  call("DBCOMMIT");  // the record stays locked: it is the login lock
  // Kept in step with the record, so the next PAUSE accepts the new password; it trims this value
  // before comparing.
  set_var("PASS_ISP", Value::string(stored.text));
}

int area_of_remembered_alias() {
  return remembered().alias.empty() ? 0 : tables().find_alias(remembered().alias);
}

}  // namespace

// ---- Public functions ---------------------------------------------------------------------

int secret_constant() {
  // The variable counts only when all of it is a decimal number from 0 to 255; "17x" or an empty
  // text falls back to the default. Stored passwords match only under the constant they were
  // written with, so changing it makes the existing ones fail.
  if (const char* s = std::getenv("LODKA_SECRET")) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (end != s && *end == '\0' && v >= 0 && v <= 255) return static_cast<int>(v);
  }
  return kSecretDefault;
}

std::string SECRET(std::string_view text) {
  FrameGuard frame("SECRET", kModule);
  const int k = secret_constant();
  std::string out(text);
  // The shift wraps within one byte: with a constant of 17, 65 becomes 48 and 5 becomes 244.
  // Adding 256 keeps the value positive before the remainder, since the constant is at most 255.
  // The length never changes.
  for (char& c : out) c = static_cast<char>((static_cast<unsigned char>(c) - k + 256) % 256);
  return out;
}

std::string PUTPASSW(int row, int column) {
  FrameGuard frame("PUTPASSW", kModule);
  std::string buffer(kPasswordCells, ' ');
  const std::string color = colr(77);
  // Cells count from 1 and cell p is drawn at column + p, so the caller passes the column just
  // left of the field.
  int pos = 1;
  // Set when a character went into the last cell: Backspace then takes that character back
  // instead of the one before it, so that a full entry can be corrected.
  bool last_cell_typed = false;
  auto clear_cell = [&](int p) {
    buffer[static_cast<std::size_t>(p - 1)] = ' ';
    write_text(row, column + p, " ", color);
  };
  for (;;) {
    set_pos(row, column + pos);
    const int k = app_console().inkey(term::kForever);
    // Esc returns what was typed so far, exactly as Enter does; the two can be told apart only by
    // the last key.
    if (k == key::Enter || k == key::Esc) return buffer;
    if (k == key::Right) {
      pos = std::min(pos + 1, static_cast<int>(kPasswordCells));
      last_cell_typed = false;
    } else if (k == key::Left) {
      pos = std::max(pos - 1, 1);
      last_cell_typed = false;
    } else if (k == key::Del) {
      // Blanks the cell in place: the characters to its right do not move left.
      clear_cell(pos);
      last_cell_typed = false;
    } else if (k == key::Backspace) {
      // After ten characters the cursor still stands on cell 10, so the first Backspace clears
      // cell 10 and the next one moves to 9. After three characters it stands on the empty cell 4
      // and moves to 3 at once.
      if (!last_cell_typed) pos = std::max(pos - 1, 1);
      clear_cell(pos);
      last_cell_typed = false;
    } else if (k >= 32 && k <= 255) {
      buffer[static_cast<std::size_t>(pos - 1)] = static_cast<char>(k);
      write_text(row, column + pos, "*", color);
      // Has to be set before the cursor moves: a character typed in cell 9 also leaves it on 10,
      // but there the last cell is still empty.
      last_cell_typed = pos == static_cast<int>(kPasswordCells);
      pos = std::min(pos + 1, static_cast<int>(kPasswordCells));
    }
  }
}

std::optional<WindowPlace> OPWIND(const OpwindSpec& s) {
  FrameGuard frame("OPWIND", kModule);
  if (s.lines.empty()) return std::nullopt;
  const std::size_t n = s.lines.size();
  std::vector<std::string> lines;
  for (const Value& v : s.lines) lines.push_back(v.is_string() ? std::string(v.str()) : std::string());

  // A text is used as a colour as it is, a number goes through colr. 0 or another type means no
  // choice, and the default is taken.
  auto color_of = [](const Value& v) -> std::optional<std::string> {
    if (v.is_string()) return std::string(v.str());
    if (v.is_numeric() && v.as_int() != 0) return colr(static_cast<int>(v.as_int()));
    return std::nullopt;
  };
  std::vector<std::string> colors(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<std::string> c;
    // An array gives each line its own colour; a single value applies to all lines. Lines left
    // without one get 81 for the first and 2 for the others.
    if (const Array* a = s.colors.array_ptr()) {
      if (i < a->size()) c = color_of(a->at1(i + 1));
    } else {
      c = color_of(s.colors);
    }
    colors[i] = c ? *c : colr(i == 0 ? 81 : 2);
  }
  auto align_of = [&](std::size_t i) -> char {
    // A text gives one letter per line, in either case; lines beyond its end are centred.
    if (s.alignments.is_string()) {
      std::string_view t = s.alignments.str();
      return i < t.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(t[i]))) : 'c';
    }
    if (const Array* a = s.alignments.array_ptr(); a && i < a->size() && a->at1(i + 1).is_string() &&
                                                    !a->at1(i + 1).str().empty())
      return static_cast<char>(std::tolower(static_cast<unsigned char>(a->at1(i + 1).str()[0])));
    return 'c';
  };

  const int screen_w = max_col() + 1, screen_h = max_row() + 1;
  std::size_t longest = 0;
  for (const auto& l : lines) longest = std::max(longest, l.size());
  // One column of margin on each side of the longest line: 26 characters give 28, and a numeric
  // place of 40 then raises it to 40. Without shadow_free two screen columns are left over.
  int width = std::min(static_cast<int>(longest) + 2, s.shadow_free ? screen_w : screen_w - 2);
  std::optional<int> top, left;
  if (s.place.is_numeric() && s.place.as_int() > width) width = static_cast<int>(s.place.as_int());
  // An array place is top, left, width, each optional; a part that is missing or not numeric is
  // worked out below.
  if (const Array* p = s.place.array_ptr()) {
    if (p->size() >= 1 && p->at1(1).is_numeric()) top = static_cast<int>(p->at1(1).as_int());
    if (p->size() >= 2 && p->at1(2).is_numeric()) left = static_cast<int>(p->at1(2).as_int());
    if (p->size() >= 3 && p->at1(3).is_numeric() && p->at1(3).as_int() > width) width = static_cast<int>(p->at1(3).as_int());
  }
  const int rows = std::min(static_cast<int>(n), s.shadow_free ? screen_h : screen_h - 1);
  // On a screen of 25 by 80, a window of 7 lines and width 40 starts at row 9, column 20, or at
  // row 8, column 18 when shadow_free is false.
  if (!top) top = (screen_h - rows) / 2 - (s.shadow_free ? 0 : 1);
  if (!left) left = (screen_w - width) / 2 - (s.shadow_free ? 0 : 2);

  for (int i = 0; i < rows; ++i) {
    std::string l = lines[static_cast<std::size_t>(i)];
    if (static_cast<int>(l.size()) > width) l.resize(static_cast<std::size_t>(width));
    // A centred line with an odd remainder gets the extra space on its right: 5 spare cells become
    // 2 and 3. The callers that place fields or menu words over a line count on this rounding.
    const std::size_t pad = static_cast<std::size_t>(width) - l.size();
    switch (align_of(static_cast<std::size_t>(i))) {
      case 'c': l = std::string(pad / 2, ' ') + l + std::string(pad - pad / 2, ' '); break;
      case 'l': l = std::string(pad, ' ') + l; break;
      case 'r': l += std::string(pad, ' '); break;
      default: break;
    }
    write_text(*top + i, *left, l, colors[static_cast<std::size_t>(i)]);
  }
  SHA_SHADOW(*top, *left, *top + rows - 1, *left + width - 1);
  // The place as finally worked out, which callers need to position entry cells and menu items
  // inside the window.
  return WindowPlace{*top, *left, width};
}

std::string FULLPTH(std::string_view path_arg, bool separator) {
  FrameGuard frame("FULLPTH", kModule);
  const std::string path(trim(path_arg));
  auto finish = [&](std::string r) {
    // Adds the closing backslash only when there is none, so a root such as "C:\" is not doubled.
    if (separator && (r.empty() || r.back() != '\\')) r += '\\';
    return r;
  };
  if (!path.empty() && path[0] == '\\') return finish(path);
  const std::string cwd = asm_pwd();
  if (path.empty()) return finish(cwd);
  std::vector<std::string> parts = ctoa(path, "\\");
  // A drive in the first part means the path is already complete, and it is returned without
  // looking at the current directory.
  if (parts[0].find(':') != std::string::npos) return finish(path);
  std::string base = cwd;
  std::size_t from = 0;
  // From "C:\A\B", "..\X" gives "C:\A\X". Only the first part of the path is examined for ".." or
  // ".".
  if (parts[0] == "..") {
    std::string b = base;
    if (!b.empty() && b.back() == '\\') b.pop_back();
    if (std::size_t at = b.find_last_of('\\'); at != std::string::npos) b.resize(at);
    // Going up from "C:\A" leaves "C:", which would mean the drive's current directory, so the
    // backslash of the root is put back.
    base = b.size() == 2 && b[1] == ':' ? b + "\\" : b;
    from = 1;
  } else if (parts[0] == ".") {
    from = 1;
  }
  std::string r = base;
  for (std::size_t i = from; i < parts.size(); ++i) {
    // Empty parts come from doubled or closing backslashes and are dropped.
    if (parts[i].empty()) continue;
    if (r.empty() || r.back() != '\\') r += '\\';
    r += parts[i];
  }
  return finish(r);
}

std::optional<MasterUser> master_user() {
  const char* s = std::getenv("LODKA_MASTER");
  if (!s) return std::nullopt;
  std::vector<std::string> p = ctoa(s, ":");
  // The value is code:iterations:salt:hash, so the salt cannot contain a colon. Any malformed part
  // means there is no master user at all, not one with defaults.
  if (p.size() != 4) return std::nullopt;
  MasterUser m;
  char* end = nullptr;
  m.code = std::strtol(p[0].c_str(), &end, 10);
  if (end == p[0].c_str() || *end != '\0' || m.code < 1 || m.code > 99) return std::nullopt;
  m.iterations = static_cast<int>(std::strtol(p[1].c_str(), &end, 10));
  if (end == p[1].c_str() || *end != '\0' || m.iterations < 1) return std::nullopt;
  m.salt = p[2];
  m.hash_hex = p[3];
  // master_hash writes lower-case digits and the comparison is by bytes, so a hash given in
  // capitals is lowered first.
  for (char& c : m.hash_hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // 64 hex digits are the 32 bytes master_hash produces.
  if (m.salt.empty() || m.hash_hex.size() != 64) return std::nullopt;
  return m;
}

std::string master_hash(std::string_view salt, std::string_view password, int iterations) {
  unsigned char out[32];
  // PBKDF2 with HMAC-SHA-256. The salt goes in as the characters written in LODKA_MASTER, not
  // decoded from hex, so a hash made for that variable must treat it the same way.
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                    EVP_sha256(), sizeof out, out);
  std::string hex;
  char two[3];
  for (unsigned char b : out) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  OPENSSL_cleanse(out, sizeof out);
  return hex;
}

void PROCZ07() {
  FrameGuard frame("PROCZ07", kModule);
  take_step(parse_step_ref(block_line(1)));
  const std::string line2 = block_line(2);
  const long area = area_number(line2.substr(0, std::min<std::size_t>(2, line2.size())));
  std::string title = block_line(3);
  if (!title.empty() && title[0] == '&') title = evaluated(title);
  login(Value::integer(area), line2.size() > 2 ? line2.substr(2) : std::string(), title);
}

void PROCZ07(const Value& area, const Value& spec, const Value& title) {
  FrameGuard frame("PROCZ07", kModule);
  // Arguments of other types become empty texts: an empty title keeps the remembered one, while an
  // empty spec ends the program.
  login(area, spec.is_string() ? std::string(spec.str()) : std::string(),
        title.is_string() ? std::string(title.str()) : std::string());
}

void PROCZ09() {
  FrameGuard frame("PROCZ09", kModule);
  if (!user_vars_exist()) reset_user_vars();
  take_step(parse_step_ref(block_line(1)));
  const std::string line2 = block_line(2);
  const long area = area_number(line2.substr(0, std::min<std::size_t>(2, line2.size())));
  relogin(Value::integer(area), line2.size() > 2 ? line2.substr(2) : std::string());
}

void PROCZ09(const Value& area, const Value& spec) {
  FrameGuard frame("PROCZ09", kModule);
  relogin(area, spec.is_string() ? std::string(spec.str()) : std::string());
}

bool CLOSEALL(const Value& area_arg) {
  FrameGuard frame("CLOSEALL", kModule);
  // Looked up before the tables are closed, because the alias can be found only while the users
  // table is open.
  const int area = area_arg.is_numeric() ? static_cast<int>(area_arg.as_int()) : area_of_remembered_alias();
  tables().close_all();
  // Closing the tables released the login lock. Without a spec relogin opens the remembered table
  // in the same area and takes the lock again. With no users area there is nothing to reopen.
  if (area > 0) relogin(Value::integer(area), std::string());
  tables().select(0);
  return true;
}

void PROCZ08() {
  FrameGuard frame("PROCZ08", kModule);
  const std::string line1 = block_line(1);
  // substr throws when it starts beyond the end, so a short line gives empty pieces here.
  auto piece = [&](std::size_t from, std::size_t n) { return from < line1.size() ? line1.substr(from, n) : std::string(); };
  take_step(step_ref_of(piece(0, 1), piece(1, 3), trim(piece(4, std::string::npos))));
  change_password(static_cast<int>(area_number(trim(block_line(2)))));
}

void PROCZ08(const Value& area) {
  FrameGuard frame("PROCZ08", kModule);
  int n = area.is_numeric() ? static_cast<int>(area.as_int()) : area_of_remembered_alias();
  change_password(n > 0 ? n : kFunctionFormArea);
}

void PAUSE() {
  FrameGuard frame("PAUSE", kModule);
  if (!ctx().memvars.find("FLAG_FUNC")) make_public("FLAG_FUNC", Value::integer(0));
  // The flag is 1 while the lock screen is up, so a second call made from inside it returns at
  // once.
  if (var("FLAG_FUNC").is_numeric() && var("FLAG_FUNC").as_int() == 1) return;
  ctx().memvars.assign("FLAG_FUNC", Value::integer(1));
  // Read before anything else waits for a key. It is taken as the hot key that started the pause,
  // and its action is switched off until the end.
  const int hot = last_key();
  ScreenState saved = save_screen_state();
  app_console().set_cursor(term::kCursorNone);
  const std::optional<SavedHotKey> own = save_hotkey(hot);
  // Undoes the pause on each way out: pending keys and the last key are dropped before the hot key
  // works again, so none of them can start a new pause.
  struct Back {
    int hot;
    const std::optional<SavedHotKey>& own;
    ScreenState& saved;
    ~Back() {
      clear_typeahead();
      set_last_key(0);
      restore_screen_state(saved);
      ctx().memvars.assign("FLAG_FUNC", Value::integer(0));
      restore_hotkey(hot, own);
    }
  } back{hot, own, saved};
  app_console().clear_hotkey(hot);
  {
    KeyStackGuard keys;
    const std::string fill(static_cast<std::size_t>(max_col() + 1), '\xB1');  // ▒
    for (;;) {
      // Filled again on each round, because the screen of the caller is restored after a password
      // entry.
      for (int r = 0; r <= max_row(); ++r) write_text(r, 0, fill, colr(18));
      AlertSpec a;
      Value name = var("NAME_ISP");
      a.lines = {std::string("Исполнитель:"_cp), std::string(trim(name.is_string() ? name.str() : std::string_view())),
                 std::string("Пауза в работе"_cp), std::string()};
      for (int i = 0; i < 50; ++i) a.lines[3] += "─"_cp;
      a.buttons = {std::string("Для продолжения работы нажмите <Enter> ..."_cp)};
      a.colors = Value::array({Value::integer(2), Value::integer(2)});
      CLALERT(a);
      const std::string pass = text_var("PASS_ISP");
      // Without a password the Enter on the message is enough to go on.
      if (blank(pass)) break;
      Secret typed(ask_password(remembered().title, "Введите пароль для доступа"_cp, true));
      restore_screen_state(saved);
      app_console().set_cursor(term::kCursorNone);
      // Esc in the password window ends the program; it does not return to the locked screen.
      if (last_key() == key::Esc) close_all_and_end();
      Secret compared(compared_form(kod_isp(), typed.text));
      if (compared.text == trim(pass)) break;
      // A wrong password starts the whole round again, with no limit on the number of tries.
      os::tone(440, 10);
    }
  }
}

}  // namespace lodka

// ---- Registered functions -------------------------------------------------------------------

using namespace lodka;

KESTREL_FUNCTION(PROCZ07) {
  // Without arguments it is the procedure that reads its block; with them it is the function form,
  // which takes no step.
  if (args.count() == 0) PROCZ07();
  else PROCZ07(args[1], args[2], args[3]);
  return {};
}

KESTREL_FUNCTION(PROCZ09) {
  if (args.count() == 0) PROCZ09();
  else PROCZ09(args[1], args[2]);
  return {};
}

KESTREL_FUNCTION(PROCZ08) {
  if (args.count() == 0) PROCZ08();
  else PROCZ08(args[1]);
  return {};
}

KESTREL_FUNCTION(CLOSEALL) { return Value::logical(CLOSEALL(args[1])); }

KESTREL_FUNCTION(PAUSE) {
  PAUSE();
  return {};
}

KESTREL_FUNCTION(SECRET) { return Value::string(SECRET(args.text_or(1))); }

KESTREL_FUNCTION(PUTPASSW) {
  return Value::string(PUTPASSW(static_cast<int>(args.int_or(1, 0)), static_cast<int>(args.int_or(2, 0))));
}

KESTREL_FUNCTION(OPWIND) {
  OpwindSpec s;
  // An array gives one line per element, a single text a window of one line. Anything else leaves
  // no lines, and the result is NIL.
  if (const kestrel::Array* a = args[1].array_ptr())
    for (std::size_t i = 1; i <= a->size(); ++i) s.lines.push_back(a->at1(i));
  else if (args[1].is_string())
    s.lines.push_back(args[1]);
  s.colors = args[2];
  s.place = args[3];
  s.alignments = args[4];
  s.shadow_free = args.bool_or(5, true);
  std::optional<WindowPlace> w = OPWIND(s);
  if (!w) return {};
  return Value::array({Value::integer(w->top), Value::integer(w->left), Value::integer(w->width)});
}

// The mere presence of a second argument asks for the closing backslash; its value is not looked
// at.
KESTREL_FUNCTION(FULLPTH) { return Value::string(FULLPTH(args.text_or(1), args.count() >= 2)); }

#endif  // LODKA16

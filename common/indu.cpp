// Utilities: the re-indexing utility INDU over the list table "REIND.DBF".
#include "common/indu.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "kestrel/core/core.h"
#include "kestrel/rdd/errors.h"
#include "kestrel/rdd/ntx.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/term/keys.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "indu";

Value str(std::string s) { return Value::string(std::move(s)); }

// Only spaces are stripped, which is the padding that character fields of a table carry; tabs and
// other control characters stay.
std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}
std::string upper(std::string s) { return cp866_upper(s); }
// Works both ways: a shorter text is filled with spaces and a longer one is cut to n characters.
std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}
std::string file_part(const std::string& s) {
  auto p = s.find_last_of('\\');
  return p == std::string::npos ? s : s.substr(p + 1);
}
// Keeps the trailing backslash, so dir_part(s) + file_part(s) gives s back. "N:\BASE\SETUP" splits
// into "N:\BASE\" and "SETUP"; a name without a backslash has an empty directory.
std::string dir_part(const std::string& s) {
  auto p = s.find_last_of('\\');
  return p == std::string::npos ? std::string() : s.substr(0, p + 1);
}
bool file_exists(const std::string& name) { return call("FILE", {str(name)}).as_bool(); }
// A missing variable and one that holds no text both give "", so a caller that must tell them
// apart asks var_exists first.
std::string text_var(std::string_view name) {
  Value* v = ctx().memvars.find(name);
  return v && v->is_string() ? std::string(v->str()) : std::string();
}
bool var_exists(std::string_view name) { return ctx().memvars.find(name) != nullptr; }

// A field of the current record by name; absent when the table has no such field.
std::optional<std::string> field_text(std::string_view name) {
  const auto pos = call("FIELDPOS", {str(std::string(name))}).as_int();
  if (pos <= 0) return std::nullopt;
  Value v = call("FIELDGET", {Value::integer(pos)});
  // A field that exists but holds no text gives "", not nullopt; nullopt is kept for a missing
  // column.
  return v.is_string() ? std::string(v.str()) : std::string();
}

// Reads back the message that Run::search leaves in MSG, one dialog line per element; an element
// that is not text becomes an empty line, so the line count is kept.
std::vector<std::string> msg_lines() {
  std::vector<std::string> out;
  Value* v = ctx().memvars.find("MSG");
  if (v && v->is_array())
    for (const Value& e : v->array_ptr()->items) out.emplace_back(e.is_string() ? e.str() : "");
  return out;
}

// The index is opened without the check that it fits its table: an index left out of step
// with its table is what this utility is run to mend, and the check would refuse it.
void rebuild_from_own_key(const std::string& index) {
  rdd::WorkArea* a = rdd::Tables::get().selected();
  if (!a) return;
  rdd::run_guarded("DBREINDEX", [&] {
    // Orders already attached are dropped first, so that rebuild_orders works on this one index
    // alone. No key expression is passed anywhere here: it comes from the opened index file.
    a->clear_orders();
    a->add_order(rdd::NtxOrder::open(rdd::table_file_path(index, ".ntx"), rdd::ntx_host_for(*a),
                                     os::Access::ReadWrite, os::Share::DenyAll));
    a->rebuild_orders();
    // The table is left without an order, so the index file is not held open when the next one is
    // built.
    a->clear_orders();
    return true;
  }, true);
}

// Eight border characters, clockwise from the top left corner. box() adds a space as the ninth,
// which fills the inside.
std::string frame_single() { return std::string("┌─┐│┘─└│"_cp); }

void box(int top, int left, int bottom, int right) {
  draw_frame(top, left, bottom, right, frame_single() + " ", colr(2));
  SHA_SHADOW(top, left, bottom, right);
}

// One row of the list, read in list order.
struct ListRow {
  // These are raw field values, still padded; users trim them. An absent pathdbf and a blank one
  // both leave the table name as it stands, while a blank pathntx means the table's own directory.
  std::string dbf, ntx, key;
  std::optional<std::string> pathdbf;
  std::string pathntx;
};

// The log "INDU.LOG": every line preceded by a line end.
class Log {
 public:
  void open() {
    // FCREATE empties a log left by an earlier run. If it fails, the handle is negative and line()
    // and close() do nothing, so indexing goes on without a log.
    handle_ = call("FCREATE", {str("INDU.LOG")}).as_int();
    line("");
    line(std::string("               Список ошибок при индексации "_cp) + std::string(call("DTOC", {call("DATE")}).str()));
    line("");
  }
  void line(const std::string& text) {
    if (handle_ < 0) return;
    call("FWRITE", {Value::integer(handle_), str("\r\n" + text)});
  }
  void close() {
    if (handle_ >= 0) call("FCLOSE", {Value::integer(handle_)});
    // Resetting the handle makes a second close() harmless; body() closes the log before erasing
    // it and go() closes it again on the way out.
    handle_ = -1;
  }

 private:
  std::int64_t handle_ = -1;
};

// One run of the utility. go() prepares the screen, the private variables and the log, then calls
// body(), which settles the file names, sorts and reads the list table, builds the setup index and
// hands each marked row to process_row(). Failures do not travel as return values: fail() writes
// to the log and sets the variable SUCC to 0, and at the end body() keeps or erases the log by it.
// A false from process_row() means only that the user chose to stop.
class Run {
 public:
  explicit Run(const InduSpec& spec) : spec_(spec) {}
  void go();

 private:
  bool search(const std::string& file);
  void fail(const std::string& log_line) {
    log_.line(log_line);
    ctx().memvars.assign("SUCC", Value::integer(0));
  }
  // A missing or non-numeric SUCC counts as success; only a numeric 0 reports errors.
  bool succeeded() {
    Value* v = ctx().memvars.find("SUCC");
    return !v || !v->is_numeric() || v->as_int() != 0;
  }
  void mess(const std::string& table, const std::string& index);
  int ask(std::vector<std::string> lines, std::vector<std::string> buttons, bool esc_again);
  bool size_marks_enabled();
  void body();
  void build_setup_index(const std::vector<ListRow>& rows);
  bool process_row(const ListRow& row, std::string& previous);
  bool names_dialog();
  void choose_rows(const std::vector<ListRow>& rows, std::vector<int>& marks);

  // Held by reference, so the caller's spec must outlive the Run.
  const InduSpec& spec_;
  Log log_;
  // Set by a "1" in the options: the caller's colours, blink and scoreboard settings are then left
  // alone and the title line differs.
  bool in_app_ = false;
  bool dialog_ = false;
  bool marks_ = true;
  std::string setup_, setup_index_, list_;
};

// On a miss the message is left in MSG for ask(msg_lines(), ...). Callers chain the checks with
// &&, so MSG names the first file that was not found.
bool Run::search(const std::string& file) {
  if (file_exists(file)) return true;
  ctx().memvars.assign("MSG", Value::array({str(std::string("ОШИБКА !"_cp)), str(std::string(" Не найден файл "_cp)),
                                             str(upper(file)), str("")}));
  return false;
}

// Returns the chosen button counted from 1, or 0 when the dialog gave none. With esc_again the
// dialog comes back until a button is chosen, so the result is then never 0.
int Run::ask(std::vector<std::string> lines, std::vector<std::string> buttons, bool esc_again) {
  AlertSpec s;
  s.lines = std::move(lines);
  s.buttons = std::move(buttons);
  // The fifth colour of a colour text is the selected button's.
  s.colors = str(colr(13) + "," + colr(2) + ",,," + colr(77));
  s.three_d = true;
  for (;;) {
    Value r = CLALERT(s);
    int n = r.is_numeric() ? static_cast<int>(r.as_int()) : 0;
    if (n != 0 || !esc_again) return n;
  }
}

// Shows the table and index in the box on rows 17 to 20. The table must be the selected work area,
// because the size mark comes from its record count. An empty index name is also recorded as a
// failure here, so callers need not log it themselves.
void Run::mess(const std::string& table, const std::string& index) {
  write_text(18, 23, "Индексируется файл"_cp, color_text());
  if (marks_) {
    const auto n = call("RECCOUNT").as_int();
    // The mark grows with the table: 250 records exceed 200 but not 1000 and get the middle sign,
    // and exactly 1000 still does. Up to 50 records give a space, which also wipes the mark of the
    // table before.
    std::string mark = n > 1000 ? std::string(1, '\x07') : n > 200 ? std::string("∙"_cp) : n > 50 ? std::string("·"_cp) : " ";
    write_text(18, 44, mark, colr(20));
  }
  // Twelve characters hold an 8.3 name, and the padding overwrites the rest of a longer name shown
  // before.
  write_text(18, 45, pad(upper(file_part(table)), 12), color_text());
  if (index.empty()) {
    write_text(19, 23, std::string(call("PADC", {str(std::string("Индекс отсутствует"_cp)), Value::integer(35)}).str()), colr(20));
    fail(std::string("Нет наименования индексного файла базы "_cp) + table + std::string(" в базе REIND.DBF"_cp));
    return;
  }
  // The trailing spaces wipe what a previous row's centred "no index" text left on this line.
  write_text(19, 23, "Создается индекс             "_cp, color_text());
  write_text(19, 45, pad(upper(file_part(index)), 12), color_text());
}

// The second byte of "FLAGCO.TXT" is "1", or the file cannot be read that far.
bool Run::size_marks_enabled() {
  const auto h = call("FOPEN", {str("FLAGCO.TXT"), Value::integer(2)}).as_int();
  // Without the file the marks are on; only a second byte other than "1" turns them off, so "01"
  // means on and "10" means off.
  if (h < 0) return true;
  std::string head(call("FREADSTR", {Value::integer(h), Value::integer(2)}).str());
  call("FCLOSE", {Value::integer(h)});
  return head.size() < 2 || head[1] == '1';
}

void Run::build_setup_index(const std::vector<ListRow>& rows) {
  // Area 0 selects an unused work area, so the list table stays open in its own.
  call("DBSELECTAREA", {Value::integer(0)});
  call("DBUSEAREA", {Value::logical(false), {}, str(setup_), str("SET_INDU"), Value::logical(false)});
  mess(setup_, setup_index_);
  const ListRow* setup_row = nullptr;
  for (const ListRow& r : rows)
    if (upper(trim(r.dbf)) == "SETUP") {
      setup_row = &r;
      break;
    }
  // The key is looked for in three places: the list's SETUP row, then the existing index file
  // itself, then the built-in expression below.
  if (setup_row) {
    call("DBCREATEINDEX", {str(setup_index_), str(trim(setup_row->key))});
  } else if (file_exists(setup_index_ + ".ntx")) {
    rebuild_from_own_key(setup_index_);
  } else {
    // Rows with P_U equal to 1 get an empty key, the others are ordered by NAMEF in lower case.
    call("DBCREATEINDEX", {str(setup_index_), str("if(P_U=1,\"\",lower(NAMEF))")});
  }
  call("DBCLOSEAREA");
}

// One marked row; false when the user stops the processing.
bool Run::process_row(const ListRow& row, std::string& previous) {
  // The setup index was already built before the loop, whether or not its row is marked, so the
  // row just counts as done.
  if (upper(trim(row.dbf)) == "SETUP") return true;
  std::string name = trim(row.dbf);
  if (row.pathdbf) {
    const std::string p = trim(*row.pathdbf);
    // After "@" comes a name that NET_OPN turns into the leading path. Any other text is put in
    // front of the table name unchanged, so it must end with its own backslash: "DATA\" and
    // "GOODS" give "DATA\GOODS", but "DATA" would give "DATAGOODS".
    if (!p.empty() && p[0] == '@') {
      std::string ref = trim(p.substr(1));
      name = std::string(NET_OPN(ref, true, false).str()) + name;
    } else {
      name = p + name;
    }
  }
  // NET_OPN gets a copy, so name stays as composed here whatever the call does with its argument.
  std::string lookup = name;
  const std::string table_dir = std::string(NET_OPN(lookup, true, false).str());
  // Rows come sorted by DBF, so the rows for several indexes of one table follow each other and
  // the table stays open between them.
  if (name != previous) {
    call("DBCLOSEAREA");
    // Cleared before the check, so that a table that was not found is never taken for the open one
    // by the next row.
    previous.clear();
    if (!file_exists(table_dir + name + ".DBF")) {
      fail(std::string("Не найден файл "_cp) + name + ".DBF");
      const int b = ask({std::string("ОШИБКА !"_cp), std::string(" Не найден файл "_cp), name + ".DBF ",
                         std::string(" Продолжить индексацию ? "_cp), ""},
                        {std::string(" Продолжить "_cp), std::string(" Прекратить "_cp)}, true);
      // Continuing skips this row only; the failure stays in the log.
      return b != 2;
    }
    NET_USE(str(name + "/alias INDU_DBF"), Value::integer(1));
    previous = name;
  }
  if (trim(row.ntx).empty()) {
    // The empty index name makes mess() show and log the missing name; processing goes on without
    // asking.
    mess(name, "");
    return true;
  }
  std::string index;
  const std::string pn = trim(row.pathntx);
  if (!pn.empty() && pn[0] == '@') {
    std::string ref = trim(pn.substr(1));
    index = std::string(NET_OPN(ref, true, false).str()) + trim(row.ntx);
  } else if (!pn.empty()) {
    index = pn + trim(row.ntx);
  } else {
    index = table_dir + trim(row.ntx);
  }
  mess(name, index);
  // A key in the list wins over the one stored in the index file, so changing KEY in the list
  // changes the index. The file's own key is used only when KEY is blank.
  if (!trim(row.key).empty()) {
    call("DBCREATEINDEX", {str(index), str(trim(row.key))});
  } else if (file_exists(index + ".ntx")) {
    rebuild_from_own_key(index);
  } else {
    fail(std::string("Не найден файл "_cp) + index +
         std::string(".NTX и нет информации об индексном выражении в базе REIND.DBF"_cp));
    // Unlike the question about a missing table, this one is not repeated: leaving it without a
    // button gives 0, which is not 2, and the run goes on.
    const int b = ask({std::string("ОШИБКА !"_cp), std::string(" Нет информации о файле "_cp), index + ".NTX ",
                       std::string(" Продолжить индексацию ? "_cp), ""},
                      {std::string(" Продолжить "_cp), std::string(" Прекратить "_cp)}, false);
    return b != 2;
  }
  return true;
}

void Run::body() {
  if (!in_app_) {
    // Without blinking, the attribute bit serves for bright backgrounds. go() puts the caller's
    // setting back.
    call("SETBLINK", {Value::logical(false)});
    // The scoreboard would otherwise write over the title on the top line while fields are edited.
    ctx().sets.set_logical(Set::Scoreboard, false);
    COLOR();
  }
  write_text(0, 0, std::string(80 * 25, '\xB1'), colr(18));  // "▒" over the whole screen
  fill_rect(0, 0, 0, max_col(), colr(78));
  if (in_app_) {
    write_text(0, 0, std::string(call("PADC", {str(std::string("Переиндексация файлов"_cp)), Value::integer(80)}).str()), colr(78));
  } else {
    write_text(0, 2, "Утилита Индексации Файлов  v 6."_cp, colr(78));
    write_text(0, 33, "06", colr(81));
  }
  set_color_text(colr(2));

  // Defaults; the setup index always lies in the setup table's directory.
  auto named = [](const Value& v) { return v.is_string() && !indu_dialog_switch(v.str()) ? trim(v.str()) : std::string(); };
  // A switch typed in place of a name, as in "INDU /d", counts as no name.
  setup_ = named(spec_.setup);
  // The variable SET_UP is consulted only when the argument is missing altogether; an empty text
  // or a switch in its place leads to "SETUP". The index name below follows the same rule with
  // ISET_UP.
  if (setup_.empty()) setup_ = spec_.setup.is_nil() && var_exists("SET_UP") ? text_var("SET_UP") : "SETUP";
  std::string index = named(spec_.setup_index);
  if (index.empty()) index = spec_.setup_index.is_nil() && var_exists("ISET_UP") ? text_var("ISET_UP") : "SETUP";
  // A directory given with the index is dropped: setup "N:\BASE\SETUP" with index "C:\TMP\ISET"
  // gives "N:\BASE\ISET".
  setup_index_ = dir_part(setup_) + file_part(index);
  list_ = named(spec_.list);
  if (list_.empty()) list_ = "REIND";

  if (dialog_) {
    if (!names_dialog()) return;
  } else {
    make_public("SET_UP", str(setup_));
    make_public("ISET_UP", str(setup_index_));
    // The setup index is not checked here, because build_setup_index() can create it from nothing.
    if (!search(setup_ + ".dbf") || !search(list_ + ".dbf")) {
      ask(msg_lines(), {"  Ok  "}, false);
      return;
    }
  }

  // Must come before the first mess() call, which reads this flag.
  marks_ = size_marks_enabled();
  call("DBSELECTAREA", {Value::integer(0)});
  call("DBUSEAREA", {Value::logical(false), {}, str(list_), str("REIND"), Value::logical(false)});
  const int list_area = static_cast<int>(call("SELECT").as_int());

  box(6, 25, 12, 55);
  write_text(8, 30, std::string(call("PADC", {str(std::string("Подготовка к"_cp)), Value::integer(20)}).str()), colr(2));
  write_text(10, 30, std::string(call("PADC", {str(std::string("индексации ..."_cp)), Value::integer(20)}).str()), colr(2));
  box(17, 20, 20, 59);
  mess(list_, "REIND.NTX");
  // The new index becomes the controlling order, so the loop below reads the rows sorted by table
  // name. process_row() relies on this to open a table once for all its adjacent rows.
  call("DBCREATEINDEX", {str("REIND.NTX"), str("UPPER(DBF)")});

  // The whole list is copied to memory, so later steps can switch work areas without keeping a
  // position in the list table.
  std::vector<ListRow> rows;
  for (call("DBGOTOP"); !call("EOF").as_bool(); call("DBSKIP")) {
    ListRow r;
    r.dbf = field_text("DBF").value_or("");
    r.ntx = field_text("NTX").value_or("");
    r.key = field_text("KEY").value_or("");
    r.pathdbf = field_text("PATHDBF");
    r.pathntx = field_text("PATHNTX").value_or("");
    rows.push_back(std::move(r));
  }

  build_setup_index(rows);

  // Dialog mode starts with no row marked and lets the user mark them.
  std::vector<int> marks(rows.size(), dialog_ ? 0 : 1);
  if (dialog_) choose_rows(rows, marks);
  // A given list of names replaces the marks, including those just set in the dialog. Names are
  // compared without regard to case or outer spaces.
  if (!spec_.only.empty())
    for (std::size_t i = 0; i < rows.size(); ++i) {
      marks[i] = 0;
      for (const std::string& o : spec_.only)
        if (upper(trim(o)) == upper(trim(rows[i].dbf))) marks[i] = 1;
    }

  set_cursor_shape(0);
  call("DBSELECTAREA", {Value::integer(0)});
  const int data_area = static_cast<int>(call("SELECT").as_int());
  long total = 0;
  // Counts SETUP rows too if they are marked; process_row() returns true for them and the progress
  // bar advances, so the total is reached.
  for (int m : marks) total += m;
  ScanSpec scan;
  scan.top = 4;
  scan.total = total;
  Value progress = SCAN(scan);
  std::string previous;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!marks[i]) continue;
    // Selected anew for each row, since process_row() closes and opens tables in whatever area is
    // current.
    call("DBSELECTAREA", {Value::integer(data_area)});
    // Stopping leaves the loop but not the method, so the tables are still closed and the errors
    // reported below.
    if (!process_row(rows[i], previous)) break;
    SCANIR(progress);
  }
  call("DBSELECTAREA", {Value::integer(data_area)});
  call("DBCLOSEAREA");
  call("DBSELECTAREA", {Value::integer(list_area)});
  call("DBCLOSEAREA");
  // The log has to be closed before it can be erased in the branch without errors.
  log_.close();
  if (!succeeded()) {
    AlertSpec s;
    s.lines = {std::string("Ошибки при индексации. Смотри файл INDU.LOG"_cp), ""};
    s.buttons = {"  Ok  "};
    s.colors = str(colr(13) + "," + colr(77));
    s.top = 16, s.left = 17, s.bottom = 21, s.right = 63;
    s.three_d = true;
    CLALERT(s);
  } else {
    call("FERASE", {str("INDU.LOG")});
  }
}

// The names of the setup table, its index and the list table, asked for until all three exist
// or the user ends the utility (false).
bool Run::names_dialog() {
  box(5, 13, 18, 66);
  write_text(7, 16, "Полное (с путем) имя файла setup[.dbf]"_cp, colr(2));
  write_text(10, 16, "Имя индексного файла с тем же путем"_cp, colr(2));
  write_text(14, 16, "Полное (с путем) имя файла reind[.dbf]"_cp, colr(2));
  ctx().sets.set_logical(Set::Insert, true);
  set_cursor_shape(1);
  // The Ins key stays assigned after the utility, as the dialog leaves it.
  app_console().set_hotkey(key::Ins, {.run = [](const term::HotKeyCall&) {
                                        const bool on = !ctx().sets.logical(Set::Insert);
                                        ctx().sets.set_logical(Set::Insert, on);
                                        set_cursor_shape(on ? 1 : 2);
                                      }});
  // The texts are shared pointers because the field blocks hold them too: what is typed lands
  // directly in the strings read after the dialog. Names are cut or padded to 45 characters.
  auto field = [](const std::string& v) { return std::make_shared<std::string>(pad(v, 45)); };
  auto setup = field(setup_), index = field(setup_index_), list = field(list_);
  auto make = [](int row, const std::shared_ptr<std::string>& text) {
    Value block = make_block([text](std::span<const Value> a) -> Value {
      // Called with a value the block stores it, called without one it returns the current text.
      if (!a.empty() && a[0].is_string()) *text = std::string(a[0].str());
      return str(*text);
    });
    return ui::make_get(row, 15, block, str("CFILE"), Value(), str(colr(53) + "," + colr(19)));
  };
  Ref<ui::GetObject> g_setup = make(8, setup), g_index = make(11, index), g_list = make(15, list);
  // Entering the index field puts it in the setup table's directory.
  g_index->pre_block = make_block([setup, index](std::span<const Value>) -> Value {
    *index = pad(dir_part(trim(*setup)) + file_part(trim(*index)), 45);
    // True lets the cursor enter the field.
    return Value::logical(true);
  });
  // The name is put in upper case before the comparison, so ext must be given in upper case:
  // "setup.dbf" becomes "SETUP". The extension is added again wherever a file is looked for.
  auto strip = [](std::string name, std::string_view ext) {
    name = upper(trim(name));
    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
      name.resize(name.size() - ext.size());
    return name;
  };
  for (;;) {
    // The fields keep their texts between rounds, so after an error the user corrects what was
    // typed before.
    ui::read_modal(Value::array({Value::object(Ref<Object>(g_setup.get())), Value::object(Ref<Object>(g_index.get())),
                                 Value::object(Ref<Object>(g_list.get()))}));
    setup_ = strip(*setup, ".DBF");
    setup_index_ = strip(*index, ".NTX");
    list_ = strip(*list, ".DBF");
    make_public("SET_UP", str(setup_));
    make_public("ISET_UP", str(setup_index_));
    // In this mode the setup index must exist as well, unlike in a run without the dialog.
    if (search(setup_ + ".dbf") && search(setup_index_ + ".ntx") && search(list_ + ".dbf")) break;
    if (ask(msg_lines(), {std::string(" Вернуться "_cp), std::string(" Завершить "_cp)}, false) == 2) return false;
  }
  // Repaints rows 1 to 23, which covers the dialog box and leaves the title on row 0.
  write_text(1, 0, std::string(80 * 23, '\xB1'), colr(18));
  return true;
}

// The rows to process, marked by the user in a list of the list table's rows; Esc keeps the
// marks as they were.
void Run::choose_rows(const std::vector<ListRow>& rows, std::vector<int>& marks) {
  const ScreenState screen = save_screen_state();
  // From row 1 to the bottom: with a last row of 24 this is 80 * 24 characters.
  write_text(1, 0, std::string(static_cast<std::size_t>(80 * max_row()), '\xB1'), colr(18));
  draw_frame(3, 10, 22, 68, std::string(9, ' '), colr(72));
  SHA_SHADOW(3, 10, 22, 68);
  write_text(3, 10, std::string(call("PADC", {str(std::string("Файлы для переиндексации"_cp)), Value::integer(59)}).str()),
             colr(78));
  box(5, 44, 20, 64);
  write_text(6, 50, "Клавиши:"_cp, colr(37));
  write_text(7, 44, "├───────────────────┤"_cp, colr(2));
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"Space", "пометить/снять"}, {"Gray +", "пометить все"}, {"Gray -", "снять все"}, {"Gray *", "инвертировать"}};
  int row = 8;
  for (auto [k, text] : kKeys) {
    write_text(row, 47, k, colr(37));
    // The table above holds UTF-8 literals, so the texts are converted to the screen's code page
    // when drawn.
    write_text(row + 1, 47, kestrel::utf8_to_cp866(text), colr(66));
    row += 3;
  }
  box(5, 12, 20, 39);
  write_text(6, 19, "*.DBF       *.NTX", colr(37));
  write_text(7, 12, "├──────────────────────────┤"_cp, colr(2));
  MultiSpec m;
  // Items are added in row order, so mark i in the result belongs to rows[i].
  for (const ListRow& r : rows) m.items.push_back(r.dbf + " -> " + r.ntx);
  m.index_list = false;
  std::vector<Value> start;
  for (int v : marks) start.push_back(Value::integer(v));
  m.marks = Value::array(std::move(start));
  m.box_color = 2, m.item_color = 2, m.current_color = 53;
  m.top = 7, m.left = 12, m.bottom = 20, m.right = 39;
  m.margin = false;
  // The upper corners are tee pieces, so the list joins the heading's divider line on row 7.
  m.frame = std::string("├─┤│┘─└│ "_cp);
  Value chosen = MULTIC(m);
  // Without an array as the answer nothing changes; if it is shorter than the list, the remaining
  // rows keep their marks. at1 counts from 1, hence i + 1.
  if (const Array* a = chosen.array_ptr())
    for (std::size_t i = 0; i < marks.size() && i < a->size(); ++i) marks[i] = a->at1(i + 1).as_int() ? 1 : 0;
  restore_screen_state(screen);
}

void Run::go() {
  in_app_ = spec_.options.find('1') != std::string::npos;
  // The dialog switch is accepted in any of the name positions as well as in the options.
  auto switch_in = [](const Value& v) { return v.is_string() && indu_dialog_switch(v.str()); };
  dialog_ = indu_dialog_switch(spec_.options) || switch_in(spec_.setup) || switch_in(spec_.setup_index) ||
            switch_in(spec_.list);
  const ScreenState screen = save_screen_state();
  const bool blink = call("SETBLINK").as_bool();
  PrivateScope privates;
  // Declared private, so the assignments of this run do not reach the caller's variables of the
  // same names.
  for (const char* n : {"NETPATH", "AL", "AM", "MSG", "SUCC"}) ctx().memvars.declare_private(n);
  ctx().memvars.assign("NETPATH", str(""));
  ctx().memvars.assign("SUCC", Value::integer(1));
  log_.open();
  // The empty handler lets a break out of body() fall through to the clean-up below, so the screen
  // and blink setting are restored then too.
  begin_sequence([&] { body(); }, [&](const Value&) {});
  log_.close();
  restore_screen_state(screen);
  if (!in_app_) call("SETBLINK", {Value::logical(blink)});
  // This index only served to sort the list during the run.
  call("FERASE", {str("REIND.NTX")});
}

void usage_box() {
  set_color_text("W/N");
  fill_rect(0, 0, max_row(), max_col(), "W/N");
  set_pos(0, 0);
  static constexpr std::string_view kLines[] = {
      "  █▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█─┐"_cp,
      "  █   Утилита Индексации Файлов  v 6.06                                  █ │"_cp,
      "  █──────────────────────────────────────────────────────────────────────█ │"_cp,
      "  █  INDU [path_setup isetup path_reind] [/d] | /?                       █ │"_cp,
      "  █        │          │      │                                           █ │"_cp,
      "  █        │          │      └─── полное (с путем) имя файла reind[.dbf] █ │"_cp,
      "  █        │          └────────── имя файла setup[.ntx]                  █ │"_cp,
      "  █        └───────────────────── полное (с путем) имя файла setup[.dbf] █ │"_cp,
      "  █    /d  - диалоговый режим с выборочной индексацией файлов            █ │"_cp,
      "  █    /?  - справка                                                     █ │"_cp,
      "  █▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█ │"_cp,
      "   └───────────────────────────────────────────────────────────────────────┘"_cp,
  };
  call("QOUT");
  for (std::string_view l : kLines) call("QOUT", {str(std::string(l))});
  call("QOUT");
}

}  // namespace

// Matches whole words separated by spaces: "1 /d" contains the switch, "1/d" and "/dx" do not.
bool indu_dialog_switch(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    const std::string_view w = text.substr(i, j - i);
    if (w == "/D" || w == "-D" || w == "/d" || w == "-d") return true;
    i = j;
  }
  return false;
}

void INDU(const InduSpec& spec) {
  FrameGuard frame("INDU", kModule);
  // The question mark is looked for only in the first argument. The help text is printed without
  // creating a Run, so no log is started.
  if (spec.setup.is_string() && spec.setup.str().find('?') != std::string_view::npos) {
    usage_box();
    return;
  }
  Run(spec).go();
}

KESTREL_FUNCTION(INDU) {
  InduSpec s;
  // The three names are passed as values, not texts, because body() treats a missing argument
  // differently from an empty one.
  s.setup = args[1];
  s.setup_index = args[2];
  s.list = args[3];
  s.options = args.text_or(4);
  s.only = args.texts(5);
  INDU(s);
  return {};
}

}  // namespace lodka

// Batch data procedures: procedure n02, record transfer under the posting rules.
#include "common/procn02.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/procf04.h"
#include "common/procn01.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/core/ops.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "procn02";


rdd::Tables& tables() { return rdd::Tables::get(); }

void declare(std::string_view name, Value v) {
  ctx().memvars.declare_private(name);
  ctx().memvars.assign(name, std::move(v));
}

std::string two_digits(int area) {
  std::string s = std::to_string(area);
  return s.size() < 2 ? "0" + s : s;
}

int number_of(std::string_view digits) { return static_cast<int>(rtl::leading_number(rtl::alltrim_view(digits))); }

std::string element(const std::vector<std::string>& e, std::size_t i) { return i < e.size() ? e[i] : std::string(); }

// An element that names an area: digits as written, else an expression giving an area number
// or an alias (0 when it names no open area).
int area_of_element(const std::string& e) {
  std::string_view t = rtl::alltrim_view(e);
  if (t.empty()) return 0;
  if (t[0] >= '0' && t[0] <= '9') return number_of(t.substr(0, std::min<std::size_t>(2, t.size())));
  Value v = fmacro(Value::string(rtl::without_ampersands(t)));
  if (v.is_numeric()) return static_cast<int>(v.as_int());
  if (v.is_string()) return tables().find_alias(rtl::alltrim_view(v.str()));
  return 0;
}

// One replacement: the target (a field of the target table, or a name for a memory variable
// or alias->field), its condition, value and after-expression.
struct Replacement {
  int field = -1;  // 0-based field of the target table, -1 when the name is no field there
  std::optional<int> field_number;  // as the fixed form wrote it
  std::string name;                 // the target as text (after "&" evaluation)
  Ref<lang::Expr> condition;
  Ref<lang::Expr> value;
  Ref<lang::Expr> after;
  Ref<lang::Expr> assignee;  // the name compiled, for assignments through the evaluator
  std::string alias;         // the text before "->", when there is one
};

// The target records a run has touched, with what they held before: appended records and the
// old field values of the others, so that an abandoned run can put the table back. The target
// is locked as a whole meanwhile, so nobody else has changed those records.
class TargetJournal {
 public:
  explicit TargetJournal(rdd::WorkArea& area) : area_(area) {}

  void appended(std::uint32_t recno) {
    appended_.push_back(recno);
    remember(recno);
  }
  // Before the first write to the current record.
  void writing() {
    if (!area_.eof() && area_.recno() != 0) remember(area_.recno());
  }
  bool empty() const { return before_.empty(); }

  // Puts every touched record back; appended ones are left blank and marked deleted, since a
  // shared table cannot lose records. A table lock lost on the way is waited for (the busy
  // dialog lets the user give up, which leaves the records as they are). Errors of the writes
  // are not raised again: the failure that brought us here is the one to report.
  void undo() {
    if (before_.empty()) return;
    if (!area_.file_locked()) F_LOCK_AREA(Value::integer(area_.number()), std::nullopt);
    try {
      for (auto& [recno, values] : before_) {
        area_.go_to(recno);
        for (int i = 0; i < static_cast<int>(values.size()); ++i) area_.put(i, values[static_cast<std::size_t>(i)]);
      }
      for (std::uint32_t recno : appended_) {
        area_.go_to(recno);
        area_.delete_record();
      }
      area_.commit();
    } catch (...) {
    }
    before_.clear();
    appended_.clear();
  }

 private:
  void remember(std::uint32_t recno) {
    if (before_.count(recno)) return;
    std::vector<Value> values;
    for (int i = 0; i < area_.field_count(); ++i) values.push_back(area_.get(i));
    before_.emplace(recno, std::move(values));
  }

  rdd::WorkArea& area_;
  std::map<std::uint32_t, std::vector<Value>> before_;
  std::vector<std::uint32_t> appended_;
};

// The transfer in progress, for APP_OBL1, PROT_DOB1 and REPL_OBL1.
struct Transfer {
  int source = 0;
  int target = 0;
  bool posting = false;
  int rule = 0;  // 1-based index of the posting rule
  Ref<lang::Expr> group;
  std::optional<Value> group_value;  // KLTH; nothing before the first record
  std::vector<int> lookups;
  std::vector<std::optional<Value>> lookup_keys;  // STAR_KL
  std::vector<Replacement> replacements;
  Value kod_er;
  TargetJournal* journal = nullptr;
};

Transfer* running = nullptr;

class RunningTransfer {
 public:
  explicit RunningTransfer(Transfer& t) : outer_(running) { running = &t; }
  ~RunningTransfer() { running = outer_; }
  RunningTransfer(const RunningTransfer&) = delete;
  RunningTransfer& operator=(const RunningTransfer&) = delete;

 private:
  Transfer* outer_;
};

void select(int area) { tables().select(area); }

Value rule_text(std::string_view array, int rule) {
  Value* a = ctx().memvars.find(array);
  if (!a || !a->is_array() || rule < 1 || static_cast<std::size_t>(rule) > a->array_ptr()->size()) return Value::string("");
  return a->array_ptr()->at1(static_cast<std::size_t>(rule));
}

std::string text_of(const Value& v) { return v.is_string() ? std::string(rtl::alltrim_view(v.str())) : std::string(); }

// The target table must stay locked while it is written: an expression of the block may have
// unlocked it. One more attempt; when that fails the run is lost.
bool target_still_locked(const Transfer& t) {
  rdd::WorkArea* a = tables().area(t.target);
  if (!a) return false;
  if (a->file_locked()) return true;
  return a->lock_file();
}

struct LostLock {};

void assign_replacement(Transfer& t, Replacement& r, const Value& v) {
  rdd::WorkArea* target = tables().area(t.target);
  if (r.field >= 0 && target) {
    if (!target_still_locked(t)) throw LostLock{};
    t.journal->writing();
    rdd::guarded_put(*target, r.field, v);
    return;
  }
  if (r.field_number) {
    rdd::raise_no_area_or_field(target, *r.field_number, r.name);
    return;
  }
  if (ctx().memvars.find(r.name)) {
    ctx().memvars.assign(r.name, v);
    return;
  }
  if (!r.assignee) return;
  if (!r.alias.empty()) {
    const int area = tables().find_alias(r.alias);
    if (area == t.target && area != 0) {
      // The target's own record: the table lock covers it, and unlocking the area would give
      // that lock up half-way through the transfer.
      if (!target_still_locked(t)) throw LostLock{};
      t.journal->writing();
      r.assignee->assign(v);
      return;
    }
    const Value alias = Value::string(r.alias);
    if (!R_LOCK(alias, 1.0)) return;
    r.assignee->assign(v);
    UN_LOCK(alias);
    return;
  }
  r.assignee->assign(v);
}

bool app_obl1(Transfer& t) {
  Value g = t.group->eval();
  if (t.group_value && values_exact_equal(g, *t.group_value)) return true;
  rdd::WorkArea* target = tables().area(t.target);
  select(t.target);
  if (target) {
    bool append = true;
    if (t.posting) {
      Value key = lang::evaluate(text_of(rule_text("POZIC", t.rule)));
      // A hard seek: a key that is missing leaves no target record current, so the group's
      // assignments go nowhere unless the rule lets a record be appended.
      const bool found = call("DBSEEK", {key, Value::logical(false)}).as_bool();
      append = false;
      if (!found) {
        std::string condition = text_of(rule_text("PROV_USL", t.rule));
        Ref<lang::Expr> e = lang::compile(condition.empty() ? std::string_view(".F.") : std::string_view(condition));
        append = condition_holds(*e);
      }
    }
    if (append) {
      if (!target_still_locked(t)) throw LostLock{};
      tables().net_error = false;
      call("DBAPPEND");
      if (tables().net_error || target->eof()) throw LostLock{};
      t.journal->appended(target->recno());
    }
  }
  select(t.source);
  t.group_value = g;
  ctx().memvars.assign("KLTH", g);
  return true;
}

// STAR_KL[i] := what the transfer remembers of look-up area i (for control-file expressions).
void show_lookup_key(Transfer& t, std::size_t i) {
  Value* remembered = ctx().memvars.find("STAR_KL");
  if (remembered && remembered->is_array() && i < remembered->array_ptr()->size())
    remembered->array_ptr()->at1(i + 1) = t.lookup_keys[i] ? *t.lookup_keys[i] : Value();
}

bool prot_dob1(Transfer& t) {
  for (std::size_t i = 0; i < t.lookups.size(); ++i) {
    const int area = t.lookups[i];
    if (area <= 0) continue;
    select(area);
    Array* kvir = engine_var("KVIR").array_ptr();
    const Value* text = kvir && static_cast<std::size_t>(area) <= kvir->size() ? &kvir->at1(static_cast<std::size_t>(area)) : nullptr;
    Value key = text && text->is_string() ? lang::evaluate(text->str()) : Value();
    if (t.lookup_keys[i] && values_exact_equal(key, *t.lookup_keys[i])) continue;
    GETINDST(false);
    Value* found = ctx().memvars.find("RETCODE");
    if (!found || !found->is_numeric() || found->as_int() != 1) {
      t.lookup_keys[i].reset();
      show_lookup_key(t, i);
      select(t.source);
      return false;
    }
    t.lookup_keys[i] = key;
    show_lookup_key(t, i);
  }
  select(t.source);
  return true;
}

bool repl_obl1(Transfer& t) {
  select(t.target);
  for (Replacement& r : t.replacements) {
    if (!condition_holds(*r.condition)) continue;
    koder() = t.kod_er;
    assign_replacement(t, r, r.value->eval());
    if (r.after) r.after->eval();
  }
  select(t.source);
  return true;
}

// The parsed block, before anything runs.
struct Block {
  int display = 2;
  int lookup_mode = 0;
  std::string group, skip, whilst;
  bool from_current = false;
  std::vector<std::string> oper;
  struct Line {
    ReplacementLine line;
    std::string after;
  };
  std::vector<Line> lines;
};

void read_fixed_form(Transfer& t, Block& b) {
  jump();
  const std::string first = block_line(1);
  t.posting = first.size() > 7 && first[7] == '1';
  if (first.size() > 8) b.display = first[8] - '0';
  if (first.size() > 9) b.lookup_mode = first[9] == '0' ? 0 : 1;
  const std::string areas = block_line(2);
  t.source = number_of(areas.substr(0, std::min<std::size_t>(2, areas.size())));
  t.target = areas.size() > 2 ? number_of(areas.substr(2, 2)) : 0;
  for (std::size_t at = 4; at + 2 <= areas.size(); at += 2) t.lookups.push_back(number_of(areas.substr(at, 2)));
  const std::string group = block_line(3);
  b.group = group.size() > 1 ? group.substr(1) : std::string();
  select(t.target);
  for (std::size_t i = 6; i <= block_size(); ++i) {
    std::optional<ReplacementLine> r = split_replacement(block_line(i));
    if (!r) end_on_configuration_error("Ошибка настройки procn02.Не хватает символа '/'"_cp, true);
    b.lines.push_back({*r, {}});
  }
}

void read_semicolon_form(Transfer& t, Block& b) {
  const std::vector<std::string> first = ctoa(block_line(1), ";");
  auto text_value = [](const std::string& e) -> std::string {
    Value v = fmacro(Value::string(rtl::without_ampersands(e)));
    if (v.is_numeric()) return std::to_string(v.as_int());
    return v.is_string() ? std::string(v.str()) : std::string();
  };
  const std::string code = element(first, 1);
  take_step(step_ref_of(text_value(element(first, 0)), !code.empty() && code[0] == '&' ? text_value(code) : code,
                        text_value(element(first, 2))));
  auto number_or = [&](std::size_t i, int missing) {
    if (i >= first.size() || rtl::alltrim_view(first[i]).empty()) return missing;
    Value v = fmacro(Value::string(rtl::without_ampersands(first[i])));
    return v.is_numeric() ? static_cast<int>(v.as_int()) : missing;
  };
  t.posting = number_or(3, 0) == 1;
  b.display = number_or(4, 2);
  b.lookup_mode = number_or(5, 0) == 0 ? 0 : 1;
  const std::vector<std::string> areas = ctoa(block_line(2), ";");
  t.source = area_of_element(element(areas, 0));
  t.target = area_of_element(element(areas, 1));
  for (std::size_t i = 2; i < areas.size(); ++i) t.lookups.push_back(area_of_element(areas[i]));
  b.group = element(ctoa(block_line(3), ";"), 1);
  select(t.target);
  for (std::size_t i = 6; i <= block_size(); ++i) {
    const std::vector<std::string> e = ctoa(block_line(i), ";");
    if (rtl::alltrim_view(element(e, 0)) == "#") {
      b.oper.push_back(element(e, 1));
      continue;
    }
    Block::Line l;
    l.line.name = element(e, 0);
    l.line.condition = element(e, 1);
    l.line.value = element(e, 2);
    l.after = element(e, 3);
    b.lines.push_back(std::move(l));
  }
}

Replacement prepare(const Block::Line& l, rdd::WorkArea* target) {
  Replacement p;
  const ReplacementLine& r = l.line;
  if (r.field_number) {
    p.field_number = r.field_number;
    p.name = std::to_string(*r.field_number);
    if (target && *r.field_number >= 1 && *r.field_number <= target->field_count()) p.field = *r.field_number - 1;
  } else {
    std::string name = r.name;
    if (!name.empty() && name[0] == '&') {
      Value v = fmacro(Value::string(rtl::without_ampersands(name)));
      name = v.is_string() ? std::string(v.str()) : std::string();
    }
    p.name = std::string(rtl::alltrim_view(name));
    if (target && p.name.find("->") == std::string::npos) p.field = target->field_index(p.name);
    if (p.field < 0 && !p.name.empty()) {
      p.assignee = lang::compile(p.name);
      const std::size_t arrow = p.name.find("->");
      if (arrow != std::string::npos) p.alias = std::string(rtl::alltrim_view(std::string_view(p.name).substr(0, arrow)));
    }
  }
  const std::string_view condition = rtl::alltrim_view(r.condition);
  p.condition = lang::compile(condition.empty() ? std::string_view(".T.") : condition);
  p.value = lang::compile(r.value);
  if (!rtl::alltrim_view(l.after).empty()) p.after = lang::compile(l.after);
  return p;
}

// The failure told to the user: the run wrote nothing that stays in the target table.
void report_not_posted(int target) {
  rdd::WorkArea* a = tables().area(target);
  const std::string name = a ? a->alias() : std::string();
  AlertSpec s;
  s.lines = {std::string("ВНИМАНИЕ !"_cp),
             std::string("Перенос в файл "_cp) + std::string(call("LOWER", {Value::string(name)}).str()) +
                 std::string(".dbf не выполнен"_cp),
             std::string("Файл захвачен другим пользователем"_cp), ""};
  s.colors = Value::string(colr(13) + "," + colr(77));
  s.three_d = true;
  s.default_button = 1;
  CLALERT(s);
}

}  // namespace

void PROCN02() {
  FrameGuard frame("PROCN02", kModule);
  PrivateScope privates;
  Transfer t;
  Block b;
  const std::string first = block_line(1);
  if (first.find(';') == std::string::npos)
    read_fixed_form(t, b);
  else
    read_semicolon_form(t, b);
  const std::string scope = block_line(5);
  b.from_current = !scope.empty() && scope[0] == '1';
  b.skip = block_line(4);
  b.whilst = b.from_current ? scope.substr(1) : std::string();
  if (rtl::alltrim_view(b.skip).empty()) b.skip = ".F.";
  if (rtl::alltrim_view(b.whilst).empty()) b.whilst = ".NOT.EOF()";

  rdd::WorkArea* target = tables().area(t.target);
  std::vector<Value> mass;
  for (const Block::Line& l : b.lines) {
    t.replacements.push_back(prepare(l, target));
    const Replacement& r = t.replacements.back();
    mass.push_back(Value::array({Value::string(r.name), Value::string(l.line.condition), Value::string(l.line.value),
                                 Value::string(l.after)}));
  }
  t.lookup_keys.resize(t.lookups.size());
  std::vector<Value> lookups, oper;
  for (int a : t.lookups) lookups.push_back(Value::integer(a));
  for (const std::string& o : b.oper) oper.push_back(Value::string(o));
  declare("OB", Value::string(two_digits(t.source)));
  declare("OB1", Value::string(two_digits(t.target)));
  declare("KOL", Value::integer(static_cast<std::int64_t>(t.replacements.size())));
  declare("KOL_DOB", Value::integer(static_cast<std::int64_t>(t.lookups.size())));
  declare("POINT", Value::integer(t.posting ? 1 : 0));
  declare("NOMER3", Value::integer(0));
  declare("KOD_ER", Value::integer(0));
  declare("KLTH", Value());
  declare("VYR", Value::string(b.group));
  declare("MASS", Value::array(std::move(mass)));
  declare("STAR_KL", Value::array(std::vector<Value>(t.lookups.size())));
  declare("DOB_FIL", Value::array(std::move(lookups)));
  declare("OPER", Value::array(std::move(oper)));

  select(t.source);
  rdd::WorkArea* source = tables().area(t.source);
  if (source && !b.from_current) call("DBGOTOP");

  if (t.posting) {
    Value* areas = ctx().memvars.find("OBLAST");
    if (areas && areas->is_array()) {
      const Array& a = *areas->array_ptr();
      for (std::size_t i = 1; i <= a.size() && t.rule == 0; ++i)
        if (a.at1(i).is_string() && a.at1(i).str() == two_digits(t.target)) t.rule = static_cast<int>(i);
    }
    if (t.rule == 0)
      end_on_configuration_error(std::string("Настройте PROCS11 для рабочей области "_cp) + (target ? target->alias() : std::string()),
                                 true);
    ctx().memvars.assign("NOMER3", Value::integer(t.rule));
  }
  for (const std::string& o : b.oper)
    if (!rtl::alltrim_view(o).empty()) fmacro(Value::string(o));

  Value& result = koder();
  t.kod_er = result.is_numeric() && result.as_double() != 0 ? result : Value::integer(1);
  ctx().memvars.assign("KOD_ER", t.kod_er);
  koder() = Value::integer(0);
  t.group = lang::compile(rtl::alltrim_view(b.group).empty() ? std::string_view("NIL") : std::string_view(b.group));
  Ref<lang::Expr> skip = lang::compile(b.skip);
  Ref<lang::Expr> whilst = lang::compile(b.whilst);

  select(t.source);
  Value progress;
  if (b.display == 0) {
    Value old = call("SETCOLOR", {Value::string(colr(1))});
    call("SCROLL");
    call("SETPOS", {Value::integer(0), Value::integer(0)});
    call("SETCOLOR", {old});
  }
  if (b.display == 0 || b.display == 2) progress = SCAN();

  // The whole target table first: nothing is written until it is ours.
  if (!ASK_LOCK({.area = Value::integer(t.target), .file = true})) {
    if (target) report_not_posted(t.target);
    throw BreakException{Value::integer(1)};
  }
  TargetJournal journal(*target);
  t.journal = &journal;
  RunningTransfer in_force(t);
  try {
    select(t.source);
    while (source && !source->eof() && condition_holds(*whilst)) {
      const bool take = b.lookup_mode == 0 ? !condition_holds(*skip) && prot_dob1(t)
                                           : prot_dob1(t) && !condition_holds(*skip);
      if (take) {
        app_obl1(t);
        repl_obl1(t);
        if (progress.is_array()) SCANIR(progress);
      }
      select(t.source);
      call("DBSKIP");
    }
  } catch (const LostLock&) {
    journal.undo();
    UN_LOCK(Value::integer(t.target));
    koder() = Value::integer(0);
    report_not_posted(t.target);
    throw BreakException{Value::integer(1)};
  } catch (...) {
    journal.undo();
    UN_LOCK(Value::integer(t.target));
    koder() = Value::integer(0);
    throw;
  }
  UN_LOCK(Value::integer(t.target));
  select(t.source);
}

bool APP_OBL1() {
  FrameGuard frame("APP_OBL1", kModule);
  return running ? app_obl1(*running) : true;
}

bool PROT_DOB1() {
  FrameGuard frame("PROT_DOB1", kModule);
  return running ? prot_dob1(*running) : true;
}

bool REPL_OBL1() {
  FrameGuard frame("REPL_OBL1", kModule);
  return running ? repl_obl1(*running) : true;
}

KESTREL_FUNCTION(PROCN02) {
  PROCN02();
  return {};
}

KESTREL_FUNCTION(APP_OBL1) { return Value::logical(APP_OBL1()); }
KESTREL_FUNCTION(PROT_DOB1) { return Value::logical(PROT_DOB1()); }
KESTREL_FUNCTION(REPL_OBL1) { return Value::logical(REPL_OBL1()); }

}  // namespace lodka

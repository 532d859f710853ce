// Batch data procedures: procedure n01, bulk field replace.
#include "common/procn01.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "procn01";


// Positions of the "/" that separate: those outside quotes, brackets, braces and parentheses.
std::vector<std::size_t> separators(std::string_view line) {
  // Holds offsets in ascending order: NAME/(A/B)>1/C gives 4 and 12, since the "/" at 7 lies
  // inside parentheses.
  std::vector<std::size_t> at;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      // Inside quotes nothing but the same quote character matters, so a bracket or the other kind
      // of quote in a text leaves depth alone.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      // One counter serves all three bracket kinds. A stray closing bracket is ignored, because a
      // negative depth would hide the separators after it.
      --depth;
    } else if (c == '/' && depth == 0) {
      at.push_back(i);
    }
  }
  return at;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters that are not digits are passed over, so " 7" gives 7, and a text without digits, or
// an empty one, gives 0. PROCN01 reads the area number with it too.
int field_number_of(std::string_view two) {
  int n = 0;
  for (char c : two)
    if (is_digit(c)) n = n * 10 + (c - '0');
  return n;
}

// One replacement line ready to run: the field (0-based, -1 when the area has none by that
// name or number) and the compiled condition and value.
struct Replacement {
  int field = -1;
  std::string target;  // what the error names when the field is missing
  Ref<lang::Expr> condition;
  Ref<lang::Expr> value;
};

// Runs once per line before the walk, so a name given by an "&" expression is settled for the
// whole run, while condition and value are compiled here and evaluated later for the records.
Replacement prepare(const ReplacementLine& r, rdd::WorkArea* area) {
  Replacement p;
  if (r.field_number) {
    p.target = std::to_string(*r.field_number);
    // "07" becomes index 6. A number outside 1 .. field_count leaves -1, which raises an error
    // during the walk when the line's condition holds, not here.
    if (area && *r.field_number >= 1 && *r.field_number <= area->field_count()) p.field = *r.field_number - 1;
  } else {
    std::string name = r.name;
    if (!name.empty() && name[0] == '&') {
      Value v = fmacro(Value::string(rtl::without_ampersands(name)));
      name = v.is_string() ? std::string(v.str()) : std::string();
    }
    p.target = std::string(rtl::alltrim_view(name));
    if (area) p.field = area->field_index(p.target);
  }
  // An empty condition means the line applies without a test: "05/X" assigns X to field 5.
  p.condition = lang::compile(r.condition.empty() ? std::string_view(".T.") : std::string_view(r.condition));
  p.value = lang::compile(r.value);
  return p;
}

void clear_screen_in(const std::string& colour) {
  // SETCOLOR returns the colour in force before, which is put back once SCROLL has filled the
  // screen with the new one.
  Value old = call("SETCOLOR", {Value::string(colour)});
  call("SCROLL");
  call("SETPOS", {Value::integer(0), Value::integer(0)});
  call("SETCOLOR", {old});
}

void clear_screen_in_colour_one() { clear_screen_in(colr(1)); }

void declare(std::string_view name, Value v) {
  // Declaring first makes the assignment land in the new private and not in a variable of the same
  // name that a caller owns.
  ctx().memvars.declare_private(name);
  ctx().memvars.assign(name, std::move(v));
}

}  // namespace

bool condition_holds(lang::Expr& e) {
  // Goes round again on Retry alone, evaluating the expression afresh; a substitute that is not
  // logical counts as false, like the default answer.
  for (;;) {
    Value v = e.eval();
    if (v.is_logical()) return v.as_bool();
    ErrorInfo info{
        .gen_code = EG_DATATYPE,
        .sub_code = 1066,
        .description = "Condition is not logical",
        .operation = e.text(),
        .args = {v},
        .can_default = true,
        .can_substitute = true
    };
    ErrorAnswer a = launch_error(make_error(info));
    if (a.kind == ErrorAnswer::Substitute && a.value.is_logical()) return a.value.as_bool();
    if (a.kind != ErrorAnswer::Retry) return false;
  }
}

Value& koder() {
  if (Value* v = ctx().memvars.find("KODER")) return *v;
  make_public("KODER", Value::integer(0));
  return *ctx().memvars.find("KODER");
}

std::optional<ReplacementLine> split_replacement(std::string_view line) {
  const std::vector<std::size_t> at = separators(line);
  if (at.empty()) return std::nullopt;
  ReplacementLine r;
  // Field names never begin with a digit, so two digits in front are a field number.
  const bool numbered = at.size() == 1 || (line.size() >= 2 && is_digit(line[0]) && is_digit(line[1]));
  if (numbered) {
    // The minimum covers a one-digit number: "5/X" has its separator at 1, giving field 5 and an
    // empty condition. "05A>1/B/C" gives field 5, condition A>1 and value B/C.
    r.field_number = field_number_of(line.substr(0, std::min<std::size_t>(2, at[0])));
    r.condition = std::string(line.substr(std::min<std::size_t>(2, at[0]), at[0] - std::min<std::size_t>(2, at[0])));
    r.value = std::string(line.substr(at[0] + 1));
  } else {
    r.name = std::string(line.substr(0, at[0]));
    // at[1] exists here because a line with a single separator has taken the numbered branch.
    // PRICE/QTY>0/SUM/QTY gives PRICE, QTY>0 and SUM/QTY.
    r.condition = std::string(line.substr(at[0] + 1, at[1] - at[0] - 1));
    r.value = std::string(line.substr(at[1] + 1));
  }
  return r;
}

void end_on_configuration_error(std::string_view message, bool default_colours) {
  clear_screen_in(default_colours ? std::string() : colr(1));
  call("QOUT", {Value::string("")});
  call("QOUT", {Value::string(std::string(message))});
  // INKEY with 0 waits for a key without a time limit, so the message stays readable until the
  // tables are closed.
  call("INKEY", {Value::integer(0)});
  call("DBCLOSEALL");
  call("DBSELECTAREA", {Value::integer(1)});
  call("__SETFORMAT");
  throw QuitException{ctx().error_level};
}

void PROCN01() {
  FrameGuard frame("PROCN01", kModule);
  PrivateScope privates;
  jump();
  const std::string first = block_line(1);
  // A first line of any length but 8 gives mode 0; with 8 characters and no digit at the end the
  // mode is 1, which is silent.
  const int mode = first.size() == 8 && is_digit(first[7]) ? first[7] - '0' : (first.size() == 8 ? 1 : 0);
  const std::string area_line = block_line(2);
  const std::string scope_line = block_line(3);
  const bool from_current = !scope_line.empty() && scope_line[0] == '1';

  std::string skip_text = area_line.size() > 2 ? area_line.substr(2) : std::string();
  std::string while_text = from_current ? scope_line.substr(1) : std::string();
  declare("PROP", Value::string(skip_text));
  declare("SWHILE", Value::string(while_text));
  Value& result = koder();
  // Copied before KODER is reset below, since result refers to the variable itself. An entry value
  // of 3 is reported as 3; 0 or a value that is not numeric becomes 1.
  const Value kod_er = result.is_numeric() && result.as_double() != 0 ? result : Value::integer(1);
  declare("KOD_ER", kod_er);
  koder() = Value::integer(0);
  declare("NEEDLOCK", Value::logical(false));

  // Selected before the lines are prepared, so that "&" name expressions are evaluated with this
  // area current.
  call("DBSELECTAREA", {Value::integer(field_number_of(area_line.substr(0, std::min<std::size_t>(2, area_line.size()))))});
  rdd::WorkArea* area = rdd::Tables::get().selected();

  std::vector<ReplacementLine> lines;
  std::vector<Value> mass;
  for (std::size_t i = 4; i <= block_size(); ++i) {
    frame.line(static_cast<int>(i));
    const std::string text = block_line(i);
    std::optional<ReplacementLine> r = split_replacement(text);
    // All lines are split before any is compiled or run. The call does not return, so r holds a
    // value below.
    if (!r) end_on_configuration_error("Ошибка настройки procs09.Не хватает символа '/'"_cp);
    lines.push_back(*r);
  }
  std::vector<Replacement> replacements;
  for (const ReplacementLine& r : lines) {
    replacements.push_back(prepare(r, area));
    const Replacement& p = replacements.back();
    mass.push_back(Value::array({Value::string(p.target), Value::string(r.condition), Value::string(r.value)}));
  }
  declare("MASS", Value::array(std::move(mass)));

  if (skip_text.empty()) skip_text = ".F.";
  if (while_text.empty()) while_text = ".NOT.EOF()";
  ctx().memvars.assign("PROP", Value::string(skip_text));
  ctx().memvars.assign("SWHILE", Value::string(while_text));
  if (!area) return;  // nothing to walk: the table functions have nothing to say either
  Ref<lang::Expr> skip = lang::compile(skip_text);
  Ref<lang::Expr> whilst = lang::compile(while_text);

  Value progress;
  if (mode == 0) clear_screen_in_colour_one();
  // In the other modes progress stays NIL, and the is_array test in the walk then leaves out the
  // window updates.
  if (mode == 0 || mode == 2) progress = SCAN();
  if (!from_current) area->go_top();

  // A shared table that is not locked as a whole needs a record lock for each write.
  const bool needlock = area->shared() && !area->file_locked();
  ctx().memvars.assign("NEEDLOCK", Value::logical(needlock));
  const Value area_number = Value::integer(area->number());
  UN_LOCK(area_number);

  // The walk is fixed before the first write, in the area's order: a write to a key of the
  // controlling index would otherwise move the record ahead of or behind the walk.
  std::vector<std::uint32_t> walk;
  std::uint32_t stop = 0;  // the record that failed WHILE, where the walk leaves the pointer
  {
    rdd::WorkArea::ScanWindow window(*area);
    while (!area->eof()) {
      // Deleted records are passed over before WHILE is tested, so one that fails it does not end
      // the walk.
      if (!area->deleted()) {
        if (!condition_holds(*whilst)) {
          stop = area->recno();
          break;
        }
        walk.push_back(area->recno());
      }
      area->skip(1);
    }
  }
  for (std::uint32_t recno : walk) {
    area->go_to(recno);
    if (progress.is_array()) SCANIR(progress);
    // Unlike WHILE, the skip condition is tested during the writing pass and so sees what earlier
    // records' assignments have changed.
    if (condition_holds(*skip)) continue;
    // Taken before the conditions and values are evaluated, so they read the record under its
    // lock.
    if (needlock) R_LOCK(area_number, std::nullopt);
    for (Replacement& r : replacements) {
      if (!condition_holds(*r.condition)) continue;
      Value v = r.value->eval();
      if (r.field < 0) {
        rdd::raise_no_area_or_field(area, 0, r.target);
        continue;
      }
      rdd::guarded_put(*area, r.field, v);
      // A NIL value does not count as an assignment, so KODER stays 0 when nothing else was
      // assigned.
      if (!v.is_nil()) koder() = kod_er;
    }
  }
  UN_LOCK(area_number);
  if (stop != 0) {
    area->go_to(stop);
  } else if (!walk.empty()) {
    // With no WHILE failure the pointer ends one step after the last record walked, in the area's
    // order as it stands after the writes.
    area->go_to(walk.back());
    area->skip(1);
  }
}

KESTREL_FUNCTION(PROCN01) {
  PROCN01();
  // Callers get NIL; the outcome is passed on through KODER.
  return {};
}

}  // namespace lodka

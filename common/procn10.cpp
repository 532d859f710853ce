// Batch data procedures. Procedure n10: statement scripts.
#include "common/procn10.h"

#include <memory>

#include "common/engine.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "procn10";

std::string_view trim(std::string_view s) { return rtl::trim_view(s, " \t"); }

// None marks a line that is to be evaluated as an expression.
enum class Declaration { None, Private, Public, Release };

// The first three letters decide, so an expression line must not begin with PRI, PUB or REL. Both
// "PRI A,B" and "PRIVATE A,B" leave "A,B" in names, which is set only when a keyword matches.
Declaration declaration_of(std::string_view line, std::string_view& names) {
  std::string head = upper_name(line.substr(0, 3));
  static constexpr struct {
    std::string_view full;
    Declaration kind;
  } kKeywords[] = {{"PRIVATE", Declaration::Private}, {"PUBLIC", Declaration::Public}, {"RELEASE", Declaration::Release}};
  for (const auto& k : kKeywords) {
    if (head != k.full.substr(0, 3)) continue;
    // The full word is tested so that it can be cut off whole; with the short form three
    // characters go.
    bool full = line.size() >= k.full.size() && upper_name(line.substr(0, k.full.size())) == k.full;
    names = trim(line.substr(full ? k.full.size() : 3));
    return k.kind;
  }
  return Declaration::None;
}

void declare(Declaration kind, std::string_view names) {
  Memvars& m = ctx().memvars;
  for (const std::string& raw : ctoa(names, ",")) {
    // A name can hold no blanks: those after a comma are layout.
    std::string_view name = trim(raw);
    // Skips the gaps in a list such as "A,,B".
    if (name.empty()) continue;
    switch (kind) {
      case Declaration::Private: m.declare_private(name); break;
      case Declaration::Public: m.declare_public(name); break;
      case Declaration::Release: m.release(name); break;
      case Declaration::None: break;
    }
  }
}

// Puts the previous error block back however the script ends.
class ErrorBlockGuard {
 public:
  // Has to be built before the error block is replaced, since it keeps the value it is given.
  explicit ErrorBlockGuard(Value previous) : previous_(std::move(previous)) {}
  // Runs on a normal return and when an exception or a break unwinds the script.
  ~ErrorBlockGuard() { ctx().error_block = previous_; }
  ErrorBlockGuard(const ErrorBlockGuard&) = delete;
  ErrorBlockGuard& operator=(const ErrorBlockGuard&) = delete;

 private:
  Value previous_;
};

// A break value that the script passes on to the next recovery scope.
bool passes_break_on(const Value& v) {
  // So 5 and -1 are passed on, while 0 and 1000 end the script and go no further. Among texts,
  // those of one character pass.
  if (v.is_numeric()) return v.as_double() != 0 && v.as_double() < 1000;
  if (v.is_string()) return v.str().size() == 1;
  return false;
}

}  // namespace

// "A:=B:=1" gives A and B. "M->X:=1" is dropped for its ">", and "T[1]:=2" for its "]". A name
// assigned twice is listed twice.
std::vector<std::string> script_assignment_targets(std::string_view line) {
  std::vector<std::string> targets;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = line.find(":=", from);
    if (at == std::string_view::npos) break;
    std::string_view before = line.substr(from, at - from);
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    // The target starts after the last opening sign, comma or blank, so in "F(X:=1" it is X.
    std::size_t cut = before.find_last_of("|[(, ");
    std::string_view target = cut == std::string_view::npos ? before : before.substr(cut + 1);
    if (!target.empty() && target.find_first_of(">]\"") == std::string_view::npos) targets.emplace_back(target);
    from = at + 2;
  }
  return targets;
}

Value ERRORHANDLERN10(const Value& error, const Value& previous, const Value& line_text) {
  FrameGuard frame("ERRORHANDLERN10", kModule);
  if (Object* e = error.object_ptr(); e && e->cls().is_kind_of("ERROR")) {
    std::string name;
    int position = 0;
    for (int n = 1; const Frame* f = frame_at(n); ++n) {
      // The walk goes outward and takes the nearest PROCN10 frame that has a line set. If there is
      // none, CARGO gets an empty name and position 0.
      if (f->proc == "PROCN10" && f->line > 0) {
        name = f->proc;
        position = f->line;
        break;
      }
    }
    // Filled in before the previous handler is called, so that handler can already read it.
    e->slot(ERR_CARGO) = Value::array({Value::string(name), Value::integer(position), line_text});
  }
  if (!previous.is_block()) {
    // No handler was in force: the error stays unhandled, as it would be without the script.
    if (Object* e = error.object_ptr()) throw ErrorException(Ref<Object>(e));
    return {};
  }
  return eval_block(previous, {error});
}

void PROCN10() {
  FrameGuard frame("PROCN10", kModule);
  PrivateScope step_privates;
  Context& c = ctx();
  // Keeps the handler found on entry; it must stand before the new block is assigned below.
  ErrorBlockGuard restore(c.error_block);
  Value previous = c.error_block;
  // Shared because the error block holds its own reference and must see each later line, not the
  // text at the time it was made.
  auto current_line = std::make_shared<Value>(Value::string(""));
  c.error_block = make_block([previous, current_line](std::span<const Value> a) -> Value {
    return ERRORHANDLERN10(a.empty() ? Value() : a[0], previous, *current_line);
  });

  jump();

  // The block as it stands now: script lines may change SMP.
  std::int64_t first = step(kStepFirstLine).as_int();
  std::int64_t count = step(kStepLineCount).as_int();
  Value lines = engine_var("SPAR");  // shared array: lines read as they stand when reached

  bool pass_on = false;
  begin_sequence(
      [&] {
        for (std::int64_t i = 2; i <= count; ++i) {
          Array* a = lines.array_ptr();
          std::size_t index = static_cast<std::size_t>(first + i - 1);
          // Checked on each pass, because a script line may shorten or replace the array; the
          // script then simply ends.
          if (!a || index < 1 || index > a->size()) break;
          // A copy, so the text stays intact if the line changes its own array element.
          std::string line(a->at1(index).str());
          // This is the position that ERRORHANDLERN10 looks up in the frames.
          frame.line(static_cast<int>(i));
          *current_line = Value::string(line);
          std::string_view names;
          Declaration d = declaration_of(line, names);
          if (d != Declaration::None) {
            declare(d, names);
            continue;
          }
          Memvars& m = ctx().memvars;
          // Declared before evaluation so that the assignment creates a private of this step. A
          // variable that exists keeps its scope and value, and a repeated target is found to
          // exist the second time.
          for (const std::string& target : script_assignment_targets(line))
            if (!m.exists(target)) m.declare_private(target);
          fmacro(Value::string(line));
        }
      },
      [&](const Value& v) { pass_on = passes_break_on(v); });
  // Raised outside the sequence, so the next recovery scope receives it. That scope gets nil, not
  // the original break value, and the earlier error block is back in force first.
  if (pass_on) {
    ctx().error_block = previous;
    do_break(Value());
  }
}

KESTREL_FUNCTION(PROCN10) {
  PROCN10();
  return {};
}

KESTREL_FUNCTION(ERRORHANDLERN10) { return ERRORHANDLERN10(args[1], args[2], args[3]); }

}  // namespace lodka

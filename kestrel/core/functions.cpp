// Functions of the core: the error system, memory variables by name, SET, call frames.
#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"

namespace kestrel {
namespace {

// The block holds the symbol and not a cell, so each evaluation looks up the variable visible at
// that moment. A private declared after the block was made is therefore the one it reads and
// writes while that private lasts.
Value memvar_block(Symbol& sym) {
  Symbol* s = &sym;
  return make_block([s](std::span<const Value> a) -> Value {
    Memvars& m = ctx().memvars;
    // A NIL argument counts as a read, so this block cannot be used to set a variable to NIL.
    if (!a.empty() && !a[0].is_nil()) {
      m.assign(*s, a[0].deref());
      return a[0].deref();
    }
    Value* v = m.find(*s);
    return v ? *v : Value();
  });
}

// Collects names from string arguments and from the strings directly inside array arguments.
// Everything else is skipped, nested arrays included: ("a", {"b", 5}) gives a and b.
std::vector<std::string> name_list(const Args& args) {
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= args.count(); ++i) {
    const Value& v = args[i];
    if (v.is_string()) names.emplace_back(v.str());
    else if (Array* a = v.array_ptr())
      for (auto& e : a->items)
        if (e.is_string()) names.emplace_back(e.str());
  }
  return names;
}

}  // namespace

KESTREL_FUNCTION(ERRORBLOCK) {
  Context& c = ctx();
  Value old = c.error_block;
  // Anything but a block leaves the current handler in place, so a call without one is a plain
  // query. The old value was copied first, which lets the caller reinstall it later.
  if (args[1].is_block()) c.error_block = args[1];
  return old;
}

KESTREL_FUNCTION(ERRORNEW) { return Value::object(make_error()); }

KESTREL_FUNCTION(BREAK) { do_break(args[1]); }

// The exit code is read at the moment of the throw, so after ERRORLEVEL(3) the exception carries
// 3.
KESTREL_FUNCTION(__QUIT) { throw QuitException{ctx().error_level}; }

KESTREL_FUNCTION(ERRORLEVEL) {
  Context& c = ctx();
  int old = c.error_level;
  if (args[1].is_numeric()) c.error_level = static_cast<int>(args[1].as_int());
  return Value::integer(old);
}

KESTREL_FUNCTION(PROCNAME) { return Value::string(proc_name(static_cast<int>(args[1].as_int()))); }
KESTREL_FUNCTION(PROCLINE) { return Value::integer(proc_line(static_cast<int>(args[1].as_int()))); }
KESTREL_FUNCTION(PROCFILE) { return Value::string(module_name(static_cast<int>(args[1].as_int()))); }

KESTREL_FUNCTION(SET) {
  if (!args[1].is_numeric()) return {};
  int n = static_cast<int>(args[1].as_int());
  // The number is checked before it becomes a Set, so an unknown one answers NIL and leaves the
  // table untouched.
  if (!SetTable::known(n)) return {};
  auto id = static_cast<Set>(n);
  SetTable& sets = ctx().sets;
  Value old = sets.get(id);
  // The old setting has been read by now and is the answer even when a new one is stored. An
  // explicit NIL changes nothing.
  if (args.count() >= 2 && !args[2].is_nil()) sets.set(id, args[2]);
  return old;
}

KESTREL_FUNCTION(__MVPUBLIC) {
  for (auto& n : name_list(args)) ctx().memvars.declare_public(n);
  return {};
}

KESTREL_FUNCTION(__MVPRIVATE) {
  for (auto& n : name_list(args)) ctx().memvars.declare_private(n);
  return {};
}

KESTREL_FUNCTION(__MVEXIST) { return Value::logical(args[1].is_string() && ctx().memvars.exists(args[1].str())); }

KESTREL_FUNCTION(__MVGET) {
  if (!args[1].is_string()) return raise_arg_error(3009, "__MVGET", args.values());
  if (Value* v = ctx().memvars.find(args[1].str())) return *v;
  return raise_substitutable({.gen_code = EG_NOVAR,
                              .sub_code = 1003,
                              .description = "Variable does not exist",
                              .operation = upper_name(args[1].str())});
}

KESTREL_FUNCTION(__MVPUT) {
  if (!args[1].is_string()) return raise_arg_error(3010, "__MVPUT", args.values());
  ctx().memvars.assign(args[1].str(), args[2]);
  return args[2];
}

// A released variable keeps its cell and only loses its value, so __MVEXIST still answers .T. for
// it.
KESTREL_FUNCTION(__MVXRELEASE) {
  for (auto& n : name_list(args)) ctx().memvars.release(n);
  return {};
}

KESTREL_FUNCTION(MEMVARBLOCK) {
  if (!args[1].is_string()) return {};
  Context& c = ctx();
  // Testing first keeps an unknown name from being interned, and the caller gets NIL in place of a
  // block.
  if (!c.memvars.exists(args[1].str())) return {};
  return memvar_block(c.symbols.intern(args[1].str()));
}

KESTREL_FUNCTION(EVAL) {
  const Value& b = args[1];
  if (!b.is_block()) return raise_arg_error(1004, "EVAL", args.values(), "No exported method");
  std::vector<Value> rest;
  // Argument 1 is the block itself, so copying starts at 2: EVAL(b, 10, 20) runs b with 10 and 20.
  for (std::size_t i = 2; i <= args.count(); ++i) rest.push_back(args[i]);
  return eval_block(b, rest);
}

KESTREL_FUNCTION(VALTYPE) { return Value::string(std::string(1, args[1].type_letter())); }

}  // namespace kestrel

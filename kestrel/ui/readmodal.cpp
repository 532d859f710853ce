/*
 * Runs one READ over a list of GETs by sending messages to a reader object that a registered
 * factory makes. ReadState holds the factory, the active reader and the last reader; a READ sets
 * both readers, and a guard puts the earlier active one back at the end, so READs can nest. The
 * GET functions forward to the active reader, with a fixed answer when there is none. UPDATED and
 * READUPDATED ask the last reader instead, which stays set after its READ is over.
 */
#include "kestrel/ui/readmodal.h"

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/core/frame.h"
#include "kestrel/core/object.h"
#include "kestrel/core/registry.h"
#include "kestrel/core/set.h"
#include "kestrel/ui/console.h"

namespace kestrel::ui {
namespace {

// A function-local static is built on first use, so a factory can be set from another file's
// static initialiser whatever the order of initialisation.
std::function<Value()>& default_factory() {
  static std::function<Value()> f;
  return f;
}

struct ReadState final : Service {
  // The default is copied when the state is constructed; a default set later does not reach a
  // state that already exists.
  std::function<Value()> factory = default_factory();
  Value active;
  Value last;
};

ReadState& state() { return ctx().service<ReadState>(); }

Value msg(const Value& target, std::string_view message, std::vector<Value> args = {}) {
  return send(target, message, std::span<Value>(args.data(), args.size()));
}

// Assigns a variable of the object through its setter message: "nPos" is sent as "_nPos" with the
// value as the one argument.
void put(const Value& target, std::string_view var, Value v) {
  std::string m = "_" + std::string(var);
  msg(target, m, {std::move(v)});
}

Value read_modal_impl(const Value& list, int start, const Value& menu, const Value& message_line) {
  Console& con = port();
  Array* gets = list.array_ptr();
  if (!gets || gets->items.empty()) {
    // The cursor goes to the row above the last, the same place where a finished READ leaves it:
    // row 23 when max_row is 24.
    con.set_pos(con.max_row() - 1, 0);
    return Value::logical(false);
  }
  ReadState& st = state();
  // Empty when no default was set or when the context registered nullptr. If the error handler
  // returns instead of throwing, the READ answers .F.
  if (!st.factory) {
    raise_substitutable({.gen_code = EG_NOFUNC,
                         .sub_code = 1001,
                         .description = "No GET list reader registered",
                         .operation = "READMODAL"});
    return Value::logical(false);
  }
  Value reader = st.factory();
  msg(reader, "New", {list});
  put(reader, "cReadProcName", Value::string(proc_name(0)));
  put(reader, "nReadProcLine", Value::integer(proc_line(0)));
  // The shape must be stored before the cursor is set to 0 below, as Restore reads it back from
  // the reader.
  put(reader, "nSaveCursor", Value::integer(con.cursor()));
  con.set_cursor(0);
  put(reader, "nNextGet", Value::integer(start));

  Value previous = st.active;
  if (previous.is_object()) put(previous, "lHasFocus", Value::logical(false));
  st.active = reader;
  st.last = reader;
  put(reader, "lHasFocus", Value::logical(true));

  // The previous active list and the cursor come back however the READ ends.
  struct Restore {
    Value previous;
    Value reader;
    // Runs on a normal return and when an exception passes through. The active reader is put back
    // before any message is sent, so a failing message cannot leave the finished one active.
    // Exceptions of the messages are swallowed, because one escaping a destructor ends the
    // program.
    ~Restore() {
      ReadState& s = state();
      s.active = previous;
      if (previous.is_object()) {
        try {
          put(previous, "lHasFocus", Value::logical(true));
        } catch (...) {
        }
      }
      Console& c = port();
      c.set_pos(c.max_row() - 1, 0);
      try {
        c.set_cursor(static_cast<int>(msg(reader, "nSaveCursor").as_int()));
      } catch (...) {
      }
    }
  } restore{previous, reader};

  // Settle turns the wanted start into a real position. Only this first call passes the start and
  // .T.; the later ones pass NIL and .F.
  Value pos = msg(reader, "Settle", {Value::integer(start), Value::logical(true)});
  put(reader, "nPos", pos);
  put(reader, "nHitcode", Value::integer(0));
  put(reader, "nMenuID", Value::integer(0));
  while (msg(reader, "nPos").as_int() != 0) {
    std::int64_t n = msg(reader, "nPos").as_int();
    Array* a = msg(reader, "aGetList").array_ptr();
    // Positions count from 1. With three GETs, 4 or -1 ends the READ just as 0 does, instead of
    // indexing outside the list.
    if (!a || n < 1 || static_cast<std::size_t>(n) > a->size()) break;
    Value get = a->at1(static_cast<std::size_t>(n));
    put(reader, "oGet", get);
    msg(reader, "PostActiveGet");
    // A GET's own reader block takes the place of the Reader message; in both cases Settle then
    // chooses the next position.
    Value own = get.is_object() ? msg(get, "reader") : Value();
    if (own.is_block()) eval_block(own, {get, reader, menu, message_line});
    else msg(reader, "Reader", {menu, message_line});
    put(reader, "nPos", msg(reader, "Settle", {Value(), Value::logical(false)}));
  }
  return Value::logical(msg(reader, "lUpdated").as_bool());
}

Value on_active(std::string_view method, Args& args, Value otherwise) {
  Value active = state().active;
  if (!active.is_object()) return otherwise;
  std::vector<Value> a = args.values();
  return msg(active, method, std::move(a));
}

}  // namespace

void set_default_get_reader(std::function<Value()> factory) { default_factory() = std::move(factory); }
void register_get_reader(std::function<Value()> factory) { state().factory = std::move(factory); }
Value active_getlist() { return state().active; }
void set_active_getlist(const Value& list) { state().active = list; }
Value last_getlist() { return state().last; }
void set_last_getlist(const Value& list) { state().last = list; }

bool read_modal(const Value& list, int start) { return read_modal_impl(list, start, {}, {}).as_bool(); }

KESTREL_FUNCTION(READMODAL) {
  Value message_line;
  // One given argument of the four is enough to build the array; with none of them the message
  // line stays NIL.
  if (args.has(4) || args.has(5) || args.has(6) || args.has(7))
    message_line = Value::array({args[4], args[5], args[6], args[7]});
  return read_modal_impl(args[1], args.opt_int(2).value_or(0), args[3], message_line);
}

KESTREL_FUNCTION(GETACTIVE) { return on_active("GetActive", args, {}); }
KESTREL_FUNCTION(READVAR) { return on_active("ReadVar", args, Value::string("")); }
KESTREL_FUNCTION(READKILL) { return on_active("KillRead", args, Value::logical(false)); }
// Unlike READKILL, ignores its arguments, passes .T. and returns NIL.
KESTREL_FUNCTION(__KILLREAD) {
  Value active = state().active;
  if (active.is_object()) msg(active, "KillRead", {Value::logical(true)});
  return {};
}
KESTREL_FUNCTION(GETAPPLYKEY) { return on_active("GetApplyKey", args, {}); }
KESTREL_FUNCTION(GETPREVALIDATE) { return on_active("GetPreValidate", args, Value::logical(false)); }
KESTREL_FUNCTION(GETPOSTVALIDATE) { return on_active("GetPostValidate", args, Value::logical(false)); }
KESTREL_FUNCTION(GETDOSETKEY) { return on_active("GetDoSetKey", args, Value::logical(false)); }
KESTREL_FUNCTION(__SETFORMAT) {
  Value active = state().active;
  if (!active.is_object()) return {};
  if (args[1].is_block()) return msg(active, "SetFormat", {args[1]});
  return msg(active, "SetFormat", {Value(), Value::logical(true)});
}
KESTREL_FUNCTION(UPDATED) {
  Value last = state().last;
  return last.is_object() ? Value::logical(msg(last, "lUpdated").as_bool()) : Value::logical(false);
}
KESTREL_FUNCTION(READUPDATED) {
  Value last = state().last;
  if (!last.is_object()) return Value::logical(false);
  std::vector<Value> a = args.values();
  return msg(last, "ReadUpdated", std::move(a));
}
KESTREL_FUNCTION(READEXIT) {
  // The setting is read before it is changed, so the caller gets the old one; an argument that is
  // not logical only queries.
  bool old = ctx().sets.logical(Set::Exit);
  if (args[1].is_logical()) ctx().sets.set_logical(Set::Exit, args[1].as_bool());
  return Value::logical(old);
}
KESTREL_FUNCTION(READINSERT) {
  bool old = ctx().sets.logical(Set::Insert);
  if (args[1].is_logical()) ctx().sets.set_logical(Set::Insert, args[1].as_bool());
  return Value::logical(old);
}

}  // namespace kestrel::ui

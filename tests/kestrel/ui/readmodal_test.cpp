// READMODAL over a small stand-in for the application's reader class: the steps it takes, the
// active and last lists, and the GET functions that act on them.
#include <gtest/gtest.h>

#include "fake_console.h"
#include "kestrel/core/error.h"
#include "kestrel/core/frame.h"
#include "kestrel/core/object.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

using namespace kestrel;
using namespace kestrel::ui;
using kestrel::ui::uitest::UiFixtureBase;

namespace {

// Wraps the receiver as a Value, so that New, PostActiveGet and Reader can answer the reader
// itself.
Value self(Object& o) { return Value::object(Ref<Object>(&o)); }

// Enough of a reader: every GET in turn, typed characters overwrite, Enter moves on, Esc ends.
void define_reader(std::vector<std::string>& log) {
  // The method lambdas capture nothing and reach the log through this static pointer. Each call
  // aims it at the current fixture's vector, which has to outlive the reads that test runs.
  static std::vector<std::string>* g_log;
  g_log = &log;
  Class& c = ctx().classes.define("TESTREADER");
  for (const char* v : {"aGetList", "oGet", "nPos", "bFormat", "lUpdated", "lKillRead", "nLastExitState",
                        "nLastPos", "oActiveGet", "cReadProcName", "nReadProcLine", "cVarName", "lHasFocus",
                        "nSaveCursor", "nHitcode", "nNextGet", "nMenuID"})
    c.add_var(v);
  c.add_method("New", [](Object& o, Args& a) {
    o.var("aGetList") = a[1];
    o.var("nPos") = Value::integer(1);
    o.var("lUpdated") = Value::logical(false);
    o.var("lKillRead") = Value::logical(false);
    return self(o);
  });
  // Answers the position of the next GET, or 0 to end the read. A kill wins over everything else;
  // a true second argument asks for the starting position. It doesn't store the result, so
  // read_modal has to write nPos between calls: with two GETs the answers are 1, 2 and then 0, as
  // 3 is past the end.
  c.add_method("Settle", [](Object& o, Args& a) {
    g_log->push_back("Settle");
    std::int64_t n = o.var("aGetList").array_ptr()->size();
    if (o.var("lKillRead").as_bool()) return Value::integer(0);
    if (a[2].as_bool()) return Value::integer(a[1].as_int() > 0 ? a[1].as_int() : 1);
    std::int64_t p = o.var("nPos").as_int() + 1;
    return Value::integer(p > n ? 0 : p);
  });
  c.add_method("PostActiveGet", [](Object& o, Args&) {
    o.var("oActiveGet") = o.var("oGet");
    return self(o);
  });
  c.add_method("GetActive", [](Object& o, Args&) { return o.var("oActiveGet"); });
  // Answers the old flag and changes it only when given a logical, so a call without one is a
  // plain query.
  c.add_method("KillRead", [](Object& o, Args& a) {
    Value old = o.var("lKillRead");
    if (a[1].is_logical()) o.var("lKillRead") = a[1];
    return old;
  });
  c.add_method("ReadVar", [](Object& o, Args&) { return send(o.var("oGet"), "name"); });
  c.add_method("Reader", [](Object& o, Args&) {
    Value get = o.var("oGet");
    // The cast is unchecked: oGet must already hold a GetObject when Reader is sent.
    auto* g = static_cast<GetObject*>(get.object_ptr());
    g_log->push_back("Reader " + std::string(g->name.str()) + " cursor " + std::to_string(port().cursor()));
    g->set_focus();
    for (;;) {
      int k = port().inkey(0);
      if (k == 13 || k == 27) break;
      // A key taken by a hot key is not typed into the field. Its block may have killed the read,
      // so the flag is tested before waiting for another key.
      if (run_hot_key(k)) {
        if (o.var("lKillRead").as_bool()) break;
        continue;
      }
      g->put_char(static_cast<unsigned char>(k), false);
    }
    // An untouched GET writes nothing back and leaves lUpdated false, which is what read_modal
    // then reports.
    if (g->changed) {
      g->assign();
      o.var("lUpdated") = Value::logical(true);
    }
    g->kill_focus();
    return self(o);
  });
}

// The log member is built before the constructor body runs, so define_reader gets the address of a
// live vector.
struct ReadTest : ::testing::Test, UiFixtureBase {
  std::vector<std::string> log;
  Value a = Value::string("aa"), b = Value::string("bb");
  ReadTest() {
    define_reader(log);
    // Makes a new reader on each call, so a nested read does not share state with the outer one.
    register_get_reader([] { return Value::object(Ref<Object>(new Object(*ctx().classes.find("TESTREADER")))); });
  }
  // Builds a get/set block: no argument or NIL reads the variable, anything else is stored first.
  // It keeps a raw pointer, so the variable must outlive the GET.
  static Value bind(Value* v) {
    return make_block([v](std::span<const Value> x) -> Value {
      if (!x.empty() && !x[0].is_nil()) *v = x[0];
      return *v;
    });
  }
  Value list() {
    return Value::array({Value::object(make_get(1, 1, bind(&a), Value::string("A"))),
                         Value::object(make_get(2, 1, bind(&b), Value::string("B")))});
  }
};

}  // namespace

TEST_F(ReadTest, AnEmptyListReturnsFalseWithTheCursorAboveTheLastRow) {
  EXPECT_FALSE(read_modal(Value::array(std::vector<Value>{})));
  EXPECT_EQ(con->row(), 23);
  EXPECT_EQ(con->col(), 0);
  // An empty log shows that neither Settle nor Reader was sent.
  EXPECT_TRUE(log.empty());
}

TEST_F(ReadTest, ReadsEveryGetHidingTheCursorAndRestoringIt) {
  FrameGuard frame("PROCN31", "procn31", 77);
  con->set_cursor(2);
  // The x overwrites the first letter of aa and Enter leaves A; the second Enter leaves B
  // unchanged.
  type({'x', 13, 13});
  EXPECT_TRUE(read_modal(list()));
  EXPECT_EQ(a.str(), "xa");
  EXPECT_EQ(b.str(), "bb");
  EXPECT_EQ(log, (std::vector<std::string>{"Settle", "Reader A cursor 0", "Settle", "Reader B cursor 0", "Settle"}));
  EXPECT_EQ(con->cursor(), 2);
  EXPECT_EQ(con->row(), 23);
  EXPECT_TRUE(ctx().call("UPDATED").as_bool());
  EXPECT_TRUE(active_getlist().is_nil());
  // The finished list still carries the name and line of the frame pushed above, and the cursor
  // shape to restore.
  EXPECT_EQ(send(last_getlist(), "cReadProcName").str(), "PROCN31");
  EXPECT_EQ(send(last_getlist(), "nReadProcLine").as_int(), 77);
  EXPECT_EQ(send(last_getlist(), "nSaveCursor").as_int(), 2);
}

TEST_F(ReadTest, GetFunctionsActOnTheActiveListAndNestedReadsRestoreIt) {
  Value seen_var, seen_active, inner_active_after;
  // The single Enter in the script is spent on the inner GET. READKILL then marks the outer list,
  // Reader leaves its loop, and Settle answers 0, so B is never read.
  con->hot[-1] = make_block([&](std::span<const Value>) {
    seen_var = ctx().call("READVAR");
    seen_active = ctx().call("GETACTIVE");
    Value outer = active_getlist();
    // A READ inside a hot key makes its own list active, then gives the outer one back.
    Value c1 = Value::string("cc");
    // The inner block points at a local of this hot key block, which is enough because the inner
    // read ends before the block returns.
    Value* pc = &c1;
    Value inner = Value::array({Value::object(make_get(5, 1, make_block([pc](std::span<const Value> x) -> Value {
                                                           if (!x.empty() && !x[0].is_nil()) *pc = x[0];
                                                           return *pc;
                                                         }),
                                                         Value::string("C")))});
    read_modal(inner);
    inner_active_after = active_getlist();
    EXPECT_TRUE(inner_active_after.same(outer));
    std::vector<Value> t{Value::logical(true)};
    ctx().call("READKILL", t);
    return Value();
  });
  type({-1, 13});
  // False, because the outer read was killed before any of its GETs changed.
  EXPECT_FALSE(read_modal(list()));
  EXPECT_EQ(seen_var.str(), "A");
  EXPECT_EQ(std::string(send(seen_active, "name").str()), "A");
  EXPECT_EQ(log, (std::vector<std::string>{"Settle", "Reader A cursor 0", "Settle", "Reader C cursor 0", "Settle",
                                            "Settle"}));
  // With no active list the functions do nothing.
  EXPECT_EQ(ctx().call("READVAR").str(), "");
  EXPECT_FALSE(ctx().call("READKILL").as_bool());
  EXPECT_TRUE(ctx().call("GETACTIVE").is_nil());
}

TEST_F(ReadTest, WithoutAReaderAnErrorIsRaised) {
  register_get_reader(nullptr);
  EXPECT_THROW(read_modal(list()), ErrorException);
}

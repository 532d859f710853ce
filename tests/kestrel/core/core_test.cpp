/*
 * Checks the core runtime from the outside: values, dates, memory variables, error recovery,
 * classes with their messages, settings and functions called by name. Tests that need runtime
 * state open a ContextScope first and work on its context; those for values, dates and the set
 * table do without. An error block stays installed in the context until the next one replaces it,
 * so the steps within a test depend on their order.
 */
#include <gtest/gtest.h>

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"

using namespace kestrel;

TEST(Value, SmallKindsStayInsideAndStringsShare) {
  static_assert(sizeof(Value) == 16);
  Value s = Value::string("abc");
  Value t = s;
  // Equal addresses, not just equal text, show that the copy shares one buffer.
  EXPECT_EQ(s.str().data(), t.str().data());
  EXPECT_EQ(Value::integer(5).type_letter(), 'N');
  EXPECT_EQ(Value::string("x", true).type_letter(), 'M');
  EXPECT_EQ(Value::date({}).type_letter(), 'D');
  EXPECT_EQ(Value().type_letter(), 'U');
  Value n = Value::number(12.5, 10, 2);
  EXPECT_EQ(n.width(), 10);
  EXPECT_EQ(n.decimals(), 2);
  // The fraction is cut off: 12.5 gives 12.
  EXPECT_EQ(n.as_int(), 12);
}

TEST(Date, CivilCalendarRoundTrip) {
  struct Case { int y, m, d; const char* dtos; int dow; };
  // Weekdays count from Sunday as 1, so Tuesday 29 February 2000 gives 3.
  const Case cases[] = {{2000, 2, 29, "20000229", 3}, {1999, 12, 31, "19991231", 6},
                        {2026, 12, 21, "20261221", 2}, {1900, 3, 1, "19000301", 5}};
  for (auto& c : cases) {
    Date d = Date::from_ymd(c.y, c.m, c.d);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.dtos(), c.dtos);
    EXPECT_EQ(Date::from_dtos(c.dtos), d);
    EXPECT_EQ(d.day_of_week(), c.dow) << c.dtos;
  }
  // 1900 divides by 100 but not by 400, so it has no 29 February. An impossible date comes out
  // empty instead of rolling over to 1 March.
  EXPECT_TRUE(Date::from_ymd(1900, 2, 29).empty());
  EXPECT_TRUE(Date::from_dtos("2001023x").empty());
  EXPECT_EQ(Date{}.dtos(), "        ");
  // The difference is 2 because 29 February 2000 lies between the two days.
  EXPECT_EQ(Date::from_ymd(2000, 3, 1).jd - Date::from_ymd(2000, 2, 28).jd, 2);
}

TEST(Memvars, PrivatesHideAndDisappearWithTheirScope) {
  ContextScope cs;
  Memvars& m = cs.context().memvars;
  m.declare_public("X");
  EXPECT_TRUE(m.find("x")->is_logical());  // a new public holds .F.
  m.assign("X", Value::integer(1));
  {
    PrivateScope outer(m);
    m.declare_private("x");
    // A new private holds NIL, unlike a new public, and hides the public's 1.
    EXPECT_TRUE(m.find("X")->is_nil());
    m.assign("X", Value::integer(2));
    m.assign("AUTO", Value::integer(3));  // unknown name: a private of this scope
    {
      PrivateScope inner(m);
      EXPECT_EQ(m.find("X")->as_int(), 2);  // dynamic scope: inner code sees outer privates
      m.declare_private("X");
      // This must reach the innermost X only; the outer private still reads 2 once the inner scope
      // ends.
      m.assign("X", Value::integer(4));
    }
    EXPECT_EQ(m.find("X")->as_int(), 2);
    // AUTO was created before the inner scope opened, so it outlives that scope and goes with the
    // outer one.
    EXPECT_TRUE(m.exists("AUTO"));
  }
  EXPECT_EQ(m.find("X")->as_int(), 1);
  EXPECT_FALSE(m.exists("AUTO"));
}

TEST(Memvars, ClearExceptKeepsOnlyTheListed) {
  ContextScope cs;
  Memvars& m = cs.context().memvars;
  m.declare_public("CPATH");
  m.declare_public("SPAR");
  m.assign("TMP", Value::integer(1));
  // Names match in any case, and a listed name that does not exist, such as GETLIST, does no harm.
  m.clear_except({"cpath", "GETLIST"});
  EXPECT_TRUE(m.exists("CPATH"));
  EXPECT_FALSE(m.exists("SPAR"));
  EXPECT_FALSE(m.exists("TMP"));
}

TEST(Errors, TheBlockAnswerDecides) {
  ContextScope cs;
  Context& c = cs.context();
  ErrorInfo info;
  info.gen_code = EG_ZERODIV;
  info.can_substitute = true;
  EXPECT_THROW(raise_substitutable(info), ErrorException);  // no block installed

  c.error_block = make_block([](std::span<const Value>) { return Value::integer(0); });
  // The block's answer becomes the result of the failed operation.
  EXPECT_EQ(raise_substitutable(info).as_int(), 0);

  // Retry until the operation succeeds; the block counts the tries it saw.
  int calls = 0;
  c.error_block = make_block([&](std::span<const Value> a) {
    ++calls;
    EXPECT_EQ(a[0].object_ptr()->slot(ERR_TRIES).as_int(), calls);
    return Value::logical(true);
  });
  ErrorInfo lock;
  lock.gen_code = EG_LOCK;
  lock.can_retry = true;
  int attempts = 0;
  // The block is asked before each attempt, since the call itself reports a first failure. Two
  // attempts fail and the third succeeds, which makes three block calls, not two.
  EXPECT_TRUE(raise_with_retry(lock, [&] { return ++attempts == 3; }));
  EXPECT_EQ(calls, 3);

  // .F. takes the default when the error allows one.
  c.error_block = make_block([](std::span<const Value>) { return Value::logical(false); });
  ErrorInfo open;
  open.gen_code = EG_OPEN;
  open.can_retry = true;
  open.can_default = true;
  // The operation would succeed if it were run, so a false result shows that .F. ended the
  // retrying.
  EXPECT_FALSE(raise_with_retry(open, [] { return true; }));

  // BREAK from the block unwinds to the recovery scope with its value.
  c.error_block = make_block([](std::span<const Value>) -> Value { do_break(Value::integer(7)); });
  Value recovered;
  begin_sequence([&] { raise_substitutable(info); }, [&](const Value& v) { recovered = v; });
  EXPECT_EQ(recovered.as_int(), 7);
}

TEST(Objects, SlotsMethodsAndInheritance) {
  ContextScope cs;
  Context& c = cs.context();
  Class& base = c.classes.define("SHAPE");
  base.add_var("cName");
  base.add_method("describe", [](Object& self, Args&) { return Value::string("shape " + std::string(self.var("CNAME").str())); });
  Class& sq = c.classes.define("SQUARE", &base);
  sq.add_var("nSide");
  sq.add_method("area", [](Object& self, Args&) { return Value::integer(self.var("nSide").as_int() * self.var("nSide").as_int()); });
  // Inherited variables come first: cName keeps slot 0 and nSide follows at 1.
  EXPECT_EQ(sq.slot_of("cname"), 0);
  EXPECT_EQ(sq.slot_of("NSIDE"), 1);
  EXPECT_TRUE(sq.is_kind_of("HBObject"));

  Value o = Value::object(make_ref<Object>(sq));
  Value five = Value::integer(5);
  // A leading underscore turns a variable's name into the message that assigns it.
  send(o, "_nSide", std::span<Value>(&five, 1));
  Value nm = Value::string("a");
  send(o, "_cname", std::span<Value>(&nm, 1));
  EXPECT_EQ(send(o, "area").as_int(), 25);
  EXPECT_EQ(send(o, "Describe").str(), "shape a");
  EXPECT_EQ(send(o, "ClassName").str(), "SQUARE");
  // An unknown message raises an error, and send returns what the block answers, here the error's
  // description.
  c.error_block = make_block([](std::span<const Value> a) {
    return Value::string(std::string(a[0].object_ptr()->slot(ERR_DESCRIPTION).str()));
  });
  EXPECT_EQ(send(o, "nothing").str(), "No exported method");
}

namespace {

// A native class for the binder: each member counts what was done to it.
struct Counter final : Object {
  using Object::Object;
  int n = 0, set_calls = 0, changes = 0, actions = 0;
  std::string label;
  bool on = false;
  Value cargo;
  void changed() { ++changes; }
  // A negative value is stored as 0, and the call is counted either way.
  void set_n(int v) { n = v < 0 ? 0 : v, ++set_calls; }  // a setter that mends what it gets
  int twice() const { return 2 * n; }
  void step() { ++actions; }
};

// The span points at the parameter v, which lives until send returns.
Value assign(const Value& o, std::string_view var, Value v) { return send(o, "_" + std::string(var), std::span<Value>(&v, 1)); }

}  // namespace

TEST(Objects, BoundPropertiesTakeOnlyTheirTypeAndRunTheirHooks) {
  ContextScope cs;
  Context& c = cs.context();
  ClassBuilder<Counter> b(c.classes.define("COUNTER"));
  b.number<&Counter::n, &Counter::set_n>("N");
  b.text<&Counter::label, &Counter::changed>("LABEL");
  b.logical<&Counter::on>("ON");
  b.value<&Counter::cargo>("CARGO");
  b.read_only<&Counter::twice>("TWICE");
  b.action<&Counter::step>("STEP");
  auto ref = make_ref<Counter>(b.cls());
  // k and o refer to one object, so the C++ fields show what the messages did.
  Counter& k = *ref;
  Value o = Value::object(Ref<Object>(ref));

  EXPECT_EQ(assign(o, "N", Value::integer(-4)).as_int(), 0);  // the setter's own value
  EXPECT_EQ(k.set_calls, 1);
  EXPECT_EQ(assign(o, "N", Value::string("7")).as_int(), 0);  // another type: ignored
  EXPECT_EQ(k.set_calls, 1);
  assign(o, "N", Value::integer(21));
  EXPECT_EQ(send(o, "TWICE").as_int(), 42);

  EXPECT_EQ(assign(o, "LABEL", Value::string("x")).str(), "x");
  EXPECT_EQ(assign(o, "LABEL", Value::integer(1)).str(), "x");
  EXPECT_EQ(k.changes, 1);  // the hook runs after a change only
  // A number is not converted to a logical, so ON stays false.
  EXPECT_FALSE(assign(o, "ON", Value::integer(1)).as_bool());
  EXPECT_TRUE(assign(o, "ON", Value::logical(true)).as_bool());
  EXPECT_EQ(assign(o, "CARGO", Value::integer(3)).as_int(), 3);
  EXPECT_EQ(send(o, "CARGO").as_int(), 3);

  EXPECT_EQ(send(o, "STEP").object_ptr(), &k);  // an action answers the object itself
  EXPECT_EQ(k.actions, 1);

  // A read-only variable takes an assignment and keeps answering its own value.
  EXPECT_EQ(assign(o, "TWICE", Value::integer(9)).as_int(), 9);
  // The assignment above answered the 9 it was given, but TWICE is still worked out from n: 2 * 21
  // = 42.
  EXPECT_EQ(send(o, "TWICE").as_int(), 42);
}

TEST(SetTable, TypedWithOnOffTexts) {
  SetTable s;
  EXPECT_FALSE(s.logical(Set::Exact));
  EXPECT_TRUE(s.set(Set::Exact, Value::string("on")));
  EXPECT_TRUE(s.logical(Set::Exact));
  // A value of the wrong type is refused and the setting keeps its 2.
  EXPECT_FALSE(s.set(Set::Decimals, Value::string("x")));
  EXPECT_EQ(s.number(Set::Decimals), 2);
  int seen = 0;
  s.on_change(Set::Cursor, [&](const Value& v) { seen = static_cast<int>(v.as_int()); });
  s.set_number(Set::Cursor, 0);
  // seen starts at 0, so only this second change proves that the callback ran.
  s.set_number(Set::Cursor, 3);
  EXPECT_EQ(seen, 3);
}

TEST(Registry, LibraryFunctionsAreCallableByName) {
  ContextScope cs;
  Context& c = cs.context();
  EXPECT_TRUE(c.function_exists("errorblock"));
  std::vector<Value> a = {Value::string("PUB1")};
  c.call("__mvpublic", a);
  std::vector<Value> g = {Value::string("pub1")};
  // The logical is the .F. of a new public, found although the name's case differs.
  EXPECT_TRUE(c.call("__MVGET", g).is_logical());
  FrameGuard f("PROCX", "procx", 12);
  std::vector<Value> zero = {Value::integer(0)};
  // Level 0 is the innermost frame, the one that f describes.
  EXPECT_EQ(c.call("PROCNAME", zero).str(), "PROCX");
  EXPECT_EQ(c.call("PROCLINE", zero).as_int(), 12);
}

#include "kestrel/rtl/arrays.h"

#include "tests/kestrel/rtl/rtl_fixture.h"

namespace kestrel::rtl_test {
namespace {

using Arrays = RtlTest;

Value arr(std::initializer_list<Value> items) { return Value::array(std::vector<Value>(items)); }

std::string ints(const Value& a) {
  std::string s;
  for (const Value& v : a.array_ptr()->items) s += v.is_nil() ? "U " : std::to_string(v.as_int()) + " ";
  return s;
}

TEST_F(Arrays, BuildGrowInsertDelete) {
  Value a = fn("ARRAY", 2, 3);
  ASSERT_EQ(a.array_ptr()->size(), 2u);
  EXPECT_EQ(a.array_ptr()->at1(2).array_ptr()->size(), 3u);
  EXPECT_TRUE(a.array_ptr()->at1(2).array_ptr()->at1(3).is_nil());
  EXPECT_EQ(fn("ARRAY", 0).array_ptr()->size(), 0u);

  Value b = arr({V(1), V(2), V(3)});
  EXPECT_EQ(fn("AADD", b, 4).as_int(), 4);
  EXPECT_EQ(ints(b), "1 2 3 4 ");
  EXPECT_TRUE(fn("AINS", b, 2).same(b));  // the same array comes back, changed in place
  EXPECT_EQ(ints(b), "1 U 2 3 ");
  fn("ADEL", b, 1);
  EXPECT_EQ(ints(b), "U 2 3 U ");
  fn("ADEL", b, 9);  // out of range: nothing happens
  fn("ASIZE", b, 2);
  EXPECT_EQ(ints(b), "U 2 ");
  fn("ASIZE", b, 3);
  EXPECT_EQ(ints(b), "U 2 U ");
  fn("AFILL", b, 0);
  EXPECT_EQ(ints(b), "0 0 0 ");
  fn("AFILL", b, 7, 2, 1);
  EXPECT_EQ(ints(b), "0 7 0 ");
  EXPECT_EQ(fn("ATAIL", b).as_int(), 0);
  EXPECT_TRUE(fn("ATAIL", arr({})).is_nil());
}

TEST_F(Arrays, ScanByValueFollowsExactAndByBlock) {
  Value a = arr({V("abc"), V(5), V(ymd(2012, 3, 15)), Nil(), V("ab")});
  EXPECT_EQ(fn("ASCAN", a, 5).as_int(), 2);
  EXPECT_EQ(fn("ASCAN", a, ymd(2012, 3, 15)).as_int(), 3);
  EXPECT_EQ(fn("ASCAN", a, Nil()).as_int(), 4);
  EXPECT_EQ(fn("ASCAN", a, "ab").as_int(), 1);  // EXACT off: "abc" = "ab"
  sets().set_logical(Set::Exact, true);
  EXPECT_EQ(fn("ASCAN", a, "ab").as_int(), 5);
  EXPECT_EQ(fn("ASCAN", a, "ab   ").as_int(), 5);  // trailing blanks do not count
  EXPECT_EQ(fn("ASCAN", a, "ab", 1, 4).as_int(), 0);
  EXPECT_EQ(fn("ASCAN", a, 5, 3).as_int(), 0);
  Value is_date = make_block([](std::span<const Value> x) { return Value::logical(x[0].is_date()); });
  EXPECT_EQ(fn("ASCAN", a, is_date).as_int(), 3);
  Value inner = arr({});
  EXPECT_EQ(fn("ASCAN", arr({arr({}), inner}), inner).as_int(), 2);  // arrays by identity
}

TEST_F(Arrays, SortAscendingAndWithABlock) {
  Value a = arr({V(3), V(1), V(2), V(5), V(4)});
  fn("ASORT", a);
  EXPECT_EQ(ints(a), "1 2 3 4 5 ");
  Value desc = make_block([](std::span<const Value> x) { return Value::logical(x[0].as_int() > x[1].as_int()); });
  fn("ASORT", a, Nil(), Nil(), desc);
  EXPECT_EQ(ints(a), "5 4 3 2 1 ");
  fn("ASORT", a, 2, 3);
  EXPECT_EQ(ints(a), "5 2 3 4 1 ");

  // Rows sorted by their second column, equal keys keeping their order.
  Value rows = arr({arr({V("c"), V(2)}), arr({V("a"), V(1)}), arr({V("b"), V(2)}), arr({V("d"), V(1)})});
  Value by_col2 = make_block([](std::span<const Value> x) {
    return Value::logical(x[0].array_ptr()->at1(2).as_int() < x[1].array_ptr()->at1(2).as_int());
  });
  fn("ASORT", rows, Nil(), Nil(), by_col2);
  std::string order;
  for (const Value& r : rows.array_ptr()->items) order += r.array_ptr()->at1(1).str();
  EXPECT_EQ(order, "adcb");

  Value words = arr({V("б"_cp), V("Я"_cp), V("а"_cp), V("B")});
  fn("ASORT", words);
  std::string sorted;
  for (const Value& w : words.array_ptr()->items) sorted += w.str();
  EXPECT_EQ(sorted, "BЯаб"_cp);  // CP866 byte order
}

TEST_F(Arrays, SortSurvivesAnInconsistentBlockAndABreak) {
  std::vector<Value> items;
  for (int i = 0; i < 200; ++i) items.push_back(V(i % 17));
  Value a = Value::array(items);
  Value always = make_block([](std::span<const Value>) { return Value::logical(true); });
  fn("ASORT", a, Nil(), Nil(), always);
  EXPECT_EQ(a.array_ptr()->size(), 200u);

  Value b = arr({V(3), V(1), V(2)});
  int calls = 0;
  Value breaks = make_block([&calls](std::span<const Value>) -> Value {
    if (++calls == 2) do_break(Value::integer(9));
    return Value::logical(false);
  });
  bool recovered = false;
  begin_sequence([&] { fn("ASORT", b, Nil(), Nil(), breaks); }, [&](const Value&) { recovered = true; });
  EXPECT_TRUE(recovered);
  EXPECT_EQ(ints(b), "3 1 2 ");
}

TEST_F(Arrays, CopyCloneAndEval) {
  Value src = arr({V(1), V(2), V(3), V(4)});
  Value dst = arr({V(0), V(0), V(0)});
  fn("ACOPY", src, dst, 2, 5, 2);
  EXPECT_EQ(ints(dst), "0 2 3 ");

  Value inner = arr({V(1)});
  Value outer = arr({inner, inner});
  outer.array_ptr()->items.push_back(outer);  // it holds itself
  Value c = fn("ACLONE", outer);
  ASSERT_TRUE(c.is_array());
  EXPECT_FALSE(c.same(outer));
  const Array& ca = *c.array_ptr();
  EXPECT_FALSE(ca.at1(1).same(inner));
  EXPECT_TRUE(ca.at1(1).same(ca.at1(2)));  // shared inside stays shared
  EXPECT_TRUE(ca.at1(3).same(c));
  outer.array_ptr()->items.clear();  // break the cycles for the reference counts
  c.array_ptr()->items.clear();

  std::string seen;
  Value visit = make_block([&seen](std::span<const Value> x) {
    seen += std::to_string(x[0].as_int()) + "@" + std::to_string(x[1].as_int()) + " ";
    return Value();
  });
  fn("AEVAL", src, visit, 2, 2);
  EXPECT_EQ(seen, "2@2 3@3 ");
}

TEST_F(Arrays, BadArgumentsRaiseBaseErrors) {
  expect_arg_error("AADD", {V(1), V(2)}, 1123);
  expect_arg_error("ASIZE", {Nil(), V(2)}, 2023);
  expect_arg_error("AEVAL", {arr({}), V(1)}, 2017);
  expect_arg_error("AFILL", {V("x"), V(1)}, 6004);
  expect_arg_error("ARRAY", {V(-1)}, 1131);
  expect_arg_error("ARRAY", {V(100000), V(100000)}, 1131);
  EXPECT_EQ(fn("ASCAN", Nil(), 1).as_int(), 0);
  EXPECT_TRUE(fn("ACLONE", 5).is_nil());
}

}  // namespace
}  // namespace kestrel::rtl_test

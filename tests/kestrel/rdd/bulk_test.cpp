/*
 * Runs whole-table operations through the language's own function calls and checks the resulting
 * records, files and errors. Nearly every test fills the same five-row table first, so expected
 * values follow from the row number, and record 4 is deleted to show how each operation treats
 * such records. Results are read back through the selected work area, or byte for byte from the
 * text files written. Errors collect in a shared list, so a check that it is empty covers every
 * call made before it in the test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kestrel/lang/lang.h"
#include "tests/kestrel/rdd/rdd_fixture.h"

namespace kestrel::rdd {
namespace {

using testing::RddTest;

using testing::slurp;

// Gives the tests one known table and short helpers for blocks, field lists and reading names
// back. The record pointer and SET settings are shared state, so a helper that moves the pointer
// affects the calls after it.
class BulkTest : public RddTest {
 protected:
  // GOODS: NAME C(8), QTY N(5), PRICE N(8,2), DAY D, OK L, NOTE M with five rows; row 4 deleted.
  void goods() {
    create("GOODS", {{"NAME", 'C', 8, 0}, {"QTY", 'N', 5, 0}, {"PRICE", 'N', 8, 2}, {"DAY", 'D', 8, 0},
                     {"OK", 'L', 1, 0}, {"NOTE", 'M', 10, 0}});
    use("GOODS");
    const char* names[] = {"apple", "pear", "plum", "fig", "kiwi"};
    // Row i becomes record i + 1. Record 3, for example, is plum with QTY 30, PRICE 3.75, 3
    // January and OK true; OK is true in the odd records 1, 3 and 5.
    for (int i = 0; i < 5; ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), str(names[i])});
      call("FIELDPUT", {num(2), num((i + 1) * 10)});
      call("FIELDPUT", {num(3), num(1.25 * (i + 1))});
      call("FIELDPUT", {num(4), Value::date(Date::from_ymd(2026, 1, i + 1))});
      call("FIELDPUT", {num(5), Value::logical(i % 2 == 0)});
      call("FIELDPUT", {num(6), str(std::string("note ") + names[i])});
    }
    // Deleting only marks the record: it keeps its number and stays visible until SET DELETED, a
    // filter or a pack removes it. The pointer then returns to the top for tests that start from
    // the current record.
    call("DBGOTO", {num(4)});
    call("DBDELETE");
    call("DBGOTOP");
  }
  Value block(std::string_view text) { return lang::compile_block(text); }
  Value fields(std::initializer_list<const char*> names) {
    std::vector<Value> v;
    for (const char* n : names) v.push_back(str(n));
    return Value::array(std::move(v));
  }
  // The NAME column of the selected table, in natural order, trimmed.
  std::vector<std::string> names() {
    // Walks with DBGOTOP and DBSKIP, so the active filter, order and SET DELETED decide what is
    // listed. It ends at end of file, and callers must reposition before reading a record.
    std::vector<std::string> out;
    // The position is looked up because NAME is not in the same column everywhere: first in GOODS,
    // third in the table made by the copy test.
    int pos = static_cast<int>(call("FIELDPOS", {str("NAME")}).as_int());
    for (call("DBGOTOP"); !call("EOF").as_bool(); call("DBSKIP")) {
      std::string s(call("FIELDGET", {num(pos)}).str());
      while (!s.empty() && s.back() == ' ') s.pop_back();
      out.push_back(s);
    }
    return out;
  }
};

TEST_F(BulkTest, CompiledFilterAndAliasedFieldsMeetTheWorkArea) {
  goods();
  // QTY above 20 leaves records 3, 4 and 5; the deleted record 4 then drops out.
  call("DBSETFILTER", {block("QTY > 20 .AND. .NOT. DELETED()"), str("QTY > 20 .AND. .NOT. DELETED()")});
  EXPECT_EQ(names(), (std::vector<std::string>{"plum", "kiwi"}));
  // Puts GOODS on plum, the first record passing the filter, so the aliased read from area 2 must
  // give 30.
  call("DBGOTOP");
  call("DBSELECTAREA", {num(2)});
  EXPECT_EQ(lang::evaluate("GOODS->QTY").as_int(), 30);
  lang::evaluate("GOODS->NAME := 'changed'");
  call("DBSELECTAREA", {num(1)});
  // Field numbers count from 0 here but from 1 in FIELDPUT. The 7 letters come back padded to the
  // width of 8.
  EXPECT_EQ(area().get(0).str(), "changed ");
  EXPECT_EQ(lang::evaluate("NAME").str(), "changed ");
  EXPECT_TRUE(errors.empty());
}

TEST_F(BulkTest, DbEvalScopes) {
  goods();
  struct Case {
    const char* what;
    std::function<void(Value)> run;
    std::vector<int> expected;
  };
  std::vector<int> seen;
  Value collect = make_block([&](std::span<const Value>) {
    seen.push_back(static_cast<int>(call("RECNO").as_int()));
    return Value();
  });
  // The arguments after the block are FOR, WHILE, NEXT, RECORD and REST. The cases run in turn on
  // one table, so those starting at the current record position it first, while "for" must return
  // to the top by itself after "all". WHILE QTY < 40 from record 2 takes 20 and 30, then stops at
  // 40.
  Case cases[] = {
      {"all", [&](Value b) { call("DBEVAL", {b}); }, {1, 2, 3, 4, 5}},
      {"for", [&](Value b) { call("DBEVAL", {b, block("OK")}); }, {1, 3, 5}},
      {"while from current",
       [&](Value b) {
         call("DBGOTO", {num(2)});
         call("DBEVAL", {b, nil(), block("QTY < 40")});
       },
       {2, 3}},
      {"next 2 from current",
       [&](Value b) {
         call("DBGOTO", {num(3)});
         call("DBEVAL", {b, nil(), nil(), num(2)});
       },
       {3, 4}},
      {"record 5", [&](Value b) { call("DBEVAL", {b, nil(), nil(), nil(), num(5)}); }, {5}},
      {"rest",
       [&](Value b) {
         call("DBGOTO", {num(4)});
         call("DBEVAL", {b, nil(), nil(), nil(), nil(), yes()});
       },
       {4, 5}},
  };
  for (const Case& c : cases) {
    seen.clear();
    c.run(collect);
    EXPECT_EQ(seen, c.expected) << c.what;
  }
  ctx().sets.set_logical(Set::Deleted, true);
  seen.clear();
  call("DBEVAL", {collect});
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 5})) << "SET DELETED hides record 4";
}

TEST_F(BulkTest, CopyToTableWithFieldsForAndMemos) {
  goods();
  // Field names match in any case, the unknown one is skipped, and the list sets the column order:
  // QTY, NOTE, NAME. Apple, with 10, fails the condition, so fig moves from record 4 to 3.
  call("__DBCOPY", {str(file("OUT")), fields({"qty", "NOTE", "name", "nosuch"}), block("QTY >= 20")});
  EXPECT_TRUE(errors.empty());
  use("OUT", false, true);
  EXPECT_EQ(call("FCOUNT").as_int(), 3);
  EXPECT_EQ(call("FIELDNAME", {num(1)}).str(), "QTY");
  EXPECT_EQ(names(), (std::vector<std::string>{"pear", "plum", "fig", "kiwi"}));
  call("DBGOTO", {num(3)});
  EXPECT_TRUE(call("DELETED").as_bool()) << "a deleted record stays deleted in the copy";
  EXPECT_EQ(call("FIELDGET", {num(2)}).str(), "note fig");
  EXPECT_EQ(call("RECCOUNT").as_int(), 4);
}

TEST_F(BulkTest, SdfAndDelimitedTextBothWays) {
  goods();
  ctx().sets.set_logical(Set::Deleted, true);
  // Fixed columns have no separators: NAME takes 8 places, QTY 5, PRICE 8, DAY 8 and OK 1. NOTE is
  // requested but a memo leaves nothing in the text. The file ends with the byte 1A.
  call("__DBSDF", {yes(), str(file("G.TXT")), fields({"NAME", "QTY", "PRICE", "DAY", "OK", "NOTE"}), block("QTY < 40")});
  EXPECT_EQ(slurp(file("G.TXT")),
            "apple      10    1.2520260101T\r\n"
            "pear       20    2.5020260102F\r\n"
            "plum       30    3.7520260103T\r\n\x1A");
  // Without a delimiter argument, strings are put in double quotes. QTY above 30 matches fig and
  // kiwi, but SET DELETED hides fig.
  call("__DBDELIM", {yes(), str(file("D.TXT")), nil(), fields({"NAME", "QTY", "PRICE", "DAY", "OK"}), block("QTY > 30")});
  EXPECT_EQ(slurp(file("D.TXT")), "\"kiwi\",50,6.25,20260105,T\r\n\x1A");
  // The word "blank" is a mode, not a quote character: values are separated by one space and
  // strings are unquoted.
  call("__DBDELIM", {yes(), str(file("B.TXT")), str("blank"), fields({"NAME", "QTY"}), block("QTY > 30")});
  EXPECT_EQ(slurp(file("B.TXT")), "kiwi 50\r\n\x1A");
  call("__DBDELIM", {yes(), str(file("P.TXT")), str("'"), fields({"NAME", "QTY"}), block("QTY > 30")});
  EXPECT_EQ(slurp(file("P.TXT")), "'kiwi',50\r\n\x1A");

  // Back in: an empty copy of the structure, then the texts appended.
  call("__DBCOPYSTRUCT", {str(file("BACK")), fields({"NAME", "QTY", "PRICE", "DAY", "OK"})});
  use("BACK", false, true);
  EXPECT_EQ(call("LASTREC").as_int(), 0);
  call("__DBSDF", {no(), str(file("G.TXT"))});
  call("__DBDELIM", {no(), str(file("D.TXT"))});
  // This text holds just two columns, so the field list tells which fields they fill. Kiwi
  // therefore appears twice, once from each delimited file, and the closing 1A bytes add no
  // records.
  call("__DBDELIM", {no(), str(file("P.TXT")), str("'"), fields({"NAME", "QTY"})});
  EXPECT_EQ(names(), (std::vector<std::string>{"apple", "pear", "plum", "kiwi", "kiwi"}));
  call("DBGOTO", {num(4)});
  EXPECT_EQ(call("FIELDGET", {num(2)}).as_int(), 50);
  EXPECT_DOUBLE_EQ(call("FIELDGET", {num(3)}).as_double(), 6.25);
  EXPECT_EQ(call("FIELDGET", {num(4)}).as_date(), Date::from_ymd(2026, 1, 5));
  EXPECT_TRUE(call("FIELDGET", {num(5)}).as_bool());
  call("DBGOTO", {num(2)});
  EXPECT_FALSE(call("FIELDGET", {num(5)}).as_bool());
  EXPECT_TRUE(errors.empty());
}

TEST_F(BulkTest, AppendFromTableMatchesFieldsByName) {
  goods();
  call("DBCLOSEAREA");  // the source is opened shared for the copy
  create("OTHER", {{"QTY", 'N', 3, 0}, {"NAME", 'C', 4, 0}, {"EXTRA", 'C', 5, 0}, {"NOTE", 'M', 10, 0}});
  use("OTHER");
  // The condition drops plum, so the deleted fig lands in record 3 with its mark. Apple is cut to
  // the 4 places of NAME, and EXTRA, which the source lacks, stays blank.
  call("__DBAPP", {str(file("GOODS")), nil(), block("QTY <> 30")});
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"appl", "pear", "fig", "kiwi"}));
  call("DBGOTO", {num(3)});
  EXPECT_TRUE(call("DELETED").as_bool());
  EXPECT_EQ(call("FIELDGET", {num(1)}).as_int(), 40);
  EXPECT_EQ(call("FIELDGET", {num(4)}).str(), "note fig");
  EXPECT_EQ(call("FIELDGET", {num(3)}).str(), "     ");

  // A number too wide for the target is an error for the handler, not a silent star fill.
  create("NARROW", {{"QTY", 'N', 1, 0}});
  use("NARROW", false, true);
  // The first QTY is 10, which needs two digits where the field has one.
  call("__DBAPP", {str(file("GOODS"))});
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].gen_code, EG_DATAWIDTH);
}

TEST_F(BulkTest, StructureExtendedAndCreateFrom) {
  create("WIDE", {{"LONGTEXT", 'C', 300, 0}, {"AMOUNT", 'N', 12, 3}, {"WHEN", 'D', 8, 0}, {"MEMO", 'M', 10, 0}});
  use("WIDE");
  // Each field of WIDE becomes one record. A character width above 255 is split over the length
  // and decimals columns: 300 is stored as 44 and 1, since 1 * 256 + 44 = 300.
  call("__DBCOPYXSTRUCT", {str(file("EXT"))});
  use("EXT", false, true);
  EXPECT_EQ(call("LASTREC").as_int(), 4);
  Value st = call("DBSTRUCT");
  ASSERT_EQ(st.array_ptr()->size(), 4u);
  EXPECT_EQ(st.array_ptr()->at1(1).array_ptr()->at1(1).str(), "FIELD_NAME");
  call("DBGOTO", {num(1)});
  EXPECT_EQ(call("FIELDGET", {num(3)}).as_int(), 300 % 256);
  EXPECT_EQ(call("FIELDGET", {num(4)}).as_int(), 1) << "the high byte of a long width";
  call("DBCLOSEAREA");

  call("__DBCREATE", {str(file("COPY")), str(file("EXT")), nil(), yes()});
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(call("ALIAS").str(), "COPY");
  Value copy = call("DBSTRUCT");
  ASSERT_EQ(copy.array_ptr()->size(), 4u);
  Array& first = *copy.array_ptr()->at1(1).array_ptr();
  EXPECT_EQ(first.at1(3).as_int(), 300);
  Array& second = *copy.array_ptr()->at1(2).array_ptr();
  EXPECT_EQ(second.at1(1).str(), "AMOUNT");
  // For a numeric field the decimals column keeps its plain meaning, so 3 must not be taken as a
  // high byte of the width.
  EXPECT_EQ(second.at1(4).as_int(), 3);
  EXPECT_EQ(copy.array_ptr()->at1(4).array_ptr()->at1(2).str(), "M");
  EXPECT_FALSE(slurp(file("COPY.DBT")).empty()) << "a memo field brings its memo file";

  // A field name may not start with a digit.
  std::vector<Value> bad = {Value::array({str("1BAD"), str("C"), num(5), num(0)})};
  call("DBCREATE", {str(file("BAD")), Value::array(bad)});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].gen_code, EG_ARG);
}

TEST_F(BulkTest, PackAndZapRebuildTheOpenIndexes) {
  goods();
  call("DBCREATEINDEX", {str(file("GNAME")), str("NAME")});
  ASSERT_TRUE(errors.empty());
  // Packing drops fig and moves kiwi from record 5 to 4, so index entries holding the old numbers
  // would lead to the wrong place.
  call("__DBPACK");
  EXPECT_EQ(call("LASTREC").as_int(), 4);
  EXPECT_EQ(names(), (std::vector<std::string>{"apple", "kiwi", "pear", "plum"})) << "index order";
  call("DBSETORDER", {num(0)});
  EXPECT_EQ(names(), (std::vector<std::string>{"apple", "pear", "plum", "kiwi"})) << "natural order";
  call("DBSETORDER", {num(1)});
  EXPECT_TRUE(call("DBSEEK", {str("kiwi")}).as_bool());
  EXPECT_EQ(call("RECNO").as_int(), 4) << "the index points at the packed record numbers";
  EXPECT_FALSE(call("DBSEEK", {str("fig")}).as_bool());
  // The index stays open over the emptied table: old keys must be gone, and the next append must
  // start again at record 1 and be found by its key.
  call("__DBZAP");
  EXPECT_FALSE(call("DBSEEK", {str("kiwi")}).as_bool());
  call("DBAPPEND");
  call("FIELDPUT", {num(1), str("new")});
  call("DBCOMMIT");
  EXPECT_TRUE(call("DBSEEK", {str("new")}).as_bool());
  EXPECT_EQ(call("RECNO").as_int(), 1);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kestrel::rdd

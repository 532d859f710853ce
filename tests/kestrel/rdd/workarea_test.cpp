/*
 * Exercises the table functions through calls by name, checking both what they return and the
 * bytes they leave on disk. Most tests build a PEOPLE table with people(), which leaves the first
 * record current, and then move, write, lock or reopen it. Refusals arrive in the fixture's error
 * list, so tests check its size after a step to tell a refused call from an accepted one; two
 * tests install their own error block to control retries. Conflicts between stations are staged
 * within one process, by opening the same file in two areas or through a second file handle.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/kestrel/rdd/rdd_fixture.h"

namespace kestrel::rdd {
namespace {

using testing::RddTest;

using testing::slurp;

class WorkAreaTest : public RddTest {
 protected:
  // PEOPLE: NAME C(12), AGE N(3), SUM N(10,2), BORN D, OK L, NOTE M; rows "P1".."Pn".
  void people(int n) {
    // Creates and opens in the selected area, so a test that wants to keep another table open must
    // select a free area first.
    create("PEOPLE", {{"NAME", 'C', 12, 0}, {"AGE", 'N', 3, 0}, {"SUM", 'N', 10, 2}, {"BORN", 'D', 8, 0},
                      {"OK", 'L', 1, 0}, {"NOTE", 'M', 10, 0}});
    use("PEOPLE");
    for (int i = 1; i <= n; ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), str("P" + std::to_string(i))});
      // AGE is ten times the record number, which filters and relations build on. It is three
      // digits wide, so n can be 99 at most: record 100 would need 1000.
      call("FIELDPUT", {num(2), num(i * 10)});
    }
    // The last append leaves record n current; tests expect to start on record 1, or at EOF when n
    // is 0.
    call("DBGOTOP");
  }
  // Moves with DBGOTOP and DBSKIP, so the result shows what SET DELETED and the filter let
  // through. It leaves the area at EOF.
  std::vector<int> walk_forward() {
    std::vector<int> seen;
    for (call("DBGOTOP"); !call("EOF").as_bool(); call("DBSKIP")) seen.push_back(static_cast<int>(call("RECNO").as_int()));
    return seen;
  }
};

TEST_F(WorkAreaTest, FieldsOfEveryTypeSurviveCloseAndReopen) {
  people(0);
  // With the line break and the five letters the memo is 1307 bytes, so it spans more than two
  // blocks of 512.
  std::string memo(1300, 'm');
  memo += "\r\nконец"_cp;
  call("DBAPPEND");
  call("FIELDPUT", {num(1), str("Иванов"_cp)});
  call("FIELDPUT", {num(2), num(42)});
  // SUM has two decimals, so this is stored rounded, as -1234.57.
  call("FIELDPUT", {num(3), num(-1234.567)});
  call("FIELDPUT", {num(4), Value::date(Date::from_ymd(2026, 12, 21))});
  call("FIELDPUT", {num(5), yes()});
  call("FIELDPUT", {num(6), str(memo)});
  call("DBAPPEND");  // a blank record
  call("DBCLOSEAREA");
  EXPECT_TRUE(errors.empty());

  // Reopening makes the values below come from the file and not from the record buffer that was
  // just written.
  use("PEOPLE");
  EXPECT_EQ(call("RECCOUNT").as_int(), 2);
  call("DBGOTO", {num(1)});
  EXPECT_EQ(call("FIELDGET", {num(1)}).str(), "Иванов      "_cp);
  Value age = call("FIELDGET", {num(2)});
  EXPECT_TRUE(age.is_integer());
  EXPECT_EQ(age.as_int(), 42);
  EXPECT_EQ(age.width(), 3);
  Value sum = call("FIELDGET", {num(3)});
  EXPECT_DOUBLE_EQ(sum.as_double(), -1234.57);
  EXPECT_EQ(sum.width(), 10);
  EXPECT_EQ(sum.decimals(), 2);
  EXPECT_EQ(call("FIELDGET", {num(4)}).as_date(), Date::from_ymd(2026, 12, 21));
  EXPECT_TRUE(call("FIELDGET", {num(5)}).as_bool());
  Value note = call("FIELDGET", {num(6)});
  EXPECT_TRUE(note.is_memo());
  EXPECT_EQ(note.str(), memo);

  call("DBGOTO", {num(2)});
  // Blank fields read as the empty value of their type: spaces at full width, 0, an empty date,
  // false and an empty memo.
  EXPECT_EQ(call("FIELDGET", {num(1)}).str(), std::string(12, ' '));
  EXPECT_EQ(call("FIELDGET", {num(2)}).as_int(), 0);
  EXPECT_TRUE(call("FIELDGET", {num(4)}).as_date().empty());
  EXPECT_FALSE(call("FIELDGET", {num(5)}).as_bool());
  EXPECT_EQ(call("FIELDGET", {num(6)}).str(), "");

  // Structure as the functions report it.
  EXPECT_EQ(call("FCOUNT").as_int(), 6);
  EXPECT_EQ(call("FIELDNAME", {num(3)}).str(), "SUM");
  // Field names are found whatever their case; an unknown one gives position 0 and raises no
  // error.
  EXPECT_EQ(call("FIELDPOS", {str("born")}).as_int(), 4);
  EXPECT_EQ(call("FIELDPOS", {str("nope")}).as_int(), 0);
  Value st = call("DBSTRUCT");
  ASSERT_EQ(st.array_ptr()->size(), 6u);
  // at1() counts from 1, so this is the row of SUM, laid out as name, type, width and decimals.
  Array& row = *st.array_ptr()->at1(3).array_ptr();
  EXPECT_EQ(row.at1(1).str(), "SUM");
  EXPECT_EQ(row.at1(2).str(), "N");
  EXPECT_EQ(row.at1(3).as_int(), 10);
  EXPECT_EQ(row.at1(4).as_int(), 2);
  EXPECT_EQ(call("ALIAS").str(), "PEOPLE");

  // The file: header count, record bytes, end mark.
  call("DBCLOSEAREA");
  std::string bytes = slurp(file("PEOPLE.DBF"));
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x83);
  EXPECT_EQ(bytes.back(), 0x1A);
  // The first record begins behind the 32-byte header, six descriptors of 32 and a closing byte,
  // at 225. It is 45 bytes long: a deleted flag and the six field widths.
  std::string rec1 = bytes.substr(32 * 7 + 1, 1 + 12 + 3 + 10 + 8 + 1 + 10);
  // Offset 13 skips the flag and NAME. Numbers are right-aligned text, " 42" and "  -1234.57",
  // followed by the date as eight digits and the logical as T.
  EXPECT_EQ(rec1.substr(13, 3 + 10 + 8 + 1), " 42  -1234.5720261221T");
  // Offset 35 is NOTE, which holds the number of the memo's first block as right-aligned text. The
  // first memo lands in block 1, behind the 512-byte header of the memo file.
  EXPECT_EQ(rec1.substr(35), "         1");
}

TEST_F(WorkAreaTest, NavigationWithDeletedFilterAndPhantom) {
  people(6);
  for (int r : {1, 4}) {
    call("DBGOTO", {num(r)});
    call("DBDELETE");
  }
  call("DBGOTO", {num(6)});
  EXPECT_TRUE(call("DELETED").as_bool() == false);
  EXPECT_EQ(walk_forward(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // Deleted records stay in the table and are passed over only while this setting is on, so the
  // same walk now leaves out 1 and 4.
  ctx().sets.set_logical(Set::Deleted, true);
  EXPECT_EQ(walk_forward(), (std::vector<int>{2, 3, 5, 6}));
  // A filter: AGE > 20 (records 3..6), together with SET DELETED.
  call("DBSETFILTER", {make_block([&](std::span<const Value>) {
                         return Value::logical(call("FIELDGET", {num(2)}).as_int() > 20);
                       }),
                       str("AGE > 20")});
  EXPECT_EQ(call("DBFILTER").str(), "AGE > 20");
  EXPECT_EQ(walk_forward(), (std::vector<int>{3, 5, 6}));

  call("DBGOBOTTOM");
  EXPECT_EQ(call("RECNO").as_int(), 6);
  call("DBSKIP");
  EXPECT_TRUE(call("EOF").as_bool());
  // Past the last record the area stands on LASTREC + 1, here 6 + 1, where fields read as blank.
  EXPECT_EQ(call("RECNO").as_int(), 7) << "the phantom record";
  EXPECT_EQ(call("FIELDGET", {num(1)}).str(), std::string(12, ' '));
  call("DBSKIP", {num(-1)});
  EXPECT_EQ(call("RECNO").as_int(), 6) << "back from the phantom";
  // Behind 6 only 5 and 3 are visible, so five steps back run out, set BOF and stop on 3.
  call("DBSKIP", {num(-5)});
  EXPECT_TRUE(call("BOF").as_bool());
  EXPECT_EQ(call("RECNO").as_int(), 3) << "BOF stands on the first visible record";
  // Skips count visible records: two steps from 3 lead over 5 to 6.
  call("DBSKIP", {num(2)});
  EXPECT_EQ(call("RECNO").as_int(), 6);
  EXPECT_FALSE(call("BOF").as_bool());
  call("DBGOTO", {num(1)});
  EXPECT_EQ(call("RECNO").as_int(), 1) << "GOTO ignores the filter";
  // A number beyond the table gives EOF and no error.
  call("DBGOTO", {num(99)});
  EXPECT_TRUE(call("EOF").as_bool());

  // Nothing visible: GO TOP leaves BOF and EOF set.
  call("DBSETFILTER", {make_block([](std::span<const Value>) { return Value::logical(false); }), str(".F.")});
  call("DBGOTOP");
  EXPECT_TRUE(call("EOF").as_bool());
  EXPECT_TRUE(call("BOF").as_bool());
  call("DBCLEARFILTER");
  EXPECT_EQ(call("DBFILTER").str(), "");
  // SET DELETED is switched off again before record 4 is recalled.
  ctx().sets.set_logical(Set::Deleted, false);
  call("DBGOTO", {num(4)});
  call("DBRECALL");
  EXPECT_FALSE(call("DELETED").as_bool());
  EXPECT_TRUE(errors.empty());
}

TEST_F(WorkAreaTest, EmptyTableAndUnusedArea) {
  // Without a table the state functions answer with neutral values, while a movement such as
  // DBGOTOP raises EG_NOTABLE.
  EXPECT_TRUE(call("EOF").as_bool());
  EXPECT_EQ(call("RECNO").as_int(), 0);
  EXPECT_FALSE(call("USED").as_bool());
  EXPECT_EQ(call("ALIAS").str(), "");
  call("DBGOTOP");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].gen_code, EG_NOTABLE);
  people(0);
  // An empty table is at both ends at once, on the phantom record LASTREC + 1 = 1.
  EXPECT_TRUE(call("EOF").as_bool());
  EXPECT_TRUE(call("BOF").as_bool());
  EXPECT_EQ(call("RECNO").as_int(), 1);
  EXPECT_EQ(call("LASTREC").as_int(), 0);
}

TEST_F(WorkAreaTest, WorkAreasAliasesAndSelection) {
  people(2);
  create("OTHER", {{"A", 'C', 3, 0}});
  // Asking for a new area keeps PEOPLE open in area 1 and puts this table in area 2. The alias is
  // stored in upper case.
  use("OTHER", false, true, "oth");
  EXPECT_EQ(call("SELECT").as_int(), 2);
  EXPECT_EQ(call("ALIAS").str(), "OTH");
  EXPECT_EQ(call("SELECT", {str("people")}).as_int(), 1);
  EXPECT_EQ(call("SELECT", {str("none")}).as_int(), 0);
  call("DBSELECTAREA", {str("PEOPLE")});
  EXPECT_EQ(call("SELECT").as_int(), 1);
  // Selecting a number with no table behind it is allowed and simply gives an unused area.
  call("DBSELECTAREA", {num(600)});
  EXPECT_FALSE(call("USED").as_bool());
  // Areas 1 and 2 are taken, so the choice falls on 3.
  call("DBSELECTAREA", {str("00")});
  EXPECT_EQ(call("SELECT").as_int(), 3) << "the lowest unused area";
  call("DBSELECTAREA", {str("NOSUCH")});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].gen_code, EG_NOALIAS);
  EXPECT_EQ(call("ALIAS", {num(2)}).str(), "OTH");

  // The alias is refused although the file is a different one, and the area that was to take the
  // table stays unused.
  use("OTHER", false, true, "PEOPLE");  // alias in use
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].gen_code, EG_DUPALIAS);
  EXPECT_FALSE(call("USED").as_bool());

  // Field access for the expression compiler: alias->field in another area.
  FieldAccess* fa = ctx().fields;
  ASSERT_NE(fa, nullptr);
  int people_area = fa->area_of_alias("people");
  EXPECT_EQ(people_area, 1);
  int pos = fa->field_pos(people_area, "age");
  EXPECT_EQ(pos, 2);
  // PEOPLE still stands on its first record, whose AGE is 10. The read names its area, so the
  // selected one doesn't matter.
  EXPECT_EQ(fa->field_get(people_area, pos).as_int(), 10);
  // The serial is non-zero while a table is open in the area and drops to 0 on closing, which lets
  // a holder of an area number notice that its table has gone.
  std::uint64_t serial = fa->area_serial(1);
  EXPECT_NE(serial, 0u);
  call("DBCLOSEALL");
  EXPECT_EQ(fa->area_serial(1), 0u);
  EXPECT_FALSE(call("USED").as_bool());
}

TEST_F(WorkAreaTest, DriverSettingsReadBack) {
  EXPECT_EQ(call("RDDSETDEFAULT", {str("dbfntx")}).str(), "DBFNTX");
  // The writing call answers nil, not the new value; the read after it gives the 1.
  EXPECT_TRUE(call("RDDINFO", {num(14), num(1)}).is_nil());
  EXPECT_EQ(call("RDDINFO", {num(14)}).as_int(), 1);
  EXPECT_EQ(call("RDDNAME").str(), "");
  people(0);
  EXPECT_EQ(call("RDDNAME").str(), "DBFNTX");
}

TEST_F(WorkAreaTest, FieldBlocksReadAndWrite) {
  people(2);
  Value b = call("FIELDBLOCK", {str("name")});
  ASSERT_TRUE(b.is_block());
  // Without an argument the block reads the field of the current record, and with one it writes
  // it. An unknown field gives nil instead of a block.
  EXPECT_EQ(eval_block(b).str(), "P1          ");
  eval_block(b, {str("New")});
  EXPECT_EQ(call("FIELDGET", {num(1)}).str(), "New         ");
  EXPECT_TRUE(call("FIELDBLOCK", {str("nosuch")}).is_nil());
  Value w = call("FIELDWBLOCK", {str("AGE"), num(1)});
  // Area 5 has no table, so a block that used the selected area could not give 10 here.
  call("DBSELECTAREA", {num(5)});
  EXPECT_EQ(eval_block(w).as_int(), 10) << "bound to its area, whatever is selected";
}

TEST_F(WorkAreaTest, RelationsCarryTheChildAlong) {
  create("CHILD", {{"V", 'C', 5, 0}});
  use("CHILD");
  for (const char* v : {"one", "two", "three"}) {
    call("DBAPPEND");
    call("FIELDPUT", {num(1), str(v)});
  }
  // CHILD occupies area 1. Without this step people() would open its table there and close the
  // child.
  call("DBSELECTAREA", {num(2)});
  people(3);  // AGE 10, 20, 30: child record AGE / 10
  // The block yields the child's record number. It reads AGE through the selected area, so the
  // parent has to be the selected one when it runs. On record 3, 30 / 10 = 3 leads to "three".
  call("DBSETRELATION", {str("CHILD"), make_block([&](std::span<const Value>) {
                           return Value::integer(call("FIELDGET", {num(2)}).as_int() / 10);
                         }),
                         str("AGE/10")});
  EXPECT_EQ(call("DBRELATION", {num(1)}).str(), "AGE/10");
  EXPECT_EQ(call("DBRSELECT", {num(1)}).as_int(), 1);
  FieldAccess* fa = ctx().fields;
  call("DBGOTO", {num(3)});
  EXPECT_EQ(fa->field_get(1, 1).str(), "three");
  call("DBSKIP", {num(-1)});
  EXPECT_EQ(fa->field_get(1, 1).str(), "two  ");
  // From record 2, five steps run past the parent's three records.
  call("DBSKIP", {num(5)});
  EXPECT_TRUE(rdd::Tables::get().area(1)->eof()) << "the parent's phantom puts the child on its own";
  // A circle of relations ends where it began.
  call("DBSELECTAREA", {num(1)});
  // This relation points back from the child and would send the parent to record 1.
  call("DBSETRELATION", {str("PEOPLE"), make_block([](std::span<const Value>) { return Value::integer(1); }), str("1")});
  call("DBSELECTAREA", {num(2)});
  // Moving the parent to 2 takes the child to 2. If the circle were followed on, the parent would
  // go to 1 and the child to "one"; reading "two" shows that it stops.
  call("DBGOTO", {num(2)});
  EXPECT_EQ(fa->field_get(1, 1).str(), "two  ");
  // Clears the relation of the parent, which is selected; the move to record 1 that follows must
  // leave the child on 2.
  call("DBCLEARRELATION");
  call("DBGOTOP");
  EXPECT_EQ(fa->field_get(1, 1).str(), "two  ") << "no relation moves the child any more";
}

TEST_F(WorkAreaTest, WriteErrorsGoToTheErrorBlock) {
  people(1);
  // Three refusals in turn: text into a number, a number of four digits into a width of three, and
  // a number into a date.
  call("FIELDPUT", {num(2), str("text")});
  call("FIELDPUT", {num(2), num(1000)});
  call("FIELDPUT", {num(4), num(1)});
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].gen_code, EG_DATATYPE);
  EXPECT_EQ(errors[1].gen_code, EG_DATAWIDTH);
  EXPECT_EQ(errors[2].gen_code, EG_DATATYPE);
  EXPECT_EQ(call("FIELDGET", {num(2)}).as_int(), 10) << "a refused write leaves the field alone";
  // A text that is too long is cut to the field's twelve characters without an error, unlike a
  // number that is too wide.
  call("FIELDPUT", {num(1), str("a much longer name than twelve")});
  EXPECT_EQ(call("FIELDGET", {num(1)}).str(), "a much longe");
  call("DBCLOSEAREA");

  // Shared: a write needs the record locked; read-only refuses writes and appends.
  use("PEOPLE", true);
  call("FIELDPUT", {num(1), str("x")});
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[3].gen_code, EG_UNLOCKED);
  EXPECT_TRUE(call("RLOCK").as_bool());
  call("FIELDPUT", {num(1), str("x")});
  // The unchanged count shows that the same write was accepted once the record was locked.
  EXPECT_EQ(errors.size(), 4u);
  call("DBCLOSEAREA");
  // Called directly because use() always passes false for the last argument, read-only.
  call("DBUSEAREA", {no(), nil(), str(file("PEOPLE")), nil(), yes(), yes()});
  call("DBAPPEND");
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[4].gen_code, EG_READONLY);
  EXPECT_EQ(call("FIELDGET", {num(1)}).str(), "x           ");
}

// The work area names the sub-code of each refusal; the error block must see that one, not
// one guessed from the generic code (a seek without an order is 1201, not 1036).
TEST_F(WorkAreaTest, TheTableLayersSubCodeReachesTheErrorBlock) {
  people(1);
  call("DBCLOSEAREA");
  struct Case {
    const char* what;
    bool shared, read_only;
    const char* function;
    std::vector<Value> args;
    int gen_code, sub_code;
  } cases[] = {
      {"seek without an order", false, false, "DBSEEK", {str("P1")}, EG_NOORDER, rdd::kSubNoOrder},
      {"pack in shared use", true, false, "__DBPACK", {}, EG_SHARED, rdd::kSubExclusive},
      {"write to an unlocked record", true, false, "FIELDPUT", {num(1), str("x")}, EG_UNLOCKED, rdd::kSubUnlocked},
      {"append to a read-only table", true, true, "DBAPPEND", {}, EG_READONLY, rdd::kSubReadOnly},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    call("DBUSEAREA", {no(), nil(), str(file("PEOPLE")), nil(), Value::logical(c.shared), Value::logical(c.read_only)});
    // Cleared after the open, so the single error expected below can only come from the function
    // being tried.
    errors.clear();
    ctx().call(c.function, c.args);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].gen_code, c.gen_code);
    EXPECT_EQ(errors[0].sub_code, c.sub_code);
    call("DBCLOSEAREA");
  }
}

TEST_F(WorkAreaTest, OpenErrorsMissingDamagedAndRetried) {
  use("NOSUCH");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].gen_code, EG_OPEN);
  // Code 2 is the system's "file not found". NETERR stays false, since a missing file is not a
  // conflict with another station.
  EXPECT_EQ(errors[0].os_code, 2);
  EXPECT_NE(errors[0].filename.find("NOSUCH.DBF"), std::string::npos);
  EXPECT_FALSE(call("USED").as_bool());
  EXPECT_FALSE(call("NETERR").as_bool());

  // The length is given because the text contains zero bytes, which would end it early: 8 bytes
  // and the 7 of "garbage" make 15, less than a 32-byte header.
  std::ofstream(file("BAD.DBF"), std::ios::binary) << std::string("\x03\x7e\x01\x01\x05\x00\x00\x00garbage", 15);
  use("BAD.DBF");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].gen_code, EG_CORRUPTION);
  EXPECT_FALSE(call("USED").as_bool());

  // Memo file missing: the table does not open.
  people(1);
  call("DBCLOSEAREA");
  std::remove(file("PEOPLE.DBT").c_str());
  use("PEOPLE");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2].os_code, 2);
  // The error names the memo file, not the table that was asked for.
  EXPECT_NE(errors[2].filename.find("PEOPLE.DBT"), std::string::npos);
}

TEST_F(WorkAreaTest, ExclusiveAgainstSharedOpenSetsNetErrAndCountsLaunches) {
  people(1);  // area 1, exclusive
  int launches = 0;
  // Takes the place of the fixture's block, so launches is counted here and errors stays empty.
  ctx().error_block = make_block([&](std::span<const Value> a) -> Value {
    Object* o = a[0].object_ptr();
    // The count is read from the error object, which shows that one object is launched again with
    // its tries raised, and not a new one each time.
    launches = static_cast<int>(o->slot(ERR_TRIES).as_int());
    EXPECT_EQ(o->slot(ERR_GENCODE).as_int(), EG_OPEN);
    EXPECT_EQ(o->slot(ERR_OSCODE).as_int(), 32);
    // Answers true on launches 1 and 2 and false on 3, after which the open is given up and NETERR
    // is set.
    return Value::logical(launches < 3);  // retry twice, then give up
  });
  use("PEOPLE", true, true, "SECOND");
  EXPECT_EQ(launches, 3) << "one error, launched again on each retry";
  EXPECT_TRUE(call("NETERR").as_bool());
  EXPECT_FALSE(call("USED").as_bool());
  // The exclusive use in area 1 is what stood in the way; after closing it the same open succeeds.
  call("DBSELECTAREA", {num(1)});
  call("DBCLOSEAREA");
  use("PEOPLE", true, true, "SECOND");
  EXPECT_FALSE(call("NETERR").as_bool());
  EXPECT_TRUE(call("USED").as_bool());
}

TEST_F(WorkAreaTest, RecordAndFileLocksBetweenTwoAreas) {
  people(3);
  call("DBCLOSEAREA");
  // Locks belong to an area and not to the process, so two areas on one file meet as two stations
  // would.
  use("PEOPLE", true, false, "A");
  use("PEOPLE", true, true, "B");
  auto in = [&](int n) { call("DBSELECTAREA", {num(n)}); };
  in(1);
  call("DBGOTO", {num(2)});
  EXPECT_TRUE(call("RLOCK").as_bool());
  in(2);
  call("DBGOTO", {num(2)});
  EXPECT_FALSE(call("RLOCK").as_bool()) << "another area holds it";
  EXPECT_FALSE(call("FLOCK").as_bool());
  call("DBGOTO", {num(3)});
  EXPECT_TRUE(call("RLOCK").as_bool());
  in(1);
  // Area 1 still stands on record 2 and holds its lock, so this write is accepted.
  call("FIELDPUT", {num(1), str("changed")});
  call("DBGOTO", {num(1)});
  EXPECT_TRUE(call("RLOCK").as_bool()) << "each lock releases the area's previous one";
  Value list = call("DBRLOCKLIST");
  ASSERT_EQ(list.array_ptr()->size(), 1u);
  EXPECT_EQ(list.array_ptr()->at1(1).as_int(), 1);
  // Unlike RLOCK, this form keeps the lock on record 1, so the list grows to two; DBUNLOCK then
  // empties it.
  EXPECT_TRUE(call("DBRLOCK", {num(2)}).as_bool()) << "DBRLOCK(n) adds a lock";
  EXPECT_EQ(call("DBRLOCKLIST").array_ptr()->size(), 2u);
  call("DBUNLOCK");
  EXPECT_EQ(call("DBRLOCKLIST").array_ptr()->size(), 0u);
  in(2);
  call("DBGOTO", {num(2)});
  EXPECT_EQ(call("FIELDGET", {num(1)}).str(), "changed     ") << "written before the unlock";
  // Area 2 gives up its lock on record 3 and then takes the whole file.
  call("DBUNLOCK");
  EXPECT_TRUE(call("FLOCK").as_bool());
  in(1);
  EXPECT_FALSE(call("RLOCK").as_bool());
  // An append needs a lock of its own, so another area's file lock refuses it. The error block's
  // false answer ends the attempt with NETERR set.
  call("DBAPPEND");
  EXPECT_TRUE(call("NETERR").as_bool()) << "the append lock meets the file lock";
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().gen_code, EG_APPENDLOCK);
  in(2);
  call("DBUNLOCK");
  in(1);
  call("DBAPPEND");
  EXPECT_FALSE(call("NETERR").as_bool());
  EXPECT_EQ(call("RECNO").as_int(), 4);
  EXPECT_EQ(call("DBRLOCKLIST").array_ptr()->size(), 1u) << "the append locks the new record";
  in(2);
  // Area 2 sees the record appended through area 1 without opening the table again.
  EXPECT_EQ(call("LASTREC").as_int(), 4);
}

TEST_F(WorkAreaTest, AHeldMemoLockIsALockErrorThatTheHandlerRetries) {
  people(1);
  call("DBCLOSEAREA");
  use("PEOPLE", true);
  os::HostFile other;  // another station allocating memo blocks
  // DenyNone lets this second handle coexist with the table that is already open in shared use.
  ASSERT_EQ(other.open(file("PEOPLE.DBT"), os::Access::ReadWrite, os::Share::DenyNone), 0);
  ASSERT_EQ(other.lock(kLockBase, 1), 0);
  int launches = 0;
  ctx().error_block = make_block([&](std::span<const Value> a) -> Value {
    Object* o = a[0].object_ptr();
    EXPECT_EQ(o->slot(ERR_GENCODE).as_int(), EG_LOCK);
    EXPECT_TRUE(o->slot(ERR_CANRETRY).as_bool());
    // The first launch leaves the lock in place, so the retry fails once more; the second frees it
    // and the next try succeeds. Since the answer is always true, the retries would not end
    // without this release.
    if (++launches == 2) other.unlock(kLockBase, 1);
    return Value::logical(true);  // the system's handler: try the lock again
  });
  // The record lock comes first: an unlocked write would raise EG_UNLOCKED before the memo lock
  // mattered.
  ASSERT_TRUE(call("RLOCK").as_bool());
  call("FIELDPUT", {num(6), str("memo text")});
  EXPECT_EQ(launches, 2);
  EXPECT_EQ(call("FIELDGET", {num(6)}).str(), "memo text");
}

TEST_F(WorkAreaTest, PackAndZapNeedExclusiveUseAndKeepTheTableWhole) {
  people(5);
  for (int r : {2, 4}) {
    call("DBGOTO", {num(r)});
    call("DBDELETE");
  }
  call("DBGOTO", {num(3)});
  call("FIELDPUT", {num(6), str("memo of P3")});
  call("DBCLOSEAREA");
  use("PEOPLE", true);
  call("__DBPACK");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].gen_code, EG_SHARED);
  // The refused pack must leave the five records as they were.
  EXPECT_EQ(call("LASTREC").as_int(), 5);
  call("DBCLOSEAREA");

  use("PEOPLE");
  call("__DBPACK");
  // Two of the five records are deleted, so three remain and are numbered anew.
  EXPECT_EQ(call("LASTREC").as_int(), 3);
  std::vector<std::string> names;
  for (call("DBGOTOP"); !call("EOF").as_bool(); call("DBSKIP")) names.emplace_back(call("FIELDGET", {num(1)}).str().substr(0, 2));
  EXPECT_EQ(names, (std::vector<std::string>{"P1", "P3", "P5"}));
  // P3 has moved from record 3 to 2, and its memo must have come along.
  call("DBGOTO", {num(2)});
  EXPECT_EQ(call("FIELDGET", {num(6)}).str(), "memo of P3");
  // Another process may open the table again: the packed file is the one under the name.
  call("DBCLOSEAREA");
  use("PEOPLE");
  EXPECT_EQ(call("LASTREC").as_int(), 3);
  call("__DBZAP");
  EXPECT_EQ(call("LASTREC").as_int(), 0);
  EXPECT_TRUE(call("EOF").as_bool());
  call("DBCLOSEAREA");
  // What remains is the 225-byte header and the end mark, and for the memo file its 512-byte
  // header block.
  EXPECT_EQ(slurp(file("PEOPLE.DBF")).size(), 32u * 7 + 1 + 1);
  EXPECT_EQ(slurp(file("PEOPLE.DBT")).size(), 512u);
  // Packing and zapping must leave no file with ".~" in its name behind.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << "temporary file left";
}

}  // namespace
}  // namespace kestrel::rdd

namespace kestrel::rdd {
namespace {

// Damaged files: every byte of the header and descriptors, and of a memo pointer, set to
// values that break them; opening and reading either works or reports an error, never more.
TEST_F(WorkAreaTest, DamagedBytesGiveErrorsNeverACrash) {
  people(3);
  call("DBGOTO", {num(2)});
  call("FIELDPUT", {num(6), str("memo")});
  call("DBCLOSEAREA");
  // Read after closing, so these bytes are the complete table. Each round starts from this copy,
  // so one byte at a time is changed.
  std::string good = slurp(file("PEOPLE.DBF"));
  std::size_t header = 32 * 7 + 1;
  std::size_t memo_field = header + 19 + 1 + 12 + 3 + 10 + 8 + 1;  // record 2's memo pointer
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < 32; ++i) positions.push_back(i);
  // The bound keeps d on the six descriptors, at 32 to 192, and off the closing byte at 224, which
  // is added separately.
  for (std::size_t d = 32; d + 32 < header; d += 32)
    for (std::size_t i : {0, 10, 11, 16, 17}) positions.push_back(d + i);  // name, type, width
  positions.push_back(header - 1);
  for (std::size_t i = 0; i < 10; ++i) positions.push_back(memo_field + i);
  for (std::size_t pos : positions) {
    for (unsigned char v : {0x00, 0x0D, 0x39, 0xFF}) {
      std::string bad = good;
      bad[pos] = static_cast<char>(v);
      { std::ofstream(file("PEOPLE.DBF"), std::ios::binary) << bad; }
      // Emptied for each round, so a refusal is judged by its own error and the walk below does
      // not stop on an old one.
      errors.clear();
      use("PEOPLE");
      if (call("USED").as_bool()) {
        // The walk ends at the first error, so a damaged table is not read on after it has been
        // reported.
        for (call("DBGOTOP"); !call("EOF").as_bool() && errors.empty(); call("DBSKIP"))
          for (int f = 1; f <= call("FCOUNT").as_int(); ++f) call("FIELDGET", {num(f)});
        call("DBCLOSEAREA");
      } else {
        // A table that does not open must have said why.
        ASSERT_FALSE(errors.empty()) << "refused without an error at byte " << pos;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::rdd

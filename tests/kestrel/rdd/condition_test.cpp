// Conditions tested against record bytes must answer what the evaluator answers: record by
// record over a table of awkward field texts, through the scans (DBEVAL's FOR and WHILE, the
// filter) and when another station changes a record between two reads.
#include <gtest/gtest.h>

#include <fstream>

#include "kestrel/lang/lang.h"
#include "tests/kestrel/rdd/child.h"
#include "tests/kestrel/rdd/rdd_fixture.h"

namespace kestrel::rdd {
namespace {

using testing::Child;
using testing::RddTest;

class ConditionTest : public RddTest {
 protected:
  // GOODS: QTY N(6), PRICE N(9,2), DAY D, OK L, NAME C(8), NOTE M. Blanks, negatives, an empty
  // and an impossible date, the logical letters, names that are prefixes of others or differ
  // in trailing blanks and CP866 letters; record 5 deleted.
  void goods(bool shared = false) {
    create("GOODS", {{"QTY", 'N', 6, 0}, {"PRICE", 'N', 9, 2}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0},
                     {"NAME", 'C', 8, 0}, {"NOTE", 'M', 10, 0}});
    use("GOODS");
    struct Row {
      const char* qty;
      const char* price;
      const char* day;
      char ok;
      const char* name;
    };
    const Row rows[] = {
        {"     5", "    12.50", "20240301", 'T', "ABC     "},
        {"    -3", "    -0.25", "20000101", 'F', "ABCDEF  "},
        {"      ", "         ", "        ", ' ', "        "},
        {"     0", "     0.00", "        ", 'F', "AB      "},
        {"   500", "  1234.75", "20261226", 't', "abc     "},
        {"   499", "     12.5", "20240229", 'Y', "ABC     "},
        {"   1x ", "   12,50 ", "20241340", '?', "\x86\xf0\x8b\x92\x9b\x89  "},
        {"999999", "  9999.99", "19991231", 'n', "ABD     "},
        {"  -0  ", "     -.5 ", "2024031 ", 'N', " ABC    "},
    };
    for (const Row& r : rows) {
      call("DBAPPEND");
      std::string bytes = std::string(" ") + r.qty + r.price + r.day + r.ok + r.name + std::string(10, ' ');
      raw_records.push_back(bytes);
    }
    call("DBCLOSEAREA");
    // The texts go into the file as they are, as another program may have written them.
    std::fstream f(file("GOODS.DBF"), std::ios::in | std::ios::out | std::ios::binary);
    unsigned char head[12];
    f.read(reinterpret_cast<char*>(head), sizeof head);
    std::size_t header = head[8] | (head[9] << 8), length = head[10] | (head[11] << 8);
    ASSERT_EQ(length, raw_records[0].size());
    for (std::size_t i = 0; i < raw_records.size(); ++i) {
      if (i == 4) raw_records[i][0] = '*';
      f.seekp(static_cast<std::streamoff>(header + i * length));
      f.write(raw_records[i].data(), static_cast<std::streamsize>(length));
    }
    f.close();
    use("GOODS", shared);
  }
  void memvars() {
    Memvars& m = ctx().memvars;
    m.assign("MN", num(5));
    m.assign("MP", Value::number(12.5, 10, 2));
    m.assign("MD", Value::date(Date::from_ymd(2024, 3, 1)));
    m.assign("ME", Value::date(Date{}));
    m.assign("MS", str("AB"));
    m.assign("ML", yes());
  }
  Value block(std::string_view text) { return lang::compile_block(text); }
  // The same condition without a shape of its own: the evaluator answers every record.
  static Value evaluated(const Value& b) {
    return make_block([b](std::span<const Value>) { return eval_block(b); });
  }
  std::uint64_t count_for(const Value& cond, const Value& while_cond = {}) {
    Scope s;
    s.for_cond = cond;
    s.while_cond = while_cond;
    return scan(Tables::get(), area(), s, [] {});
  }
  std::vector<std::uint32_t> filtered(const Value& cond) {
    WorkArea& a = area();
    a.set_filter(cond, "");
    std::vector<std::uint32_t> seen;
    for (a.go_top(); !a.eof(); a.skip(1)) seen.push_back(a.recno());
    a.clear_filter();
    return seen;
  }

  std::vector<std::string> raw_records;
};

struct Case {
  const char* text;
  bool tested;  // read from the record bytes (else always evaluated)
};

const Case kCases[] = {
    {"QTY >= 5", true},
    {"QTY = 0", true},
    {"QTY = -3", true},
    {"-3 = QTY", true},
    {"QTY < 0 .OR. PRICE > 1000", true},
    {"PRICE = 12.5", true},
    {"PRICE >= MP .AND. QTY <> MN", true},
    {"M->MN < QTY", true},
    {"FIELD->QTY > 498", true},
    {"(QTY > 1)", true},
    {"DAY >= MD", true},
    {"DAY = ME", true},
    {"DAY < MD .AND. .NOT. DAY = ME", true},
    {"OK", true},
    {".NOT. OK", true},
    {"OK = .T.", true},
    {"OK <> ML", true},
    {"ML .AND. OK", true},
    {"NAME = 'AB'", true},
    {"NAME = 'ABC'", true},
    {"NAME == 'ABC'", true},
    {"NAME == 'ABC     '", true},
    {"NAME > 'ABC'", true},
    {"NAME <= 'ABC'", true},
    {"NAME <> 'ABC'", true},
    {"NAME >= '\x80'", true},
    {"NAME = ''", true},
    {"NAME = MS", true},
    {"MS = NAME", true},
    {"DELETED()", true},
    {".NOT. DELETED() .AND. QTY > 0", true},
    {"QTY > 1 .AND. (OK .OR. DAY < MD)", true},
    {"QTY + 1 > 5", false},
    {"EMPTY(DAY)", false},
    {"NAME", false},
    {"QTY = 'A'", false},
};

TEST_F(ConditionTest, RecordTestsAnswerAsTheEvaluatorForEveryRecord) {
  goods();
  memvars();
  WorkArea& a = area();
  for (bool exact : {false, true}) {
    ctx().sets.set_logical(Set::Exact, exact);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.text) + (exact ? " (exact)" : ""));
      Value b = block(c.text);
      auto test = RecordTest::compile(b, a.dbf().layout());
      ASSERT_EQ(test != nullptr, c.tested);
      if (!test) continue;
      for (std::uint32_t r = 1; r <= a.record_count(); ++r) {
        a.go_to(r);
        errors.clear();
        bool want = eval_block(b).as_bool();
        ASSERT_TRUE(errors.empty()) << "record " << r;
        EXPECT_EQ(test->test(a.record_bytes()), want ? RecordTest::kTrue : RecordTest::kFalse) << "record " << r;
      }
    }
  }
}

TEST_F(ConditionTest, ScansAndFiltersCountWhatTheEvaluatorCounts) {
  goods();
  memvars();
  for (bool deleted : {false, true}) {
    ctx().sets.set_logical(Set::Deleted, deleted);
    for (const Case& c : kCases) {
      if (!c.tested) continue;
      SCOPED_TRACE(std::string(c.text) + (deleted ? " (SET DELETED ON)" : ""));
      Value b = block(c.text);
      EXPECT_EQ(count_for(b), count_for(evaluated(b)));
      EXPECT_EQ(filtered(b), filtered(evaluated(b)));
      // WHILE stops at the first record it fails, from the top.
      area().go_top();
      std::uint64_t fast = count_for({}, b);
      area().go_top();
      EXPECT_EQ(fast, count_for({}, evaluated(b)));
    }
  }
}

TEST_F(ConditionTest, DbevalCountsThroughTheRecordTest) {
  goods();
  int seen = 0;
  Value count = make_block([&](std::span<const Value>) { return ++seen, Value(); });
  call("DBEVAL", {count, block("QTY >= 499 .AND. OK")});
  EXPECT_EQ(seen, 2);  // 500 (deleted, SET DELETED OFF) and 499
}

TEST_F(ConditionTest, AChangedRecordNotYetWrittenIsTestedAsChanged) {
  goods();
  WorkArea& a = area();
  a.go_to(1);
  a.put(0, Value::integer(700));
  Scope rest;
  rest.rest = true;
  rest.next = 1;
  rest.for_cond = block("QTY >= 500");
  EXPECT_EQ(scan(Tables::get(), a, rest, [] {}), 1u);
  a.go_to(1);
  rest.for_cond = evaluated(rest.for_cond);
  EXPECT_EQ(scan(Tables::get(), a, rest, [] {}), 1u);
}

TEST_F(ConditionTest, AMemoryVariableTheTestCannotReadLeavesTheRecordToTheEvaluator) {
  goods();
  WorkArea& a = area();
  Value b = block("QTY > MX");
  auto test = RecordTest::compile(b, a.dbf().layout());
  ASSERT_NE(test, nullptr);
  a.go_to(1);
  EXPECT_EQ(test->test(a.record_bytes()), RecordTest::kEvaluate);  // no such variable
  ctx().memvars.assign("MX", str("x"));
  EXPECT_EQ(test->test(a.record_bytes()), RecordTest::kEvaluate);  // a string beside a number
  // The scan then raises the evaluator's error, once per record (the block answers .F.).
  errors.clear();
  EXPECT_EQ(count_for(b), 0u);
  EXPECT_EQ(errors.size(), raw_records.size());
  ctx().memvars.assign("MX", num(400));
  errors.clear();
  EXPECT_EQ(count_for(b), 3u);  // 500, 499, 999999
  EXPECT_TRUE(errors.empty());
}

TEST_F(ConditionTest, ARecordAnotherStationChangedIsTestedAsItIsNow) {
  goods(true);
  Value b = block("QTY >= 500 .AND. NAME = 'ABC'");
  EXPECT_EQ(count_for(b), 0u);
  std::vector<std::uint32_t> before = filtered(b);
  Child station([&](Child& c) {
    ContextScope scope;
    use("GOODS", true);
    if (!area().lock_record(1, true)) return 1;
    area().go_to(1);
    area().put(0, Value::integer(700));
    area().unlock_all();
    c.send('w');
    return c.receive() == 'q' ? 0 : 2;
  });
  ASSERT_EQ(station.receive(), 'w');
  EXPECT_EQ(count_for(b), 1u);
  EXPECT_EQ(count_for(evaluated(b)), 1u);
  EXPECT_TRUE(before.empty());
  EXPECT_EQ(filtered(b), (std::vector<std::uint32_t>{1}));
  station.send('q');
  EXPECT_EQ(station.wait(), 0);
}

}  // namespace
}  // namespace kestrel::rdd

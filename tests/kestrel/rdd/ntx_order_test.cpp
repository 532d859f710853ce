// NtxOrder over a small stand-in work area: keys from a block, seeks, walks, maintenance and
// files opened again from their stored key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kestrel/core/error.h"
#include "kestrel/rdd/ntx.h"

namespace rdd = kestrel::rdd;
namespace ntx = kestrel::rdd::ntx;
namespace fs = std::filesystem;
using kestrel::Value;

namespace {

// Builds orders over rows held in memory and compares them with a plain stable sort of the same
// rows. The area keeps a current record, and the key blocks read whichever row that is, so a test
// must move it before asking for current_key(). OrderHost lets the order move it too: to the blank
// record to measure the key, and over all records to build. The blocks point into the area, which
// must therefore outlive each order made from them.
struct Row {
  int flag;
  std::string name;  // C(8)
  double amount;     // N(7,2)
};

// Records 1..n; 0 stands for the blank record past the end.
class FakeArea {
 public:
  std::vector<Row> rows;
  std::size_t at = 0;

  // Record numbers start at 1 and the vector at 0, hence the minus one.
  const Row& row() const {
    static const Row blank{0, std::string(8, ' '), 0};
    return at == 0 ? blank : rows[at - 1];
  }
  rdd::OrderHost host(Value block) {
    rdd::OrderHost h;
    // The key text is ignored: whatever is asked for, the caller's block comes back. A test can
    // thus open a file with a block that does not match it.
    h.compile = [block](const std::string&) { return block; };
    h.at_blank_record = [this](const std::function<void()>& fn) {
      // The current record is put back afterwards, so measuring the key does not move the caller's
      // position.
      std::size_t keep = std::exchange(at, 0);
      fn();
      at = keep;
    };
    h.each_record = [this](const std::function<void(std::uint32_t)>& visit) {
      std::size_t keep = at;
      // The loop variable is the current record itself, so the key block sees the row being
      // visited.
      for (at = 1; at <= rows.size(); ++at) visit(static_cast<std::uint32_t>(at));
      at = keep;
    };
    return h;
  }
  // IF(FLAG=1, "", NAME)
  Value name_key() {
    return kestrel::make_block([this](std::span<const Value>) {
      return Value::string(row().flag == 1 ? std::string() : row().name);
    });
  }
  Value amount_key() {
    return kestrel::make_block([this](std::span<const Value>) { return Value::number(row().amount, 7, 2); });
  }
};

class NtxOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "ntxorderXXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const char* names[] = {"Ivanov", "Petrov", "Sidorov", "Abramov", "Petrenko", "Zuev"};
    for (int i = 0; i < 600; ++i) {
      // Names repeat every 42 rows, so many keys are equal and ties get tested. "Petrenko" already
      // fills 8 characters and loses its digit in the resize.
      std::string n = names[i % 6] + std::to_string(i % 7);
      n.resize(8, ' ');
      area_.rows.push_back({i % 50 == 0 ? 1 : 0, n, (i % 11 - 5) * 12.5});
    }
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* n) { return (dir_ / n).string(); }

  std::vector<std::uint32_t> walk(rdd::Order& o) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t r = o.first(); r != 0;) {
      out.push_back(r);
      // The area must stand on the record before current_key() is called, since next() goes on
      // from that key and record number together.
      area_.at = r;
      r = o.next(o.current_key(), r);
    }
    return out;
  }
  std::vector<std::uint32_t> sorted_by(auto key_of) {
    std::vector<std::uint32_t> r(area_.rows.size());
    // Numbers start in ascending order and the sort is stable, so equal keys stay in record order,
    // as the index is expected to list them.
    for (std::uint32_t i = 0; i < r.size(); ++i) r[i] = i + 1;
    std::stable_sort(r.begin(), r.end(), [&](auto a, auto b) {
      return key_of(area_.rows[a - 1]) < key_of(area_.rows[b - 1]);
    });
    return r;
  }

  fs::path dir_;
  FakeArea area_;
};

TEST_F(NtxOrderTest, KeySizeComesFromTheBlankRecord) {
  // Record 1 gives "" for this key; the blank record gives the full width.
  auto o = rdd::NtxOrder::create(path("NAMES.NTX"), "IF(FLAG=1,\"\",NAME)", area_.name_key(),
                                 area_.host(area_.name_key()));
  // Taken from record 1, whose flag is set, the size would be 0.
  EXPECT_EQ(o->key_format().size, 8);
  EXPECT_EQ(o->name(), "NAMES");
  EXPECT_EQ(o->key_text(), "IF(FLAG=1,\"\",NAME)");
  auto want = sorted_by([](const Row& r) { return r.flag == 1 ? std::string(8, ' ') : r.name; });
  EXPECT_EQ(walk(*o), want);
  EXPECT_EQ(o->key_count(), 600u);
}

TEST_F(NtxOrderTest, SeeksFindFirstAndLastAndSoftPositions) {
  auto o = rdd::NtxOrder::create(path("NAMES.NTX"), "NAME", area_.name_key(), area_.host(area_.name_key()));
  auto first_with = [&](const std::string& prefix, bool last) {
    auto order = sorted_by([](const Row& r) { return r.flag == 1 ? std::string(8, ' ') : r.name; });
    if (last) std::reverse(order.begin(), order.end());
    for (std::uint32_t r : order) {
      const Row& row = area_.rows[r - 1];
      // Flagged rows are passed over because their key is blank, whatever their name says.
      if (row.flag != 1 && row.name.compare(0, prefix.size(), prefix) == 0) return r;
    }
    return 0u;
  };
  // The value is shorter than the key and matches as a prefix. "Petrenko" sorts before "Petrov0",
  // so the first hit is a Petrenko and the last a Petrov.
  auto r = o->seek(o->key_of(Value::string("Petr")));
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.recno, first_with("Petr", false));
  r = o->seek(o->key_of(Value::string("Petr")), true);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.recno, first_with("Petr", true));
  // Not there: stands on the next key ("Petrov..." after "Petro" does not begin with "Petp").
  r = o->seek(o->key_of(Value::string("Petp")));
  // "Petp" sorts just below "Petr", so the seek stops on the first Petr record without counting it
  // as found.
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.recno, first_with("Petr", false));
  // Past every key: no record (a soft seek ends at the end of file).
  r = o->seek(o->key_of(Value::string("\xEF")));
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.recno, 0u);
  // A seek value longer than the key is cut to it.
  EXPECT_EQ(o->key_of(Value::string("Sidorov0 and more")), "Sidorov0");
  // A number cannot be turned into a key for a character index.
  EXPECT_THROW(o->key_of(Value::number(5)), rdd::TableError);
}

TEST_F(NtxOrderTest, NumericKeysAndMaintenance) {
  auto o = rdd::NtxOrder::create(path("AMOUNT.NTX"), "AMOUNT", area_.amount_key(), area_.host(area_.amount_key()));
  EXPECT_EQ(o->key_format().size, 7);
  EXPECT_EQ(o->key_format().decimals, 2);
  EXPECT_EQ(walk(*o), sorted_by([](const Row& r) { return r.amount; }));
  auto r = o->seek(o->key_of(Value::number(-25)));
  EXPECT_TRUE(r.found);
  EXPECT_EQ(area_.rows[r.recno - 1].amount, -25);

  // A field write changes record 10's key; an append adds record 601.
  area_.at = 10;
  // The old key has to be read before the row changes, because key_replace needs it to find the
  // entry to take out.
  std::string old_key = o->current_key();
  area_.rows[9].amount = -1000;
  o->key_replace(old_key, o->current_key(), 10);
  area_.rows.push_back({0, "New     ", 999.99});
  area_.at = 601;
  o->key_add(o->current_key(), 601);
  EXPECT_EQ(o->first(), 10u);
  EXPECT_EQ(o->last(), 601u);
  EXPECT_EQ(walk(*o), sorted_by([](const Row& r) { return r.amount; }));
  o->flush();

  // Opened again from the file: the stored key text is compiled through the host.
  o.reset();
  auto again = rdd::NtxOrder::open(path("AMOUNT.NTX"), area_.host(area_.amount_key()));
  EXPECT_EQ(again->key_text(), "AMOUNT");
  EXPECT_EQ(walk(*again), sorted_by([](const Row& r) { return r.amount; }));
  area_.rows[0].amount = 5000;
  // The row was changed behind the index's back. Only a rebuild from the rows can show 5000 as the
  // highest amount, above the 999.99 of record 601.
  again->rebuild();
  EXPECT_EQ(again->last(), 1u);
}

TEST_F(NtxOrderTest, KeyThatDoesNotFitTheFileIsAnError) {
  auto date_key = kestrel::make_block([](std::span<const Value>) { return Value::date(kestrel::Date{2461396}); });
  // The returned order is dropped at once, which closes the file before it is opened again below.
  rdd::NtxOrder::create(path("D.NTX"), "D", date_key, area_.host(date_key));
  auto logical_key = kestrel::make_block([](std::span<const Value>) { return Value::logical(true); });
  try {
    // The file holds 8-character date keys, but this block gives a one-character logical key, so
    // the open must be refused.
    rdd::NtxOrder::open(path("D.NTX"), area_.host(logical_key));
    FAIL();
  } catch (const ntx::NtxError& e) {
    EXPECT_EQ(e.file, "D.NTX");
  }
}

}  // namespace

// NTX orders in work areas through the index functions: INDEX ON, seeks with and without
// SOFTSEEK, moves in key order with deleted records hidden, upkeep on append, write and
// delete, several indexes per area, rebuilding; and stations sharing a table and its index.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <strings.h>

#include "kestrel/rdd/ntx.h"
#include "tests/kestrel/rdd/child.h"
#include "tests/kestrel/rdd/rdd_fixture.h"

namespace kestrel::testing {
namespace {

namespace ntx = rdd::ntx;

class NtxAreaTest : public RddTest {
 protected:
  static constexpr const char* kNames[] = {"petrov", "Ivanov", "sidorov", "Abramov", "PETRENKO", "zuev"};

  // PEOPLE: NAME C(10), AGE N(6,1), BORN D, P_U N(1); record i gets a name from the list
  // with a number, an age from -25.5 up, a date, and P_U = 1 on every 7th record.
  void people(int n) {
    create("PEOPLE", {{"NAME", 'C', 10, 0}, {"AGE", 'N', 6, 1}, {"BORN", 'D', 8, 0}, {"P_U", 'N', 1, 0}});
    use("PEOPLE");
    for (int i = 1; i <= n; ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), str(name_of(i))});
      call("FIELDPUT", {num(2), num((i * 37 % 100) - 25.5)});
      call("FIELDPUT", {num(3), Value::date(Date{2451545 + i * 13 % 400})});
      call("FIELDPUT", {num(4), num(i % 7 == 0 ? 1 : 0)});
    }
    call("DBCOMMIT");
  }
  static std::string name_of(int i) { return std::string(kNames[i % 6]) + std::to_string(i % 9); }

  std::vector<int> walk() {
    std::vector<int> out;
    call("DBGOTOP");
    while (!call("EOF").as_bool()) {
      out.push_back(static_cast<int>(call("RECNO").as_int()));
      call("DBSKIP");
    }
    return out;
  }
  std::vector<int> walk_back() {
    std::vector<int> out;
    call("DBGOBOTTOM");
    while (!call("BOF").as_bool()) {
      out.push_back(static_cast<int>(call("RECNO").as_int()));
      call("DBSKIP", {num(-1)});
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
  // Record numbers 1..n ordered by a key of the record number (ties by record number).
  template <class K>
  static std::vector<int> ordered(int n, K key) {
    std::vector<int> r(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) r[static_cast<std::size_t>(i)] = i + 1;
    std::stable_sort(r.begin(), r.end(), [&](int a, int b) { return key(a) < key(b); });
    return r;
  }
  static std::string upper_name(int i) {
    std::string s = name_of(i);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    s.resize(10, ' ');
    return s;
  }
};

TEST_F(NtxAreaTest, IndexOnOrdersMovesAndSeeks) {
  people(200);
  call("DBCREATEINDEX", {str(file("PNAME")), str("UPPER(NAME)")});
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(std::filesystem::exists(file("PNAME.ntx")));
  EXPECT_EQ(call("INDEXORD").as_int(), 1);
  EXPECT_EQ(call("INDEXKEY", {num(0)}).str(), "UPPER(NAME)");
  EXPECT_EQ(call("ORDKEY").str(), "UPPER(NAME)");
  auto want = ordered(200, upper_name);
  EXPECT_EQ(call("RECNO").as_int(), want.front()) << "the new index's first record";
  EXPECT_EQ(walk(), want);
  EXPECT_EQ(walk_back(), want);

  // Exact seek of a partial key; a miss goes to the end of file, or with SOFTSEEK to the
  // next key.
  EXPECT_TRUE(call("DBSEEK", {str("PETRO")}).as_bool());
  EXPECT_TRUE(call("FOUND").as_bool());
  int first_petro = *std::find_if(want.begin(), want.end(), [](int r) { return upper_name(r).rfind("PETRO", 0) == 0; });
  EXPECT_EQ(call("RECNO").as_int(), first_petro);
  EXPECT_FALSE(call("DBSEEK", {str("PETRA")}).as_bool());
  EXPECT_TRUE(call("EOF").as_bool());
  EXPECT_FALSE(call("DBSEEK", {str("PETRA"), yes()}).as_bool());
  EXPECT_FALSE(call("EOF").as_bool());
  int first_after = *std::find_if(want.begin(), want.end(), [](int r) { return upper_name(r) > "PETRA"; });
  EXPECT_EQ(call("RECNO").as_int(), first_after);
  // Two characters and a NUL: not found, and a soft seek stands on the first key that
  // begins with the two.
  EXPECT_FALSE(call("DBSEEK", {str(std::string("PE\0", 3)), yes()}).as_bool());
  int first_pe = *std::find_if(want.begin(), want.end(), [](int r) { return upper_name(r).rfind("PE", 0) == 0; });
  EXPECT_EQ(call("RECNO").as_int(), first_pe);
  EXPECT_FALSE(call("DBSEEK", {str("ZZZZ"), yes()}).as_bool());
  EXPECT_TRUE(call("EOF").as_bool()) << "a soft seek past every key ends at the end of file";
  // The last of equal keys.
  EXPECT_TRUE(call("DBSEEK", {str("ZUEV"), no(), yes()}).as_bool());
  int last_zuev = 0;
  for (int r : want)
    if (upper_name(r).rfind("ZUEV", 0) == 0) last_zuev = r;
  EXPECT_EQ(call("RECNO").as_int(), last_zuev);

  // Deleted records stay indexed and are hidden under SET DELETED ON.
  call("DBGOTO", {num(first_petro)});
  call("DBDELETE");
  ctx().sets.set_logical(Set::Deleted, true);
  auto visible = want;
  visible.erase(std::find(visible.begin(), visible.end(), first_petro));
  EXPECT_EQ(walk(), visible);
  ctx().sets.set_logical(Set::Deleted, false);
  EXPECT_EQ(walk(), want);

  // A seek value of another type than the key is an error for the error block.
  errors.clear();
  call("DBSEEK", {num(5)});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].gen_code, EG_DATATYPE);
}

TEST_F(NtxAreaTest, UpkeepOnAppendWriteAndSeveralIndexes) {
  people(120);
  call("DBCREATEINDEX", {str(file("PAGE")), str("AGE")});
  call("DBCREATEINDEX", {str(file("PNAME")), str("UPPER(NAME)+DTOS(BORN)")});
  EXPECT_EQ(call("INDEXORD").as_int(), 1) << "creating closes the other indexes";
  call("DBSETINDEX", {str(file("PAGE"))});
  EXPECT_EQ(call("INDEXORD").as_int(), 1);
  EXPECT_EQ(call("INDEXKEY", {num(2)}).str(), "AGE");

  // Changes while order 1 controls must reach order 2 as well.
  call("DBGOTO", {num(5)});
  call("FIELDPUT", {num(1), str("aaaa")});
  call("FIELDPUT", {num(2), num(-99.5)});
  call("DBAPPEND");
  call("FIELDPUT", {num(1), str("Zzz")});
  call("FIELDPUT", {num(2), num(999.9)});
  call("DBGOTOP");
  EXPECT_EQ(call("RECNO").as_int(), 5);
  EXPECT_EQ(call("ORDSETFOCUS", {num(2)}).str(), "PNAME");
  EXPECT_EQ(call("ORDSETFOCUS").str(), "PAGE");
  call("DBGOTOP");
  EXPECT_EQ(call("RECNO").as_int(), 5);
  call("DBGOBOTTOM");
  EXPECT_EQ(call("RECNO").as_int(), 121);
  EXPECT_TRUE(call("DBSEEK", {num(-99.5)}).as_bool());
  EXPECT_EQ(call("RECNO").as_int(), 5);
  auto ages = [&](int r) {
    call("DBGOTO", {num(r)});
    return call("FIELDGET", {num(2)}).as_double();
  };
  std::vector<double> by_age;
  for (int r = 1; r <= 121; ++r) by_age.push_back(ages(r));
  auto want = ordered(121, [&](int r) { return by_age[static_cast<std::size_t>(r - 1)]; });
  EXPECT_EQ(walk(), want) << "numeric order with negatives";


  call("DBSETORDER", {num(0)});
  EXPECT_EQ(call("INDEXORD").as_int(), 0);
  std::vector<int> natural(121);
  for (int i = 0; i < 121; ++i) natural[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(walk(), natural);
  EXPECT_EQ(call("INDEXKEY", {num(0)}).str(), "");

  call("DBCLEARINDEX");
  EXPECT_EQ(call("INDEXORD").as_int(), 0);
  call("ORDLISTADD", {str(file("PNAME"))});
  call("ORDLISTADD", {str(file("PAGE"))});
  EXPECT_EQ(call("ORDSETFOCUS", {str("page")}).str(), "PNAME");
  EXPECT_EQ(call("INDEXORD").as_int(), 2);
  EXPECT_EQ(walk(), want) << "the index file kept every change";
}

// A table and its indexes written here, read by Perl's XBase through the index: the same
// record order as here, for a character and a numeric (negative values too) key.
TEST_F(NtxAreaTest, PerlReadsTheTableThroughOurIndexes) {
  if (std::system("perl -MXBase -e 1 2>/dev/null") != 0) GTEST_SKIP() << "Perl XBase is not installed";
  people(300);
  call("DBCREATEINDEX", {str(file("PAGE")), str("AGE")});
  auto* order = dynamic_cast<rdd::NtxOrder*>(area().controlling());
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->key_format().size, 6);
  EXPECT_EQ(order->key_format().decimals, 1);
  std::vector<int> by_age = walk();
  call("DBCREATEINDEX", {str(file("PNAME")), str("NAME")});
  std::vector<int> by_name = walk();
  call("DBCLOSEAREA");
  {
    std::ofstream(file("list.pl")) << R"(use strict; use XBase;
my ($dbf, $ntx) = @ARGV;
my $t = XBase->new($dbf) or die XBase->errstr;
my $c = $t->prepare_select_with_index($ntx, "NAME") or die $t->errstr;
while (my @row = $c->fetch) { print $c->last_fetched + 1, "\n"; }
)";
  }
  auto on_disk = [&](const std::string& name) {  // the file as DOS names made it
    for (const auto& e : std::filesystem::directory_iterator(file("")))
      if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) return e.path().string();
    return file(name);
  };
  auto perl_order = [&](const char* ntx) {
    std::string cmd = "perl " + file("list.pl") + " " + on_disk("PEOPLE.dbf") + " " + on_disk(ntx) + " 2>&1";
    std::vector<int> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[64];
    while (p && std::fgets(line, sizeof line, p)) {
      out.push_back(std::atoi(line));
      if (out.back() == 0) ADD_FAILURE() << line;
    }
    EXPECT_EQ(p ? ::pclose(p) : -1, 0) << cmd;
    return out;
  };
  EXPECT_EQ(perl_order("PNAME.ntx"), by_name);
  EXPECT_EQ(perl_order("PAGE.ntx"), by_age);
}

TEST_F(NtxAreaTest, BlankRecordGivesTheKeyWidthAndReindexRepairs) {
  people(60);
  // Records with P_U = 1 give "", the others their name: the key is NAME wide.
  call("DBCREATEINDEX", {str(file("SETUP")), str("if(P_U=1,\"\",lower(NAME))")});
  EXPECT_TRUE(errors.empty());
  call("DBSEEK", {str("ivanov")});
  EXPECT_TRUE(call("FOUND").as_bool());
  std::string lowered = name_of(static_cast<int>(call("RECNO").as_int()));
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lowered.rfind("ivanov", 0), 0u);
  call("DBCLEARINDEX");

  // A damaged page: opening or moving raises a corruption error naming the file; REINDEX
  // builds the file again from the table.
  {
    std::fstream f(file("SETUP.ntx"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1024);
    f.write("\xFF\x7F", 2);
  }
  errors.clear();
  call("DBSETINDEX", {str(file("SETUP"))});
  call("DBGOTOP");
  call("DBSKIP", {num(30)});
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].gen_code, EG_CORRUPTION);
  EXPECT_NE(errors[0].filename.find("SETUP"), std::string::npos);
  errors.clear();
  call("DBREINDEX");
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(walk().size(), 60u);
  EXPECT_TRUE(call("DBSEEK", {str("zuev")}).as_bool());
}

TEST_F(NtxAreaTest, IndexInUseElsewhereIsASharingError) {
  people(10);
  call("DBCLOSEAREA");
  use("PEOPLE", true, false, "A");
  call("DBCREATEINDEX", {str(file("PNAME")), str("NAME")});
  use("PEOPLE", true, true, "B");
  call("DBSETINDEX", {str(file("PNAME"))});
  EXPECT_TRUE(errors.empty());
  call("DBCREATEINDEX", {str(file("PNAME")), str("UPPER(NAME)")});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].gen_code, EG_CREATE);
  EXPECT_EQ(errors[0].os_code, 32);
  EXPECT_EQ(call("INDEXORD").as_int(), 0) << "creating closed the area's indexes first";
  call("DBSELECTAREA", {num(1)});
  EXPECT_EQ(call("INDEXORD").as_int(), 1);
  EXPECT_TRUE(call("DBSEEK", {str(name_of(3))}).as_bool()) << "the other station's index is whole";
}

// Stations on one shared table: one appends and changes keys while the other walks the index
// and finds it in order at every step; then eight append at once, and the index and the table
// agree record for record.
TEST_F(NtxAreaTest, StationsShareTheTableAndItsIndex) {
  people(50);
  call("DBCREATEINDEX", {str(file("PNAME")), str("UPPER(NAME)")});
  call("DBCLOSEAREA");
  std::string dir_path = file("");
  auto station = [&](auto body) {
    return [=](Child& c) -> int {
      ContextScope scope;
      ctx().error_block = make_block([](std::span<const Value>) { return Value::logical(false); });
      auto call = [](std::string_view name, std::initializer_list<Value> args = {}) {
        std::vector<Value> v(args);
        return ctx().call(name, v);
      };
      call("DBUSEAREA", {Value::logical(false), Value(), Value::string(dir_path + "PEOPLE"), Value(),
                         Value::logical(true), Value::logical(false)});
      call("DBSETINDEX", {Value::string(dir_path + "PNAME")});
      return body(c, call);
    };
  };

  Child writer(station([](Child& c, auto call) {
    c.receive();
    for (int i = 0; i < 150; ++i) {
      call("DBAPPEND", {});
      call("FIELDPUT", {Value::integer(1), Value::string("W" + std::to_string(1000 - i))});
      call("DBUNLOCK", {});
      // Change the key of an older record too.
      call("DBGOTO", {Value::integer(1 + i % 50)});
      if (call("RLOCK", {}).as_bool()) {
        call("FIELDPUT", {Value::integer(1), Value::string("M" + std::to_string(i))});
        call("DBUNLOCK", {});
      }
    }
    return 0;
  }));
  Child reader(station([](Child& c, auto call) {
    int errors = 0;
    ctx().error_block = make_block([&errors](std::span<const Value>) {
      ++errors;
      return Value::logical(false);
    });
    c.receive();
    int bad = 0;
    auto* order = dynamic_cast<rdd::NtxOrder*>(rdd::Tables::get().selected()->controlling());
    if (!order) return 4;
    for (int pass = 0; pass < 20; ++pass) {
      // The index itself: every step goes forward in key order. (A record whose key moves
      // ahead of the walk is met again: no snapshot is promised, only order.)
      std::pair<std::string, std::uint32_t> last;
      ntx::Cursor cur;
      for (bool ok = order->index().first(cur); ok; ok = order->index().next(cur)) {
        std::pair<std::string, std::uint32_t> here{cur.key, cur.recno};
        if (here <= last) ++bad;
        last = here;
      }
      // The table in index order: every record the index names can be read, and the walk ends.
      call("DBGOTOP", {});
      for (int steps = 0; !call("EOF", {}).as_bool(); ++steps) {
        if (steps > 2000) return 2;
        call("DBSKIP", {});
      }
    }
    return errors ? 3 : bad ? 1 : 0;
  }));
  writer.send('g');
  reader.send('g');
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(reader.wait(), 0);

  std::vector<std::unique_ptr<Child>> eight;
  for (int w = 0; w < 8; ++w)
    eight.push_back(std::make_unique<Child>(station([w](Child& c, auto call) {
      c.receive();
      for (int i = 0; i < 40; ++i) {
        call("DBAPPEND", {});
        if (call("NETERR", {}).as_bool()) return 2;
        call("FIELDPUT", {Value::integer(1), Value::string("S" + std::to_string(w) + "-" + std::to_string(i))});
        call("DBCOMMIT", {});
        call("DBUNLOCK", {});
      }
      return 0;
    })));
  for (auto& c : eight) c->send('g');
  for (auto& c : eight) EXPECT_EQ(c->wait(), 0);

  use("PEOPLE");
  call("DBSETINDEX", {str(file("PNAME"))});
  int count = static_cast<int>(call("LASTREC").as_int());
  EXPECT_EQ(count, 50 + 150 + 8 * 40);
  std::set<int> seen;
  std::string last;
  call("DBGOTOP");
  while (!call("EOF").as_bool()) {
    int r = static_cast<int>(call("RECNO").as_int());
    EXPECT_TRUE(seen.insert(r).second) << r;
    std::string key(call("FIELDGET", {num(1)}).str());
    for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_LE(last, key);
    last = key;
    // The entry the index holds is the record's own key.
    EXPECT_TRUE(call("DBSEEK", {str(key)}).as_bool());
    call("DBGOTO", {num(r)});
    call("DBSKIP");
  }
  EXPECT_EQ(static_cast<int>(seen.size()), count);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kestrel::testing

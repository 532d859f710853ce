// Two and more real processes on one table: share modes, record locks and appends meet
// across processes as they do between workstations.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "tests/kestrel/rdd/child.h"
#include "tests/kestrel/rdd/rdd_fixture.h"

namespace kestrel::rdd {
namespace {

using testing::Child;
using testing::RddTest;

// The table functions in a process of its own: a fresh context whose error block takes every
// default, as the system's handler does for busy files and refused appends.
struct Station {
  // Declared first, so the new context is in place when the constructor body sets the error block
  // through ctx().
  ContextScope scope;
  int last_gen = 0, last_os = 0;
  Station() {
    // The block keeps a pointer to this station, so the station must stay where it was built.
    // Answering false gives up at once: the failed call returns and the caller looks at NETERR.
    ctx().error_block = make_block([this](std::span<const Value> a) {
      if (Object* o = a[0].object_ptr()) {
        last_gen = static_cast<int>(o->slot(ERR_GENCODE).as_int());
        last_os = static_cast<int>(o->slot(ERR_OSCODE).as_int());
      }
      return Value::logical(false);
    });
  }
  Value call(std::string_view name, std::initializer_list<Value> args = {}) {
    std::vector<Value> v(args);
    return ctx().call(name, v);
  }
  // Takes a full path, unlike the fixture's use(), which takes a name within the temporary
  // directory.
  void use(const std::string& path, bool shared) {
    call("DBUSEAREA", {Value::logical(false), {}, Value::string(path), {}, Value::logical(shared), Value::logical(false)});
  }
};

// The table starts with three blank records, so the lock tests have records to meet on and
// appended ones begin at number 4.
class ProcessesTest : public RddTest {
 protected:
  void SetUp() override {
    create("SHARED", {{"WHO", 'N', 2, 0}, {"SEQ", 'N', 6, 0}, {"TEXT", 'C', 10, 0}});
    use("SHARED");
    for (int i = 0; i < 3; ++i) call("DBAPPEND");
    call("DBCLOSEAREA");  // nothing open while children are forked
    path = file("SHARED.DBF");
  }
  std::string path;
};

TEST_F(ProcessesTest, ExclusiveOpenMakesTheOtherStationsSharedOpenFail) {
  // The bytes passed between the processes set the order of steps; the child ignores their values.
  // Its return value becomes the exit status that wait() gives the parent.
  Child child([&](Child& self) {
    Station s;
    self.receive();  // the parent holds the table exclusively now
    s.use(path, true);
    // A refusal must show in both ways: NETERR set and no table left open in the area.
    bool refused = s.call("NETERR").as_bool() && !s.call("USED").as_bool();
    self.send(refused ? 'R' : 'O');
    self.receive();  // the parent has closed it
    s.use(path, true);
    return s.call("USED").as_bool() && !s.call("NETERR").as_bool() ? 0 : 1;
  });
  // shared = false asks for exclusive use, and the child is not told to go on until this open has
  // succeeded.
  use("SHARED", false);
  ASSERT_TRUE(call("USED").as_bool());
  child.send('G');
  EXPECT_EQ(child.receive(), 'R');
  call("DBCLOSEAREA");
  child.send('G');
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(ProcessesTest, ARecordLockedByOneStationIsRefusedToTheOther) {
  Child child([&](Child& self) {
    Station s;
    s.use(path, true);
    // Record 1 is locked before 'L' is sent, so the parent's attempts surely meet a held lock.
    s.call("DBGOTO", {Value::integer(1)});
    if (!s.call("RLOCK").as_bool()) return 1;
    self.send('L');
    self.receive();
    // TEXT is ten characters wide and "from child" fills it exactly, so the parent can compare
    // without padding.
    s.call("FIELDPUT", {Value::integer(3), Value::string("from child")});
    s.call("DBUNLOCK");
    self.send('U');
    // Waiting here keeps the child alive with the table open, so the parent's success comes from
    // DBUNLOCK and not from the process ending.
    self.receive();
    return 0;
  });
  ASSERT_EQ(child.receive(), 'L');
  use("SHARED", true);
  call("DBGOTO", {num(1)});
  EXPECT_FALSE(call("RLOCK").as_bool());
  // One record locked elsewhere is enough to refuse the whole file, while record 2 can still be
  // locked.
  EXPECT_FALSE(call("FLOCK").as_bool());
  call("DBGOTO", {num(2)});
  EXPECT_TRUE(call("RLOCK").as_bool());
  child.send('W');
  ASSERT_EQ(child.receive(), 'U');
  call("DBGOTO", {num(1)});
  EXPECT_TRUE(call("RLOCK").as_bool());
  EXPECT_EQ(call("FIELDGET", {num(3)}).str(), "from child") << "the lock re-reads the record";
  child.send('E');
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(ProcessesTest, EightStationsAppendingLoseAndDuplicateNothing) {
  constexpr int kStations = 8, kEach = 1000;
  std::vector<std::unique_ptr<Child>> children;
  for (int who = 1; who <= kStations; ++who) {
    // who is captured by value, as each child needs its own number and not a reference to the loop
    // variable.
    children.push_back(std::make_unique<Child>([&, who](Child& self) {
      Station s;
      s.use(path, true);
      // A failed open ends with 100 plus the generic error code, which the parent's failure
      // message then shows.
      if (!s.call("USED").as_bool()) return 100 + s.last_gen;
      self.receive();  // start together
      for (int i = 1; i <= kEach; ++i) {
        // The station's error block answers false, so a refused append returns with NETERR set and
        // this loop tries again without a pause.
        do s.call("DBAPPEND");  // the application's append loop: again while refused
        while (s.call("NETERR").as_bool());
        // No RLOCK is needed: a successful append leaves the new record locked for this station.
        s.call("FIELDPUT", {Value::integer(1), Value::integer(who)});
        s.call("FIELDPUT", {Value::integer(2), Value::integer(i)});
      }
      s.call("DBCLOSEAREA");
      return 0;
    }));
  }
  // The children are released after the last one has been created, so that their appends overlap.
  for (auto& c : children) c->send('G');
  for (auto& c : children) EXPECT_EQ(c->wait(), 0);

  use("SHARED", true);
  // 3 blank records and 8 * 1000 appended ones make 8003.
  ASSERT_EQ(call("LASTREC").as_int(), 3 + kStations * kEach);
  std::map<std::pair<int, int>, int> seen;
  // Starts behind the three blank records and counts each pair of WHO and SEQ.
  for (call("DBGOTO", {num(4)}); !call("EOF").as_bool(); call("DBSKIP"))
    ++seen[{static_cast<int>(call("FIELDGET", {num(1)}).as_int()), static_cast<int>(call("FIELDGET", {num(2)}).as_int())}];
  // A lost row makes the map smaller, and a row written twice gives a count of 2. A record left
  // blank would read as 0/0 and fail the range check below.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kStations * kEach));
  for (auto& [key, count] : seen) {
    EXPECT_EQ(count, 1) << key.first << "/" << key.second;
    EXPECT_TRUE(key.first >= 1 && key.first <= kStations && key.second >= 1 && key.second <= kEach);
  }
  call("DBCLOSEAREA");
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The stream opens at its end, so tellg() is the file size. The header is 32 bytes, three
  // descriptors of 32 and a closing byte, 129 in all; a record is a flag byte and 2 + 6 + 10 field
  // bytes, 19; one end mark follows. That gives 129 + 8003 * 19 + 1 = 152187.
  EXPECT_EQ(static_cast<std::size_t>(in.tellg()), 32u * 4 + 1 + (3u + kStations * kEach) * 19 + 1);
}

}  // namespace
}  // namespace kestrel::rdd

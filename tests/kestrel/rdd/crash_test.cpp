// What a table and its indexes look like after the program stops at a bad moment: a close
// right after a change, a kill in the middle of PACK or of appends, a full disk. Each case
// either leaves the files consistent or leaves something the next open reports.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include "kestrel/lang/lang.h"
#include "kestrel/os/hostfile.h"
#include "kestrel/rdd/ntx.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/strings.h"
#include "tests/kestrel/rdd/child.h"
#include "tests/kestrel/rdd/rdd_fixture.h"

namespace kestrel::testing {
namespace {

// The child's count of file changes, and the one it dies at (0: none).
int changes_seen = 0;
int die_at_change = 0;
void count_change(const std::string&) {
  if (++changes_seen == die_at_change) std::raise(SIGKILL);
}

class CrashTest : public RddTest {
 protected:
  // What a kill left: the table and index open and match, or opening them is an error, or
  // they open without a word and do not match.
  struct Tally {
    int consistent = 0, detected = 0, silent = 0;
    std::string first_silent;
  };

  // Copies the files of the test's directory aside, and back before each run.
  void save_files() {
    std::filesystem::create_directory(file("saved"));
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.is_regular_file()) std::filesystem::copy(e.path(), file("saved") / e.path().filename());
  }
  void restore_files() {
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.is_regular_file()) std::filesystem::remove(e.path());
    for (const auto& e : std::filesystem::directory_iterator(file("saved")))
      std::filesystem::copy(e.path(), dir.path() / e.path().filename());
  }
  int files_with_tilde() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      n += e.is_regular_file() && e.path().filename().string().find('~') != std::string::npos;
    return n;
  }

  // Runs `operate` in a child that dies at its change number k (0: never); answers the
  // number of changes it made when it was not stopped.
  int run_child(int k, const std::function<void()>& operate) {
    Child child([&](Child& c) {
      changes_seen = 0;
      die_at_change = k;
      os::set_file_change_hook(count_change);
      operate();
      os::set_file_change_hook(nullptr);
      std::string n = std::to_string(changes_seen) + "\n";
      for (char ch : n) c.send(ch);
      return 0;
    });
    std::string n;
    for (char ch = child.receive(); ch != 0 && ch != '\n'; ch = child.receive()) n.push_back(ch);
    child.wait();
    return n.empty() ? -1 : std::stoi(n);
  }

  // Opens T with TID.NTX and sorts what it finds.
  void examine(Tally& t) {
    errors.clear();
    use("T");
    call("DBSETINDEX", {str(file("TID.NTX"))});
    std::string why = errors.empty() ? mismatch() : "";
    call("DBCLOSEALL");
    if (!errors.empty()) {
      ++t.detected;
    } else if (why.empty()) {
      ++t.consistent;
    } else {
      ++t.silent;
      if (t.first_silent.empty()) t.first_silent = why;
    }
    errors.clear();
  }
  // Every record once in the index under its own key, and nothing else; else what differs.
  std::string mismatch() {
    rdd::WorkArea& a = area();
    auto* order = dynamic_cast<rdd::NtxOrder*>(a.order(1));
    if (!order) return "no order";
    std::uint32_t count = a.record_count();
    std::set<std::uint32_t> seen;
    rdd::ntx::Cursor c;
    for (bool ok = order->index().first(c); ok; ok = order->index().next(c)) {
      if (c.recno == 0 || c.recno > count) return "an entry names record " + std::to_string(c.recno);
      a.go_to(c.recno);
      if (order->current_key() != c.key) return "record " + std::to_string(c.recno) + " under another key";
      if (!seen.insert(c.recno).second) return "record " + std::to_string(c.recno) + " twice";
    }
    if (seen.size() != count) return std::to_string(count - seen.size()) + " records without a key";
    return "";
  }

  // Kills `operate` at each of its file changes in turn (at most about 80 of them, evenly
  // spread) and examines what each kill left; `check`, when given, looks further.
  Tally kill_at_each_change(const std::function<void()>& operate, const std::function<void()>& check = {}) {
    save_files();
    int total = run_child(0, operate);
    EXPECT_GT(total, 0);
    Tally t;
    int step = std::max(1, total / 80);
    for (int k = 1; k <= total; k += step) {
      restore_files();
      EXPECT_EQ(run_child(k, operate), -1) << "change " << k << " of " << total;
      examine(t);
      if (check) {
        SCOPED_TRACE("after the kill at change " + std::to_string(k));
        check();
      }
      EXPECT_EQ(files_with_tilde(), 0) << "after the kill at change " << k;
    }
    return t;
  }

  // T with `n` records (every third deleted when asked) and its index TID.NTX, closed.
  void filled_table(int n, bool every_third_deleted) {
    table_with_index();
    use("T");
    call("DBSETINDEX", {str(file("TID.NTX"))});
    for (int i = 1; i <= n; ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), num(i * 7 % 1009)});
      call("FIELDPUT", {num(2), str("N" + std::to_string(i % 13))});
      if (every_third_deleted && i % 3 == 0) call("DBDELETE");
    }
    call("DBCLOSEALL");
    ASSERT_TRUE(errors.empty());
  }
  void appends(bool shared, int n) {
    use("T", shared);
    call("DBSETINDEX", {str(file("TID.NTX"))});
    for (int i = 1; i <= n; ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), num(i * 13 % 997)});
      call("FIELDPUT", {num(2), str("A" + std::to_string(i % 11))});
      if (shared) call("DBUNLOCK");
    }
    call("DBCLOSEAREA");
  }

  // T: ID N(8), NAME C(20), indexed on STR(ID,8)+NAME in TID.NTX.
  void table_with_index() {
    create("T", {{"ID", 'N', 8, 0}, {"NAME", 'C', 20, 0}});
    use("T");
    std::string key = "STR(ID,8)+NAME";
    call("DBCREATEINDEX", {str(file("TID.NTX")), str(key), lang::compile_block(key)});
    call("DBCLOSEAREA");
  }
  std::uint32_t header_count(const std::string& name) {
    std::string b = slurp(file(name));
    if (b.size() < 8) return 0;
    auto* p = reinterpret_cast<const unsigned char*>(b.data());
    return p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::uint32_t>(p[7]) << 24);
  }
};

// The pending record is written, and its key taken, while the area still knows its fields.
TEST_F(CrashTest, CloseRightAfterAChangeWritesTheKeyOfTheChangedRecord) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    table_with_index();
    use("T", shared);
    call("DBSETINDEX", {str(file("TID.NTX"))});
    call("DBAPPEND");
    call("FIELDPUT", {num(1), num(5)});
    call("DBCLOSEAREA");
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].description);
    EXPECT_EQ(header_count("T.DBF"), 1u);
    use("T");
    call("DBSETINDEX", {str(file("TID.NTX"))});
    EXPECT_TRUE(call("DBSEEK", {str("       5")}).as_bool());
    EXPECT_EQ(call("RECNO").as_int(), 1);
    call("DBCLOSEAREA");
    errors.clear();
  }
}

// The host refuses to let the file grow past a limit, as a full disk would, in the middle of
// a run of gathered appends: the header then counts every record that reached the file whole.
TEST_F(CrashTest, AFullDiskLeavesTheHeaderCountingEveryCompleteRecord) {
  // Records of 29 bytes after a header of 97: the limit cuts record 3446 short.
  constexpr std::uint64_t kHeader = 97, kRecord = 29, kLimit = 100'003;
  Child child([&](Child&) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    create("T", {{"ID", 'N', 8, 0}, {"NAME", 'C', 20, 0}});
    use("T");
    for (int i = 1; i <= 20000 && errors.empty(); ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), num(i)});
    }
    if (errors.empty()) return 3;
    call("DBCLOSEAREA");
    return 0;
  });
  ASSERT_EQ(child.wait(), 0);
  auto size = std::filesystem::file_size(file("T.DBF"));
  EXPECT_EQ(size, kLimit);
  std::uint32_t whole = static_cast<std::uint32_t>((size - kHeader) / kRecord);
  EXPECT_EQ(whole, 3445u);
  EXPECT_EQ(header_count("T.DBF"), whole);
  use("T");
  call("DBGOBOTTOM");
  EXPECT_EQ(call("RECNO").as_int(), whole);
  EXPECT_EQ(call("FIELDGET", {num(1)}).as_int(), whole);
  EXPECT_TRUE(errors.empty());
}

// PACK writes the packed table and builds the new index aside, then the table takes its name
// and the index after it: a kill leaves the old pair, the new pair, or (between the two
// renames) the new table with the new index beside the old one, which opening the index for
// exclusive use puts in place.
TEST_F(CrashTest, AKillDuringPackLeavesNoStaleIndexThatOpensSilently) {
  filled_table(300, true);
  Tally t = kill_at_each_change([&] {
    use("T");
    call("DBSETINDEX", {str(file("TID.NTX"))});
    call("__DBPACK");
    call("DBCLOSEAREA");
  });
  EXPECT_EQ(t.silent, 0) << t.first_silent;
  EXPECT_EQ(t.detected, 0);
  EXPECT_GT(t.consistent, 0);
}

// A PACK that compacts the memo file writes the kept records' memos to a new memo file, which
// takes its name after the table: a kill between the two leaves the new memo file beside,
// and the next open of the table puts it in place. Each record keeps its own memo.
TEST_F(CrashTest, AKillDuringAMemoPackLeavesEveryRecordWithItsOwnMemo) {
  auto note_of = [](int id) { return "note " + std::to_string(id) + std::string(static_cast<std::size_t>(id * 37 % 700), '+'); };
  create("T", {{"ID", 'N', 8, 0}, {"NAME", 'C', 20, 0}, {"NOTE", 'M', 10, 0}});
  use("T");
  std::string key = "STR(ID,8)+NAME";
  call("DBCREATEINDEX", {str(file("TID.NTX")), str(key), lang::compile_block(key)});
  for (int i = 1; i <= 90; ++i) {
    call("DBAPPEND");
    call("FIELDPUT", {num(1), num(i)});
    call("FIELDPUT", {num(3), str(note_of(i))});
    if (i % 3 == 0) call("DBDELETE");
  }
  call("DBCLOSEAREA");
  ASSERT_TRUE(errors.empty());
  Tally t = kill_at_each_change(
      [&] {
        use("T");
        call("DBSETINDEX", {str(file("TID.NTX"))});
        area().pack(true);
        call("DBCLOSEAREA");
      },
      [&] {
        use("T");
        const int count = call("LASTREC").as_int();
        EXPECT_TRUE(count == 90 || count == 60) << count;
        for (int r = 1; r <= count; ++r) {
          call("DBGOTO", {num(r)});
          const int id = call("FIELDGET", {num(1)}).as_int();
          EXPECT_EQ(id, count == 90 ? r : r + (r - 1) / 2);
          ASSERT_EQ(std::string(call("FIELDGET", {num(3)}).str()), note_of(id)) << "record " << r;
        }
        call("DBCLOSEALL");
        EXPECT_TRUE(errors.empty());
      });
  EXPECT_EQ(t.silent, 0) << t.first_silent;
  EXPECT_EQ(t.detected, 0);
  EXPECT_GT(t.consistent, 0);
}

// The table is written ahead of its index; the records a kill leaves without keys are the
// last ones, and opening the index reports them.
TEST_F(CrashTest, AKillDuringAppendsLeavesTableAndIndexInStepOrReported) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    call("DBCLOSEALL");
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
    filled_table(500, false);
    Tally t = kill_at_each_change([&] { appends(shared, shared ? 12 : 40); });
    EXPECT_EQ(t.silent, 0) << t.first_silent;
    EXPECT_GE(t.detected, 1);
  }
}

// Keys changed in exclusive use reach the index only when it writes its gathered pages: a kill
// before that leaves the table ahead of its index, which the next open reports (the change
// mark beside the index), and REINDEX makes whole again.
TEST_F(CrashTest, AKillWhileKeysOfOlderRecordsChangeIsReportedAndReindexRepairs) {
  filled_table(300, false);
  auto change_keys = [&] {
    use("T");
    call("DBSETINDEX", {str(file("TID.NTX"))});
    for (int r = 1; r <= 300; r += 3) {
      call("DBGOTO", {num(r)});
      call("FIELDPUT", {num(1), num(5000 + r)});
    }
    call("DBCLOSEAREA");
  };
  Tally t = kill_at_each_change(change_keys);
  EXPECT_EQ(t.silent, 0) << t.first_silent;
  EXPECT_GE(t.detected, 1);
  // The last kill's files: reported at the open, whole after REINDEX, the mark gone.
  restore_files();
  const int total = run_child(0, change_keys);
  restore_files();
  EXPECT_EQ(run_child(total - 1, change_keys), -1);
  errors.clear();
  use("T");
  call("DBSETINDEX", {str(file("TID.NTX"))});
  EXPECT_FALSE(errors.empty());
  call("DBCLOSEALL");
  errors.clear();
  use("T");
  rdd::WorkArea& a = area();
  a.add_order(rdd::NtxOrder::open(file("TID.NTX"), rdd::ntx_host_for(a), os::Access::ReadWrite, os::Share::DenyAll));
  a.rebuild_orders();
  EXPECT_EQ(mismatch(), "");
  call("DBCLOSEALL");
  EXPECT_FALSE(std::filesystem::exists(file("TID.NTX.changing")));
  Tally after;
  examine(after);
  EXPECT_EQ(after.consistent, 1);
}

// In exclusive use rewritten records go to the table in runs: a kill in a walk that rewrites
// every record leaves each one whole, as it was or as the walk left it.
TEST_F(CrashTest, AKillDuringRewritesLeavesEachRecordAsBeforeOrAsAfter) {
  constexpr int kRecords = 20000;  // several runs of rewritten records
  filled_table(kRecords, false);
  save_files();
  auto rewrite = [&] {
    use("T");
    for (int r = 1; r <= kRecords; ++r) {
      call("DBGOTO", {num(r)});
      call("FIELDPUT", {num(2), str("after " + std::to_string(r))});
    }
    call("DBCLOSEAREA");
  };
  const int total = run_child(0, rewrite);
  ASSERT_GT(total, 0);
  int mixed = 0;  // kills that left some records as before and some as after
  for (int k = 1; k <= total; ++k) {
    restore_files();
    EXPECT_EQ(run_child(k, rewrite), -1);
    use("T");
    ASSERT_EQ(area().record_count(), static_cast<std::uint32_t>(kRecords));
    int changed = 0, whole = 0;
    for (std::uint32_t r = 1; r <= static_cast<std::uint32_t>(kRecords); ++r) {
      area().go_to(r);
      const std::string name(rtl::rtrim_view(area().get(1).str()));
      const bool after = name == "after " + std::to_string(r);
      whole += after || name == "N" + std::to_string(r % 13);
      changed += after;
    }
    call("DBCLOSEAREA");
    EXPECT_EQ(whole, kRecords) << "after the kill at change " << k;
    mixed += changed > 0 && changed < kRecords;
  }
  EXPECT_GE(mixed, 1);
}

}  // namespace
}  // namespace kestrel::testing

// What the batch procedures leave when the program is killed part-way. Each job runs from
// control files (f00 opens the table by logical name, then the procedure) in a child process
// that stops itself with SIGKILL at its k-th change of a file, for k spread over the whole
// run. Afterwards the table, its memo file and its indexes must open, or an index be reported
// as not matching its table and REINDEX repair it; every record must be as it was before the
// run or as the run left it, none lost and none twice; and python3-dbf must read each table
// the kills left as our runtime does.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestrel/os/hostfile.h"
#include "kestrel/rdd/ntx.h"
#include "kestrel/rdd/table_error.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/strings.h"
#include "tests/common/net_fixture.h"
#include "tests/kestrel/rdd/child.h"
#include "tests/support/command_output.h"

namespace lodka::testing {
namespace {

namespace fs = std::filesystem;
namespace rdd = kestrel::rdd;

// The child's count of file changes, and the one it dies at (0: none).
int changes_seen = 0;
int die_at_change = 0;
void count_change(const std::string&) {
  if (++changes_seen == die_at_change) std::raise(SIGKILL);
}

constexpr int kRecords = 300;
constexpr int kMostKills = 40;   // kill points per job, spread evenly over its changes
constexpr int kLastChanges = 6;  // and the job's last changes, each of them

// One record as the checks compare it: its key field and the rest of it in one text.
struct Record {
  long kod;
  std::string rest;
};
using Image = std::vector<Record>;  // in record order

// How a kill left the table: every record as before, every one as after, or some of each
// (each record whole, one or the other).
struct Figures {
  int kills = 0, as_before = 0, as_after = 0, between = 0;
  int stale_indexes = 0;  // kills after which opening an index reported it, and REINDEX mended it
  int unfinished_builds = 0;  // new index files left half built under their temporary names
  int claimed = 0;            // kills that left an append claimed but not yet filled in
};

class BatchCrashTest : public NetTest {
 protected:
  // DATA\ITEMS (KOD, NAME, QTY, memo NOTE) with KOD 1..kRecords and its index ITEMS on KOD;
  // the setup table names it "items" in DATA, exclusive or shared.
  void SetUp() override {
    run("DBCREATE('DATA\\ITEMS', {{'KOD','N',6,0}, {'NAME','C',20,0}, {'QTY','N',8,2}, {'NOTE','M',10,0}})");
    run("DBUSEAREA(.T., , 'DATA\\ITEMS', 'MAKE', .F.)");
    for (int i = 1; i <= kRecords; ++i) {
      // Every seventh note runs over two blocks of the memo file; every fifth record has none.
      const std::string note = i % 5 == 0 ? "" : i % 7 == 0 ? "REPLICATE('long " + std::to_string(i) + " ', 90)"
                                                            : "'note " + std::to_string(i) + "'";
      run("DBAPPEND(), FIELDPUT(1, " + std::to_string(i) + "), FIELDPUT(2, 'name " + std::to_string(i) +
          "'), FIELDPUT(3, " + std::to_string(i) + " / 4)" + (note.empty() ? "" : ", FIELDPUT(4, " + note + ")"));
    }
    run("DBCREATEINDEX('DATA\\ITEMS', 'KOD')");
    run("DBCLOSEAREA()");
  }
  void setup_mode(bool shared) { make_setup({{"items", "DATA", shared ? 1 : 0, ""}}); }

  // The files of DATA, aside and back.
  void save_data() { copy_dir(dir_.host("DATA"), dir_.host("saved")); }
  void restore_data() { copy_dir(dir_.host("saved"), dir_.host("DATA")); }
  static void copy_dir(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) fs::copy(e.path(), to + "/" + e.path().filename().string());
  }
  std::vector<std::string> data_files(std::string_view extension) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.host("DATA"))) {
      std::string ext = e.path().extension().string();
      for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (ext == extension) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Temporary files ("name~") the open left beside the file they were to replace, and those
  // of a build that never finished (no such file yet: the next build starts them afresh).
  std::pair<int, int> leftover_files() {
    std::pair<int, int> n;
    for (const auto& e : fs::directory_iterator(dir_.host("DATA"))) {
      std::string name = e.path().string();
      if (name.back() != '~') continue;
      name.pop_back();
      ++(fs::exists(name) ? n.first : n.second);
    }
    return n;
  }

  // Runs the control source in a child that dies at its change k (0: never); the number of
  // changes it made when it ran to the end, -1 when it was killed.
  int run_child(int k, const std::string& source) {
    kestrel::testing::Child child([&](kestrel::testing::Child& c) {
      changes_seen = 0;
      die_at_change = k;
      kestrel::os::set_file_change_hook(count_change);
      run_control(source);
      tables().close_all();  // what the program's end does
      kestrel::os::set_file_change_hook(nullptr);
      for (char ch : std::to_string(changes_seen) + "\n") c.send(ch);
      return 0;
    });
    std::string n;
    for (char ch = child.receive(); ch != 0 && ch != '\n'; ch = child.receive()) n.push_back(ch);
    child.wait();
    return n.empty() ? -1 : std::stoi(n);
  }

  // Opens DATA\ITEMS exclusively with every index file beside it and reads it in record order.
  // An index the open reports as not matching is rebuilt (what REINDEX does) and counted in
  // `stale`; any other failure fails the test. Every index then holds each record once under
  // its own key and nothing else.
  Image read_items(int* stale = nullptr) {
    Image out;
    tables().close_all();
    rdd::WorkArea& a = tables().open(1, {.path = data_files(".DBF").at(0), .alias = "ITEMS"});
    bool mismatched = false;
    for (const std::string& index : data_files(".NTX")) {
      try {
        a.add_order(rdd::NtxOrder::open(index, rdd::ntx_host_for(a), kestrel::os::Access::ReadWrite,
                                        kestrel::os::Share::DenyAll));
      } catch (const rdd::TableError& e) {
        ADD_FAILURE() << "the index " << index << " does not open: " << e.what();
        continue;
      }
      try {
        a.check_order(a.order_count());
      } catch (const rdd::TableError& e) {
        EXPECT_EQ(e.gen_code, kestrel::EG_CORRUPTION) << e.what();
        mismatched = true;
      }
    }
    if (mismatched) {
      if (stale) ++*stale;
      a.rebuild_orders();
    }
    const std::uint32_t count = a.record_count();
    for (int n = 1; n <= a.order_count(); ++n) {
      rdd::Order* o = a.order(n);
      EXPECT_EQ(o->key_count(), count) << o->file_name();
      a.set_order(n);
      for (std::uint32_t r = 1; r <= count; ++r) {
        a.go_to(r);
        EXPECT_TRUE(o->contains(o->current_key(), r)) << o->file_name() << " lacks record " << r;
      }
    }
    a.set_order(0);
    for (std::uint32_t r = 1; r <= count; ++r) {
      a.go_to(r);
      out.push_back({static_cast<long>(a.get(0).as_int()), record_text(a)});
    }
    tables().close_all();
    return out;
  }
  static std::string record_text(rdd::WorkArea& a) {
    char qty[32];
    std::snprintf(qty, sizeof qty, "%.2f", a.get(2).as_double());
    return std::string(kestrel::rtl::rtrim_view(a.get(1).str())) + "|" + qty + "|" + std::string(a.get(3).str()) +
           (a.deleted() ? "|*" : "");
  }

  // Runs `source` once to the end, then kills it at up to kMostKills changes spread over the
  // run and checks each time what it left against the images before and after.
  Figures kill_over_the_run(const std::string& source, bool whole_only = false) {
    const Image before = read_items();
    save_data();
    const int total = run_child(0, source);
    EXPECT_GT(total, 1);
    const Image after = read_items();
    EXPECT_FALSE(before.empty());
    Figures f;
    // Evenly spread, and each of the last changes, where the renames and the closing writes are.
    std::set<int> at;
    const int points = std::min(total, kMostKills);
    for (int i = 0; i < points; ++i)
      at.insert(points == 1 ? 1 : 1 + static_cast<int>(static_cast<long>(i) * (total - 1) / (points - 1)));
    for (int k = std::max(1, total - kLastChanges + 1); k <= total; ++k) at.insert(k);
    for (int k : at) {
      SCOPED_TRACE("killed at change " + std::to_string(k) + " of " + std::to_string(total));
      restore_data();
      EXPECT_EQ(run_child(k, source), -1);
      ++f.kills;
      Image now = read_items(&f.stale_indexes);
      keep_for_the_peer(k, now);
      // The last record may be an append in flight in shared use: its number claimed, marked
      // deleted until its fields are written.
      if (!now.empty() && now.back().kod == 0 && now.back().rest == "|0.00||*") {
        ++f.claimed;
        now.pop_back();
      }
      tally(before, after, now, whole_only, f);
      const auto [beside, unfinished] = leftover_files();
      EXPECT_EQ(beside, 0);
      f.unfinished_builds += unfinished;
    }
    check_with_the_peer();
    return f;
  }

  // Each record of `now` is whole, the record of its place as it was before or as it is
  // after, and no key is there twice; there are at least as many as before had (and after,
  // when the job only adds). With `whole_only` (a job that moves records, as a pack does)
  // nothing but the one image or the other will do.
  static void tally(const Image& before, const Image& after, const Image& now, bool whole_only, Figures& f) {
    auto same = [](const Record& a, const Record& b) { return a.kod == b.kod && a.rest == b.rest; };
    auto equal = [&](const Image& a, const Image& b) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
    };
    if (equal(now, before)) {
      ++f.as_before;
      return;
    }
    if (equal(now, after)) {
      ++f.as_after;
      return;
    }
    ++f.between;
    EXPECT_FALSE(whole_only) << "the table is neither as before nor as after (" << now.size() << " records)";
    EXPECT_GE(now.size(), std::min(before.size(), after.size())) << "records lost";
    EXPECT_LE(now.size(), std::max(before.size(), after.size())) << "records added";
    std::set<long> seen;
    for (std::size_t i = 0; i < now.size(); ++i) {
      const Record& r = now[i];
      EXPECT_TRUE(seen.insert(r.kod).second) << "KOD " << r.kod << " twice";
      const bool as_was = i < before.size() && same(r, before[i]);
      const bool as_will = i < after.size() && same(r, after[i]);
      EXPECT_TRUE(as_was || as_will) << "record " << i + 1 << " (KOD " << r.kod
                                     << ") is neither as before nor as after: " << r.rest;
    }
  }

  // What python3-dbf reads of each kill's table must be what our runtime read.
  void keep_for_the_peer(int k, const Image& now) {
    const std::string where = dir_.host("kills/" + std::to_string(k));
    copy_dir(dir_.host("DATA"), where);
    std::string text;
    for (const Record& r : now) text += std::to_string(r.kod) + "|" + r.rest + "\n";
    ours_[where] = text;
  }
  void check_with_the_peer() {
    if (std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) return;
    const std::string script = dir_.host("peer.py");
    std::ofstream(script) << "import dbf, glob, sys\n"
                             "for d in sys.argv[1:]:\n"
                             "    t = dbf.Table(glob.glob(d + '/*.[Dd][Bb][Ff]')[0]); t.open(dbf.READ_ONLY)\n"
                             "    for r in t:\n"
                             "        print('%d|%s|%.2f|%s%s' % (r['kod'] or 0, (r['name'] or '').rstrip(), r['qty'] or 0,\n"
                             "              r['note'] or '',\n"
                             "              '|*' if dbf.is_deleted(r) else ''))\n"
                             "    print('=')\n";
    std::string command = "/usr/bin/python3 " + script;
    std::string expected;
    for (const auto& [where, text] : ours_) {
      command += " " + where;
      expected += text + "=\n";
    }
    EXPECT_EQ(command_output(command), expected);
    ours_.clear();
  }

  static void report(const char* job, const Figures& f) {
    std::printf("%s: %d kills, %d as before, %d as after, %d between, %d with an index REINDEX mended, "
                "%d unfinished index builds left aside, %d with a claimed append marked deleted\n",
                job, f.kills, f.as_before, f.as_after, f.between, f.stale_indexes, f.unfinished_builds, f.claimed);
  }

  std::map<std::string, std::string> ours_;  // each kill's directory and the records we read there
};

// f00 opens items with its indexes and goes to the job at label 3.
std::string opening_then(const std::string& job, bool exclusive, const std::string& indexes = "ITEMS") {
  return std::string("@1\nf00002\n@2\n1") + job + "003" + (exclusive ? "1" : "0") + "\n01items/" + indexes + "\n@3\n";
}

// n01 rewrites every record: a number and the memo, which grows past its block in some
// records, and, in exclusive use, the key of a second index (INAME on NAME), whose gathered
// changes a kill cuts short before the index writes them: its mark makes the open report it.
// In shared use each change reaches the index at once, just after the table; a kill in that
// moment can leave the changed record under its old key unnoticed (README), so the shared run
// keeps to fields no index holds.
TEST_F(BatchCrashTest, AKilledBulkReplaceLeavesEachRecordAsBeforeOrAsAfter) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    setup_mode(shared);
    if (!shared) {
      run("DBUSEAREA(.T., , 'DATA\\ITEMS', 'MAKE', .F.)");
      run("DBCREATEINDEX('DATA\\INAME', 'NAME')");
      run("DBCLOSEAREA()");
    }
    const Figures f = kill_over_the_run(opening_then("n01", !shared, shared ? "ITEMS" : "ITEMS,INAME") +
                                        "00000001\n01\n0\n" +
                                        (shared ? "" : "NAME/.T./'after '+LTRIM(STR(KOD))\n") +
                                        "QTY/.T./QTY+1\n"
                                        "NOTE/MOD(KOD,3)=0/NOTE+REPLICATE(' and more', 60)\n");
    report(shared ? "bulk replace, shared" : "bulk replace, exclusive", f);
    EXPECT_GT(f.as_after + f.between, 0);
    if (!shared) EXPECT_GT(f.stale_indexes, 0);  // the cut-short key changes were reported
    restore_data();
    for (const std::string& index : data_files(".NTX"))
      if (fs::path(index).stem() == "INAME") fs::remove(index);
  }
}

// n06 builds a new index on NAME, then the open one again with the key it has. Either build
// killed part-way leaves the index that was there (or none), never a half-written file.
TEST_F(BatchCrashTest, AKilledIndexBuildLeavesEveryIndexWholeOrAsItWas) {
  setup_mode(false);
  const Figures f = kill_over_the_run(opening_then("n06", true) + "0;;0\n1;items;ITNAME;NAME\n1;items;ITEMS;\n");
  report("index build", f);
  EXPECT_EQ(f.as_before, f.kills);  // the records themselves are never touched
}

// l03 packs the table with every fourth record deleted: the kept records and their memos go
// to new files beside the old ones, which take the old names only when complete. A kill
// leaves the whole table as it was or the whole packed one, never a mixture.
TEST_F(BatchCrashTest, AKilledPackLeavesTheOldTableOrThePackedOne) {
  run("DBUSEAREA(.T., , 'DATA\\ITEMS', 'MAKE', .F.), DBEVAL({|| DBDELETE()}, {|| KOD % 4 = 0}), DBCLOSEAREA()");
  setup_mode(false);
  const Figures f = kill_over_the_run(opening_then("l03", true) + "00000001\n1\n", true);
  report("pack", f);
  EXPECT_GT(f.as_before, 0);
  EXPECT_GT(f.as_after, 0);
}

// i06 appends the lines of a text file, memo included, to the indexed table. In shared use each
// record is claimed and then filled in: a kill in between leaves the claimed record marked
// deleted, never a blank one that reports would show.
TEST_F(BatchCrashTest, AKilledImportLeavesTheRecordsOfTheFileUpToSomeLineAndNoneTwice) {
  std::string text;
  for (int i = 1; i <= kRecords; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "%6d%-20s%-30s\r\n", 1000 + i, ("imported " + std::to_string(i)).c_str(),
                  ("memo of " + std::to_string(i)).c_str());
    text += line;
  }
  std::ofstream(dir_.host("IN.TXT"), std::ios::binary) << text;
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    setup_mode(shared);
    const Figures f = kill_over_the_run(opening_then("i06", !shared) +
                                        "0000001\n01 56C:\\IN.TXT\n001006KOD\n007020NAME\n027030NOTE\n");
    report(shared ? "import, shared" : "import, exclusive", f);
    restore_data();
  }
}

}  // namespace
}  // namespace lodka::testing

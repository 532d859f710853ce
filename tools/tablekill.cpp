// tablekill DIR [RUNS] [SEED] [SCENARIO]: kills a process of the table runtime at random
// moments of appends, PACK, ZAP and an index build, and tells what each kill left behind.
// SCENARIO picks the scenarios whose names begin with it. A hand-run
// check of how the table runtime orders its writes; not a test (the moments are random).
//
// Each scenario prepares a table T with the index TID.NTX in DIR, runs the operation in a
// child process and kills it with SIGKILL after a random part of the time the operation
// takes uninterrupted. Then this process opens the table and the index and sorts the result:
//   consistent  every record has its key in the index and the index names nothing else
//   detected    opening the table or the index ends in a named error
//   silent      the files open without a word but do not match (the fault to avoid)
//   finished    the operation ended before the kill (not counted)
// and counts the temporary files left in DIR. A scenario with a closing step is killed only
// within that step (the moments when gathered changes are written out).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rdd/ntx.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rdd/tables.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

constexpr int kPackRecords = 200'000;
constexpr int kAppends = 3'000;

void run(const std::string& statement) { lang::evaluate(statement); }

void make_table(int records, bool every_third_deleted) {
  run("DBCREATE('T', {{'ID','N',8,0}, {'NAME','C',20,0}})");
  run("DBUSEAREA(.T., , 'T', 'T', .F.)");
  for (int i = 1; i <= records; ++i) {
    run("DBAPPEND(), FIELDPUT(1, " + std::to_string(i * 7 % 100'003) + "), FIELDPUT(2, 'N" +
        std::to_string(i % 97) + "')");
    if (every_third_deleted && i % 3 == 0) run("DBDELETE()");
  }
  run("DBCREATEINDEX('TID', 'STR(ID,8)+NAME')");
  run("DBCLOSEAREA()");
}

struct Scenario {
  const char* name;
  std::function<void()> prepare;  // in this process, before the child starts
  std::function<void()> operate;  // in the child
  std::function<void()> closing;  // in the child after operate; when set, the kills fall in it
};

// What the files say after a kill.
enum class Verdict { kConsistent, kDetected, kSilent };

Verdict examine_open(std::string& why);

Verdict examine(std::string& why) {
  Verdict v = examine_open(why);
  try {
    run("DBCLOSEALL()");
  } catch (...) {
  }
  return v;
}

Verdict examine_open(std::string& why) {
  try {
    run("DBCLOSEALL()");
    run("DBUSEAREA(.T., , 'T', 'T', .F.)");
    run("DBSETINDEX('TID')");
    rdd::WorkArea* a = rdd::Tables::get().selected();
    auto* order = dynamic_cast<rdd::NtxOrder*>(a->order(1));
    if (!order) {
      why = "no order";
      return Verdict::kSilent;
    }
    order->index().check();
    std::uint32_t count = a->record_count();
    std::set<std::uint32_t> seen;
    rdd::ntx::Cursor c;
    for (bool ok = order->index().first(c); ok; ok = order->index().next(c)) {
      if (c.recno == 0 || c.recno > count) {
        why = "entry names record " + std::to_string(c.recno) + " of " + std::to_string(count);
        return Verdict::kSilent;
      }
      std::string key = c.key;
      std::uint32_t recno = c.recno;
      a->go_to(recno);
      if (order->current_key() != key) {
        why = "record " + std::to_string(recno) + " has another key than its entry";
        return Verdict::kSilent;
      }
      if (!seen.insert(recno).second) {
        why = "record " + std::to_string(recno) + " twice";
        return Verdict::kSilent;
      }
      // The walk goes on from the entry, not from the record the area stands on now.
      c.valid = true;
    }
    if (seen.size() != count) {
      why = std::to_string(count - seen.size()) + " of " + std::to_string(count) + " records without a key";
      return Verdict::kSilent;
    }
    return Verdict::kConsistent;
  } catch (const ErrorException& e) {
    why = e.what();
  } catch (const std::exception& e) {
    why = e.what();
  }
  return Verdict::kDetected;
}

int temporary_files(const std::string& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find('~') != std::string::npos) ++n;
  }
  return n;
}

void clean(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

// Runs the operation in a child; kills it after `delay` (never, when negative), counted from
// the start of the closing step when the scenario has one. Whether it finished on its own;
// took: how long it ran from that start.
bool run_child(const Scenario& s, std::chrono::microseconds delay, std::chrono::microseconds* took = nullptr) {
  auto start = std::chrono::steady_clock::now();
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    int rc = 0;
    try {
      s.operate();
      if (s.closing) {
        char c = 'c';
        if (write(ready[1], &c, 1) != 1) rc = 1;
        s.closing();
      }
    } catch (...) {
      rc = 1;
    }
    _exit(rc);
  }
  close(ready[1]);
  char c;
  if (s.closing && read(ready[0], &c, 1) != 1) delay = std::chrono::microseconds(-1);  // it failed before
  if (s.closing) start = std::chrono::steady_clock::now();
  close(ready[0]);
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (took) *took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return WIFEXITED(st);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tablekill DIR [RUNS] [SEED]\n");
    return 2;
  }
  std::string dir = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 30;
  unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  fs::create_directories(dir);
  std::string saved = dir + "/../tablekill-saved";
  os::DriveTable drives;
  drives.map('C', dir);
  os::file_service().names = os::DosNames(drives);
  std::mt19937 random(seed);

  // A prepared table is copied for each run rather than made again.
  auto prepared = [&](int records, bool deleted) {
    return [=] {
      std::string key = std::to_string(records) + (deleted ? "d" : "");
      std::string from = saved + "/" + key;
      if (!fs::exists(from)) {
        make_table(records, deleted);
        fs::create_directories(from);
        for (const auto& e : fs::directory_iterator(dir)) fs::copy(e.path(), from + "/" + e.path().filename().string());
      }
      clean(dir);
      for (const auto& e : fs::directory_iterator(from)) fs::copy(e.path(), dir + "/" + e.path().filename().string());
    };
  };
  auto appends = [](bool shared, int n, bool close = true) {
    return [=] {
      run(std::string("DBUSEAREA(.T., , 'T', 'T', ") + (shared ? ".T." : ".F.") + ")");
      run("DBSETINDEX('TID')");
      for (int i = 1; i <= n; ++i) {
        run("DBAPPEND(), FIELDPUT(1, " + std::to_string(i * 13 % 99'991) + "), FIELDPUT(2, 'A" +
            std::to_string(i % 89) + "')");
        if (shared) run("DBUNLOCK()");
      }
      if (close) run("DBCLOSEAREA()");
    };
  };
  auto close_area = [] { run("DBCLOSEAREA()"); };
  std::vector<Scenario> scenarios = {
      {"append, shared", prepared(2'000, false), appends(true, kAppends), {}},
      {"append, exclusive", prepared(kPackRecords, true), appends(false, 10 * kAppends), {}},
      // The kills fall while the close writes the gathered records and index pages.
      {"append, excl., close", prepared(2'000, false), appends(false, 10 * kAppends, false), close_area},
      {"PACK", prepared(kPackRecords, true),
       [] {
         run("DBUSEAREA(.T., , 'T', 'T', .F.)");
         run("DBSETINDEX('TID')");
         run("__DBPACK()");
         run("DBCLOSEAREA()");
       },
       {}},
      {"ZAP", prepared(kPackRecords, true),
       [] {
         run("DBUSEAREA(.T., , 'T', 'T', .F.)");
         run("DBSETINDEX('TID')");
         run("__DBZAP()");
         run("DBCLOSEAREA()");
       },
       {}},
      {"INDEX ON", prepared(kPackRecords, true),
       [] {
         run("DBUSEAREA(.T., , 'T', 'T', .F.)");
         run("DBCREATEINDEX('TID', 'STR(ID,8)+NAME')");
         run("DBCLOSEAREA()");
       },
       {}},
  };
  if (argc > 4)
    std::erase_if(scenarios, [&](const Scenario& s) { return std::string_view(s.name).rfind(argv[4], 0) != 0; });

  std::printf("%-21s %5s %10s %9s %7s %9s %6s\n", "scenario", "kills", "consistent", "detected", "silent",
              "finished", "temps");
  for (const Scenario& s : scenarios) {
    // The shortest of three uninterrupted runs (the first one also warms the caches).
    auto took = std::chrono::microseconds::max();
    for (int i = 0; i < 3; ++i) {
      s.prepare();
      std::chrono::microseconds once;
      run_child(s, std::chrono::microseconds(-1), &once);
      took = std::min(took, once);
    }
    std::fprintf(stderr, "%s: %lld us uninterrupted\n", s.name, static_cast<long long>(took.count()));
    int consistent = 0, detected = 0, silent = 0, finished = 0, temps = 0;
    std::string first_silent;
    for (int i = 0; i < runs; ++i) {
      s.prepare();
      std::uniform_int_distribution<long> d(0, took.count());
      if (run_child(s, std::chrono::microseconds(d(random)))) {
        ++finished;
        continue;
      }
      temps += temporary_files(dir) > 0;
      std::string why;
      switch (examine(why)) {
        case Verdict::kConsistent: ++consistent; break;
        case Verdict::kDetected: ++detected; break;
        case Verdict::kSilent:
          ++silent;
          if (first_silent.empty()) first_silent = why;
          break;
      }
    }
    std::printf("%-21s %5d %10d %9d %7d %9d %6d  %s\n", s.name, runs - finished, consistent, detected, silent,
                finished, temps, first_silent.c_str());
    std::fflush(stdout);
  }
  clean(dir);
  fs::remove_all(saved);
  return 0;
}

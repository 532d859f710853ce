// The batch procedures beside SQLite on 1,000,000 records, in one run on the same data:
//   bulk replace of one field through procedure n01    beside UPDATE in one transaction;
//   fixed-position import through procedure i06        beside INSERTs of the parsed lines in
//                                                        one transaction (the file read and
//                                                        cut by hand, as a program would);
//   an index built from its block by procedure n06     beside CREATE INDEX;
//   pack with 10% of the records marked (P_U = 1) through procedure l03, the index rebuilt
//                                                        beside DELETE + VACUUM.
// The procedures run from a control file through the interpreter, as a control file runs them.
// Every side checks its answer (record counts, the sum of a field, the first and last key of
// the index) against the one computed from the rows themselves; every SQLite call's return
// code is checked. Work between iterations (a fresh copy to pack, an emptied table to import
// into, the old index dropped) is not timed on either side. Compare ratios of one run:
//   bench_batch --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/main.h"
#include "common/obr.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/session.h"
#include "tools/lib/ctlsource.h"

#ifdef LODKA_HAVE_SQLITE
#include "bench/sqlite_peer.h"
#endif

namespace {

using namespace kestrel;
namespace fs = std::filesystem;

constexpr int kRecords = 1'000'000;

const fs::path& dir() {
  static fs::path d = [] {
    std::string t = (fs::temp_directory_path() / "lodka-batchbench-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    std::atexit([] { fs::remove_all(dir()); });
    return fs::path(t);
  }();
  return d;
}

// Row i (from 1) of the data set, the same for every side.
struct Row {
  std::int64_t kod;
  std::string name;
  int qty;
  double price;
  int p_u;  // 1 on every tenth record: marked for the pack
};
Row row(std::int64_t i) {
  char name[24];
  std::snprintf(name, sizeof name, "item %08lld", static_cast<long long>(i * 7919 % kRecords));
  return {i, name, static_cast<int>(i % 1000), static_cast<double>(i % 10000) / 4.0, i % 10 == 0 ? 1 : 0};
}
std::int64_t qty_sum() {
  static std::int64_t s = [] {
    std::int64_t t = 0;
    for (std::int64_t i = 1; i <= kRecords; ++i) t += row(i).qty;
    return t;
  }();
  return s;
}
std::int64_t kept_count() { return kRecords - kRecords / 10; }
const std::string& first_name() {
  static std::string s = [] {
    std::string m = row(1).name;
    for (std::int64_t i = 2; i <= kRecords; ++i) m = std::min(m, row(i).name);
    return m;
  }();
  return s;
}
const std::string& last_name() {
  static std::string s = [] {
    std::string m = row(1).name;
    for (std::int64_t i = 2; i <= kRecords; ++i) m = std::max(m, row(i).name);
    return m;
  }();
  return s;
}

bool check(benchmark::State& state, std::int64_t got, std::int64_t want, const char* what) {
  if (got == want) return true;
  char msg[160];
  std::snprintf(msg, sizeof msg, "%s: %lld, expected %lld", what, static_cast<long long>(got), static_cast<long long>(want));
  state.SkipWithError(msg);
  return false;
}
bool check_text(benchmark::State& state, const std::string& got, const std::string& want, const char* what) {
  if (got == want) return true;
  state.SkipWithError((std::string(what) + ": \"" + got + "\", expected \"" + want + "\"").c_str());
  return false;
}

// ---- Our side: the interpreter in a context whose drive C is the bench directory -------------

Value call(std::string_view name, std::vector<Value> a = {}) { return ctx().call(name, a); }

const std::vector<rdd::Field>& big_fields() {
  static const std::vector<rdd::Field> f = {
      {"KOD", 'N', 8, 0}, {"NAME", 'C', 20, 0}, {"QTY", 'N', 6, 0}, {"PRICE", 'N', 10, 2}, {"P_U", 'N', 1, 0}};
  return f;
}

// BIG.DBF with the data set, written once; copies are made from it.
const fs::path& big_table() {
  static fs::path p = [] {
    ContextScope scope;
    fs::path path = dir() / "BIG.DBF";
    rdd::create_table_file(path.string(), big_fields());
    rdd::Tables& t = rdd::Tables::get();
    rdd::WorkArea& a = t.open(1, {path.string(), "BIG", false, false});
    for (std::int64_t i = 1; i <= kRecords; ++i) {
      Row r = row(i);
      a.append();
      a.put(0, Value::integer(r.kod));
      a.put(1, Value::string(r.name));
      a.put(2, Value::integer(r.qty));
      a.put(3, Value::number(r.price, 10, 2));
      a.put(4, Value::integer(r.p_u));
    }
    t.close(1);
    return path;
  }();
  return p;
}

fs::path copy_of_big(const std::string& name) {
  fs::path to = dir() / name;
  fs::copy_file(big_table(), to, fs::copy_options::overwrite_existing);
  return to;
}

// The program's settings, colour table and shared variables, as MAIN leaves them.
class Program {
 public:
  Program() {
    os::DriveTable drives;
    drives.map('C', dir().string());
    os::file_service().names = os::DosNames(drives);
    for (Set on : {Set::Wrap, Set::Exact, Set::SoftSeek, Set::Deleted}) ctx().sets.set_logical(on, true);
    lodka::CommandLine cl;
    lodka::create_startup_settings(cl);
    lodka::create_pass_state("0", "");
    lodka::make_public("CFGFILE", Value::string(""));
    lodka::COLOR();
    lodka::LOADVAR();
  }
  // Label 1 steps into `first` at label 2, whose block is `block`.
  void run(const std::string& first, const std::string& block) {
    lodka::ctl::ControlPair pair = lodka::ctl::build_control("@1\n" + first + "\n@2\n" + block);
    if (!pair.ok()) std::abort();
    std::ofstream(dir() / "control.0", std::ios::binary) << pair.control;
    std::ofstream(dir() / "offset.0", std::ios::binary) << pair.offset;
    if (Value* h = ctx().memvars.find("HANDS"); h && h->as_int() > 0) os::low_files().close(static_cast<int>(h->as_int()));
    lodka::load_first_step();
    lodka::MANAGER(0);
  }
  rdd::WorkArea& open(int area, const fs::path& path, const std::string& alias) {
    return rdd::Tables::get().open(area, {path.string(), alias, false, false});
  }

 private:
  ContextScope scope_;
  term::HeadlessSession session_;
};

// The sum of a numeric field and the count of the records visible in natural order.
std::pair<std::int64_t, std::int64_t> sum_and_count(rdd::WorkArea& a, int field) {
  rdd::WorkArea::ScanWindow window(a);
  std::int64_t sum = 0, count = 0;
  const int was = a.order_number();
  a.set_order(0);
  for (a.go_top(); !a.eof(); a.skip(1)) {
    sum += a.get(field).as_int();
    ++count;
  }
  a.set_order(was);
  return {sum, count};
}

void BM_ProcN01BulkReplace(benchmark::State& state) {
  Program program;
  rdd::WorkArea& a = program.open(1, copy_of_big("N01.DBF"), "N01");
  for (auto _ : state) program.run("n01002", "00000001\n01\n0\nQTY/.T./QTY+1\n");
  auto [sum, count] = sum_and_count(a, 2);
  check(state, count, kRecords, "records") &&
      check(state, sum, qty_sum() + static_cast<std::int64_t>(state.iterations()) * kRecords, "sum of QTY");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}

// The text file to import: KOD 8, NAME 20, QTY 6, PRICE 10 characters, CR LF after each line.
const fs::path& import_file() {
  static fs::path p = [] {
    fs::path path = dir() / "IMPORT.TXT";
    std::ofstream out(path, std::ios::binary);
    char line[64];
    for (std::int64_t i = 1; i <= kRecords; ++i) {
      Row r = row(i);
      std::snprintf(line, sizeof line, "%8lld%-20s%6d%10.2f\r\n", static_cast<long long>(r.kod), r.name.c_str(), r.qty,
                    r.price);
      out << line;
    }
    return path;
  }();
  return p;
}

void BM_ProcI06Import(benchmark::State& state) {
  import_file();
  Program program;
  fs::path path = dir() / "I06.DBF";
  rdd::create_table_file(path.string(), big_fields());
  rdd::WorkArea& a = program.open(1, path, "I06");
  for (auto _ : state) {
    state.PauseTiming();
    a.zap();
    state.ResumeTiming();
    program.run("i06002", "0000000\n01044IMPORT.TXT\n001008KOD\n009020NAME\n029006QTY\n035010PRICE\n");
  }
  auto [sum, count] = sum_and_count(a, 2);
  check(state, count, kRecords, "records") && check(state, sum, qty_sum(), "sum of QTY");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}

void BM_ProcN06IndexBuild(benchmark::State& state) {
  Program program;
  rdd::WorkArea& a = program.open(1, copy_of_big("N06.DBF"), "N06");
  for (auto _ : state) program.run("n06002", "0;000;1\n1;;BYNAME;NAME\n");
  // The new index is in control: its first and last keys, and every record in it.
  std::string first, last;
  std::int64_t count = 0;
  {
    rdd::WorkArea::ScanWindow window(a);
    a.go_top();
    first = std::string(rtl::rtrim_view(a.get(1).str()));
    for (; !a.eof(); a.skip(1)) ++count;
    a.go_bottom();
    last = std::string(rtl::rtrim_view(a.get(1).str()));
  }
  check(state, a.order_count() >= 1 ? 1 : 0, 1, "index open") && check(state, count, kRecords, "keys") &&
      check_text(state, first, first_name(), "first key") && check_text(state, last, last_name(), "last key");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}

// The table with its index on KOD; each iteration packs a fresh copy through procedure l03:
// every record whose P_U is 1 removed, the index rebuilt.
void BM_ProcL03Pack(benchmark::State& state) {
  Program program;
  fs::path pristine = dir() / "PACK0.DBF";
  fs::path pristine_index = dir() / "PACK0.NTX";
  {
    fs::copy_file(big_table(), pristine, fs::copy_options::overwrite_existing);
    program.open(1, pristine, "PACK0");
    call("DBCREATEINDEX", {Value::string("C:\\PACK0.NTX"), Value::string("KOD")});
    rdd::Tables::get().close(1);
  }
  std::int64_t count = 0, sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rdd::Tables::get().close(1);
    fs::copy_file(pristine, dir() / "PACK.DBF", fs::copy_options::overwrite_existing);
    fs::copy_file(pristine_index, dir() / "PACK.NTX", fs::copy_options::overwrite_existing);
    program.open(1, dir() / "PACK.DBF", "PACK");
    call("DBSETINDEX", {Value::string("C:\\PACK.NTX")});
    state.ResumeTiming();
    program.run("l03002", "00000001\n1\n");
  }
  rdd::WorkArea& a = *rdd::Tables::get().area(1);
  std::tie(sum, count) = sum_and_count(a, 4);
  check(state, count, kept_count(), "records kept") && check(state, sum, 0, "marked records kept");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}

#ifdef LODKA_HAVE_SQLITE
// ---- SQLite, used as a program would: prepared statements, one transaction ---------------

using bench::exec;
using bench::ok;
sqlite3* open_sqlite(const fs::path& path) { return bench::open_sqlite(path.string()); }

std::int64_t sqlite_number(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  ok(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK, "prepare");
  ok(db, sqlite3_step(st), SQLITE_ROW, sql);
  std::int64_t v = sqlite3_column_int64(st, 0);
  ok(db, sqlite3_finalize(st), SQLITE_OK, "finalize");
  return v;
}
std::string sqlite_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  ok(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK, "prepare");
  ok(db, sqlite3_step(st), SQLITE_ROW, sql);
  const unsigned char* t = sqlite3_column_text(st, 0);
  std::string v = t ? reinterpret_cast<const char*>(t) : "";
  ok(db, sqlite3_finalize(st), SQLITE_OK, "finalize");
  return v;
}

constexpr const char* kCreate = "CREATE TABLE t(kod INTEGER, name TEXT, qty INTEGER, price REAL, p_u INTEGER)";

// One insert statement for the rows; the caller holds the transaction.
class Inserter {
 public:
  explicit Inserter(sqlite3* db) : db_(db) {
    ok(db, sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &st_, nullptr), SQLITE_OK, "prepare");
  }
  ~Inserter() { ok(db_, sqlite3_finalize(st_), SQLITE_OK, "finalize"); }
  void insert(std::int64_t kod, std::string_view name, int qty, double price, int p_u) {
    ok(db_, sqlite3_bind_int64(st_, 1, kod), SQLITE_OK, "bind");
    ok(db_, sqlite3_bind_text(st_, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT), SQLITE_OK, "bind");
    ok(db_, sqlite3_bind_int(st_, 3, qty), SQLITE_OK, "bind");
    ok(db_, sqlite3_bind_double(st_, 4, price), SQLITE_OK, "bind");
    ok(db_, sqlite3_bind_int(st_, 5, p_u), SQLITE_OK, "bind");
    ok(db_, sqlite3_step(st_), SQLITE_DONE, "insert");
    ok(db_, sqlite3_reset(st_), SQLITE_OK, "reset");
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// big.sqlite with the data set, written once.
const fs::path& big_sqlite() {
  static fs::path p = [] {
    fs::path path = dir() / "big.sqlite";
    sqlite3* db = open_sqlite(path);
    exec(db, kCreate);
    exec(db, "BEGIN");
    {
      Inserter ins(db);
      for (std::int64_t i = 1; i <= kRecords; ++i) {
        Row r = row(i);
        ins.insert(r.kod, r.name, r.qty, r.price, r.p_u);
      }
    }
    exec(db, "COMMIT");
    ok(db, sqlite3_close(db), SQLITE_OK, "close");
    return path;
  }();
  return p;
}

fs::path copy_of_sqlite(const std::string& name) {
  fs::path to = dir() / name;
  fs::copy_file(big_sqlite(), to, fs::copy_options::overwrite_existing);
  return to;
}

void BM_SqliteUpdate(benchmark::State& state) {
  sqlite3* db = open_sqlite(copy_of_sqlite("update.sqlite"));
  for (auto _ : state) {
    exec(db, "BEGIN");
    exec(db, "UPDATE t SET qty = qty + 1");
    exec(db, "COMMIT");
  }
  check(state, sqlite_number(db, "SELECT COUNT(*) FROM t"), kRecords, "rows") &&
      check(state, sqlite_number(db, "SELECT SUM(qty) FROM t"),
            qty_sum() + static_cast<std::int64_t>(state.iterations()) * kRecords, "sum of qty");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
  ok(db, sqlite3_close(db), SQLITE_OK, "close");
}

// The fields cut from their positions, as the import's layout gives them.
std::string_view piece(std::string_view line, std::size_t from, std::size_t length) {
  if (from >= line.size()) return {};
  std::string_view p = line.substr(from, length);
  while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
  while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
  return p;
}

void BM_SqliteInsertParsedLines(benchmark::State& state) {
  const fs::path& text = import_file();
  fs::path path = dir() / "import.sqlite";
  std::remove(path.c_str());
  sqlite3* db = open_sqlite(path);
  exec(db, kCreate);
  for (auto _ : state) {
    state.PauseTiming();
    exec(db, "DELETE FROM t");
    state.ResumeTiming();
    std::ifstream in(text, std::ios::binary);
    std::string line;
    exec(db, "BEGIN");
    {
      Inserter ins(db);
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view l = line;
        ins.insert(std::strtoll(std::string(piece(l, 0, 8)).c_str(), nullptr, 10), piece(l, 8, 20),
                   std::atoi(std::string(piece(l, 28, 6)).c_str()), std::strtod(std::string(piece(l, 34, 10)).c_str(), nullptr),
                   0);
      }
    }
    exec(db, "COMMIT");
  }
  check(state, sqlite_number(db, "SELECT COUNT(*) FROM t"), kRecords, "rows") &&
      check(state, sqlite_number(db, "SELECT SUM(qty) FROM t"), qty_sum(), "sum of qty");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
  ok(db, sqlite3_close(db), SQLITE_OK, "close");
}

void BM_SqliteCreateIndex(benchmark::State& state) {
  sqlite3* db = open_sqlite(copy_of_sqlite("index.sqlite"));
  for (auto _ : state) {
    state.PauseTiming();
    exec(db, "DROP INDEX IF EXISTS byname");
    state.ResumeTiming();
    exec(db, "CREATE INDEX byname ON t(name)");
  }
  check(state, sqlite_number(db, "SELECT COUNT(*) FROM t INDEXED BY byname WHERE name >= ''"), kRecords, "keys") &&
      check_text(state, sqlite_text(db, "SELECT MIN(name) FROM t INDEXED BY byname"), first_name(), "first key") &&
      check_text(state, sqlite_text(db, "SELECT MAX(name) FROM t INDEXED BY byname"), last_name(), "last key");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
  ok(db, sqlite3_close(db), SQLITE_OK, "close");
}

// The same table with an index on kod: DELETE of the marked rows in one transaction, then
// VACUUM, which rewrites the table and its index.
void BM_SqliteDeleteVacuum(benchmark::State& state) {
  fs::path pristine = dir() / "pack0.sqlite";
  {
    fs::copy_file(big_sqlite(), pristine, fs::copy_options::overwrite_existing);
    sqlite3* db = open_sqlite(pristine);
    exec(db, "CREATE INDEX bykod ON t(kod)");
    ok(db, sqlite3_close(db), SQLITE_OK, "close");
  }
  fs::path path = dir() / "pack.sqlite";
  sqlite3* db = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    if (db) ok(db, sqlite3_close(db), SQLITE_OK, "close");
    fs::copy_file(pristine, path, fs::copy_options::overwrite_existing);
    db = open_sqlite(path);
    state.ResumeTiming();
    exec(db, "BEGIN");
    exec(db, "DELETE FROM t WHERE p_u = 1");
    exec(db, "COMMIT");
    exec(db, "VACUUM");
  }
  check(state, sqlite_number(db, "SELECT COUNT(*) FROM t"), kept_count(), "rows kept") &&
      check(state, sqlite_number(db, "SELECT COUNT(*) FROM t WHERE p_u = 1"), 0, "marked rows kept");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
  ok(db, sqlite3_close(db), SQLITE_OK, "close");
}
#endif

}  // namespace

BENCHMARK(BM_ProcN01BulkReplace)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProcI06Import)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProcN06IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProcL03Pack)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef LODKA_HAVE_SQLITE
BENCHMARK(BM_SqliteUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteInsertParsedLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteCreateIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteDeleteVacuum)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

BENCHMARK_MAIN();

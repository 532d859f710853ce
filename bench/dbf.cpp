// Tables against SQLite on the same data: appending 1,000,000 records of a five-field table,
// and a full scan summing a numeric field under a FOR condition. On a busy machine compare
// medians of interleaved runs:
//   bench_dbf --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//             --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/rdd.h"

#ifdef LODKA_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace kestrel;
using namespace kestrel::rdd;

constexpr int kRecords = 1'000'000;

const std::string& dir() {
  static std::string d = [] {
    std::string t = (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(dir()); });
    return t;
  }();
  return d;
}

// The row i of the data set, the same for both engines.
struct Row {
  std::string name;
  int qty;
  double price;
  Date day;
  bool ok;
};
Row row(int i) {
  char name[24];
  std::snprintf(name, sizeof name, "item %08d", (i * 7919) % kRecords);
  return {name, i % 1000, (i % 10000) / 4.0, Date::from_ymd(2000 + i % 27, 1 + i % 12, 1 + i % 28), i % 3 == 0};
}

void fill_table(const std::string& path, int records = kRecords, bool shared = false) {
  create_table_file(path, {{"NAME", 'C', 20}, {"QTY", 'N', 8}, {"PRICE", 'N', 10, 2}, {"DAY", 'D'}, {"OK", 'L'}});
  Tables& t = Tables::get();
  WorkArea& a = t.open(1, {path, "T", shared, false});
  for (int i = 0; i < records; ++i) {
    Row r = row(i);
    a.append();
    a.put(0, Value::string(r.name));
    a.put(1, Value::integer(r.qty));
    a.put(2, Value::number(r.price, 10, 2));
    a.put(3, Value::date(r.day));
    a.put(4, Value::logical(r.ok));
  }
  t.close(1);
}

void BM_DbfAppend(benchmark::State& state) {
  ContextScope scope;
  for (auto _ : state) fill_table(dir() + "/APPEND.DBF");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Shared use: every append takes the append lock, locks its record and writes the header.
void BM_DbfAppendShared100k(benchmark::State& state) {
  ContextScope scope;
  for (auto _ : state) fill_table(dir() + "/SHARED.DBF", kRecords / 10, true);
  state.SetItemsProcessed(state.iterations() * kRecords / 10);
}

void BM_DbfScanSumFor(benchmark::State& state) {
  ContextScope scope;
  std::string path = dir() + "/SCAN.DBF";
  static bool filled = false;  // once per run, also under --benchmark_repetitions
  if (!filled) fill_table(path);
  filled = true;
  Tables& t = Tables::get();
  WorkArea& a = t.open(1, {path, "T", false, true});
  t.select(1);
  Value for_cond = lang::compile_block("QTY >= 500 .AND. OK");
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    Scope s;
    s.for_cond = for_cond;
    // The FOR condition is compiled xBase text, as SQLite's WHERE is SQL; the sum is the
    // engine's own, as SQLite's SUM is.
    scan(t, a, s, [&] { sum += a.get(2).as_double(); });
    benchmark::DoNotOptimize(sum);
  }
  state.counters["sum"] = sum;
  state.SetItemsProcessed(state.iterations() * kRecords);
  t.close(1);
}

#ifdef LODKA_HAVE_SQLITE
sqlite3* open_sqlite(const std::string& path) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Like the tables: no flush to the disk at commit.
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  return db;
}

void fill_sqlite(sqlite3* db) {
  sqlite3_exec(db, "CREATE TABLE t(name TEXT, qty INTEGER, price REAL, day TEXT, ok INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &st, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    Row r = row(i);
    std::string day = r.day.dtos();
    sqlite3_bind_text(st, 1, r.name.c_str(), static_cast<int>(r.name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, r.qty);
    sqlite3_bind_double(st, 3, r.price);
    sqlite3_bind_text(st, 4, day.c_str(), 8, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 5, r.ok);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_SqliteAppend(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3* db = open_sqlite(dir() + "/append.sqlite");
    fill_sqlite(db);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SqliteScanSumFor(benchmark::State& state) {
  static bool filled = false;
  sqlite3* db = nullptr;
  if (!filled) {
    db = open_sqlite(dir() + "/scan.sqlite");
    fill_sqlite(db);
    filled = true;
  } else {
    sqlite3_open((dir() + "/scan.sqlite").c_str(), &db);
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT SUM(price) FROM t WHERE qty >= 500 AND ok", -1, &st, nullptr);
  double sum = 0;
  for (auto _ : state) {
    sqlite3_reset(st);
    if (sqlite3_step(st) == SQLITE_ROW) sum = sqlite3_column_double(st, 0);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["sum"] = sum;
  state.SetItemsProcessed(state.iterations() * kRecords);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
#endif

}  // namespace

BENCHMARK(BM_DbfAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DbfAppendShared100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DbfScanSumFor)->Unit(benchmark::kMillisecond)->Iterations(10);
#ifdef LODKA_HAVE_SQLITE
BENCHMARK(BM_SqliteAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteScanSumFor)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

BENCHMARK_MAIN();

// Tables against SQLite on the same data: appending 1,000,000 records of a five-field table,
// and a full scan summing a numeric field under a FOR condition, beside a hand-written C++
// loop over the same DBF bytes. Every side checks its answer (the record count, the sum)
// against the one computed from the rows themselves. On a busy machine compare medians of
// interleaved runs:
//   bench_dbf --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//             --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/rdd.h"

#ifdef LODKA_HAVE_SQLITE
#include "bench/sqlite_peer.h"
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
  std::snprintf(name, sizeof name, "item %08lld", static_cast<long long>(std::int64_t{i} * 7919 % kRecords));
  return {name, i % 1000, (i % 10000) / 4.0, Date::from_ymd(2000 + i % 27, 1 + i % 12, 1 + i % 28), i % 3 == 0};
}

// The answer of the scan, from the rows themselves: the prices of the rows with QTY >= 500
// and OK. Every price is a multiple of 0.25, so each side's sum is exact.
double expected_sum() {
  static double sum = [] {
    double s = 0;
    for (int i = 0; i < kRecords; ++i) {
      Row r = row(i);
      if (r.qty >= 500 && r.ok) s += r.price;
    }
    return s;
  }();
  return sum;
}

bool check_answer(benchmark::State& state, double got, double want, const char* what) {
  if (got == want) return true;
  char msg[128];
  std::snprintf(msg, sizeof msg, "%s: %.2f, expected %.2f", what, got, want);
  state.SkipWithError(msg);
  return false;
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

// The record count in the header of a table file.
std::uint32_t header_count(const std::string& path) {
  unsigned char b[8] = {};
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    if (std::fread(b, 1, 8, f) != 8) b[4] = b[5] = b[6] = b[7] = 0;
    std::fclose(f);
  }
  return b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<std::uint32_t>(b[7]) << 24);
}

void BM_DbfAppend(benchmark::State& state) {
  ContextScope scope;
  std::string path = dir() + "/APPEND.DBF";
  for (auto _ : state) fill_table(path);
  check_answer(state, header_count(path), kRecords, "records");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Shared use: every append takes the append lock, locks its record and writes the header
// before it lets the append lock go, so that the count another station reads covers the
// records on the disk and the new record is locked before anyone can see it; the filled
// record is written when the program moves on. Four lock calls and three writes a record.
void BM_DbfAppendShared100k(benchmark::State& state) {
  ContextScope scope;
  std::string path = dir() + "/SHARED.DBF";
  for (auto _ : state) fill_table(path, kRecords / 10, true);
  check_answer(state, header_count(path), kRecords / 10, "records");
  state.SetItemsProcessed(state.iterations() * kRecords / 10);
}

const std::string& scan_table() {
  static std::string path = [] {
    ContextScope scope;
    std::string p = dir() + "/SCAN.DBF";
    fill_table(p);
    return p;
  }();
  return path;
}

void BM_DbfScanSumFor(benchmark::State& state) {
  const std::string& path = scan_table();
  ContextScope scope;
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
  check_answer(state, sum, expected_sum(), "sum");
  state.SetItemsProcessed(state.iterations() * kRecords);
  t.close(1);
}

// The same answer through SET FILTER: the filter is tested on every record the walk visits.
void BM_DbfFilterSum(benchmark::State& state) {
  const std::string& path = scan_table();
  ContextScope scope;
  Tables& t = Tables::get();
  WorkArea& a = t.open(1, {path, "T", false, true});
  t.select(1);
  a.set_filter(lang::compile_block("QTY >= 500 .AND. OK"), "QTY >= 500 .AND. OK");
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (a.go_top(); !a.eof(); a.skip(1)) sum += a.get(2).as_double();
    benchmark::DoNotOptimize(sum);
  }
  check_answer(state, sum, expected_sum(), "sum");
  state.SetItemsProcessed(state.iterations() * kRecords);
  t.close(1);
}

// The least a program can do for the same answer: read the table file in blocks and decode
// the three fields from their bytes. The record layout is fixed by the table's fields: the
// deletion flag, NAME C(20), QTY N(8), PRICE N(10,2), DAY D, OK L.
void BM_HandScanSumFor(benchmark::State& state) {
  const std::string& path = scan_table();
  constexpr std::size_t kQty = 21, kPrice = 29, kOk = 47, kLength = 48;
  auto number = [](const char* p, std::size_t n) {
    std::int64_t v = 0;
    int scale = -1;
    bool negative = false;
    for (std::size_t i = 0; i < n; ++i) {
      char c = p[i];
      if (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (scale >= 0) ++scale;
      } else if (c == '.') {
        scale = 0;
      } else if (c == '-') {
        negative = true;
      }
    }
    double d = static_cast<double>(negative ? -v : v);
    for (int i = 0; i < scale; ++i) d /= 10;
    return d;
  };
  std::vector<char> block(64 * 1024 / kLength * kLength);
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    int fd = ::open(path.c_str(), O_RDONLY);
    unsigned char head[12];
    if (fd < 0 || ::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
      state.SkipWithError("cannot read the table");
      return;
    }
    std::uint32_t count = head[4] | (head[5] << 8) | (head[6] << 16) | (static_cast<std::uint32_t>(head[7]) << 24);
    std::uint64_t at = head[8] | (head[9] << 8);
    if ((head[10] | (head[11] << 8)) != kLength) {
      state.SkipWithError("unexpected record length");
      return;
    }
    for (std::uint32_t done = 0; done < count;) {
      std::size_t want = std::min<std::size_t>(block.size() / kLength, count - done);
      ssize_t got = ::pread(fd, block.data(), want * kLength, static_cast<off_t>(at));
      if (got <= 0) break;
      std::size_t records = static_cast<std::size_t>(got) / kLength;
      for (std::size_t r = 0; r < records; ++r) {
        const char* rec = block.data() + r * kLength;
        if (rec[kOk] == 'T' && number(rec + kQty, 8) >= 500) sum += number(rec + kPrice, 10);
      }
      done += static_cast<std::uint32_t>(records);
      at += records * kLength;
    }
    ::close(fd);
    benchmark::DoNotOptimize(sum);
  }
  check_answer(state, sum, expected_sum(), "sum");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

#ifdef LODKA_HAVE_SQLITE
using bench::exec;
using bench::ok;

sqlite3* open_sqlite(const std::string& path, bool fresh) {
  if (fresh) std::remove(path.c_str());
  return bench::open_sqlite(path);
}

// rows rows; in one transaction, or each in its own (every row seen by other connections as
// soon as it is in, as a shared table's append is).
void fill_sqlite(sqlite3* db, int rows = kRecords, bool one_transaction = true) {
  exec(db, "CREATE TABLE t(name TEXT, qty INTEGER, price REAL, day TEXT, ok INTEGER)");
  if (one_transaction) exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  ok(db, sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &st, nullptr), SQLITE_OK, "prepare");
  for (int i = 0; i < rows; ++i) {
    Row r = row(i);
    std::string day = r.day.dtos();
    ok(db, sqlite3_bind_text(st, 1, r.name.c_str(), static_cast<int>(r.name.size()), SQLITE_TRANSIENT), SQLITE_OK, "bind");
    ok(db, sqlite3_bind_int(st, 2, r.qty), SQLITE_OK, "bind");
    ok(db, sqlite3_bind_double(st, 3, r.price), SQLITE_OK, "bind");
    ok(db, sqlite3_bind_text(st, 4, day.c_str(), 8, SQLITE_TRANSIENT), SQLITE_OK, "bind");
    ok(db, sqlite3_bind_int(st, 5, r.ok), SQLITE_OK, "bind");
    ok(db, sqlite3_step(st), SQLITE_DONE, "insert");
    ok(db, sqlite3_reset(st), SQLITE_OK, "reset");
  }
  ok(db, sqlite3_finalize(st), SQLITE_OK, "finalize");
  if (one_transaction) exec(db, "COMMIT");
}

double sqlite_value(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  ok(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK, "prepare");
  ok(db, sqlite3_step(st), SQLITE_ROW, sql);
  double v = sqlite3_column_double(st, 0);
  ok(db, sqlite3_finalize(st), SQLITE_OK, "finalize");
  return v;
}

void BM_SqliteAppend(benchmark::State& state) {
  double rows = 0;
  for (auto _ : state) {
    sqlite3* db = open_sqlite(dir() + "/append.sqlite", true);
    fill_sqlite(db);
    state.PauseTiming();
    rows = sqlite_value(db, "SELECT COUNT(*) FROM t");
    state.ResumeTiming();
    ok(db, sqlite3_close(db), SQLITE_OK, "close");
  }
  check_answer(state, rows, kRecords, "rows");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The peer of the shared append: a transaction a row, in the journal mode meant for several
// connections at once.
void BM_SqliteAppendEach100k(benchmark::State& state) {
  double rows = 0;
  for (auto _ : state) {
    std::string path = dir() + "/each.sqlite";
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    sqlite3* db = open_sqlite(path, true);
    exec(db, "PRAGMA journal_mode=WAL");
    fill_sqlite(db, kRecords / 10, false);
    state.PauseTiming();
    rows = sqlite_value(db, "SELECT COUNT(*) FROM t");
    state.ResumeTiming();
    ok(db, sqlite3_close(db), SQLITE_OK, "close");
  }
  check_answer(state, rows, kRecords / 10, "rows");
  state.SetItemsProcessed(state.iterations() * kRecords / 10);
}

void BM_SqliteScanSumFor(benchmark::State& state) {
  static bool filled = false;
  sqlite3* db = open_sqlite(dir() + "/scan.sqlite", !filled);
  if (!filled) fill_sqlite(db);
  filled = true;
  sqlite3_stmt* st = nullptr;
  ok(db, sqlite3_prepare_v2(db, "SELECT SUM(price) FROM t WHERE qty >= 500 AND ok", -1, &st, nullptr), SQLITE_OK,
     "prepare");
  double sum = 0;
  for (auto _ : state) {
    ok(db, sqlite3_step(st), SQLITE_ROW, "select");
    sum = sqlite3_column_double(st, 0);
    ok(db, sqlite3_reset(st), SQLITE_OK, "reset");
    benchmark::DoNotOptimize(sum);
  }
  check_answer(state, sum, expected_sum(), "sum");
  state.SetItemsProcessed(state.iterations() * kRecords);
  ok(db, sqlite3_finalize(st), SQLITE_OK, "finalize");
  ok(db, sqlite3_close(db), SQLITE_OK, "close");
}
#endif

}  // namespace

BENCHMARK(BM_DbfAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DbfAppendShared100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DbfScanSumFor)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DbfFilterSum)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HandScanSumFor)->Unit(benchmark::kMillisecond)->Iterations(10);
#ifdef LODKA_HAVE_SQLITE
BENCHMARK(BM_SqliteAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteAppendEach100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteScanSumFor)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

BENCHMARK_MAIN();

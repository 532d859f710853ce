// NTX index speed beside SQLite on 1,000,000 records: building an index on a C(20) field and
// on a compound key, 100,000 random seeks, and an ordered scan of 100,000 keys from a seek.
// Both sides run in one process on the same data; compare the ratios, not the figures.
// The peers: INDEX ON through the table runtime (BM_TableIndexOn) beside CREATE INDEX, both
// reading their tables (BM_NtxBuild shows the index layer alone, from keys in memory); the
// SQLite seeks run in one read transaction, as a program would run them. Every side checks
// its answer (keys indexed, the sum of the record numbers found) against the one computed
// from the records in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kestrel/core/core.h"
#include "kestrel/rdd/ntx/index.h"
#include "kestrel/rdd/ntx/key.h"
#include "kestrel/rdd/rdd.h"

#ifdef LODKA_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace ntx = kestrel::rdd::ntx;
namespace os = kestrel::os;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRecords = 1'000'000;
constexpr int kSeeks = 100'000;
constexpr int kScan = 100'000;

// The records as a table holds them: NAME C(20) then D as DTOS text, one after the other.
struct Data {
  std::vector<char> rows;  // 28 bytes a record
  std::vector<std::string> probes;
  fs::path dir;
  Data() {
    std::mt19937_64 rng(42);
    rows.resize(std::size_t{kRecords} * 28);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::uint32_t r = 0; r < kRecords; ++r) {
      char* p = rows.data() + std::size_t{r} * 28;
      int len = 6 + static_cast<int>(rng() % 14);
      for (int i = 0; i < 20; ++i) p[i] = i < len ? alphabet[rng() % 26] : ' ';
      std::string d = ntx::encode_date_key(2451545 + static_cast<std::int32_t>(rng() % 9000));
      std::memcpy(p + 20, d.data(), 8);
    }
    for (int i = 0; i < kSeeks; ++i) {
      std::string k(rows.data() + (rng() % kRecords) * 28, 20);
      k.resize(3 + rng() % 10);  // partial keys, as typed into a search
      probes.push_back(k);
    }
    std::string tmpl = (fs::temp_directory_path() / "ntxbenchXXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~Data() { fs::remove_all(dir); }
  std::string_view name(std::uint32_t r) const { return {rows.data() + std::size_t{r} * 28, 20}; }
  std::string_view compound(std::uint32_t r) const { return {rows.data() + std::size_t{r} * 28, 28}; }

  // The answers, from the records sorted in memory (equal names by record number): the sum
  // of the record numbers the probes find (the first name >= the probe), and of the kScan
  // records from the first name >= "M".
  std::uint64_t seek_sum = 0, scan_sum = 0;
  void answers() {
    std::vector<std::uint32_t> order(kRecords);
    for (std::uint32_t r = 0; r < kRecords; ++r) order[r] = r;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      int c = name(a).compare(name(b));
      return c != 0 ? c < 0 : a < b;
    });
    auto first_at_least = [&](std::string_view probe) {
      return std::partition_point(order.begin(), order.end(), [&](std::uint32_t r) {
        return name(r).substr(0, probe.size()) < probe;
      });
    };
    for (const std::string& p : probes) {
      auto it = first_at_least(p);
      if (it != order.end()) seek_sum += *it + 1;
    }
    auto it = first_at_least("M");
    for (int i = 0; i < kScan && it != order.end(); ++i, ++it) scan_sum += *it + 1;
  }
};

Data& data() {
  static Data d;
  return d;
}

void check_answer(benchmark::State& state, std::uint64_t got, std::uint64_t want, const char* what) {
  if (got == want) return;
  std::string msg = std::string(what) + ": " + std::to_string(got) + ", expected " + std::to_string(want);
  state.SkipWithError(msg.c_str());
}

std::string build_ntx(const char* file, int key_size, bool compound, std::size_t* peak = nullptr) {
  Data& d = data();
  std::string path = (d.dir / file).string();
  ntx::Header h = ntx::Header::for_key(key_size, 0, compound ? "NAME+DTOS(D)" : "NAME", false);
  ntx::BuildOptions opt;
  opt.scratch_dir = d.dir.string();
  ntx::Index::create(path, os::Share::DenyAll, h, [&](ntx::Builder& b) {
    for (std::uint32_t r = 0; r < kRecords; ++r) b.add(compound ? d.compound(r) : d.name(r), r + 1);
    if (peak) *peak = b.peak_memory();
  }, opt);
  return path;
}

void BM_NtxBuild(benchmark::State& state) {
  bool compound = state.range(0) != 0;
  std::size_t peak = 0;
  std::string path;
  for (auto _ : state) path = build_ntx(compound ? "C.NTX" : "N.NTX", compound ? 28 : 20, compound, &peak);
  state.counters["sort_MiB"] = static_cast<double>(peak) / (1 << 20);
  check_answer(state, ntx::Index::open(path, os::Access::Read, os::Share::DenyNone)->count_keys(), kRecords, "keys");
}
BENCHMARK(BM_NtxBuild)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NtxSeeks(benchmark::State& state) {
  static std::string path = build_ntx("S.NTX", 20, false);
  os::Share share = state.range(0) ? os::Share::DenyNone : os::Share::DenyAll;
  auto idx = ntx::Index::open(path, os::Access::ReadWrite, share);
  ntx::Cursor c;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const std::string& p : data().probes)
      if (idx->seek(c, p)) sum += c.recno;
  }
  check_answer(state, sum, data().seek_sum, "record numbers found");
  state.SetItemsProcessed(state.iterations() * kSeeks);
}
BENCHMARK(BM_NtxSeeks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NtxScan(benchmark::State& state) {
  static std::string path = build_ntx("S2.NTX", 20, false);
  os::Share share = state.range(0) ? os::Share::DenyNone : os::Share::DenyAll;
  auto idx = ntx::Index::open(path, os::Access::ReadWrite, share);
  ntx::Cursor c;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    idx->seek(c, "M");
    for (int i = 0; i < kScan && c.valid; ++i) {
      sum += c.recno;
      idx->next(c);
    }
  }
  check_answer(state, sum, data().scan_sum, "record numbers scanned");
  state.SetItemsProcessed(state.iterations() * kScan);
}
BENCHMARK(BM_NtxScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the table runtime: a DBF of the records, INDEX ON with the key text
// compiled and evaluated per record, DBSEEK and DBSKIP as xBase code calls them.
struct Table {
  kestrel::ContextScope scope;
  std::string path;
  Table() {
    using namespace kestrel;
    Data& d = data();
    path = (d.dir / "PEOPLE.DBF").string();
    rdd::create_table_file(path, {{"NAME", 'C', 20}, {"D", 'D', 8}});
    rdd::WorkArea& a = rdd::Tables::get().open(1, {path, "PEOPLE", false, false});
    for (std::uint32_t r = 0; r < kRecords; ++r) {
      a.append();
      a.put(0, Value::string(d.name(r)));
      a.put(1, Value::date(Date::from_dtos(std::string_view(d.rows.data() + std::size_t{r} * 28 + 20, 8))));
    }
    a.commit();
    rdd::Tables::get().select(1);
  }
  kestrel::Value call(std::string_view name, std::vector<kestrel::Value> args = {}) {
    return kestrel::ctx().call(name, args);
  }
};

Table& table() {
  static Table t;
  return t;
}

// Opens the table again in area 1, shared or not, as the benchmark asks (the runs may come in
// any order).
void use_table(Table& t, bool shared) {
  auto& tables = kestrel::rdd::Tables::get();
  tables.close(1);
  tables.open(1, {t.path, "PEOPLE", shared, false});
  tables.select(1);
}

void BM_TableIndexOn(benchmark::State& state) {
  Table& t = table();
  bool compound = state.range(0) != 0;
  use_table(t, false);
  std::string file = (data().dir / (compound ? "TC" : "TN")).string();
  for (auto _ : state)
    t.call("DBCREATEINDEX", {kestrel::Value::string(file), kestrel::Value::string(compound ? "NAME+DTOS(D)" : "NAME")});
  auto* order = kestrel::rdd::Tables::get().selected()->order(1);
  check_answer(state, order ? order->key_count() : 0, kRecords, "keys");
}
BENCHMARK(BM_TableIndexOn)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TableSeeks(benchmark::State& state) {
  Table& t = table();
  use_table(t, false);
  t.call("DBCREATEINDEX", {kestrel::Value::string((data().dir / "TS").string()), kestrel::Value::string("NAME")});
  std::vector<kestrel::Value> probes;
  for (const std::string& p : data().probes) probes.push_back(kestrel::Value::string(p));
  std::uint64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const kestrel::Value& p : probes) {
      t.call("DBSEEK", {p, kestrel::Value::logical(true)});
      if (!t.call("EOF").as_bool()) sum += static_cast<std::uint64_t>(t.call("RECNO").as_int());
    }
  }
  check_answer(state, sum, data().seek_sum, "record numbers found");
  state.SetItemsProcessed(state.iterations() * kSeeks);
}
BENCHMARK(BM_TableSeeks)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 1: the table and its index in shared use, where each step must see what another
// station wrote before it (as SQLite's scan does).
void BM_TableScan(benchmark::State& state) {
  Table& t = table();
  std::string index = (data().dir / "TS2").string();
  static bool built = false;
  if (!built) t.call("DBCREATEINDEX", {kestrel::Value::string(index), kestrel::Value::string("NAME")});
  built = true;
  use_table(t, state.range(0) != 0);
  t.call("DBSETINDEX", {kestrel::Value::string(index)});
  std::uint64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    t.call("DBSEEK", {kestrel::Value::string("M"), kestrel::Value::logical(true)});
    for (int i = 0; i < kScan; ++i) {
      sum += static_cast<std::uint64_t>(t.call("RECNO").as_int());
      t.call("DBSKIP");
    }
  }
  check_answer(state, sum, data().scan_sum, "record numbers scanned");
  state.SetItemsProcessed(state.iterations() * kScan);
}
BENCHMARK(BM_TableScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef LODKA_HAVE_SQLITE

// Every SQLite call is checked: a failed statement must not be timed as a fast one.
void ok(sqlite3* db, int rc, int want, const char* what) {
  if (rc == want) return;
  std::fprintf(stderr, "sqlite: %s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  std::abort();
}

struct Sqlite {
  sqlite3* db = nullptr;
  explicit Sqlite(const std::string& path) {
    fs::remove(path);
    ok(db, sqlite3_open(path.c_str(), &db), SQLITE_OK, "open");
    exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-4096;");
  }
  ~Sqlite() { sqlite3_close(db); }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", err);
      std::abort();
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    ok(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK, sql);
    return st;
  }
  std::uint64_t value(const char* sql) {
    sqlite3_stmt* st = prepare(sql);
    ok(db, sqlite3_step(st), SQLITE_ROW, sql);
    auto v = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    ok(db, sqlite3_finalize(st), SQLITE_OK, "finalize");
    return v;
  }
};

// A table with the same records (name, date), without an index.
std::unique_ptr<Sqlite> sqlite_table(const char* file) {
  Data& d = data();
  auto s = std::make_unique<Sqlite>((d.dir / file).string());
  s->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, d TEXT); BEGIN;");
  sqlite3_stmt* st = s->prepare("INSERT INTO t VALUES(?,?,?)");
  for (std::uint32_t r = 0; r < kRecords; ++r) {
    ok(s->db, sqlite3_bind_int(st, 1, static_cast<int>(r + 1)), SQLITE_OK, "bind");
    ok(s->db, sqlite3_bind_text(st, 2, d.rows.data() + std::size_t{r} * 28, 20, SQLITE_STATIC), SQLITE_OK, "bind");
    ok(s->db, sqlite3_bind_text(st, 3, d.rows.data() + std::size_t{r} * 28 + 20, 8, SQLITE_STATIC), SQLITE_OK, "bind");
    ok(s->db, sqlite3_step(st), SQLITE_DONE, "insert");
    ok(s->db, sqlite3_reset(st), SQLITE_OK, "reset");
  }
  ok(s->db, sqlite3_finalize(st), SQLITE_OK, "finalize");
  s->exec("COMMIT;");
  return s;
}

void BM_SqliteBuild(benchmark::State& state) {
  bool compound = state.range(0) != 0;
  auto s = sqlite_table(compound ? "build_c.db" : "build_n.db");
  for (auto _ : state) s->exec(compound ? "CREATE INDEX i ON t(name, d)" : "CREATE INDEX i ON t(name)");
  check_answer(state, s->value("SELECT COUNT(*) FROM t INDEXED BY i WHERE name >= ''"), kRecords, "keys");
}
BENCHMARK(BM_SqliteBuild)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

Sqlite& sqlite_indexed() {
  static auto s = [] {
    auto t = sqlite_table("seek.db");
    t->exec("CREATE INDEX i ON t(name)");
    return t;
  }();
  return *s;
}

// Arg 0: the index alone gives the answer (as an NTX seek does); 1: the row is read too (as
// a DBSEEK or DBSKIP reads the record).
const char* seek_sql(bool row) {
  return row ? "SELECT id, d FROM t WHERE name >= ?1 ORDER BY name LIMIT 1"
             : "SELECT id FROM t WHERE name >= ?1 ORDER BY name LIMIT 1";
}

void BM_SqliteSeeks(benchmark::State& state) {
  Sqlite& s = sqlite_indexed();
  sqlite3_stmt* st = s.prepare(seek_sql(state.range(0) != 0));
  std::uint64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    // One read transaction for the probes, as a program would run them.
    s.exec("BEGIN");
    for (const std::string& p : data().probes) {
      ok(s.db, sqlite3_bind_text(st, 1, p.data(), static_cast<int>(p.size()), SQLITE_STATIC), SQLITE_OK, "bind");
      int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) sum += static_cast<std::uint64_t>(sqlite3_column_int(st, 0));
      else ok(s.db, rc, SQLITE_DONE, "seek");
      ok(s.db, sqlite3_reset(st), SQLITE_OK, "reset");
    }
    s.exec("COMMIT");
  }
  ok(s.db, sqlite3_finalize(st), SQLITE_OK, "finalize");
  check_answer(state, sum, data().seek_sum, "record numbers found");
  state.SetItemsProcessed(state.iterations() * kSeeks);
}
BENCHMARK(BM_SqliteSeeks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteScan(benchmark::State& state) {
  Sqlite& s = sqlite_indexed();
  sqlite3_stmt* st = s.prepare(state.range(0) ? "SELECT id, d FROM t WHERE name >= 'M' ORDER BY name LIMIT 100000"
                                              : "SELECT id FROM t WHERE name >= 'M' ORDER BY name LIMIT 100000");
  std::uint64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) sum += static_cast<std::uint64_t>(sqlite3_column_int(st, 0));
    ok(s.db, rc, SQLITE_DONE, "scan");
    ok(s.db, sqlite3_reset(st), SQLITE_OK, "reset");
  }
  ok(s.db, sqlite3_finalize(st), SQLITE_OK, "finalize");
  check_answer(state, sum, data().scan_sum, "record numbers scanned");
  state.SetItemsProcessed(state.iterations() * kScan);
}
BENCHMARK(BM_SqliteScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace

int main(int argc, char** argv) {
  data().answers();  // the records, probes and answers are made before any timing starts
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

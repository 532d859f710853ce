// NTX index speed beside SQLite on 1,000,000 records: building an index on a C(20) field and
// on a compound key, 100,000 random seeks, and an ordered scan of 100,000 keys from a seek.
// Both sides run in one process on the same data; compare the ratios, not the figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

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
};

Data& data() {
  static Data d;
  return d;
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
  for (auto _ : state) build_ntx(compound ? "C.NTX" : "N.NTX", compound ? 28 : 20, compound, &peak);
  state.counters["sort_MiB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_NtxBuild)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NtxSeeks(benchmark::State& state) {
  static std::string path = build_ntx("S.NTX", 20, false);
  os::Share share = state.range(0) ? os::Share::DenyNone : os::Share::DenyAll;
  auto idx = ntx::Index::open(path, os::Access::ReadWrite, share);
  ntx::Cursor c;
  for (auto _ : state)
    for (const std::string& p : data().probes) benchmark::DoNotOptimize(idx->seek(c, p));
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
    idx->seek(c, "M");
    for (int i = 0; i < kScan && c.valid; ++i) {
      sum += c.recno;
      idx->next(c);
    }
  }
  benchmark::DoNotOptimize(sum);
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

void BM_TableIndexOn(benchmark::State& state) {
  Table& t = table();
  bool compound = state.range(0) != 0;
  std::string file = (data().dir / (compound ? "TC" : "TN")).string();
  for (auto _ : state)
    t.call("DBCREATEINDEX", {kestrel::Value::string(file), kestrel::Value::string(compound ? "NAME+DTOS(D)" : "NAME")});
}
BENCHMARK(BM_TableIndexOn)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TableSeeks(benchmark::State& state) {
  Table& t = table();
  t.call("DBCREATEINDEX", {kestrel::Value::string((data().dir / "TS").string()), kestrel::Value::string("NAME")});
  std::vector<kestrel::Value> probes;
  for (const std::string& p : data().probes) probes.push_back(kestrel::Value::string(p));
  for (auto _ : state)
    for (const kestrel::Value& p : probes) benchmark::DoNotOptimize(t.call("DBSEEK", {p, kestrel::Value::logical(true)}));
  state.SetItemsProcessed(state.iterations() * kSeeks);
}
BENCHMARK(BM_TableSeeks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TableScan(benchmark::State& state) {
  Table& t = table();
  t.call("DBCREATEINDEX", {kestrel::Value::string((data().dir / "TS2").string()), kestrel::Value::string("NAME")});
  std::int64_t sum = 0;
  for (auto _ : state) {
    t.call("DBSEEK", {kestrel::Value::string("M"), kestrel::Value::logical(true)});
    for (int i = 0; i < kScan; ++i) {
      sum += t.call("RECNO").as_int();
      t.call("DBSKIP");
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kScan);
}
BENCHMARK(BM_TableScan)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef LODKA_HAVE_SQLITE

struct Sqlite {
  sqlite3* db = nullptr;
  explicit Sqlite(const std::string& path) {
    fs::remove(path);
    sqlite3_open(path.c_str(), &db);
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
};

// A table with the same records (name, date), without an index.
std::unique_ptr<Sqlite> sqlite_table(const char* file) {
  Data& d = data();
  auto s = std::make_unique<Sqlite>((d.dir / file).string());
  s->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, d TEXT); BEGIN;");
  sqlite3_stmt* st;
  sqlite3_prepare_v2(s->db, "INSERT INTO t VALUES(?,?,?)", -1, &st, nullptr);
  for (std::uint32_t r = 0; r < kRecords; ++r) {
    sqlite3_bind_int(st, 1, static_cast<int>(r + 1));
    sqlite3_bind_text(st, 2, d.rows.data() + std::size_t{r} * 28, 20, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, d.rows.data() + std::size_t{r} * 28 + 20, 8, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  s->exec("COMMIT;");
  return s;
}

void BM_SqliteBuild(benchmark::State& state) {
  bool compound = state.range(0) != 0;
  auto s = sqlite_table(compound ? "build_c.db" : "build_n.db");
  for (auto _ : state) s->exec(compound ? "CREATE INDEX i ON t(name, d)" : "CREATE INDEX i ON t(name)");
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
  sqlite3_stmt* st;
  sqlite3_prepare_v2(s.db, seek_sql(state.range(0) != 0), -1, &st, nullptr);
  for (auto _ : state)
    for (const std::string& p : data().probes) {
      sqlite3_bind_text(st, 1, p.data(), static_cast<int>(p.size()), SQLITE_STATIC);
      if (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
      sqlite3_reset(st);
    }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kSeeks);
}
BENCHMARK(BM_SqliteSeeks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteScan(benchmark::State& state) {
  Sqlite& s = sqlite_indexed();
  sqlite3_stmt* st;
  sqlite3_prepare_v2(s.db,
                     state.range(0) ? "SELECT id, d FROM t WHERE name >= 'M' ORDER BY name LIMIT 100000"
                                    : "SELECT id FROM t WHERE name >= 'M' ORDER BY name LIMIT 100000",
                     -1, &st, nullptr);
  std::uint64_t sum = 0;
  for (auto _ : state) {
    while (sqlite3_step(st) == SQLITE_ROW) sum += static_cast<std::uint64_t>(sqlite3_column_int(st, 0));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kScan);
}
BENCHMARK(BM_SqliteScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace

int main(int argc, char** argv) {
  data();  // the records and probes are made before any timing starts
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

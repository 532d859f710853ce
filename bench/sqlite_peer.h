// SQLite as the benchmarks' peer, used as a program would use it. Every call is checked: a
// failed statement must not be timed as a fast one.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline void ok(sqlite3* db, int rc, int want, const char* what) {
  if (rc == want) return;
  std::fprintf(stderr, "sqlite: %s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  std::abort();
}

inline void exec(sqlite3* db, const char* sql) {
  ok(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK, sql);
}

// Opens (or creates) a database file; like the tables, no flush to the disk at commit.
inline sqlite3* open_sqlite(const std::string& path) {
  sqlite3* db = nullptr;
  ok(db, sqlite3_open(path.c_str(), &db), SQLITE_OK, "open");
  exec(db, "PRAGMA synchronous=OFF");
  return db;
}

}  // namespace bench

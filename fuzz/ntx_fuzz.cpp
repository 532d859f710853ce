// Fuzzes the index reader: the input is an NTX file opened over a fixed table of 300
// records (NAME C(10), N N(6)). The table is walked in index order both ways, sought, its
// keys changed (inserts and removals in the damaged tree), then reindexed. Errors go to an
// error block that answers "default"; a crash, a sanitizer report, a hang or a file error
// that does not name its file is a fault.
//
// FUZZ_WRITE_SEEDS=dir writes sound indexes of the table into dir as a starting corpus.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/table_fuzz.h"

using namespace kestrel;
using namespace fuzz;

namespace {

std::string table_bytes;

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void make_table() {
  ContextScope scope;
  std::string path = scratch_file("k.dbf");
  std::remove(path.c_str());
  call("DBCREATE", {str(path), Value::array({Value::array({str("NAME"), str("C"), num(10), num(0)}),
                                             Value::array({str("N"), str("N"), num(6), num(0)})})});
  call("DBUSEAREA", {Value::logical(true), Value(), str(path), str("K"), Value::logical(false), Value::logical(false)});
  for (int i = 0; i < 300; ++i) {
    call("DBAPPEND");
    call("FIELDPUT", {num(1), str("N" + std::to_string((i * 37) % 101))});
    call("FIELDPUT", {num(2), num((i * 53) % 211 - 100)});
  }
  if (const char* dir = std::getenv("FUZZ_WRITE_SEEDS")) {
    const char* keys[] = {"NAME", "N", "UPPER(NAME)+STR(N,6)"};
    for (int k = 0; k < 3; ++k) {
      std::string ntx = scratch_file("seed.ntx");
      call("DBCREATEINDEX", {str(ntx), str(keys[k]), Value(), Value::logical(k == 1)});
      call("DBCLEARINDEX");
      write_file(std::string(dir) + "/seed" + std::to_string(k) + ".ntx", read_file(ntx));
    }
  }
  call("DBCLOSEALL");
  table_bytes = read_file(path);
}

void use_with_index(const std::string& dbf, const std::string& ntx, bool shared) {
  call("DBUSEAREA", {Value::logical(true), Value(), str(dbf), str("K"), Value::logical(shared), Value::logical(false)});
  if (!call("USED").as_bool()) return;
  call("DBSETINDEX", {str(ntx)});
  walk_area(120);
  for (const char* k : {"N5", "N9", "", "zz"}) call("DBSEEK", {str(k), Value::logical(true)});
  call("DBSEEK", {num(-3)});
  // Key changes: removals and inserts in the tree as it is.
  call("DBGOTOP");
  for (int i = 0; i < 3 && !call("EOF").as_bool(); ++i) {
    if (shared) call("DBRLOCK");
    call("FIELDPUT", {num(1), str("M" + std::to_string(i))});
    call("FIELDPUT", {num(2), num(500 + i)});
    call("DBSKIP", {num(1)});
  }
  call("DBAPPEND");
  call("FIELDPUT", {num(1), str("A1")});
  call("DBCOMMIT");
  walk_area(20);
  call("DBCLOSEAREA");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  std::string dbf = scratch_file("k.dbf");
  std::string ntx = scratch_file("k.ntx");
  ContextScope scope;
  keep_pure_functions(ctx(), true);
  ctx().error_block = checking_default_block();
  // Exclusive use always; shared use (the update lock and the header checks) for half the inputs.
  for (bool shared : {false, true}) {
    if (shared && (size & 1)) break;
    write_file(dbf, table_bytes);
    write_file(ntx, std::string_view(reinterpret_cast<const char*>(data), size));
    guarded([&] { use_with_index(dbf, ntx, shared); });
    guarded([] { call("DBCLOSEALL"); });
  }
  // REINDEX rebuilds whatever the file held.
  write_file(dbf, table_bytes);
  write_file(ntx, std::string_view(reinterpret_cast<const char*>(data), size));
  guarded([&] {
    call("DBUSEAREA", {Value::logical(true), Value(), str(dbf), str("K"), Value::logical(false), Value::logical(false)});
    call("DBSETINDEX", {str(ntx)});
    call("DBREINDEX");
    walk_area(5);
  });
  guarded([] { call("DBCLOSEALL"); });
  return 0;
}

// Fuzzes the table reader: the input is a DBF file, optionally followed by the marker
// "KDBT" and its DBT memo file. The first byte picks shared/exclusive and read-only use.
// The table is opened through DBUSEAREA, walked forwards and backwards with every field
// read, then written to (a field, a memo, an append). Errors go to an error block that
// answers "default"; a crash, a sanitizer report, a hang, a file error that does not name
// its file, or a file grown far past its input is a fault.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/table_fuzz.h"

using namespace kestrel;
using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  int mode = data[0];
  std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view dbf = all, dbt;
  if (auto at = all.find("KDBT"); at != std::string_view::npos) {
    dbf = all.substr(0, at);
    dbt = all.substr(at + 4);
  }
  std::string path = scratch_file("t.dbf");
  write_file(path, dbf);
  std::string memo = scratch_file("t.dbt");
  if (!dbt.empty()) write_file(memo, dbt);
  else std::remove(memo.c_str());

  ContextScope scope;
  keep_pure_functions(ctx(), true);
  ctx().error_block = checking_default_block();
  bool shared = mode & 1, read_only = mode & 2;
  guarded([&] {
    call("DBUSEAREA", {Value::logical(true), Value(), str(path), str("T"), Value::logical(shared),
                       Value::logical(read_only)});
    if (!call("USED").as_bool()) return;
    walk_area(200);
    if (!read_only) {
      call("DBGOTOP");
      if (shared) call("DBRLOCK");
      std::int64_t fields = call("FCOUNT").as_int();
      for (std::int64_t i = 1; i <= fields; ++i) {
        Value v = call("FIELDGET", {num(i)});
        if (v.is_string()) v = Value::string(std::string(v.str()) + "memo text that is longer than before");
        call("FIELDPUT", {num(i), v});
      }
      call("DBAPPEND");
      call("DBCOMMIT");
      walk_area(5);
    }
    call("DBCLOSEAREA");
  });
  guarded([] { call("DBCLOSEALL"); });
  // A write through a damaged header or pointer must not grow the files by far.
  for (const std::string& f : {path, memo}) {
    std::error_code ec;
    auto bytes = std::filesystem::file_size(f, ec);
    if (!ec && bytes > size + (1u << 20)) {
      std::fprintf(stderr, "%s grew to %ju bytes\n", f.c_str(), static_cast<std::uintmax_t>(bytes));
      std::abort();
    }
  }
  return 0;
}

// The database browse (procedure n11) as a user meets it: the procedure reads its block,
// builds its columns, opens its window on an indexed table and pages down 100 times, each page
// painted whole before the next key, then Esc. The same on 1,000, 100,000 and 1,000,000 records, in
// exclusive and in shared use: the time should not grow with the table.
//
// Every run is checked: after the 100 pages the record under the cursor must hold the key
// that an independent sort of the table's keys puts 100 pages below the first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/main.h"
#include "common/obr.h"
#include "kestrel/core/core.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/session.h"
#include "tools/lib/ctlsource.h"

using namespace kestrel;

namespace {

constexpr int kPages = 100;
// The window of the block below: rows 1-12 with a frame, one heading row and its separator,
// the footing separator on the frame's bottom line: 8 rows of records.
constexpr int kRows = 8;

Value call(std::string_view name, std::vector<Value> a = {}) { return ctx().call(name, a); }

std::string key_of(std::int64_t i) {
  std::string k = std::to_string((i * 7919) % 1000003);
  return k + std::string(10 - k.size(), ' ');
}

// The control pair: label 1 starts the browse of label 2, which returns on Esc.
constexpr std::string_view kControl =
    "@1\nn11002\n"
    "@2\n0;n11;2;1;0;12;79;0;0;1;0;0;0;0;0;1\n0\n17;4;31;4;17\nF;Key;KEY\nF;No;NO\nF;Name;NAME\nF;Sum;SUM\n";

struct Files {
  std::filesystem::path dir;
  std::map<std::int64_t, bool> made;
  Files() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lodka-n11bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    std::string error;
    if (!lodka::ctl::write_control_pair(kControl, (dir / "control.0").string(), (dir / "offset.0").string(), error))
      std::abort();
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // T<n>.dbf with its index on KEY, made once per run (in the current context's drive C).
  std::string table(std::int64_t n) {
    std::string name = "T" + std::to_string(n);
    if (made[n]) return name;
    call("DBCREATE", {Value::string(name),
                      Value::array({Value::array({Value::string("NO"), Value::string("N"), Value::integer(8), Value::integer(0)}),
                                    Value::array({Value::string("NAME"), Value::string("C"), Value::integer(20), Value::integer(0)}),
                                    Value::array({Value::string("SUM"), Value::string("N"), Value::integer(10), Value::integer(2)}),
                                    Value::array({Value::string("KEY"), Value::string("C"), Value::integer(10), Value::integer(0)})})});
    call("DBUSEAREA", {Value::logical(true), Value(), Value::string(name), Value(), Value::logical(false), Value::logical(false)});
    for (std::int64_t i = 1; i <= n; ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {Value::integer(1), Value::integer(i)});
      call("FIELDPUT", {Value::integer(2), Value::string("customer " + std::to_string(i % 1000))});
      call("FIELDPUT", {Value::integer(3), Value::number(static_cast<double>(i % 997) * 1.25, 10, 2)});
      call("FIELDPUT", {Value::integer(4), Value::string(key_of(i))});
    }
    call("DBCREATEINDEX", {Value::string(name), Value::string("KEY")});
    call("DBCLOSEAREA");
    made[n] = true;
    return name;
  }
};

Files& files() {
  static Files f;
  return f;
}

void use_drive_c() {
  os::DriveTable drives;
  drives.map('C', files().dir.string());
  os::file_service().names = os::DosNames(drives);
}

// Arguments: records, shared (1) or exclusive (0).
void BM_ProcN11OpenAndPageDown(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool shared = state.range(1) != 0;
  ContextScope scope;
  use_drive_c();
  std::string table = files().table(n);
  term::HeadlessSession session;
  ctx().sets.set_logical(Set::Exact, true);
  ctx().sets.set_logical(Set::SoftSeek, true);
  lodka::CommandLine cl;
  lodka::create_startup_settings(cl);
  lodka::create_pass_state("0", "");
  lodka::COLOR();
  lodka::LOADVAR();
  call("DBUSEAREA", {Value::logical(true), Value(), Value::string(table), Value(), Value::logical(shared), Value::logical(false)});
  call("DBSETINDEX", {Value::string(table)});

  std::vector<std::string> keys;
  for (std::int64_t i = 1; i <= n; ++i) keys.push_back(key_of(i));
  const auto at = static_cast<std::size_t>(kPages * kRows);
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(at), keys.end());
  const std::string expected = keys[at];

  bool wrong = false;
  for (auto _ : state) {
    call("DBGOTOP");
    term::KeyScript script;
    // A pause between keys lets each page be painted whole (on the session's virtual clock).
    for (int i = 0; i < kPages; ++i) script.wait(1).key(key::PgDn);
    script.wait(1).key(key::Esc);
    session.keys(script);
    if (Value* h = ctx().memvars.find("HANDS"); h && h->as_int() > 0) os::low_files().close(static_cast<int>(h->as_int()));
    lodka::load_first_step();
    lodka::MANAGER(0);
    wrong |= call("FIELDGET", {Value::integer(4)}).str() != expected;
  }
  if (wrong) state.SkipWithError("100 pages down did not end on the key they should");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPages);
  call("DBCLOSEAREA");
}
BENCHMARK(BM_ProcN11OpenAndPageDown)
    ->ArgsProduct({{1000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"records", "shared"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

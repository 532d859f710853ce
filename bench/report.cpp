// The band report generator (procedure i02) on a table of 100,000 records, side by side in one
// run with a plain C++ loop that writes the same lines from the same values with a buffered
// stream. The report has one record line of two items (a name and a formatted amount), no
// groups and no paging, and its progress window is off, so the pair compares the cost of
// walking the table, evaluating the items and positioning the output with the bare writing.
//
// After the pair the two files must be byte for byte equal.
#include <benchmark/benchmark.h>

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
#include "kestrel/os/fileservice.h"
#include "kestrel/term/session.h"
#include "tools/lib/ctlsource.h"

using namespace kestrel;

namespace {

constexpr std::int64_t kRecords = 100000;

Value call(std::string_view name, std::vector<Value> a = {}) { return ctx().call(name, a); }

std::string name_of(std::int64_t i) {
  std::string s = "customer " + std::to_string(i % 1000);
  return s + std::string(20 - s.size(), ' ');
}
double amount_of(std::int64_t i) { return static_cast<double>(i % 997) * 1.25; }

// Label 1 calls the report of label 2, which returns.
constexpr std::string_view kControl =
    "@1\ni02002\n"
    "@2\n0\n\n01  00000 0\np01000  &NAME\np01022  &STR(SUM,10,2)\nПечатать один документ?\nКлюч:\nFreport.out\n001\n";

struct Files {
  std::filesystem::path dir;
  Files() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lodka-i02bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    std::string error;
    if (!lodka::ctl::write_control_pair(kControl, host("control.0"), host("offset.0"), error)) std::abort();
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string host(const std::string& name) const { return (dir / name).string(); }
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

// SALES.DBF with the records, made once.
void make_table() {
  static bool made = false;
  if (made) return;
  call("DBCREATE", {Value::string("SALES"),
                    Value::array({Value::array({Value::string("NAME"), Value::string("C"), Value::integer(20), Value::integer(0)}),
                                  Value::array({Value::string("SUM"), Value::string("N"), Value::integer(10), Value::integer(2)})})});
  call("DBUSEAREA", {Value::logical(true), Value(), Value::string("SALES"), Value(), Value::logical(false), Value::logical(false)});
  for (std::int64_t i = 1; i <= kRecords; ++i) {
    call("DBAPPEND");
    call("FIELDPUT", {Value::integer(1), Value::string(name_of(i))});
    call("FIELDPUT", {Value::integer(2), Value::number(amount_of(i), 10, 2)});
  }
  call("DBCLOSEAREA");
  made = true;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_ReportThroughProcI02(benchmark::State& state) {
  ContextScope scope;
  use_drive_c();
  make_table();
  term::HeadlessSession session;
  lodka::CommandLine cl;
  lodka::create_startup_settings(cl);
  lodka::create_pass_state("0", "");
  lodka::COLOR();
  lodka::LOADVAR();
  lodka::make_public("LOG", Value::string("N"));
  call("DBSELECTAREA", {Value::integer(1)});
  call("DBUSEAREA", {Value::logical(false), Value(), Value::string("SALES"), Value(), Value::logical(false), Value::logical(false)});
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(files().host("report.out"));
    call("DBGOTOP");
    if (Value* h = ctx().memvars.find("HANDS"); h && h->as_int() > 0) os::low_files().close(static_cast<int>(h->as_int()));
    lodka::load_first_step();
    state.ResumeTiming();
    lodka::MANAGER(0);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
  call("DBCLOSEAREA");
}
BENCHMARK(BM_ReportThroughProcI02)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlainLoopWritingTheSameLines(benchmark::State& state) {
  const std::string path = files().host("plain.out");
  for (auto _ : state) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    char amount[32];
    for (std::int64_t i = 1; i <= kRecords; ++i) {
      std::snprintf(amount, sizeof amount, "%10.2f", amount_of(i));
      if (i > 1) out << "\r\n";
      out << name_of(i) << "  " << amount;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
  const std::string plain = read_all(path), report = read_all(files().host("report.out"));
  if (plain != report) {
    std::size_t at = 0;
    while (at < plain.size() && at < report.size() && plain[at] == report[at]) ++at;
    const std::string why = "the report and the plain loop differ from byte " + std::to_string(at) + " (" +
                            std::to_string(report.size()) + " and " + std::to_string(plain.size()) + " bytes)";
    state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_PlainLoopWritingTheSameLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Whole files, side by side with the system's own tools in one run: RECODE of a 100 MB CP866
// text to UTF-8 next to iconv(1), and FILECOPY of it next to cp(1). Both tools run through the
// runtime's process layer. After each pair the two results must be byte for byte equal.
//
// The text holds ASCII and Cyrillic letters only, where both conversions agree by definition
// (iconv has no forms for the pairing of the other CP866 characters). Times are wall-clock
// times, since the tools spend theirs in a child process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/fileio.h"
#include "common/recode.h"
#include "kestrel/core/core.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/process.h"

namespace {

using namespace kestrel;

constexpr std::size_t kFileSize = 100u << 20;

struct Workspace {
  std::string dir;
  Workspace() {
    char tmpl[] = "/tmp/lodka-bench-files-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "";
    std::string cp866;
    for (char32_t c : std::u32string(U"Счёт 0042: оплата по договору, сумма 1 234,56 руб. ABCDEFGH\r\n")) {
      int b = cp866_from_unicode(c);
      cp866 += static_cast<char>(b);
    }
    std::ofstream out(dir + "/source.txt", std::ios::binary);
    for (std::size_t n = 0; n < kFileSize; n += cp866.size()) out << cp866;
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string host(const std::string& name) const { return dir + "/" + name; }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

bool same_bytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  while (true) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (ba.compare(0, static_cast<std::size_t>(fa.gcount()), bb, 0, static_cast<std::size_t>(fb.gcount())) != 0) return false;
  }
}

// A runtime whose drive C is the workspace.
struct Runtime {
  ContextScope scope;
  Runtime() {
    os::DriveTable t;
    t.map('C', workspace().dir);
    os::file_service().names = os::DosNames(t);
    os::dos_names().change_dir("C:\\");
  }
};

int run_tool(const std::string& program, std::vector<std::string> args, const std::string& output = {}) {
  os::ChildSpec child;
  child.program = program;
  child.args = std::move(args);
  if (!output.empty()) child.output = {os::StreamTarget::file, output, false};
  os::ChildOutcome r = os::run_child(child);
  return r.started() ? r.exit_code : -1;
}

void BM_RecodeToUtf8(benchmark::State& state) {
  Runtime rt;
  Workspace& w = workspace();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(w.host("source.txt"), w.host("recoded.txt"), std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    if (!lodka::RECODE("recoded.txt", "dos", "utf8")) state.SkipWithError("RECODE failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RecodeToUtf8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_IconvToUtf8(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state)
    if (run_tool("/usr/bin/iconv", {"-f", "CP866", "-t", "UTF-8", w.host("source.txt")}, w.host("iconv.txt")) != 0)
      state.SkipWithError("iconv failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  if (!same_bytes(w.host("recoded.txt"), w.host("iconv.txt"))) state.SkipWithError("RECODE and iconv differ");
}
BENCHMARK(BM_IconvToUtf8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Filecopy(benchmark::State& state) {
  Runtime rt;
  for (auto _ : state)
    if (!lodka::FILECOPY("source.txt", "copied.txt")) state.SkipWithError("FILECOPY failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Filecopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Cp(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state)
    if (run_tool("/bin/cp", {w.host("source.txt"), w.host("cp.txt")}) != 0) state.SkipWithError("cp failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  if (!same_bytes(w.host("copied.txt"), w.host("cp.txt")) || !same_bytes(w.host("source.txt"), w.host("cp.txt")))
    state.SkipWithError("FILECOPY and cp differ");
}
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Cost of showing the screen on the terminal device: a full 80x25 screen where every cell
// changes (character and colour), next to a screen where one cell changes and to the cost of
// only filling the buffer. Output goes to /dev/null through a real terminal description.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "kestrel/term/terminal.h"

namespace {

using kestrel::term::ScreenBuffer;
using kestrel::term::ShowState;
using kestrel::term::TerminalBackend;

struct Device {
  Device() {
    out = std::fopen("/dev/null", "w");
    std::string error;
    dev = TerminalBackend::open_output("xterm-256color", out, 25, 80, error);
    if (!dev) std::fprintf(stderr, "%s\n", error.c_str());
  }
  ~Device() {
    dev.reset();
    if (out) std::fclose(out);
  }
  FILE* out = nullptr;
  std::unique_ptr<TerminalBackend> dev;
};

void fill(ScreenBuffer& s, int frame) {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      // Box-drawing, Cyrillic and ASCII bytes; every colour pair in turn.
      const int v = r * 80 + c + frame;
      const unsigned char ch = static_cast<unsigned char>(frame & 1 ? 0x80 + (v % 0x70) : 0x21 + (v % 0x5E));
      s.put(r, c, ch, static_cast<unsigned char>(v * 7 + frame));
    }
}

void BM_FullScreenEveryCellChanged(benchmark::State& state) {
  Device d;
  if (!d.dev) {
    state.SkipWithError("no terminal description");
    return;
  }
  ScreenBuffer a(25, 80), b(25, 80);
  fill(a, 0);
  fill(b, 1);
  ShowState st;
  int i = 0;
  for (auto _ : state) d.dev->show((i++ & 1) ? b : a, st);
}
BENCHMARK(BM_FullScreenEveryCellChanged);

void BM_OneCellChanged(benchmark::State& state) {
  Device d;
  if (!d.dev) {
    state.SkipWithError("no terminal description");
    return;
  }
  ScreenBuffer s(25, 80);
  fill(s, 0);
  ShowState st;
  int i = 0;
  for (auto _ : state) {
    s.put(12, 40, static_cast<unsigned char>('A' + (i++ & 15)), 0x1F);
    d.dev->show(s, st);
  }
}
BENCHMARK(BM_OneCellChanged);

void BM_FillBufferOnly(benchmark::State& state) {
  ScreenBuffer s(25, 80);
  int i = 0;
  for (auto _ : state) {
    fill(s, i++ & 1);
    benchmark::DoNotOptimize(s.row_cells(0));
  }
}
BENCHMARK(BM_FillBufferOnly);

}  // namespace

BENCHMARK_MAIN();

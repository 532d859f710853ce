// Cost of showing the screen on the terminal device: a full 80x25 screen where every cell
// changes (character and colour), next to a screen where one cell changes and to the cost of
// only filling the buffer. Output goes to /dev/null through a real terminal description;
// before the run, the same frames go to a file and must carry the glyphs of every changed
// cell in order, and nothing more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "kestrel/core/cp866.h"
#include "kestrel/term/terminal.h"

namespace {

using kestrel::term::ScreenBuffer;
using kestrel::term::ShowState;
using kestrel::term::TerminalBackend;

struct Device {
  explicit Device(bool to_file = false) {
    out = to_file ? std::tmpfile() : std::fopen("/dev/null", "w");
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

// The glyphs of a frame's output in the order written: escape sequences and control bytes
// left out.
std::string glyphs_written(const std::string& out) {
  std::string g;
  for (std::size_t i = 0; i < out.size();) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
      i += 2;
      while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) ++i;
      ++i;
    } else if (c == 0x1B) {
      i += (i + 1 < out.size() && (out[i + 1] == '(' || out[i + 1] == ')')) ? 3 : 2;
    } else if (c < 0x20) {
      ++i;
    } else {
      g += out[i++];
    }
  }
  return g;
}

// The glyphs of the cells of rows r0..r1, columns c0..c1, row by row.
std::string glyphs_of(const ScreenBuffer& s, int r0, int c0, int r1, int c1) {
  std::string g;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) kestrel::append_utf8(g, kestrel::cp866_screen_glyph(s.row_cells(r)[c].ch));
  return g;
}

// Shows each frame in turn on a file and checks the glyphs written for it.
struct Frame {
  const ScreenBuffer* screen;
  int r0, c0, r1, c1;  // the cells that changed
};
bool writes_what_changed(benchmark::State& state, std::initializer_list<Frame> frames) {
  Device d(true);
  if (!d.dev) {
    state.SkipWithError("no terminal description");
    return false;
  }
  ShowState st;
  long pos = 0;
  int n = 0;
  for (const Frame& f : frames) {
    d.dev->show(*f.screen, st);
    std::fflush(d.out);
    const long end = std::ftell(d.out);
    std::string out(static_cast<std::size_t>(end - pos), '\0');
    std::fseek(d.out, pos, SEEK_SET);
    out.resize(std::fread(out.data(), 1, out.size(), d.out));
    std::fseek(d.out, end, SEEK_SET);
    pos = end;
    if (glyphs_written(out) != glyphs_of(*f.screen, f.r0, f.c0, f.r1, f.c1)) {
      state.SkipWithError(("frame " + std::to_string(n) + " does not carry the glyphs of its changed cells").c_str());
      return false;
    }
    ++n;
  }
  return true;
}

void BM_FullScreenEveryCellChanged(benchmark::State& state) {
  ScreenBuffer a(25, 80), b(25, 80);
  fill(a, 0);
  fill(b, 1);
  if (!writes_what_changed(state, {{&a, 0, 0, 24, 79}, {&b, 0, 0, 24, 79}, {&a, 0, 0, 24, 79}})) return;
  Device d;
  if (!d.dev) {
    state.SkipWithError("no terminal description");
    return;
  }
  ShowState st;
  int i = 0;
  for (auto _ : state) d.dev->show((i++ & 1) ? b : a, st);
}
BENCHMARK(BM_FullScreenEveryCellChanged);

void BM_OneCellChanged(benchmark::State& state) {
  ScreenBuffer s(25, 80);
  fill(s, 0);
  ScreenBuffer changed = s;
  changed.put(12, 40, 'A', 0x1F);
  if (!writes_what_changed(state, {{&s, 0, 0, 24, 79}, {&changed, 12, 40, 12, 40}})) return;
  Device d;
  if (!d.dev) {
    state.SkipWithError("no terminal description");
    return;
  }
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

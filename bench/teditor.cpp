// Per-key cost of the text editor against the length of the text: a text of 100 and one of
// 10,000 lines is opened, the cursor goes to its end and back to its top, and 100 characters
// (words and blanks, so that the first paragraph wraps several times) are typed there. Only the
// changed paragraph is re-cut and only the window is drawn, so the time per key and the cells
// drawn per key should be the same for both. Each run checks the text it left.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/classes/teditor.h"
#include "kestrel/core/context.h"
#include "kestrel/term/keys.h"
#include "kestrel/ui/console.h"
#include "null_console.h"

using namespace kestrel;
using namespace kestrel::ui;
using lodka::TextEditor;

namespace {

using bench::NullConsole;


std::string text_of(int lines) {
  std::string t;
  for (int i = 1; i <= lines; ++i) t += "Line " + std::to_string(i) + " of the print file, with a few words\r\n";
  return t;
}

constexpr std::string_view kTyped = "typed words at the top of a long text ";

void BM_EditorTypeAtTop(benchmark::State& state) {
  ContextScope scope;
  auto con = std::make_unique<NullConsole>();
  NullConsole* counter = con.get();
  install_console(std::move(con));
  ctx().sets.set_logical(Set::Insert, true);
  ctx().sets.set_logical(Set::Scoreboard, false);
  const int lines = static_cast<int>(state.range(0));
  const std::string text = text_of(lines);
  constexpr int kKeys = 100;
  std::size_t cells = 0;
  TextEditor ed;
  TextEditor::Setup s;
  s.text = text;
  s.top = Value::integer(1);
  s.left = Value::integer(1);
  s.bottom = Value::integer(22);
  s.right = Value::integer(78);
  s.line_length = Value::integer(60);
  ed.create(s);
  ed.edit_key(key::CtrlPgDn);
  ed.edit_key(key::CtrlPgUp);
  const std::string first_line = ed.line(1)->text;
  std::string typed;
  for (int i = 0; i < kKeys; ++i) typed += kTyped[static_cast<std::size_t>(i) % kTyped.size()];
  for (auto _ : state) {
    counter->bytes = 0;
    for (int i = 0; i < kKeys; ++i) ed.edit_key(static_cast<unsigned char>(typed[static_cast<std::size_t>(i)]));
    state.PauseTiming();
    cells += counter->bytes;
    // Every line is still there, after the typed words, and nothing else changed.
    const std::string got = ed.get_text(false);
    if (got.size() != text.size() + kKeys || got.compare(kKeys, std::string::npos, text) != 0 ||
        got.compare(0, kKeys, typed) != 0)
      state.SkipWithError("the typed text is wrong");
    // The first paragraph back as it was, the cursor at the top again.
    while (ed.line(1)->soft) ed.remove_line(1);
    ed.remove_line(1);
    ed.insert_line(first_line, false, 1);
    ed.goto_pos(1, 1, true);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  state.counters["cells_per_key"] =
      benchmark::Counter(static_cast<double>(cells) / static_cast<double>(state.iterations() * kKeys));
}
BENCHMARK(BM_EditorTypeAtTop)->Arg(100)->Arg(10000);

// Opening and going to the end: the text is read once, so this grows with it.
void BM_EditorOpenAndGoToEnd(benchmark::State& state) {
  ContextScope scope;
  install_console(std::make_unique<NullConsole>());
  const std::string text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TextEditor ed;
    TextEditor::Setup s;
    s.text = text;
    s.line_length = Value::integer(60);
    ed.create(s);
    ed.edit_key(key::CtrlPgDn);
    benchmark::DoNotOptimize(ed.row);
  }
}
BENCHMARK(BM_EditorOpenAndGoToEnd)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();

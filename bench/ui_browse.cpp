// Stabilize time of a browse against the size of what it shows: a page down (and a full
// repaint) over 1,000 and over 1,000,000 rows of an ordered source. The source keeps its order
// as a sorted array of record numbers, the way an index walk gives them, so the figures show
// what the browse itself costs per page; they should not grow with the size.
//
// Every run goes back to its start after the same number of moves, whatever the size, so both
// sizes time the same repaints; at each return the browse must stand where that many moves
// take it, or the run ends with an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kestrel/core/context.h"
#include "kestrel/ui/browse.h"
#include "kestrel/ui/console.h"
#include "null_console.h"

using namespace kestrel;
using namespace kestrel::ui;

namespace {

using bench::NullConsole;


struct Table {
  std::vector<std::int32_t> order;  // record numbers in key order
  std::vector<double> amount;
  std::size_t at = 0;
  explicit Table(std::size_t n) : order(n), amount(n) {
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 rng(7);
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t i = 0; i < n; ++i) amount[i] = static_cast<double>(i % 997) * 1.25;
  }
  int skip(int n) {
    std::int64_t target = std::clamp<std::int64_t>(static_cast<std::int64_t>(at) + n, 0, static_cast<std::int64_t>(order.size()) - 1);
    int moved = static_cast<int>(target - static_cast<std::int64_t>(at));
    at = static_cast<std::size_t>(target);
    return moved;
  }
};

constexpr int kPagesPerRound = 16;
constexpr int kRowsPerRound = 500;

void BM_BrowsePageDown(benchmark::State& state) {
  ContextScope scope;
  install_console(std::make_unique<NullConsole>());
  Table t(static_cast<std::size_t>(state.range(0)));
  Table* tp = &t;
  auto b = make_browse(1, 0, 23, 79);
  b->skip_block = make_block([tp](std::span<const Value> a) { return Value::integer(tp->skip(static_cast<int>(a[0].as_int()))); });
  b->go_top_block = make_block([tp](std::span<const Value>) { tp->at = 0; return Value(); });
  b->go_bottom_block = make_block([tp](std::span<const Value>) { tp->at = tp->order.size() - 1; return Value(); });
  b->head_sep = "\xc4\xc2\xc4";
  b->col_sep = " \xb3 ";
  b->add_column(Value::object(make_column(Value::string("Record"), make_block([tp](std::span<const Value>) {
    return Value::integer(tp->order[tp->at], 8);
  }))));
  b->add_column(Value::object(make_column(Value::string("Amount"), make_block([tp](std::span<const Value>) {
    return Value::number(tp->amount[static_cast<std::size_t>(tp->order[tp->at])], 10, 2);
  }))));
  b->add_column(Value::object(make_column(Value::string("Name;(text)"), make_block([tp](std::span<const Value>) {
    return Value::string("customer " + std::to_string(tp->order[tp->at] % 1000));
  }))));
  b->force_stable();
  const std::size_t round_end = static_cast<std::size_t>(kPagesPerRound * b->row_count());
  std::size_t pages = 0;
  bool wrong = false;
  for (auto _ : state) {
    if (pages % kPagesPerRound == 0 && pages > 0) {
      wrong |= tp->at != round_end;
      b->go_top();
      b->force_stable();
    }
    b->page_down();
    b->force_stable();
    ++pages;
  }
  if (wrong) state.SkipWithError("a round of page downs did not end where it should");
  state.SetItemsProcessed(static_cast<std::int64_t>(pages));
}
BENCHMARK(BM_BrowsePageDown)->Arg(1000)->Arg(1000000);

void BM_BrowseScrollOneRow(benchmark::State& state) {
  ContextScope scope;
  install_console(std::make_unique<NullConsole>());
  Table t(static_cast<std::size_t>(state.range(0)));
  Table* tp = &t;
  auto b = make_browse(1, 0, 23, 79);
  b->skip_block = make_block([tp](std::span<const Value> a) { return Value::integer(tp->skip(static_cast<int>(a[0].as_int()))); });
  b->go_top_block = make_block([tp](std::span<const Value>) { tp->at = 0; return Value(); });
  b->go_bottom_block = make_block([tp](std::span<const Value>) { tp->at = tp->order.size() - 1; return Value(); });
  b->add_column(Value::object(make_column(Value::string("Record"), make_block([tp](std::span<const Value>) {
    return Value::integer(tp->order[tp->at], 8);
  }))));
  auto start = [&] {
    b->go_top();
    b->force_stable();
    for (int i = 0; i < 30; ++i) b->down();
    b->force_stable();
  };
  start();
  int moves = 0;
  bool wrong = false;
  for (auto _ : state) {
    if (moves == kRowsPerRound) {
      wrong |= tp->at != 30 + kRowsPerRound;
      start();
      moves = 0;
    }
    b->down();
    b->force_stable();
    ++moves;
  }
  if (wrong) state.SkipWithError("a round of one-row moves did not end where it should");
}
BENCHMARK(BM_BrowseScrollOneRow)->Arg(1000)->Arg(1000000);

// The same over a table of the table runtime (natural order), through TBROWSEDB's blocks.
Value call(std::string_view name, std::vector<Value> a = {}) { return ctx().call(name, a); }

struct TableFiles {
  std::filesystem::path dir;
  std::map<std::int64_t, std::string> made;
  TableFiles() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrel-uibench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~TableFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // A table of n records, made once per run.
  std::string table(std::int64_t n) {
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    std::string file = (dir / ("T" + std::to_string(n))).string();
    ContextScope scope;
    call("DBCREATE", {Value::string(file),
                      Value::array({Value::array({Value::string("NO"), Value::string("N"), Value::integer(8), Value::integer(0)}),
                                    Value::array({Value::string("NAME"), Value::string("C"), Value::integer(20), Value::integer(0)}),
                                    Value::array({Value::string("SUM"), Value::string("N"), Value::integer(10), Value::integer(2)}),
                                    Value::array({Value::string("KEY"), Value::string("C"), Value::integer(10), Value::integer(0)})})});
    call("DBUSEAREA", {Value::logical(true), Value(), Value::string(file), Value(), Value::logical(false), Value::logical(false)});
    for (std::int64_t i = 1; i <= n; ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {Value::integer(1), Value::integer(i)});
      call("FIELDPUT", {Value::integer(2), Value::string("customer " + std::to_string(i % 1000))});
      call("FIELDPUT", {Value::integer(3), Value::number(static_cast<double>(i % 997) * 1.25, 10, 2)});
      // A key whose order is not the records' order.
      call("FIELDPUT", {Value::integer(4), Value::string(std::to_string((i * 7919) % 1000003))});
    }
    if (ctx().function_exists("DBCREATEINDEX"))
      call("DBCREATEINDEX", {Value::string(file + ".ntx"), Value::string("KEY")});
    call("DBCLOSEAREA");
    made[n] = file;
    return file;
  }
};

TableFiles& files() {
  static TableFiles f;
  return f;
}

void BM_DbBrowsePageDown(benchmark::State& state) {
  std::string file = files().table(state.range(0));
  ContextScope scope;
  install_console(std::make_unique<NullConsole>());
  call("DBUSEAREA", {Value::logical(true), Value(), Value::string(file), Value(), Value::logical(true), Value::logical(true)});
  auto b = make_db_browse(1, 0, 23, 79);
  b->head_sep = "\xc4\xc2\xc4";
  b->col_sep = " \xb3 ";
  for (const char* f : {"NO", "NAME", "SUM"})
    b->add_column(Value::object(make_column(Value::string(f), call("FIELDBLOCK", {Value::string(f)}))));
  // Start in the middle, so that both sizes page over records of the same kind.
  const std::int64_t first = state.range(0) / 2;
  auto start = [&] {
    call("DBGOTO", {Value::integer(first)});
    b->refresh_all();
    b->force_stable();
  };
  start();
  const std::int64_t round_end = first + kPagesPerRound * b->row_count();
  int pages = 0;
  bool wrong = false;
  for (auto _ : state) {
    if (pages == kPagesPerRound) {
      wrong |= call("RECNO").as_int() != round_end;
      start();
      pages = 0;
    }
    b->page_down();
    b->force_stable();
    ++pages;
  }
  if (wrong) state.SkipWithError("a round of page downs did not end on the record it should");
  call("DBCLOSEAREA");
}
BENCHMARK(BM_DbBrowsePageDown)->Arg(1000)->Arg(1000000);

// The same in the order of an index over the table.
void BM_DbIndexedBrowsePageDown(benchmark::State& state) {
  std::string file = files().table(state.range(0));
  ContextScope scope;
  if (!ctx().function_exists("ORDLISTADD")) {
    state.SkipWithError("no index support");
    return;
  }
  install_console(std::make_unique<NullConsole>());
  call("DBUSEAREA", {Value::logical(true), Value(), Value::string(file), Value(), Value::logical(true), Value::logical(true)});
  call("ORDLISTADD", {Value::string(file + ".ntx")});
  auto b = make_db_browse(1, 0, 23, 79);
  for (const char* f : {"KEY", "NO", "NAME", "SUM"})
    b->add_column(Value::object(make_column(Value::string(f), call("FIELDBLOCK", {Value::string(f)}))));
  b->go_top();
  b->force_stable();
  // The key that a round of page downs from the top ends on, by an independent sort of the
  // keys the table was made with.
  std::vector<std::string> keys;
  for (std::int64_t i = 1; i <= state.range(0); ++i) {
    std::string k = std::to_string((i * 7919) % 1000003);
    keys.push_back(k + std::string(10 - k.size(), ' '));
  }
  const auto at = static_cast<std::size_t>(kPagesPerRound * b->row_count());
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(at), keys.end());
  const std::string round_end = keys[at];
  int pages = 0;
  bool wrong = false;
  for (auto _ : state) {
    if (pages == kPagesPerRound) {
      wrong |= call("FIELDGET", {Value::integer(4)}).str() != round_end;
      b->go_top();
      b->force_stable();
      pages = 0;
    }
    b->page_down();
    b->force_stable();
    ++pages;
  }
  if (wrong) state.SkipWithError("a round of page downs did not end on the key it should");
  call("DBCLOSEAREA");
}
BENCHMARK(BM_DbIndexedBrowsePageDown)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();

/*
 * Keeps one console for each context and hands it to the widgets through port, which makes it from
 * the factory on first use unless install_console has already put one there.
 */
#include "kestrel/ui/console.h"

#include <stdexcept>

#include "kestrel/core/context.h"
#include "kestrel/core/frame.h"

namespace kestrel::ui {
namespace {

// Shared by all contexts, unlike the console itself, and needed only where no console was
// installed.
std::unique_ptr<Console> (*g_factory)() = nullptr;

struct ConsoleService final : Service {
  std::unique_ptr<Console> console;
};

}  // namespace

Console& port() {
  auto& s = ctx().service<ConsoleService>();
  if (!s.console) {
    if (!g_factory) throw std::logic_error("no console installed");
    s.console = g_factory();
  }
  return *s.console;
}

void install_console(std::unique_ptr<Console> c) { ctx().service<ConsoleService>().console = std::move(c); }

void set_default_console_factory(std::unique_ptr<Console> (*factory)()) { g_factory = factory; }

std::vector<Value> hot_key_arguments() {
  Value readvar;
  if (ctx().function_exists("READVAR")) readvar = ctx().call("READVAR");
  // The block still gets a string when READVAR does not exist or returns something else.
  if (!readvar.is_string()) readvar = Value::string("");
  return {Value::string(proc_name(0)), Value::integer(proc_line(0)), readvar};
}

bool run_hot_key(int key) { return port().run_hot_key(key); }

int wait_key(double seconds) { return port().wait_key(seconds); }

std::string color_part(std::string_view color_list, int n) {
  int part = 1;
  std::size_t start = 0;
  // Running one step past the end lets the last part close without a comma. For "W/N, N/W" and n =
  // 2 the result is "N/W", trimmed of its blank.
  for (std::size_t i = 0; i <= color_list.size(); ++i) {
    if (i == color_list.size() || color_list[i] == ',') {
      if (part == n) {
        std::string_view p = color_list.substr(start, i - start);
        while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
        while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
        return std::string(p);
      }
      ++part;
      start = i + 1;
    }
  }
  return {};
}

}  // namespace kestrel::ui

// What the widgets need of the console: positioned coloured output, boxes, cursor, colour,
// delayed updates, saved regions and keys. By default this is the runtime's console
// (term_console.cpp); a test may install its own. Every widget waits through `wait_key`, which
// runs the hot key (SETKEY block) of a key and goes on waiting, as xBase wait states do.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace kestrel::ui {

class Console {
 public:
  virtual ~Console() = default;
  virtual int max_row() const = 0;
  virtual int max_col() const = 0;
  // Text (CP866) at a place in a colour such as "W+/B"; clipped at the screen edge.
  virtual void write(int row, int col, std::string_view text, std::string_view color) = 0;
  // A frame of 8 border characters (+ optional fill) in a colour.
  virtual void box(int top, int left, int bottom, int right, std::string_view frame,
                   std::string_view color) = 0;
  virtual void set_pos(int row, int col) = 0;
  virtual int row() const = 0;
  virtual int col() const = 0;
  virtual int cursor() const = 0;  // 0 off, 1 normal, 2, 3 full block
  virtual void set_cursor(int shape) = 0;
  virtual std::string color() const = 0;  // SETCOLOR()
  virtual void set_color(std::string_view color_list) = 0;
  virtual void disp_begin() = 0;
  virtual void disp_end() = 0;
  virtual std::string save(int top, int left, int bottom, int right) = 0;
  virtual void restore(int top, int left, int bottom, int right, const std::string& saved) = 0;
  // A key: seconds 0 waits for ever, below 0 does not wait; 0 when none came.
  virtual int inkey(double seconds) = 0;
  virtual int next_key() = 0;
  virtual int last_key() const = 0;
  // Runs the SETKEY block of a key (with the procedure, line and READVAR, as xBase passes
  // them); false when the key has none.
  virtual bool run_hot_key(int key) = 0;
  // The widgets' wait: a key with a hot key runs it and the wait goes on.
  virtual int wait_key(double seconds) {
    for (;;) {
      int key = inkey(seconds);
      if (key == 0 || !run_hot_key(key)) return key;
    }
  }
  virtual void bell() = 0;
};

// The widgets' port: the console they draw on and read keys from (of the current context).
// Widgets draw through it and nothing else; without one installed the default is made, and
// `install_console` replaces it (tests).
Console& port();
void install_console(std::unique_ptr<Console> c);
// How the default console is made (set once at start-up by term_console.cpp).
void set_default_console_factory(std::unique_ptr<Console> (*factory)());

// Waits for a key as every widget does (Console::wait_key on the installed console).
int wait_key(double seconds = 0);
// Runs the hot key of key when one is set; true when it ran.
bool run_hot_key(int key);
// The arguments xBase passes to a hot-key block: procedure, line, READVAR.
std::vector<Value> hot_key_arguments();

// Part n (1-based) of a comma-separated colour string; "" when absent.
std::string color_part(std::string_view color_list, int n);

// Holds back screen output for its lifetime (DISPBEGIN/DISPEND).
class DispGuard {
 public:
  DispGuard() { port().disp_begin(); }
  ~DispGuard() { port().disp_end(); }
  DispGuard(const DispGuard&) = delete;
  DispGuard& operator=(const DispGuard&) = delete;
};

}  // namespace kestrel::ui

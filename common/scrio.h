// A helper of the common services, not a module of its own.
//
// Screen and keyboard as the common services use them: text and boxes in colour strings,
// shadows, saved screens, hot keys as saved values, the menu of prompts and the pick list the
// dialogs run. A thin layer over the runtime's console and widgets, so that the dialogs read
// as their layout rules and not as console calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"
#include "kestrel/term/console.h"

namespace lodka {

// The console the application draws on (the runtime's one console).
kestrel::term::Console& app_console();

bool screen_is_color();
int max_row();
int max_col();

// The first pair of a colour string as an attribute ("" = the current standard colour).
kestrel::term::Attr color_attr(kestrel::term::Console& con, std::string_view color);
// Text at a place in a colour string ("W+/B"; "" = the current standard colour).
void write_text(int row, int col, std::string_view text, std::string_view color);
// Blanks over a rectangle in a colour.
void fill_rect(int top, int left, int bottom, int right, std::string_view color);
// A frame (8 characters, a ninth fills) in a colour.
void draw_frame(int top, int left, int bottom, int right, std::string_view frame, std::string_view color);
// Changes only the attributes of a rectangle (clipped to the screen).
struct Area {
  int top, left, bottom, right;
};
void shade(Area a, std::uint8_t attr);
void set_pos(int row, int col);
void set_cursor_shape(int shape);
void set_color_text(std::string_view color);
std::string color_text();
// The attribute of one cell as a colour pair text ("W+/B").
std::string cell_color(int row, int col);

// The whole screen with the cursor and the colours.
struct ScreenState {
  std::string cells;
  int row = 0, col = 0, shape = 0;
  std::string color;
};
ScreenState save_screen_state();
void restore_screen_state(const ScreenState& s);
void restore_color(const ScreenState& s);
void restore_color_and_cursor(const ScreenState& s);

// A dialog's saved screen: put back whole when the dialog is left by a BREAK or an error;
// on its normal ways out the dialog says what it gives back.
class DialogScreen {
 public:
  DialogScreen() : saved_(save_screen_state()) {}
  ~DialogScreen() {
    if (armed_) restore_screen_state(saved_);
  }
  DialogScreen(const DialogScreen&) = delete;
  DialogScreen& operator=(const DialogScreen&) = delete;
  void restore_all() { done(), restore_screen_state(saved_); }
  void restore_color_only() { done(), restore_color(saved_); }
  void restore_color_and_cursor() { done(), lodka::restore_color_and_cursor(saved_); }

 private:
  void done() { armed_ = false; }
  ScreenState saved_;
  bool armed_ = true;
};

// Keys.
void clear_typeahead();
int last_key();
void set_last_key(int key);
using SavedHotKey = kestrel::term::HotKey;
std::optional<SavedHotKey> save_hotkey(int key);
void restore_hotkey(int key, const std::optional<SavedHotKey>& hk);
// A hot key that puts `stuffed` into the type-ahead (F10 acting as Esc in dialogs).
void set_hotkey_stuff(int key, int stuffed);

// A menu of prompts (@ PROMPT / MENU TO): the chosen prompt from 1, 0 on Esc; `start` is the
// prompt current at the start. LASTKEY tells how it ended.
struct MenuPrompt {
  int row, col;
  std::string text;
};
int menu_choose(const std::vector<MenuPrompt>& prompts, int start, std::string_view standard,
                std::string_view enhanced, bool wrap);

// A pick list (ACHOICE) over an array of texts, shared so that the user function (called by
// name) may change them; `selectable` NIL or an array of logicals. The chosen item from 1, 0 on
// Esc or when the user function ends it. `window_row` (from 0) is the list row the start item
// shows on when it can; -1: its own.
int pick_list(int top, int left, int bottom, int right, const kestrel::Value& items,
              const kestrel::Value& selectable, std::string_view user_function, int start,
              std::string_view standard, std::string_view enhanced, std::string_view unselected,
              int window_row = -1);

// The platform's alert box: message lines separated by ";", a row of buttons; the chosen
// button from 1, 0 on Esc.
int alert_box(std::string_view message, const std::vector<std::string>& buttons);

// The number of records of the current work area (0 without a table).
long current_record_count();

}  // namespace lodka

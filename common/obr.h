// Common services. Windows every screen uses: the colour table COLR, the message and choice dialog CLALERT
// with its multiple-choice sibling MULTIC and the shadow SHA_SHADOW, the progress window
// SCAN/SCANIR and the key-assignment stack OTMENA.
//
// All of them take colours as indexes into COLR, save and restore what they cover, and (the
// dialogs) push the key-assignment stack for their lifetime, so that no hot key of the screen
// below fires inside them. The functions with the system's names (COLOR, CLALERT, MULTIC,
// SHA_SHADOW, ANCUSER, SCAN, SCANIR, OTMENA) are also registered for control-file expressions.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

using kestrel::Value;

// ---- Colour table -------------------------------------------------------------------------

inline constexpr int kColorCount = 89;
// The colour and the monochrome palette, index 0 holding COLR[1].
const std::array<std::string_view, kColorCount>& color_palette();
const std::array<std::string_view, kColorCount>& mono_palette();
// The palette flag of a workstation settings file: the character after the first "COLOR="
// (any letter case); without the key the file's first byte; '1' for an empty file.
char palette_flag(std::string_view settings_text);
// COLOR(): builds the public array COLR from the palette that CFGFILE and the console choose.
void COLOR();
// COLR[index] as a string; "" when COLR is missing or index is outside it.
std::string colr(int index);

// ---- Message and choice dialog ------------------------------------------------------------

// The fourteen parameters of CLALERT; a NIL Value or an empty optional means "not given".
struct AlertSpec {
  std::vector<std::string> lines;    // message lines
  std::vector<std::string> buttons;  // {"  Ok  "} when empty; {""} = a box without buttons
  Value colors = {};                 // array of up to 4 COLR indexes, or a colour string
  bool horizontal = true;            // a row of buttons; false: one button per row
  std::optional<int> top = {}, left = {}, bottom = {}, right = {};
  bool margin = true;
  int default_button = 1;
  bool shadow = true;
  bool three_d = false;
  std::vector<Value> enable = {};    // per button: a logical or a condition text
  std::string user_function = {};    // list mode: the pick list's user function
};

// The dialog. Result: NIL for a box without buttons (left on the screen), else the chosen
// button's index (list mode: the pick list's result), 0 on Esc or F10.
Value CLALERT(const AlertSpec& dialog);
// The common call: message lines and buttons in the default colours; 0 on Esc.
int clalert(std::vector<std::string> lines, std::vector<std::string> buttons = {},
            Value colors = {});

// The seventeen parameters of MULTIC.
struct MultiSpec {
  std::vector<std::string> lines;
  std::vector<std::string> items;
  bool index_list = true;            // result: indexes of the marked items; false: 1/0 marks
  Value marks;                       // initial marks in the form of index_list
  int box_color = 2, item_color = 2, current_color = 53;
  std::optional<int> top, left, bottom, right;
  bool margin = true;
  int current = 1;
  bool shadow = true;
  std::string frame;                 // "" = single line with a blank fill
  bool single_list = false;          // show the list even for one item
  bool leave_on_screen = false;
};
// NIL on Esc/F10; on Enter the marked indexes (or the mark array).
Value MULTIC(const MultiSpec& dialog);

// Darkens the cells right of and below a rectangle (characters stay).
void SHA_SHADOW(int top, int left, int bottom, int right);

// ---- Progress window ----------------------------------------------------------------------

struct ScanSpec {
  std::optional<int> top = {};     // row above the box's top border; centred when missing
  std::optional<int> left = {};    // left column of the box; centred when missing
  std::optional<long> total = {};  // item count; the current work area's record count when missing
  std::optional<std::string> title = {};  // " Обработка " when missing
  bool compact = false;
};
// Draws the window; returns its state (an array of 8) for SCANIR.
Value SCAN(const ScanSpec& dialog = {});
// Counts one item and updates the window. Returns true.
bool SCANIR(const Value& state);

// ---- Key-assignment stack -----------------------------------------------------------------

// The 54 managed keys in their order (F2-F10, Shift/Ctrl/Alt+F1-F10, cursor keys, Tab).
const std::array<int, 54>& managed_keys();
// operation 0 pushes (saves and clears the keys), any other pops (puts them back); the keys
// in `keep` keep their current assignments through either.
void OTMENA(int operation, std::span<const int> keep = {});
// Depth of the stack (tests and the restart loop).
std::size_t otmena_depth();
// RAII pair: push on construction, pop on destruction (a BREAK included).
class KeyStackGuard {
 public:
  explicit KeyStackGuard(std::span<const int> keep = {}) : keep_(keep.begin(), keep.end()) { OTMENA(0, keep_); }
  ~KeyStackGuard() { OTMENA(1, keep_); }
  KeyStackGuard(const KeyStackGuard&) = delete;
  KeyStackGuard& operator=(const KeyStackGuard&) = delete;

 private:
  std::vector<int> keep_;
};

// FLAG_FUNC is 1 for the guard's lifetime and 0 afterwards (a BREAK included): a hot-key
// function that must not run inside another holds it while it runs.
class HotKeyFunctionFlag {
 public:
  HotKeyFunctionFlag();
  ~HotKeyFunctionFlag();
  HotKeyFunctionFlag(const HotKeyFunctionFlag&) = delete;
  HotKeyFunctionFlag& operator=(const HotKeyFunctionFlag&) = delete;
  // True while some hot-key function holds the flag.
  static bool running();
};

// ---- Value editing and the filter builder ---------------------------------------------------

// The seven parameters of VALEDIT; each of the six beside the values is an array with one entry
// per value or a single entry for all of them.
struct ValEditSpec {
  Value rows, cols;
  Value values;    // one value, or an array of values
  Value pictures;  // GET pictures, NIL for the default
  Value colors;    // colour strings
  Value valids;    // texts of conditions over the GET named g, or logicals
  Value whens;
};
// Edits the values in GETs at their places; an array comes back with its elements replaced
// (whatever key ended the reading), a single value comes back edited. NIL for NIL.
Value VALEDIT(const ValEditSpec& spec);

// SETFILTER: asks for the values in a dialog, puts them as literals into the template's
// placeholders "aVal[i]" and joins the condition to the current area's filter; an empty
// template clears the filter. Ctrl+PgUp is typed for the browse that called it.
void SETFILTER(int box_color, int value_color, const std::vector<std::string>& prompts, const Value& initial,
               const Value& filter_template);
// SET_FILT: sets (or, for an empty text, clears) the filter of the area, goes to its first
// record and selects the caller's area again.
void SET_FILT(std::string_view filter, const Value& area = {});
// The literal the expression compiler reads back as exactly the value (number, date, text,
// logical); "" for other types.
std::string value_literal(const Value& v);
// The filter template with its placeholders "aVal[i]" (exact text) replaced by the literals of
// the values; placeholders beyond the values stay as they are.
std::string fill_placeholders(std::string_view filter_template, const std::vector<Value>& values);

}  // namespace lodka

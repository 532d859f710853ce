// Utilities: the backup utility BEKAP (settings, device, archiver, copies, batch file,
// restore and delete).
#include "common/bekap.h"
#include "common/engine.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/main.h"
#include "common/menubar.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "common/service.h"
#include "common/swprun.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/archiver.h"
#include "kestrel/os/command.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/process.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;
using namespace kestrel::literals;

namespace {

// Makes, restores and deletes archived copies of database files by writing a batch file around an
// external archiver, running it and turning its outcome into an exit code. BEKAP prepares the
// screen and the private variables, run reads the settings and the mode, and COPIR, UNCOPIR or
// DELCOP does the work. The chosen device travels between them in the variable USTR. A copy's name
// carries its date where the mask has date letters, and the same letter groups serve to build,
// search, sort and display names. Cancelling at any depth sets exit code 1 and breaks out to
// BEKAP, which puts the screen, cursor and F10 key back.
constexpr std::string_view kModule = "bekap";
constexpr std::string_view kBatchFile = "$$$.bat";
// Exit codes of a finished creation, restore and deletion. A cancelled run leaves 1, so a caller
// can tell the outcomes apart.
constexpr int kCreated = 56, kRestored = 57, kDeleted = 58;

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

Value str(std::string_view s) { return Value::string(std::string(s)); }
std::string upper(std::string_view s) { return cp866_upper(s); }
std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}
std::string trimmed(std::string_view s) { return std::string(rtl::alltrim_view(s)); }
std::string two_digits(int n) {
  // The second addition and remainder keep a negative number in 0..99: 2007 gives "07" and -1
  // gives "99".
  n = ((n % 100) + 100) % 100;
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}
std::string with_separator(std::string s) {
  // An empty path stays empty and so keeps meaning the current directory; a lone backslash would
  // turn it into the root.
  if (!s.empty() && s.back() != '\\') s += '\\';
  return s;
}
bool contains_nocase(std::string_view hay, std::string_view needle) {
  return upper(hay).find(upper(needle)) != std::string::npos;
}
std::string pad(std::string_view s, std::size_t n) { return rtl::pad_text(s, n, ' ', rtl::PadSide::Right); }
std::string centred(std::string_view s, std::size_t n) { return rtl::pad_text(s, n, ' ', rtl::PadSide::Center); }

// ---- Settings ---------------------------------------------------------------------------------

enum class Norm { as_written, upper_no_blanks, upper };
struct KeyRule {
  std::string_view key;
  Norm norm;
  std::string_view fallback;  // applied after normalisation to an empty value
};
// Keys beginning with C, U and D feed creation, restore and deletion. bekap_setting looks here
// first, so a key must be listed to be readable at all, whatever the settings file holds. The
// switch texts are kept as written because translate_switches needs the blanks between their
// words.
constexpr KeyRule kKeys[] = {
    {"CLISTF", Norm::upper_no_blanks, ""}, {"CPATHD", Norm::upper_no_blanks, ""},
    {"CPATHK", Norm::upper_no_blanks, ""}, {"CIDENT", Norm::upper_no_blanks, ""},
    {"CDATEA", Norm::upper_no_blanks, ""}, {"CDATED", Norm::upper_no_blanks, ""},
    {"CDATEM", Norm::upper_no_blanks, ""}, {"CDATEY", Norm::upper_no_blanks, ""},
    {"CADDIK", Norm::as_written, ""},      {"CARCHK", Norm::upper_no_blanks, "pkzip.exe"},
    {"CKEYSK", Norm::as_written, ""},      {"CEXTEN", Norm::upper_no_blanks, "zip"},
    {"CONCEK", Norm::upper_no_blanks, ""}, {"UPATHD", Norm::upper_no_blanks, ""},
    {"UPATHK", Norm::upper_no_blanks, ""}, {"UPASSW", Norm::upper_no_blanks, ""},
    {"UIDENT", Norm::upper_no_blanks, ""}, {"UADDIK", Norm::as_written, ""},
    {"UFIDEL", Norm::upper_no_blanks, ""}, {"UARCHK", Norm::upper_no_blanks, "pkunzip.exe"},
    {"UKEYSK", Norm::as_written, ""},      {"UEXTEN", Norm::upper_no_blanks, "zip"},
    {"UONCEK", Norm::upper_no_blanks, ""}, {"UREADK", Norm::upper, ""},
    {"DPATHK", Norm::upper, ""},           {"DPASSW", Norm::upper, ""},
    {"DIDENT", Norm::upper, ""},           {"DREADK", Norm::upper, ""},
    {"DEXTEN", Norm::upper, "zip"},
};

// The first of several equal keys wins. The null result lets bekap_redirection tell a missing key
// from one with an empty value.
const std::string* raw_setting(const BekapSettings& settings, std::string_view key) {
  for (const auto& [k, v] : settings)
    if (k == key) return &v;
  return nullptr;
}

// ---- Copy names ---------------------------------------------------------------------------------

struct MaskGroups {
  // Positions of the date letter groups in a mask, npos for a group it lacks. At most one of the
  // two month fields is set.
  std::size_t day, month3, month2, year;
  bool any() const { return day != std::string::npos || month3 != std::string::npos || month2 != std::string::npos || year != std::string::npos; }
};
MaskGroups groups_of(std::string_view mask) {
  MaskGroups g;
  g.day = mask.find("ДД"_cp);
  g.month3 = mask.find("МММ"_cp);
  // The two-letter month would also be found inside the three-letter one, so it is looked for only
  // when the longer group is absent. Otherwise copy_name would replace the same place twice.
  g.month2 = g.month3 == std::string::npos ? mask.find("ММ"_cp) : std::string::npos;
  g.year = mask.find("ГГ"_cp);
  return g;
}
bool is_date_letter(char c) {
  return c == "Д"_cp[0] || c == "М"_cp[0] || c == "Г"_cp[0];
}
// A file name may be shorter than its mask. Taking a substring beyond the end would throw, so the
// piece is empty instead and the callers see an unusable date part.
std::string piece(std::string_view s, std::size_t at, std::size_t n) {
  return at < s.size() ? std::string(s.substr(at, n)) : std::string();
}
// 1-12 for a month abbreviation, 0 otherwise.
int month_number(std::string_view abbreviation) {
  const std::string u = upper(abbreviation);
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (u == kMonths[i]) return static_cast<int>(i + 1);
  return 0;
}
// Returns 0 for whatever is not exactly two digits: "07" gives 7, while "7" and "x7" give 0.
// Callers treat values below 1 as no date, so "00" needs no case of its own.
int two_digit_value(std::string_view s) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return 0;
  return (s[0] - '0') * 10 + (s[1] - '0');
}
// The names come from arrays in the variables MMES and MMES1, indexed from 1. A missing variable,
// a month out of range or an element that is not text gives one blank, so the caller's text is
// still built.
std::string month_name(int month, bool genitive) {
  Value* v = ctx().memvars.find(genitive ? "MMES" : "MMES1");
  if (!v || !v->is_array() || month < 1 || static_cast<std::size_t>(month) > v->array_ptr()->size()) return " ";
  const Value& e = v->array_ptr()->at1(static_cast<std::size_t>(month));
  return e.is_string() ? std::string(e.str()) : std::string(" ");
}

// ---- Archiver switches --------------------------------------------------------------------------

struct LetterRule {
  char letter;
  std::string_view gives;
  bool takes_rest;  // followed by the rest of the word and a blank; ends the word
};
constexpr LetterRule kCreationLetters[] = {
    {'A', "-add ", false}, {'P', "-path=specify ", false}, {'R', "-rec ", false},
    {'X', "-excl=", true}, {'S', "-pass=", true},
};
constexpr LetterRule kRestoreLetters[] = {
    {'E', "-extr ", false}, {'O', "-over=all ", false}, {'D', "-dir ", false},
    {'X', "-excl=", true},  {'S', "-pass=", true},
};

// Turns words of one-letter switches into long ones. With the creation rules "-rpsAbc" becomes
// "-rec -path=specify -pass=Abc ": the S takes the rest of the word, in its own case, and ends it.
// Letters without a rule are dropped, as is text standing before a dash; what follows the last
// switch word is kept at the end.
std::string translate_switches(std::string_view text, std::span<const LetterRule> rules) {
  std::string out;
  for (;;) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) break;
    std::size_t end = text.find(' ', dash);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(dash + 1, end - dash - 1);
    for (std::size_t i = 0; i < word.size(); ++i) {
      // Only the letter used for the lookup is raised to upper case; an argument is copied from
      // the word itself.
      const char c = static_cast<char>(cp866_upper(static_cast<unsigned char>(word[i])));
      const auto rule = std::find_if(rules.begin(), rules.end(), [c](const LetterRule& r) { return r.letter == c; });
      if (rule == rules.end()) continue;
      out += rule->gives;
      if (rule->takes_rest) {
        out += std::string(word.substr(i + 1)) + " ";
        break;
      }
    }
    text = end < text.size() ? text.substr(end + 1) : std::string_view();
  }
  return out + std::string(text);
}

// The action switch goes first: into the additional switches, out of the others.
void action_first(ArchiverCommand& c, std::string_view action) {
  if ((c.additional.empty() && c.switches.empty()) ||
      (!contains_nocase(c.additional, action) && !contains_nocase(c.switches, action))) {
    c.additional = std::string(action) + c.additional;
    return;
  }
  // An action found among the other switches is moved, not repeated: with nothing in the
  // additional switches and "-rec -add " in the others, the result is "-add " and "-rec ".
  if (const std::size_t at = upper(c.switches).find(upper(action)); at != std::string::npos) c.switches.erase(at, action.size());
  if (!contains_nocase(c.additional, action)) c.additional = std::string(action) + c.additional;
}

// Everything from the old name onwards is replaced, so "C:\ARC\PKZIP.EXE" becomes
// "C:\ARC\pkzip32.exe" and the directory survives. The name must be given in upper case and occur
// in the program text; both callers check that first.
void to_long_switches(ArchiverCommand& c, std::string_view from_name, std::span<const LetterRule> rules,
                      std::string_view action) {
  const std::size_t at = upper(c.program).find(from_name);
  c.program = c.program.substr(0, at) + "pkzip32.exe";
  c.additional = translate_switches(c.additional, rules);
  c.switches = translate_switches(c.switches, rules);
  // Runs after the translation because it looks for the long form of the action, which a
  // one-letter switch has only now become.
  action_first(c, action);
  c.additional = trimmed(c.additional) + " -204";
  c.switches = trimmed(c.switches);
}

// The directory is cut off before the first dot is looked for, so a dot in a directory name does
// no harm: "C:\A.B\pkzip.exe" gives "PKZIP".
std::string stem_of(std::string_view program) {
  std::string_view name = program;
  if (auto cut = name.find_last_of("\\/:"); cut != std::string_view::npos) name = name.substr(cut + 1);
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return upper(name);
}

// ---- Screens --------------------------------------------------------------------------------------

// The recovery scope of one run: every cancel sets exit code 1 and leaves through it.
[[noreturn]] void cancel() {
  // Set before the break, since do_break does not come back and the handler in BEKAP leaves the
  // code as it finds it.
  ctx().error_level = 1;
  do_break(Value());
}

void background() {
  const std::string shade(static_cast<std::size_t>(max_col() + 1), "▒"_cp[0]);
  // Starts at row 1 so that the title written by title_row stays on row 0.
  for (int r = 1; r <= max_row(); ++r) write_text(r, 0, shade, colr(18));
  ONORTDISP(ONORTNEW({std::string("0Выход"_cp)}));
}

Value colour_indexes(std::initializer_list<int> ix) {
  std::vector<Value> v;
  for (int i : ix) v.push_back(Value::integer(i));
  return Value::array(std::move(v));
}
Value colours_with_selected(int a, int b, int selected) {
  // The fifth colour of a colour text is the selected button's.
  return str(colr(a) + "," + colr(b) + ",,," + colr(selected));
}

// A dialog's answer: the button from 1, 0 on Esc or F10.
int answer(const AlertSpec& dialog) {
  Value r = CLALERT(dialog);
  return r.is_numeric() ? static_cast<int>(r.as_int()) : 0;
}
// The common form: a row of 3D buttons.
int ask(std::vector<std::string> lines, std::vector<std::string> buttons, Value colours) {
  return answer({.lines = std::move(lines), .buttons = std::move(buttons), .colors = std::move(colours), .three_d = true});
}
void show_box(std::vector<std::string> lines, std::string colour, std::optional<int> top = std::nullopt) {
  // A box without buttons stays on the screen while the work goes on.
  CLALERT({.lines = std::move(lines), .buttons = {""}, .colors = str(colour), .top = top});
}
void error_message(std::vector<std::string> lines) {
  ask(std::move(lines), {std::string("  Ok  "_cp)}, str("w+/r, n/w*"));
}

void box(int top, int left, int bottom, int right, int colour) {
  fill_rect(top, left, bottom, right, colr(colour));
  draw_frame(top, left, bottom, right, "┌─┐│┘─└│ "_cp, colr(colour));
  SHA_SHADOW(top, left, bottom, right);
}

// One GET over a text; nullopt when it was left with Esc.
std::optional<std::string> read_text(int row, int col, std::string initial, std::string_view picture,
                                     std::string colours) {
  // Shared with the block, so the text the field stores through the block can be read here once
  // editing ends, and it lives as long as the block does.
  auto value = std::make_shared<Value>(Value::string(std::move(initial)));
  Value block = make_block([value](std::span<const Value> a) -> Value {
    // Called without an argument the block only reports the text; with one it stores it first.
    if (!a.empty() && !a[0].is_nil()) *value = a[0];
    return *value;
  });
  Value get = Value::object(ui::make_get(row, col, block, str("CBEKAP"), picture.empty() ? Value() : str(picture),
                                         str(colours)));
  const int shape = app_console().set_cursor(term::kCursorNormal);
  ui::read_modal(Value::array({get}));
  app_console().set_cursor(shape);
  // Leaving the field is recognised by the last key alone, so nothing that reads a key may be put
  // between the editing and this test.
  if (last_key() == key::Esc) return std::nullopt;
  return value->is_string() ? std::string(value->str()) : std::string();
}

void refuse_path(std::string_view path) {
  background();
  error_message({std::string(" О Ш И Б К А  ! "_cp), std::string("Недопустимое имя устройства или пути"_cp),
                 std::string(path), ""});
}

// BEKAP declares USTR private before the run, so the assignment does not reach a caller's variable
// of that name.
void set_ustr(const std::string& device) { ctx().memvars.assign("USTR", str(device)); }
std::string ustr() {
  Value* v = ctx().memvars.find("USTR");
  return v && v->is_string() ? std::string(v->str()) : std::string();
}

// TARGET: the device of the copies into USTR; false when a sub-prompt was left with Esc.
bool TARGET(const std::string& offered, const std::string& title) {
  FrameGuard frame("TARGET", kModule);
  background();
  const int choice = ask({title, ""}, {std::string(" Дискета "_cp), std::string(" Флэшка "_cp), std::string(" По запросу "_cp)},
                         str("bg+/b,n/w,,,n/w*"));
  std::string device;
  // Esc in this first dialog ends the whole run. Esc in the prompts below returns false instead,
  // and the callers then show the dialog again.
  if (choice == 0) cancel();
  if (choice == 1) {
    device = "A:\\";
  } else if (choice == 2) {
    box(9, 26, 11, 53, 3);
    write_text(10, 29, "Укажите имя флэшки:"_cp, colr(3));
    auto letter = read_text(10, 49, "E", "", "bg+/b,n/w*");
    if (!letter) return false;
    const std::string l = trimmed(*letter);
    if (!valid_drive_letter(l)) {
      refuse_path(l);
      return false;
    }
    device = upper(l) + ":\\";
  } else {
    box(9, 12, 11, 68, 3);
    write_text(10, 15, "Укажите путь к копиям"_cp, colr(3));
    // Padding to 50 characters gives the field room for a longer path than the offered one, while
    // the picture shows 27 of them and scrolls. The padding is trimmed off again below; a path
    // left blank becomes an empty device, the current directory.
    auto path = read_text(10, 39, pad(offered, 50), "@S27", "bg+/b,n/w*");
    if (!path) return false;
    device = with_separator(trimmed(*path));
    // The device becomes part of the command lines of the batch file, so a path with characters
    // the interpreter acts on is refused here already.
    if (!batch_safe_path(device)) {
      refuse_path(device);
      return false;
    }
  }
  set_ustr(device);
  app_console().set_cursor(term::kCursorNone);
  background();
  return true;
}

// The device for an operation: the once setting's directory the first time, else TARGET until
// it gives one.
void choose_device(std::string& once, std::initializer_list<std::string_view> once_values, const std::string& path,
                   const std::string& title) {
  if (std::find(once_values.begin(), once_values.end(), once) != once_values.end()) {
    // The setting holds for one pass only. When device_ready or ISREADY asks for another device,
    // the caller loops back here, and without this line it would get the same directory each time
    // instead of the dialog.
    once.clear();
    const std::string device = with_separator(trimmed(path));
    if (!batch_safe_path(device)) {
      refuse_path(device);
      cancel();
    }
    set_ustr(device);
    return;
  }
  while (!TARGET(path, title)) {
  }
}

// The creation's readiness test: "abcd" written to "$$$.$$$" on the device and read back.
// 1 ready, 2 change the device.
int device_ready() {
  for (;;) {
    const std::string device = ustr();
    show_box({std::string(" Проверка готовности устройства "_cp), device}, "bg+/b");
    const std::string probe = device + "$$$.$$$";
    // Stays empty when creating or opening fails, so every kind of failure ends at the one
    // comparison below.
    std::string read_back;
    const auto h = call("FCREATE", {str(probe)}).as_int();
    if (h >= 0) {
      call("FWRITE", {Value::integer(h), str("abcd")});
      call("FCLOSE", {Value::integer(h)});
      const auto r = call("FOPEN", {str(probe)}).as_int();
      if (r >= 0) {
        read_back = std::string(call("FREADSTR", {Value::integer(r), Value::integer(4)}).str());
        call("FCLOSE", {Value::integer(r)});
      }
    }
    if (read_back == "abcd") {
      call("FERASE", {str(probe)});
      background();
      return 1;
    }
    background();
    const int a = ask({std::string("Устройство "_cp) + device + std::string(" не готово"_cp), " "},
                      {std::string(" Повторить "_cp), std::string(" Сменить устройство "_cp), std::string(" Завершить "_cp)},
                      str("w+/r, n/w,,,n/w*"));
    if (a == 2) return 2;
    // Only the first button repeats the test; the third one and Esc, which gives 0, both end the
    // run.
    if (a != 1) cancel();
  }
}

// Up to `width` typed characters at a place, each shown as "*"; Backspace takes the last back.
// LASTKEY tells Enter from Esc.
std::string read_hidden(int row, int col, std::size_t width, const std::string& colour) {
  term::Console& con = app_console();
  std::string typed;
  for (;;) {
    // With the field full the cursor stays on its last cell: at width 10 and ten characters typed
    // it stands at col + 9, not beyond the field.
    set_pos(row, col + static_cast<int>(std::min(typed.size(), width - 1)));
    const int k = con.inkey(term::kForever);
    // The text typed so far is returned for Esc too, so the caller has to look at the last key
    // before using it.
    if (k == key::Enter || k == key::Esc) return typed;
    if (k == key::Backspace && !typed.empty()) {
      // Removed before the blank is written, so that the new length points at the cell of the
      // character taken back.
      typed.pop_back();
      write_text(row, col + static_cast<int>(typed.size()), " ", colour);
    } else if (k >= 32 && k <= 255 && typed.size() < width) {
      write_text(row, col + static_cast<int>(typed.size()), "*", colour);
      typed += static_cast<char>(k);
    }
  }
}

// PASSWORD: the configured password asked before a restore or a deletion.
void PASSWORD(const std::string& configured, const std::string& title) {
  FrameGuard frame("PASSWORD", kModule);
  term::Console& con = app_console();
  const ScreenState saved = save_screen_state();
  box(7, 20, 11, 58, 13);
  // Odd passes show the title and even ones wipe it. The count is odd so that the title is left
  // standing when the flashing ends by itself.
  for (int flash = 1; flash <= 7; ++flash) {
    // A key is taken only when one is already waiting, so the flashing never stops for input.
    // Space ends it; another key is taken and forgotten.
    if (con.next_key() > 0 && con.inkey() == key::Space) break;
    if (flash % 2 == 1) {
      write_text(9, 25, centred(title, 30), colr(35));
      call("TONE", {Value::integer(550), Value::integer(4)});
    } else {
      fill_rect(9, 25, 10, 55, colr(13));
      call("TONE", {Value::integer(500), Value::integer(3)});
    }
  }
  box(15, 20, 17, 58, 13);
  write_text(16, 25, "Введите пароль  "_cp, colr(13));
  fill_rect(16, 41, 16, 50, colr(77));
  // Keys struck during the flashing would otherwise be read as the first characters of the
  // password.
  clear_typeahead();
  const int shape = con.set_cursor(term::kCursorNormal);
  const std::string typed = read_hidden(16, 41, 10, colr(77));
  con.set_cursor(shape);
  if (last_key() == key::Esc) cancel();
  // Case and trailing blanks in the typed text do not count: "ab1 " matches a configured "AB1".
  if (upper(rtl::rtrim_view(typed)) != upper(configured)) {
    write_text(16, 25, centred("Пароль неверен !"_cp, 30), colr(13));
    call("TONE", {Value::integer(500), Value::integer(20)});
    inkey_wait(Value::integer(5), Value());
    cancel();
  }
  restore_screen_state(saved);
  background();
}

// ISREADY: the copies on the device into MDIR, sorted. 1 retry, 2 change the device, 3 found.
int ISREADY(std::string search, const std::string& mask, const std::string& extension, std::vector<std::string>& found) {
  FrameGuard frame("ISREADY", kModule);
  const std::string device = ustr();
  show_box({std::string(" Проверка готовности устройства "_cp), device}, "bg+/b");
  if (search.empty()) search = mask;
  std::vector<os::DirEntry> entries =
      os::list_directory(os::dos_names(), device + copy_search_mask(search) + upper(extension));
  // An unreadable device and one without copies look alike here, an empty list, which is why the
  // message names both.
  if (entries.empty()) {
    background();
    const int a = ask({std::string("Копии не найдены"_cp), std::string("или устройство "_cp) + device + std::string(" не готово"_cp), ""},
                      {std::string(" Повторить "_cp), std::string(" Сменить устройство "_cp), std::string(" Завершить "_cp)},
                      str("w+/r, n/w,,,n/w*"));
    ctx().memvars.assign("OT1", Value::integer(a));
    if (a == 1 || a == 2) return a;
    cancel();
  }
  // The copies are put in order of the date in their names, not of the time the files were
  // written.
  std::stable_sort(entries.begin(), entries.end(), [&mask](const os::DirEntry& a, const os::DirEntry& b) {
    return copy_sort_key(a.name, mask) < copy_sort_key(b.name, mask);
  });
  std::vector<Value> mdir;
  // Refilled in the sorted order on each call. The callers build their list entries from it one
  // for one, so a chosen entry's number less 1 is the index of the file.
  found.clear();
  for (const os::DirEntry& e : entries) {
    found.push_back(e.name);
    // Packs the date into the eight digits that STOD reads: 1998, 3 and 7 give 19980307.
    const int ymd = e.written.year * 10000 + e.written.month * 100 + e.written.day;
    mdir.push_back(Value::array({str(e.name), Value::integer(e.size), call("STOD", {str(std::to_string(ymd))}),
                                 str(e.written.time_text()), str(e.attributes)}));
  }
  ctx().memvars.assign("MDIR", Value::array(std::move(mdir)));
  background();
  return 3;
}

// A line of the batch file's banner.
std::string banner(std::string_view frame_text) { return "Echo" + std::string(15, ' ') + std::string(frame_text); }
std::string top_frame() { return banner("█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█─┐"_cp); }
std::string quoted(std::string_view path) { return command_word(path); }

// The line ending is the one in the variable EOL, which BEKAP sets to CR and LF only when its
// caller has none. The settings file is split and the batch file written with the same one.
std::string eol() {
  Value* v = ctx().memvars.find("EOL");
  return v && v->is_string() ? std::string(v->str()) : std::string("\r\n");
}

void waiting_message(std::vector<std::string> lines, std::string colour, std::optional<int> top = std::nullopt) {
  show_box(std::move(lines), std::move(colour), top);
  write_text(max_row(), 0, std::string(90, "▒"_cp[0]).substr(0, static_cast<std::size_t>(max_col() + 1)), colr(18));
  set_pos(23, 1);
}

// EOBAT: ends the batch file, runs it and makes the archiver's exit code the utility's.
void EOBAT(std::vector<std::string> lines, int success, bool no_pause) {
  FrameGuard frame("EOBAT", kModule);
  // The creation and restore scripts jump to this label from their failure branches, and their
  // success branches run into it, so the frame is closed and the pause made on either path.
  lines.push_back(":exit");
  lines.push_back(banner("█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█ │"_cp));
  lines.push_back(banner(" └──────────────────────────────────────────────┘"_cp));
  lines.push_back(banner("            Нажмите любую клавишу..."_cp));
  if (!no_pause) lines.push_back("Pause >NUL");
  std::string text;
  for (const std::string& l : lines) text += l + eol();
  const auto h = call("FCREATE", {str(kBatchFile)}).as_int();
  bool written = h >= 0;
  if (written) {
    // A short write counts as a failure, since a batch file cut off in the middle must not be run.
    written = call("FWRITE", {Value::integer(h), str(text)}).as_int() == static_cast<std::int64_t>(text.size());
    call("FCLOSE", {Value::integer(h)});
  }
  // Set before the run as the starting value; the code is read back after EXECUTE to see whether
  // it was changed.
  ctx().error_level = success;
  term::Console& con = app_console();
  const int shape = con.set_cursor(term::kCursorNone);
  const bool ran = written && EXECUTE(".\\" + std::string(kBatchFile), std::nullopt, true);
  // Deleted whether or not it ran, and before the failure branch, which does not return.
  call("FERASE", {str(kBatchFile)});
  con.set_cursor(shape);
  if (!ran) {
    // Nothing was archived or restored: the program must not end as if it had been.
    background();
    error_message({std::string(" О Ш И Б К А  ! "_cp), std::string("Не удалось выполнить командный файл"_cp),
                   std::string(kBatchFile), ""});
    ctx().error_level = 1;
    throw QuitException{1};
  }
  const int code = ctx().error_level;
  // Both 0 and the untouched starting value count as success. In a creation, 0 or 56 ends as 56,
  // while 12 goes through cancel and ends as 1.
  if (code != 0 && code != success) cancel();
  ctx().error_level = success;
}

// ---- Creation -------------------------------------------------------------------------------------

struct CreationSettings {
  // run fills the fields by position, so their order must match the list there. The four dates are
  // the sources for the whole date, the day, the month and the year, in that order.
  std::string list, data_dir, copy_dir, mask;
  std::array<std::string, 4> dates;
  std::string additional, archiver, switches, extension, once, redirection;
};

// The copy's date from the date sources: "TABLE->FIELD" of the first record, today otherwise.
CopyDate copy_date(const CreationSettings& s) {
  Value today = call("DATE");
  CopyDate d{static_cast<int>(call("DAY", {today}).as_int()), static_cast<int>(call("MONTH", {today}).as_int()),
             static_cast<int>(call("YEAR", {today}).as_int() % 100)};
  // The first source sets all three parts and the later ones override one part each, so the order
  // of the sources matters: a whole date of 5 March with a day source giving 9 makes 9 March.
  for (std::size_t i = 0; i < s.dates.size(); ++i) {
    const std::string& source = s.dates[i];
    if (source.empty()) continue;
    const std::size_t arrow = source.find("->");
    const std::string table = source.substr(0, arrow);
    const std::string field = arrow == std::string::npos ? std::string() : source.substr(arrow + 2);
    // Kept when the source's table does not exist, so that source's part becomes today's, even if
    // an earlier source had set it.
    Value v = today;
    if (os::file_exists(os::dos_names(), s.data_dir + table + ".DBF")) {
      DbOpenSpec open;
      // An area already open under this alias is used again instead of opening a second one under
      // the same name.
      const auto existing = call("SELECT", {str("bekap")}).as_int();
      open.area = Value::integer(existing > 0 ? existing : 0);
      open.file = s.data_dir + table;
      open.alias = "bekap";
      DBOPEN(open);
      call("DBGOTOP");
      v = lang::evaluate("bekap->" + field);
      call("DBCLOSEAREA");
    }
    // Starts from the parts found so far, so a value that is neither a date nor a number changes
    // nothing.
    int day = d.day, month = d.month, year = d.year;
    if (v.is_date()) {
      day = static_cast<int>(call("DAY", {v}).as_int());
      month = static_cast<int>(call("MONTH", {v}).as_int());
      year = static_cast<int>(call("YEAR", {v}).as_int() % 100);
    } else if (v.is_numeric()) {
      // A number is offered as day, month and year alike, and the source's position decides below
      // which one is taken. A year source of 2007 gives 7.
      day = month = static_cast<int>(v.as_int());
      year = static_cast<int>(v.as_int() % 100);
    }
    if (i == 0 || i == 1) d.day = day;
    if (i == 0 || i == 2) d.month = month;
    if (i == 0 || i == 3) d.year = year;
  }
  return d;
}

void COPIR(CreationSettings s) {
  FrameGuard frame("COPIR", kModule);
  // Read now because choose_device clears the setting on its first use. The value "2" means a run
  // that also ends without waiting for a key.
  const bool no_pause = s.once == "2";
  s.extension = "." + (s.extension.empty() ? std::string("zip") : s.extension);
  if (s.archiver.empty()) s.archiver = "pkzip.exe";
  // PKZIP takes a list of files as a name behind "@". An empty setting becomes a bare "@", which
  // yields an empty list name further down and so selects the data files by mask.
  if (contains_nocase(s.archiver, "PKZIP") && (s.list.empty() || s.list[0] != '@')) s.list = "@" + s.list;
  if (contains_nocase(s.archiver, "PKZIP") && !contains_nocase(s.archiver, "PKZIP32")) {
    ArchiverCommand c = creation_archiver(s.archiver, s.additional, s.switches);
    s.archiver = c.program, s.additional = c.additional, s.switches = c.switches;
  }
  // Checked after the conversion, because that may have changed the name of the program to look
  // for.
  if (!archiver_present(s.archiver, false)) {
    error_message({std::string(" О Ш И Б К А  ! "_cp), std::string(" Нет найден архиватор "_cp), s.archiver, ""});
    cancel();
  }
  s.data_dir = with_separator(s.data_dir);
  background();
  const std::string list_file = s.list.size() > 1 ? s.list.substr(1) : std::string();
  // These texts come from the settings and go into command lines. The copy directory is checked
  // even if the user will choose another device later.
  if (!batch_safe_path(s.data_dir) || !batch_safe_path(list_file) || !batch_safe_path(s.copy_dir)) {
    refuse_path(!batch_safe_path(s.data_dir) ? s.data_dir : !batch_safe_path(list_file) ? list_file : s.copy_dir);
    cancel();
  }
  os::DosNames& names = os::dos_names();
  const bool list_exists = !list_file.empty() && os::file_exists(names, list_file);
  // Without a list file at least one database or index file must be there. With one, its contents
  // decide and the data directory is not examined.
  if (!list_exists && !os::file_exists(names, s.data_dir + "*.db?") && !os::file_exists(names, s.data_dir + "*.ntx")) {
    error_message({std::string(" О Ш И Б К А  ! "_cp), std::string(" Нет баз и индексов для копирования "_cp),
                   std::string("в "_cp) + (s.data_dir.empty() ? std::string("текущей "_cp) : std::string()) +
                       std::string("директории"_cp),
                   s.data_dir, ""});
    cancel();
  }
  do {
    // On the first pass this may take the configured directory. After a failed test with a change
    // of device it asks.
    choose_device(s.once, {"1", "2"}, s.copy_dir, std::string(" Копирование на устройство "_cp));
  } while (device_ready() == 2);

  const CopyDate date = copy_date(s);
  // A numeric date source can give something like 45, which would make a misleading file name. The
  // day is held only to 1..31, not to the length of the month.
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) {
    error_message({std::string(" О Ш И Б К А  ! "_cp), std::string("Неверная дата для имени копии"_cp), ""});
    cancel();
  }
  const std::string name = copy_name(s.mask, date);
  const std::string date_text = copy_date_text(s.mask, date);
  const std::string device = ustr();
  const std::string copy_path = device + name + s.extension;
  // The mask and the extension have joined the path only now, so the whole is checked once more.
  if (!batch_safe_path(copy_path)) {
    refuse_path(copy_path);
    cancel();
  }
  bool replacing = false;
  if (os::file_exists(names, copy_path)) {
    const int a = answer({.lines = {std::string("В Н И М А Н И Е !"_cp),
                                    std::string("Файл "_cp) + copy_path + std::string(" уже существует"_cp),
                                    std::string("Переписать?"_cp), ""},
                          .buttons = {std::string("  Да  "_cp), std::string("  Нет  "_cp)},
                          .colors = colours_with_selected(13, 2, 77),
                          .default_button = 2,
                          .three_d = true});
    // Esc gives 0 and ends the run like the second button, which is also the one preselected.
    if (a != 1) cancel();
    replacing = true;  // the old copy goes only when the new one is complete and sound
  }
  waiting_message({std::string(" Ждите...  Идет копирование "_cp) + (date_text.size() > 3 ? date_text + " " : std::string())},
                  colr(3));

  // A replacement is written beside the old copy under a temporary name first.
  const std::string written_path = replacing ? device + name + ".$$$" : copy_path;
  // Deletes the temporary archive whichever way the function is left. After a successful rename
  // there is nothing under that name any more, and for a new copy the name is empty, so the copy
  // just made is not touched.
  struct Leftover {
    std::string dos;
    ~Leftover() {
      if (!dos.empty()) os::erase_file(os::dos_names(), dos);
    }
  } leftover{replacing ? written_path : std::string()};
  // A file left from an earlier run could be taken by the archiver as an archive to add to, and
  // its mere presence would satisfy the existence test in the script.
  if (replacing) os::erase_file(names, written_path);
  const std::string archiver_head = s.archiver + " " + s.additional + " " + s.switches + " " + quoted(written_path) + " ";
  std::vector<std::string> lines = {"@echo off"};
  if (list_exists)
    lines.push_back(archiver_head + quoted(s.list) + s.redirection);
  else
    lines.push_back(archiver_head + quoted(s.data_dir + "*.db?") + " " + quoted(s.data_dir + "*.ntx") + s.redirection);
  // Has to stand right behind the archiver's line, before another command can change the code it
  // records.
  lines.push_back("echo %ERRORLEVEL% > errorlvl.log");
  lines.push_back("cls");
  lines.push_back(top_frame());
  lines.push_back("if not exist " + quoted(written_path) + " goto error");
  // The interpreter takes this test as "1 or higher", so one line catches each positive failure
  // code.
  lines.push_back("if errorlevel 1 goto error");
  if (replacing) {
    // The long test switches are written only for the archivers that is_dos_archiver knows. For
    // others the exit code and the presence of the file have to do.
    if (os::is_dos_archiver(stem_of(s.archiver))) {
      lines.push_back(s.archiver + " -test -nofix " + quoted(written_path) + s.redirection);
      lines.push_back("echo %ERRORLEVEL% > errorlvl.log");
      lines.push_back("if errorlevel 1 goto error");
    }
    // Reached only when the new archive exists and no step before reported an error, so until this
    // line the old copy is still whole.
    lines.push_back("del " + quoted(copy_path));
    // The second argument of ren must be a bare name; the file stays in its directory.
    lines.push_back("ren " + quoted(written_path) + " " + quoted(name + s.extension));
    lines.push_back("echo %ERRORLEVEL% > errorlvl.log");
    lines.push_back("if errorlevel 1 goto error");
  }
  // True for 0 and above. It comes after the error tests, so only a run without failures gets to
  // the success text.
  lines.push_back("if errorlevel 0 goto usp");
  lines.push_back(":error");
  lines.push_back(banner("█   В Н И М А Н И Е  !!     О Ш И Б К А  !!   █ │"_cp));
  lines.push_back(banner("█─────────────────────────────────────────────█ │"_cp));
  lines.push_back(banner("█   Копия не создана. Повторите копирование   █ │"_cp));
  lines.push_back("goto exit");
  lines.push_back(":usp");
  lines.push_back(banner("█          Копирование прошло УСПЕШНО         █ │"_cp));
  EOBAT(std::move(lines), kCreated, no_pause);
  // An archiver that reports success without leaving the copy has not made one.
  if (!os::file_exists(names, copy_path)) cancel();
}

// ---- Restore --------------------------------------------------------------------------------------

struct RestoreSettings {
  // Filled by position in run, like the creation's settings. The search mask may differ from the
  // name mask, which alone tells where the date stands in a name.
  std::string data_dir, copy_dir, password, mask, search, additional, delete_data, archiver, switches, extension,
      once, redirection;
};

// A directory for the extraction beside the data files, new for this run.
std::string fresh_extraction_dir(const std::string& data_dir) {
  os::DosNames& names = os::dos_names();
  // Three digits fill the name up to eight characters before the extension, as in "BEKAP007.$$$",
  // which is why the numbers stop at 999. An empty result means that none could be created.
  for (int i = 0; i < 1000; ++i) {
    std::string number = std::to_string(i);
    const std::string candidate = data_dir + "BEKAP" + std::string(3 - number.size(), '0') + number + ".$$$";
    if (os::file_entry(names, candidate)) continue;
    // If the name was taken since the look above, or creation fails for another reason, the next
    // number is tried.
    if (os::make_directory(names, candidate) == 0) return with_separator(candidate);
  }
  return {};
}

// The name must end in a backslash: file names are appended to it directly, and the last line cuts
// that one character off. Hidden files are listed as well, since a directory has to be empty
// before it can be removed.
void remove_tree(const std::string& dir) {
  os::DosNames& names = os::dos_names();
  for (const os::DirEntry& e : os::list_directory(names, dir + "*.*", os::kListDirectories | os::kListHidden)) {
    // Following these two entries would lead back into the same directory or up into its parent.
    if (e.name == "." || e.name == "..") continue;
    if (e.is_directory())
      remove_tree(dir + e.name + "\\");
    else
      os::erase_file(names, dir + e.name);
  }
  os::remove_directory(names, dir.substr(0, dir.size() - 1));
}

// The extraction directory goes whatever happened to the run.
struct ExtractionDir {
  std::string dos;
  ~ExtractionDir() {
    // With an empty name remove_tree would list the current directory and delete its files, so a
    // directory that was never created must not get there.
    if (!dos.empty()) remove_tree(dos);
  }
};

void UNCOPIR(RestoreSettings s) {
  FrameGuard frame("UNCOPIR", kModule);
  if (!s.password.empty()) PASSWORD(s.password, std::string("Восстановление копии"_cp));
  s.extension = "." + (s.extension.empty() ? std::string("zip") : s.extension);
  ArchiverCommand c{s.archiver.empty() ? std::string("pkunzip.exe") : s.archiver, trimmed(s.additional), s.switches};
  // Done before the search for the program, since PKUNZIP is replaced by pkzip32.exe and its
  // switches by the long ones.
  c = restore_archiver(c.program, c.additional, c.switches);
  if (!archiver_present(c.program, true)) {
    error_message({std::string(" О Ш И Б К А  ! "_cp), std::string(" Нет найден разархиватор "_cp), c.program, ""});
    cancel();
  }
  s.data_dir = with_separator(s.data_dir);
  if (!batch_safe_path(s.data_dir)) {
    refuse_path(s.data_dir);
    cancel();
  }
  std::vector<std::string> copies;
  // The inner loop repeats the search on the same device, the outer one changes it. Only result 3
  // leaves, with the list of copies filled.
  for (;;) {
    choose_device(s.once, {"1"}, s.copy_dir, std::string(" Восстановление с устройства "_cp));
    int r;
    while ((r = ISREADY(s.search, s.mask, s.extension, copies)) == 1) {
    }
    if (r == 3) break;
  }
  std::vector<std::string> entries;
  for (const std::string& f : copies) entries.push_back(copy_list_entry(f, s.mask));
  const int chosen = answer({.lines = {std::string("Выберите копию для восстановления"_cp), ""},
                             .buttons = entries,
                             .colors = colour_indexes({3, 3, 77}),
                             .horizontal = false});
  if (chosen < 1) cancel();
  // The dialog counts from 1 and the list from 0. The path is built from the file name, not from
  // the entry, which has the date text added.
  const std::string copy = ustr() + copies[static_cast<std::size_t>(chosen - 1)];
  if (ask({std::string(" Восстановление копии "_cp) + entries[static_cast<std::size_t>(chosen - 1)], ""},
          {std::string(" Подтвердить "_cp), std::string(" Отменить "_cp)}, str("bg+/b, n/w,,, n/w*")) != 1)
    cancel();
  // The file name comes from the directory of the device, so it is checked before it enters a
  // command line.
  if (!batch_safe_path(copy)) {
    refuse_path(copy);
    cancel();
  }
  waiting_message({std::string(" Ждите...  Идет восстановление копии "_cp)}, colr(3));

  // From here on each exit, a cancelled run included, removes this directory with what was
  // extracted.
  ExtractionDir extraction{fresh_extraction_dir(s.data_dir)};
  if (extraction.dos.empty()) {
    error_message({std::string(" О Ш И Б К А  ! "_cp), std::string("Нельзя создать каталог для восстановления"_cp), s.data_dir, ""});
    cancel();
  }
  std::vector<std::string> lines = {"@echo off"};
  // The archive is tested before anything is extracted. The two program families want different
  // test commands, and a failure goes to a label of its own so that the user learns the copy
  // itself is damaged.
  if (contains_nocase(c.program, "PKZIP32"))
    lines.push_back(c.program + " -test -nofix " + quoted(copy) + s.redirection);
  else
    lines.push_back(c.program + " t " + quoted(copy) + s.redirection);
  lines.push_back("echo %ERRORLEVEL% > errorlvl.log");
  lines.push_back("if errorlevel 1 goto error1");
  // Into the directory beside the data first: the data files stay until the copy is out whole.
  lines.push_back(c.program + " " + c.additional + " " + quoted(copy) + " " + c.switches + " " + quoted(extraction.dos) +
                  s.redirection);
  lines.push_back("echo %ERRORLEVEL% > errorlvl.log");
  lines.push_back("if errorlevel 1 goto error");
  // An extraction that left nothing must not cost the data files.
  const std::string extracted = quoted(extraction.dos + "*.*");
  // At this point the log holds the extraction's success code, so the 1 has to be written over it
  // before the jump. Otherwise the run would be counted as successful.
  lines.push_back("if not exist " + extracted + " echo 1 > errorlvl.log");
  lines.push_back("if not exist " + extracted + " goto error");
  // The old files are deleted only on request and only after the extraction has left something.
  // Masks that match nothing while the script is being written get no del line.
  if (s.delete_data == "1")
    for (const char* mask : {"*.dbf", "*.ntx", "*.dbt"})
      if (os::file_exists(os::dos_names(), s.data_dir + mask)) lines.push_back("del " + quoted(s.data_dir + mask));
  // An empty data directory is written as ".\", because the copy command needs a target it can be
  // given in quotes.
  lines.push_back("copy " + extracted + " " + quoted(s.data_dir.empty() ? std::string(".\\") : s.data_dir) +
                  " >nul");
  lines.push_back("echo %ERRORLEVEL% > errorlvl.log");
  lines.push_back("if errorlevel 1 goto error");
  lines.push_back("if errorlevel 0 goto usp");
  lines.push_back(":error");
  lines.push_back("cls");
  lines.push_back(top_frame());
  lines.push_back(banner("█ В Н И М А Н И Е !  Копия НЕ ВОССТАНОВЛЕНА ! █ │"_cp));
  lines.push_back("goto exit");
  lines.push_back(":error1");
  lines.push_back("cls");
  lines.push_back(top_frame());
  lines.push_back(banner("█ Копия ИСПОРЧЕНА ! Восстановление невозможно █ │"_cp));
  lines.push_back("goto exit");
  lines.push_back(":usp");
  lines.push_back("cls");
  lines.push_back(top_frame());
  lines.push_back(banner("█         Восстановление прошло УСПЕШНО       █ │"_cp));
  EOBAT(std::move(lines), kRestored, false);
}

// ---- Deletion -------------------------------------------------------------------------------------

void DELCOP(const std::string& path, const std::string& password, const std::string& mask, const std::string& search,
            std::string extension) {
  FrameGuard frame("DELCOP", kModule);
  if (!password.empty()) PASSWORD(password, std::string("Удаление копий"_cp));
  extension = "." + (extension.empty() ? std::string("zip") : extension);
  std::vector<std::string> copies;
  for (;;) {
    // The device is asked for on each pass: deletion has no setting that skips the dialog.
    while (!TARGET(path, std::string(" Просмотр копий на устройстве "_cp))) {
    }
    int r;
    while ((r = ISREADY(search, mask, extension, copies)) == 1) {
    }
    if (r == 3) break;
  }
  std::vector<std::string> entries;
  for (const std::string& f : copies) entries.push_back(copy_list_entry(f, mask));
  // Numbers from 1 into both entries and copies, which run in step; each use below takes 1 off.
  std::vector<std::size_t> marked;
  if (entries.size() > 1) {
    MultiSpec m;
    m.lines = {std::string("С помощью клавиши <Пробел>"_cp), std::string("отметьте [X] копии для удаления:"_cp),
               std::string(" Enter - закончить выбор, ESC - отказ "_cp), ""};
    m.items = entries;
    m.box_color = 3, m.item_color = 3, m.current_color = 77;
    m.margin = false;
    Value r = MULTIC(m);
    if (const Array* a = r.array_ptr())
      for (const Value& v : a->items)
        if (v.is_numeric() && v.as_int() >= 1) marked.push_back(static_cast<std::size_t>(v.as_int()));
  } else {
    // A single copy is offered as one button, so Enter selects it and Esc leaves the selection
    // empty.
    const int a = answer({.lines = {std::string("С помощью клавиши <Enter>"_cp), std::string("выберите копию для удаления,"_cp),
                                    std::string("клавиша <ESC> - отказ"_cp), ""},
                          .buttons = entries,
                          .colors = colour_indexes({3, 3, 77}),
                          .margin = false});
    if (a == 1) marked.push_back(1);
  }
  if (marked.empty()) cancel();
  const long n = static_cast<long>(marked.size());
  if (ask({std::string("В Н И М А Н И Е !"_cp),
           std::string(" Вы выбрали "_cp) + std::to_string(n) + std::string(" копи"_cp) + CEND(n) + std::string(" для удаления "_cp), ""},
          {std::string(" Удалить "_cp), std::string(" Отменить "_cp)}, str("W+/R,n/w,,,n/w*")) != 1)
    cancel();
  waiting_message({std::string("  Ждите...   Идет удаление копий  "_cp), "", std::string("ESC - остановить"_cp)}, "bg+/b", 3);
  term::Console& con = app_console();
  const std::string device = ustr();
  long handled = 0, ignored = 0;
  for (std::size_t index : marked) {
    // Looks at the waiting key between two files without taking it, so the deletion never pauses
    // for input; only an Esc is taken out and acted on.
    if (con.next_key() == key::Esc) {
      con.inkey();
      const long done = handled - ignored;
      answer({.lines = {std::string("О С Т А Н О В К А !"_cp),
                        std::string(" Уже удалили "_cp) + std::to_string(done) + std::string(" копи"_cp) + CEND(done) +
                            std::string(" из "_cp) + std::to_string(n) + " ",
                        ""},
              .buttons = {std::string("  Ok  "_cp)},
              .colors = str("W+/R,n/w,,,n/w*"),
              .top = 14,
              .three_d = true});
      cancel();
    }
    const std::string& entry = entries[index - 1];
    // The first twelve characters of an entry are the file name padded with blanks, without the
    // date text.
    write_text(5, 35, centred(entry.substr(0, 12), 12), "bg+/b");
    const std::string file = device + copies[index - 1];
    ++handled;
    if (call("FERASE", {str(file)}).as_int() != 0) {
      const Value why = call("CFERROR", {call("FERROR")});
      const int a = answer({.lines = {std::string("О Ш И Б К А !"_cp), std::string("Не удаляется файл"_cp), file,
                                      why.is_string() ? std::string(why.str()) : std::string(), ""},
                            .buttons = {std::string(" Игнорировать "_cp), std::string("  Выйти  "_cp)},
                            .colors = str("W+/R,n/w,,,n/w*"),
                            .top = 12,
                            .three_d = true});
      if (a != 1) break;
      ++ignored;
    }
  }
  clear_typeahead();
  background();
  const long done = handled - ignored;
  ask({std::string(" Удалили "_cp) + std::to_string(done) + std::string(" копи"_cp) + CEND(done) + std::string(" из "_cp) +
           std::to_string(n) + " ",
       ""},
      {std::string("  Ok  "_cp)}, str("bg+/b, n/w,,, n/w*"));
  ctx().error_level = kDeleted;
}

// ---- The run ------------------------------------------------------------------------------------

void title_row(int mode, bool stand_alone) {
  // The general title is used when the mode is still unknown or the utility runs alone; run adds
  // the chosen operation to it afterwards. In the other branch the mode must be 1 to 3, as it
  // indexes the titles.
  if (stand_alone || mode == 0) {
    write_text(0, 0, pad(" Утилита работы с копиями"_cp, static_cast<std::size_t>(max_col() + 1)), colr(78));
    write_text(0, 26, "(версия    )"_cp, colr(80));
    write_text(0, 34, "7.0", "r/w*");
  } else {
    static constexpr std::string_view kTitles[] = {"Создание копии"_cp, "Восстановление копии"_cp, "Удаление копий"_cp};
    write_text(0, 0, centred(kTitles[mode - 1], static_cast<std::size_t>(max_col() + 1)), colr(78));
  }
}

void run(std::string_view settings_file, int mode, bool stand_alone) {
  const std::string file = settings_file.empty() ? std::string("BEKAP.CFG") : std::string(settings_file);
  std::string text;
  if (const auto h = call("FOPEN", {str(file)}).as_int(); h >= 0) {
    // Moving to the end returns the size of the file. The second move goes back to the start,
    // without which the read would find nothing.
    const auto size = call("FSEEK", {Value::integer(h), Value::integer(0), Value::integer(2)}).as_int();
    call("FSEEK", {Value::integer(h), Value::integer(0), Value::integer(0)});
    text = std::string(call("FREADSTR", {Value::integer(h), Value::integer(size)}).str());
    call("FCLOSE", {Value::integer(h)});
  }
  // A file that is missing, cannot be opened or is empty gets the same message.
  if (text.empty()) {
    error_message({std::string("О Ш И Б К А !"_cp), std::string(" Не найден файл конфигурации "_cp), file, ""});
    cancel();
  }
  const BekapSettings settings = bekap_settings(text, eol());
  // F10 sends Esc for the length of the run, so the dialogs and prompts need to know only one key
  // for leaving. BEKAP saved the former assignment and restores it.
  set_hotkey_stuff(key::F10, key::Esc);
  title_row(mode, stand_alone);
  background();
  const std::string redirection = bekap_redirection(settings);
  // Remembered before the answer overwrites the mode, since the choice is then added to the
  // general title on row 0.
  const bool asked = mode == 0;
  if (asked) {
    mode = answer({.lines = {std::string("Выберите:"_cp), ""},
                   .buttons = {std::string("    Создание копии     "_cp), std::string(" Восстановление копии  "_cp),
                               std::string(" Удаление старых копий "_cp)},
                   .colors = colour_indexes({3, 2, 77}),
                   .horizontal = false,
                   .three_d = true});
  }
  // Mode 0 can only be left over from Esc in the dialog above; it would otherwise index before the
  // titles below.
  if (mode == 0) cancel();
  if (stand_alone || asked) {
    static constexpr std::string_view kChosen[] = {"создание копии      "_cp, "восстановление копии"_cp, "удаление копий      "_cp};
    write_text(0, 38, ":", colr(80));
    write_text(0, 40, kChosen[mode - 1], colr(81));
  }
  auto v = [&settings](std::string_view key) { return bekap_setting(settings, key); };
  if (mode == 1) {
    COPIR({v("CLISTF"), v("CPATHD"), v("CPATHK"), v("CIDENT"), {v("CDATEA"), v("CDATED"), v("CDATEM"), v("CDATEY")},
           v("CADDIK"), v("CARCHK"), v("CKEYSK"), v("CEXTEN"), v("CONCEK"), redirection});
  } else if (mode == 2) {
    UNCOPIR({v("UPATHD"), v("UPATHK"), v("UPASSW"), v("UIDENT"), v("UREADK"), v("UADDIK"), v("UFIDEL"), v("UARCHK"),
             v("UKEYSK"), v("UEXTEN"), v("UONCEK"), redirection});
  } else {
    DELCOP(v("DPATHK"), v("DPASSW"), v("DIDENT"), v("DREADK"), v("DEXTEN"));
  }
}

int mode_number(const Value& mode, bool stand_alone) {
  Value m = mode;
  // Started on its own, the utility gets the mode as text and evaluates it as an expression, so
  // "2" becomes the number 2. Called from a program, non-empty text is refused.
  if (stand_alone && m.is_string()) m = trimmed(m.str()).empty() ? Value() : lang::evaluate(m.str());
  if (m.is_nil()) return 0;
  if (m.is_string()) return trimmed(m.str()).empty() ? 0 : -1;
  if (m.is_numeric()) {
    // Compared as a fraction, so 1.5 is refused instead of being cut down to 1. The -1 makes BEKAP
    // return without running anything.
    const double d = m.as_double();
    return d == 0 ? 0 : d == 1 ? 1 : d == 2 ? 2 : d == 3 ? 3 : -1;
  }
  return -1;
}

}  // namespace

// ---- The shared pieces ---------------------------------------------------------------------------

BekapSettings bekap_settings(std::string_view text, std::string_view eol) {
  BekapSettings out;
  for (const std::string& line : rtl::split_text(text, eol)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      // A line without "=" is kept under an empty key, where a lookup by a real key does not find
      // it.
      out.emplace_back(std::string(), line);
      continue;
    }
    // The first "=" separates, so a value may contain more of them: "ckeysk = -x=a" gives CKEYSK
    // and "-x=a". Blanks inside the value stay, for bekap_setting to treat by the rule of the key.
    out.emplace_back(upper(without_blanks(line.substr(0, eq))), trimmed(line.substr(eq + 1)));
  }
  return out;
}

// The order counts: the text is normalised, then the default replaces an empty one, then the
// search masks fall back to the name masks. A given " zi p" thus becomes "ZIP", while a missing
// extension gives "zip" in the table's own lower case.
std::string bekap_setting(const BekapSettings& settings, std::string_view key) {
  const KeyRule* rule = std::find_if(std::begin(kKeys), std::end(kKeys), [key](const KeyRule& r) { return r.key == key; });
  if (rule == std::end(kKeys)) return {};
  const std::string* raw = raw_setting(settings, key);
  std::string value = raw ? *raw : std::string();
  if (rule->norm == Norm::upper_no_blanks) value = upper(without_blanks(value));
  if (rule->norm == Norm::upper) value = upper(value);
  if (value.empty()) value = std::string(rule->fallback);
  // The recursion goes one step deep, because the name mask has no fallback to another key.
  if (value.empty() && key == "UREADK") value = bekap_setting(settings, "UIDENT");
  if (value.empty() && key == "DREADK") value = bekap_setting(settings, "DIDENT");
  return value;
}

std::string bekap_redirection(const BekapSettings& settings) {
  const std::string* raw = raw_setting(settings, "THEREW");
  // The leading blank is part of the result, since the callers append it straight to a path. A key
  // present with no value gives just that blank and leaves the archiver's output on the screen; a
  // missing key hides it.
  return raw ? " " + without_blanks(*raw) : std::string(" >nul");
}

std::string copy_name(std::string_view mask, const CopyDate& d) {
  const MaskGroups g = groups_of(mask);
  std::string out(mask);
  // Each replacement is as long as its group, so the other positions stay valid. The mask
  // "BДДМММГГ" with 5, 3 and 7 becomes "B05MAR07".
  if (g.day != std::string::npos) out.replace(g.day, 2, two_digits(d.day));
  if (g.month3 != std::string::npos && d.month >= 1 && d.month <= 12) out.replace(g.month3, 3, kMonths[static_cast<std::size_t>(d.month - 1)]);
  if (g.month2 != std::string::npos) out.replace(g.month2, 2, two_digits(d.month));
  if (g.year != std::string::npos) out.replace(g.year, 2, two_digits(d.year));
  return out;
}

std::string copy_date_text(std::string_view mask, const CopyDate& d) {
  const MaskGroups g = groups_of(mask);
  // These three characters alone mean a mask without a date; COPIR shows the text only when it is
  // longer than that.
  std::string out = std::string("за "_cp);
  const bool day = g.day != std::string::npos;
  if (day) out += std::to_string(d.day);
  // Behind a day number Russian needs the genitive of the month, without one the nominative.
  if (g.month3 != std::string::npos || g.month2 != std::string::npos) out += month_name(d.month, day);
  if (g.year != std::string::npos) out += two_digits(d.year) + std::string(" г."_cp);
  return out;
}

// Each single date letter becomes a question mark, also one outside a complete group, and the
// other characters must match as they stand.
std::string copy_search_mask(std::string_view mask) {
  std::string out(mask);
  for (char& c : out)
    if (is_date_letter(c)) c = '?';
  return out;
}

// Year, month and day are put in front, in that order, so comparing texts compares dates. With
// "BДДМММГГ", "B05MAR07" gives "070305B". The month's name becomes a number because APR would
// otherwise sort before JAN.
std::string copy_sort_key(std::string_view file_name, std::string_view mask) {
  const MaskGroups g = groups_of(mask);
  std::string key;
  if (g.year != std::string::npos) key += piece(file_name, g.year, 2);
  if (g.month3 != std::string::npos) key += two_digits(month_number(piece(file_name, g.month3, 3)));
  else if (g.month2 != std::string::npos) key += piece(file_name, g.month2, 2);
  if (g.day != std::string::npos) key += piece(file_name, g.day, 2);
  // The characters that belong to no date follow as the last criterion, taken from the first eight
  // of the name, so copies of the same day are ordered by the rest of their names.
  for (std::size_t i = 0; i < 8 && i < file_name.size(); ++i)
    if (i >= mask.size() || !is_date_letter(mask[i])) key += file_name[i];
  return key;
}

std::string copy_list_entry(std::string_view file_name, std::string_view mask) {
  const MaskGroups g = groups_of(mask);
  if (!g.any()) return std::string(file_name);
  std::string text = std::string("(за"_cp);
  const bool day = g.day != std::string::npos;
  if (day) {
    const std::string dd = piece(file_name, g.day, 2);
    const int n = two_digit_value(dd);
    // A name that fits the search but has no real date there, such as "B45MAR07.ZIP", is listed
    // bare rather than with a false date.
    if (n < 1 || n > 31) return std::string(file_name);
    text += dd;
  }
  if (g.month3 != std::string::npos || g.month2 != std::string::npos) {
    const int m = g.month3 != std::string::npos ? month_number(piece(file_name, g.month3, 3))
                                                : two_digit_value(piece(file_name, g.month2, 2));
    if (m < 1 || m > 12) return std::string(file_name);
    text += pad(month_name(m, day), 10);
  }
  if (g.year != std::string::npos) text += piece(file_name, g.year, 2) + std::string("г."_cp);
  text += ")";
  std::string out(file_name);
  out += "  ";
  // Fills the name to the twelve characters of a full DOS name, so the dates line up in a column.
  // DELCOP also relies on this width.
  if (file_name.size() < 12) out += std::string(12 - file_name.size(), ' ');
  return out + text;
}

// The ending of the Russian word for copy after a number. The last digit decides, except for 11 to
// 14, which are tested first: 21 gives the ending of 1, but 12 and 111 take the one used for 5.
std::string CEND(long count) {
  const long n = count < 0 ? -count : count;
  if (n % 100 >= 11 && n % 100 <= 14) return std::string("й"_cp);
  switch (n % 10) {
    case 1: return std::string("ю"_cp);
    case 2: case 3: case 4: return std::string("и"_cp);
    default: return std::string("й"_cp);
  }
}

// A program already named PKZIP32 passes unchanged, so converting twice does no harm. "pkzip.exe"
// with "-a" and "-rp" gives "pkzip32.exe", "-add -204" and "-rec -path=specify".
ArchiverCommand creation_archiver(std::string program, std::string additional, std::string switches) {
  ArchiverCommand c{std::move(program), std::move(additional), std::move(switches)};
  if (contains_nocase(c.program, "PKZIP") && !contains_nocase(c.program, "PKZIP32"))
    to_long_switches(c, "PKZIP", kCreationLetters, "-add ");
  return c;
}

ArchiverCommand restore_archiver(std::string program, std::string additional, std::string switches) {
  ArchiverCommand c{std::move(program), std::move(additional), std::move(switches)};
  if (!contains_nocase(c.program, "PKUNZIP")) return c;
  // Put in ahead of the translation, which turns it into the long overwrite switch. With no
  // switches given, the additional ones end as "-extr -over=all -204".
  if (c.additional.find('o') == std::string::npos) c.additional = "-o " + c.additional;
  to_long_switches(c, "PKUNZIP", kRestoreLetters, "-extr ");
  return c;
}

// Refuses control characters and those the command interpreter acts on or that would end a quoted
// word. An empty path passes, as it stands for the current directory.
bool batch_safe_path(std::string_view path) {
  return std::none_of(path.begin(), path.end(), [](char c) {
    // Letters of the Russian code page lie above 127 and can be negative as plain char; without
    // the conversion they would fall below 32 and be refused.
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || c == '&' || c == '|' || c == '<' || c == '>' || c == '"' || c == '%' || c == '^';
  });
}

// Exactly one letter: "E" is accepted and "E:" is not, because TARGET adds the colon and the
// backslash itself.
bool valid_drive_letter(std::string_view text) {
  return text.size() == 1 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

bool archiver_present(std::string_view program, bool for_restore) {
  const std::string stem = stem_of(program);
  const bool has_dir = program.find_first_of("\\/:") != std::string_view::npos;
  const os::InterpreterSettings settings = os::InterpreterSettings::from_environment();
  if (!has_dir) {
    // A program assigned to this name in the interpreter's settings decides alone. One with a
    // slash is a host path and must be executable; a bare name is searched on the host's path.
    if (auto it = settings.programs.find(stem); it != settings.programs.end())
      return it->second.find('/') != std::string::npos ? os::is_executable(cp866_to_utf8(it->second))
                                                       : !os::find_on_host_path(cp866_to_utf8(it->second)).empty();
  }
  // For these archivers the host's own zip or unzip must be there, whatever program name the
  // settings give.
  if (os::is_dos_archiver(stem)) return !os::find_on_host_path(for_restore ? "unzip" : "zip").empty();
  // A name without an extension is not looked for: the interpreter finds it when it runs.
  const std::size_t dot = program.rfind('.');
  // An ending of more than three characters does not count as an extension: "pkzip.exe" has nine
  // characters with the dot at 5, which leaves 4 and goes on to the search.
  if (dot == std::string_view::npos || program.size() - dot > 4) return true;
  if (has_dir) {
    if (os::HostName h = os::dos_names().existing(program); h && os::is_executable(h.path)) return true;
  }
  std::string_view name = program;
  if (auto cut = name.find_last_of("\\/:"); cut != std::string_view::npos) name = name.substr(cut + 1);
  if (!os::find_on_host_path(cp866_to_utf8(name)).empty()) return true;
  // The last attempt drops the extension, since host programs usually have none: "rar.exe" is also
  // looked for as "rar".
  const std::string bare(name.substr(0, name.rfind('.')));
  return !os::find_on_host_path(cp866_to_utf8(bare)).empty();
}

void BEKAP(std::string_view settings_file, const Value& mode_arg, bool stand_alone) {
  FrameGuard frame("BEKAP", kModule);
  term::Console& con = app_console();
  const int shape = con.set_cursor(term::kCursorNone);
  // Taken before run reassigns the key, so that the original assignment can be put back.
  const std::optional<SavedHotKey> f10 = save_hotkey(key::F10);
  PrivateScope privates;
  if (!ctx().memvars.find("EOL")) {
    ctx().memvars.declare_private("EOL");
    ctx().memvars.assign("EOL", str("\r\n"));
  }
  // Declared here so that the assignments made deeper in the run stay inside this scope and do not
  // change variables of the caller.
  for (const char* n : {"USTR", "MMON", "MDIR", "OT1"}) ctx().memvars.declare_private(n);
  std::vector<Value> months;
  for (std::string_view m : kMonths) months.push_back(str(m));
  ctx().memvars.assign("MMON", Value::array(std::move(months)));
  ctx().memvars.assign("USTR", str(""));

  std::optional<ScreenState> screen;
  int mode = 0;
  // A cancel from any depth ends here, and the clean-up below then runs as after a normal end. The
  // handler has nothing to do because the exit code is already set.
  begin_sequence(
      [&] {
        // A run of its own loads the variables and clears the screen at the end. A call from a
        // program saves the screen instead, and that saved state tells the clean-up what to
        // restore.
        if (stand_alone) LOADVAR();
        else screen = save_screen_state();
        mode = mode_number(mode_arg, stand_alone);
        if (mode < 0) return;
        run(settings_file, mode, stand_alone);
      },
      [&](const Value&) {});
  restore_hotkey(key::F10, f10);
  con.set_cursor(shape);
  if (stand_alone) {
    call("SETBLINK", {Value::logical(true)});
    set_color_text(colr(1));
    con.cls();
  } else if (screen) {
    restore_screen_state(*screen);
  }
}

KESTREL_FUNCTION(BEKAP) {
  // Any third argument that is not empty selects the stand-alone form.
  BEKAP(args.text_or(1), args[2], !rtl::is_empty(args[3]));
  return {};
}

}  // namespace lodka

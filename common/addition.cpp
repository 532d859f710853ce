// Amounts in words, small number and string functions, the memory and disk window and the calculator.
#include "common/addition.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kestrel/core/core.h"
#include "kestrel/os/fileservice.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/clock.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/rtl/date.h"
#include "kestrel/term/keys.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"
#include "kestrel/rtl/misc.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

// Exported functions open a FrameGuard under this module name, and the registrations at the end
// turn expression arguments into calls to them. PEREVOD builds its text from the word tables,
// three digits at a time from the right. CALCULATOR saves the screen, then loops: a line is read
// and evaluated, or a hot key stores an Action and pushes kCtrlW to end the read so that the outer
// loop can carry the action out. The expression history sits in a context service, apart from the
// window's own state. Hot keys changed for the calculator have to be put back in a set order when
// it closes.
constexpr std::string_view kModule = "addition";

// The number words by digit string, in the order whose position decides the grammatical
// number of the magnitude word: 1 singular, 2-4 few, the rest many.
struct NumberWord {
  std::string_view key;
  std::string_view word;
};
// Find_word returns positions in this table and magnitude_word compares them with 1 and 4, so the
// entries 1 to 4 must stay first. Each word carries its own trailing blank, which lets the words
// be joined without separators.
constexpr NumberWord kWords[] = {
    {"1", "один "_cp}, {"2", "два "_cp}, {"3", "три "_cp}, {"4", "четыре "_cp}, {"5", "пять "_cp},
    {"6", "шесть "_cp}, {"7", "семь "_cp}, {"8", "восемь "_cp}, {"9", "девять "_cp},
    {"10", "десять "_cp}, {"11", "одиннадцать "_cp}, {"12", "двенадцать "_cp}, {"13", "тринадцать "_cp},
    {"14", "четырнадцать "_cp}, {"15", "пятнадцать "_cp}, {"16", "шестнадцать "_cp},
    {"17", "семнадцать "_cp}, {"18", "восемнадцать "_cp}, {"19", "девятнадцать "_cp},
    {"20", "двадцать "_cp}, {"30", "тридцать "_cp}, {"40", "сорок "_cp}, {"50", "пятьдесят "_cp},
    {"60", "шестьдесят "_cp}, {"70", "семьдесят "_cp}, {"80", "восемьдесят "_cp}, {"90", "девяносто "_cp},
    {"100", "сто "_cp}, {"200", "двести "_cp}, {"300", "триста "_cp}, {"400", "четыреста "_cp},
    {"500", "пятьсот "_cp}, {"600", "шестьсот "_cp}, {"700", "семьсот "_cp}, {"800", "восемьсот "_cp},
    {"900", "девятьсот "_cp},
};

struct Magnitude {
  std::string_view stem, one, few, many;
};
// Indexed by group number counted from the right: 0 roubles, 1 thousands, 2 millions and so on.
// The blanks in the endings separate the words, so a form without an ending still needs " ".
constexpr Magnitude kMagnitudes[] = {
    {"рубл"_cp, "ь "_cp, "я "_cp, "ей "_cp},
    {"тысяч"_cp, "а "_cp, "и "_cp, " "},
    {"миллион"_cp, " ", "а "_cp, "ов "_cp},
    {"миллиард"_cp, " ", "а "_cp, "ов "_cp},
    {"триллион"_cp, " ", "а "_cp, "ов "_cp},
};
// PEREVOD derives its digit limit from this: five groups of three make 15 digits. A new magnitude
// row raises the limit, but the 15 in the error text is written by hand.
constexpr std::size_t kGroups = std::size(kMagnitudes);

// FND: the position (1-based) of a digit string in the table, 0 when absent.
int find_word(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kWords); ++i)
    if (kWords[i].key == key) return static_cast<int>(i) + 1;
  return 0;
}

// Takes a table position, not a number. The two agree up to 20, and larger words sit at 21 and
// above, so both kinds end up in the "many" form.
std::string magnitude_word(std::size_t group, int position) {
  const Magnitude& m = kMagnitudes[group];
  std::string_view ending = position == 1 ? m.one : position <= 4 ? m.few : m.many;
  return std::string(m.stem) + std::string(ending);
}

// TRI: the words of one three-digit group and its magnitude word ("" for "000").
struct GroupWords {
  std::string words;
  std::string magnitude;
};
// Works from the last digits to the first and puts each word in front of those already found. The
// first word found therefore stands last in the text and decides the grammatical form: "021" gives
// "двадцать один" with position 1, hence "рубль", while "011" gives position 11, hence "рублей".
GroupWords group_words(std::string_view digits, std::size_t group) {
  GroupWords g;
  int first_found = 0;
  // A position of 0 is ignored, so zero digits need no test at the calls: the lookups for "00" and
  // "000" find nothing.
  auto put = [&](int position) {
    if (!position) return;
    g.words = std::string(kWords[position - 1].word) + g.words;
    if (!first_found) first_found = position;
  };
  // The last two digits are tried together first, which catches 10 to 19 and the round tens.
  // Otherwise "11" would be split into ten and one.
  int pair = find_word(digits.substr(1, 2));
  if (pair) {
    put(pair);
  } else if (int unit = find_word(digits.substr(2, 1))) {
    put(unit);
    put(find_word(std::string(1, digits[1]) + "0"));
  }
  put(find_word(std::string(1, digits[0]) + "00"));
  if (first_found) g.magnitude = magnitude_word(group, first_found);
  return g;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The result is a view into the argument's characters and must not outlive them.
std::string_view trim_left(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

std::string trim_right(std::string_view s) { return std::string(rtl::rtrim_view(s)); }

// Pads with blanks on the right or cuts, so the result is exactly width bytes long.
std::string fit(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

// A name exists or not; an exclusive create tells both and reserves it in one step.
enum class Reserve { Created, Exists, Failed };
// On Created an empty file is left behind, and that file is the reservation. Testing for the name
// first and creating it afterwards would let another process take it in between.
Reserve reserve_file(std::string_view dos) {
  os::HostName host = os::dos_names().for_create(dos);
  if (!host) return Reserve::Failed;
  int fd = ::open(host.path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return Reserve::Created;
  }
  // Just EEXIST means that the name is taken. Other errors must stay apart, because MODIF tries
  // further numbers on Exists and would count up to 99 in vain for a missing directory.
  return errno == EEXIST ? Reserve::Exists : Reserve::Failed;
}

}  // namespace

// Gives the amount in roubles and kopecks, or with value_form the number's words followed by "и
// 0.50" without currency words. The registered function sets value_form when a second argument is
// present, whatever its value. For example, -1001.5 becomes "Минус одна тысяча один рубль 50
// копеек".
std::string PEREVOD(const Value& amount, bool value_form) {
  FrameGuard frame("PEREVOD", kModule);
  const Value& in = amount.deref();
  if (!in.is_numeric()) {
    // If the error handler answers with a string, that string becomes the result; other answers
    // give an empty string.
    Value r = raise_arg_error(3012, "PEREVOD", {in});
    return r.is_string() ? std::string(r.str()) : std::string();
  }
  bool negative = in.as_double() < 0;
  // The sign is taken off before the number is turned into text, so that the digits can be
  // grouped. Width and decimals are carried over because str_text formats by them.
  Value absolute = negative ? (in.is_integer() ? Value::integer(-in.as_int(), in.width())
                                               : Value::number(-in.as_double(), in.width(), in.decimals()))
                            : in;
  // The trimmed view points into the temporary returned by str_text. It is copied into a string
  // within the same statement, before the temporary goes away.
  std::string text(trim_left(rtl::str_text(absolute)));
  std::size_t point = text.find('.');
  std::string integer = text.substr(0, point);
  std::string kopecks;
  if (point != std::string::npos) {
    // The first two decimals of the text are taken without rounding: "12.345" gives "34". A single
    // decimal counts as tens, so "12.5" gives "50".
    kopecks = text.substr(point + 1, 2);
    if (kopecks.size() < 2) kopecks.resize(2, '0');
  }
  if (integer.size() > 3 * kGroups) {
    // Words end with the trillions: no text can be made, and none is made up.
    Value r = raise_substitutable({.gen_code = EG_ARG,
                                   .sub_code = 3013,
                                   .description = std::string("Сумма прописью: не более 15 цифр целой части"_cp),
                                   .filename = {},
                                   .operation = "PEREVOD",
                                   .args = {in}});
    return r.is_string() ? std::string(r.str()) : std::string();
  }
  // Without decimals the value form still ends in "00", whereas the rouble form leaves the kopecks
  // out.
  std::string fraction = value_form ? std::string("и 0."_cp) + (kopecks.empty() ? "00" : kopecks) : kopecks;

  std::string words, rouble;
  // Rounds up to whole groups, and the zeros in front make each slice three digits long. "1234567"
  // gives 3 groups and "001234567", from which group 0 is "567" and group 2 is "001".
  std::size_t groups = (integer.size() + 2) / 3;
  std::string padded = std::string(groups * 3 - integer.size(), '0') + integer;
  for (std::size_t g = 0; g < groups; ++g) {
    std::string_view digits = std::string_view(padded).substr(padded.size() - 3 * (g + 1), 3);
    GroupWords w = group_words(digits, g);
    // The rouble word is kept out of the text because the value form omits it. It is empty when
    // the last three digits are zero, as in 1000, and "рублей" is used for that further down.
    if (g == 0) {
      rouble = w.magnitude;
      words = w.words;
    } else {
      words = w.words + w.magnitude + words;
    }
  }
  // Reached when each group is "000", so 0.50 reads "Ноль рублей 50 копеек".
  if (words.empty()) words = "ноль "_cp;
  std::string out = negative ? std::string("Минус "_cp) : std::string();
  out += trim_left(words);
  if (value_form) {
    out += fraction;
  } else {
    out += rouble.empty() ? std::string("рублей "_cp) : rouble;
    if (!kopecks.empty()) {
      out += kopecks + std::string(" копе"_cp);
      char last = kopecks[1];
      // The tens digit is tested first, since 11 to 19 take "копеек" whatever their last digit:
      // "11" gives "копеек" but "21" gives "копейка" and "22" gives "копейки".
      if (kopecks[0] == '1') out += "ек"_cp;
      else if (last == '1') out += "йка"_cp;
      else if (last >= '2' && last <= '4') out += "йки"_cp;
      else out += "ек"_cp;
    }
  }
  // The table holds masculine forms, but the word for thousand is feminine. This must come before
  // the capital letter is set, or "Один тысяча" would no longer match.
  replace_all(out, "один ты"_cp, "одна ты"_cp);
  replace_all(out, "два ты"_cp, "две ты"_cp);
  if (!out.empty()) out[0] = static_cast<char>(cp866_upper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string PEREVOD_VAL(const Value& amount) {
  FrameGuard frame("PEREVOD_VAL", kModule);
  return PEREVOD(amount, true);
}

// Gives a number as text without blanks or trailing zeros, so 12.50 becomes "12.5". Whole values
// return early; otherwise the stripping of zeros would turn 100 into 1. A value that is not
// numeric gives an empty string.
std::string CUT0(const Value& number) {
  FrameGuard frame("CUT0", kModule);
  const Value& v = number.deref();
  if (!v.is_numeric()) return {};
  if (v.is_integer()) return std::to_string(v.as_int());
  double d = v.as_double();
  if (std::isfinite(d) && d == std::trunc(d)) {
    // The bound lies just under the largest 64-bit integer, beyond which the cast is undefined.
    // Larger whole values are printed as doubles, and 400 bytes hold even the largest one with its
    // sign.
    if (std::fabs(d) < 9.2e18) return std::to_string(static_cast<std::int64_t>(d));
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  std::string text = rtl::str_text(v);
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  while (!out.empty() && out.back() == '0') out.pop_back();
  return out;
}

// Wraps text into lines of exactly width characters, breaking at blanks where it can. Empty text
// gives one blank line. A limit of 1 or more fixes the number of lines; a smaller one is ignored.
std::vector<std::string> CTOT(std::string_view text, int width, std::optional<int> limit) {
  FrameGuard frame("CTOT", kModule);
  std::vector<std::string> lines;
  if (width <= 0) return lines;  // no line can hold a character: nothing to split into
  auto w = static_cast<std::size_t>(width);
  std::string_view rest = text;
  while (rest.size() > w) {
    // One character more than the width is examined, so a blank right behind a full line counts as
    // a break. With width 5, "hello world" splits into "hello" and "world" and the blank is
    // dropped.
    std::string_view head = rest.substr(0, w + 1);
    std::size_t blank = head.rfind(' ');
    if (blank != std::string_view::npos) {
      lines.push_back(fit(std::string(rest.substr(0, blank)), w));
      rest.remove_prefix(blank + 1);
    } else {
      // A word longer than the line is cut at the width: "abcdefg" with width 3 gives "abc", "def"
      // and "g".
      lines.push_back(fit(std::string(rest.substr(0, w)), w));
      rest.remove_prefix(w);
    }
  }
  lines.push_back(fit(std::string(rest), w));
  if (limit && *limit >= 1) {
    auto n = static_cast<std::size_t>(*limit);
    if (n < lines.size()) {
      // The last permitted line takes in the beginning of the next one as far as the width allows.
      // What follows is dropped.
      lines[n - 1] = fit(trim_right(lines[n - 1]) + " " + lines[n], w);
      lines.resize(n);
    } else {
      // Fewer lines than the limit are filled up with blank ones, so the caller gets the exact
      // count.
      lines.resize(n, std::string(w, ' '));
    }
  }
  return lines;
}

// Finds a free file name by counting up the two characters in front of the last dot, and leaves an
// empty file under the name it created. The given name is tried first, so "tmp07.txt" leads to
// "tmp08.txt" only if it exists.
std::string MODIF(std::string_view name) {
  FrameGuard frame("MODIF", kModule);
  std::string out(name);
  std::size_t slash = out.find_last_of("\\/");
  std::size_t from = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = out.rfind('.');
  // The two counter characters must lie behind the last slash. This also rejects a dot that
  // belongs to a directory name.
  if (dot == std::string::npos || dot < from + 2) {
    Value r = raise_arg_error(3012, "MODIF", {Value::string(out)},
                              "Имя временного файла без двух знаков счётчика перед точкой"_cp);
    return r.is_string() ? std::string(r.str()) : std::string();
  }
  std::size_t at = dot - 2;
  for (;;) {
    switch (reserve_file(out)) {
      case Reserve::Created: return out;
      // A name that cannot be created for another reason (no such directory) is the
      // caller's to report when it uses it.
      case Reserve::Failed: return out;
      // Leaves the switch, not the loop: the counter below is advanced and the next name is tried.
      case Reserve::Exists: break;
    }
    char hi = out[at], lo = out[at + 1];
    // Characters other than two digits count as 0, so a name ending in "XX" continues with "01".
    int value = hi >= '0' && hi <= '9' && lo >= '0' && lo <= '9' ? (hi - '0') * 10 + (lo - '0') : 0;
    ++value;
    out[at] = static_cast<char>('0' + (value % 100) / 10);
    out[at + 1] = static_cast<char>('0' + value % 10);
    // The counter does not wrap: starting at 50, the names up to 99 are tried and those below 50
    // are not. After 99 the error below is raised with the original name.
    if (value >= 100) break;
  }
  Value r = raise_substitutable({.gen_code = EG_CREATE,
                                 .sub_code = 3014,
                                 .description = std::string("Нет свободного имени временного файла"_cp),
                                 .filename = std::string(name),
                                 .operation = "MODIF",
                                 .args = {Value::string(std::string(name))}});
  return r.is_string() ? std::string(r.str()) : std::string();
}

// --- The memory and disk window

ScaledFigure memsize_memory(std::int64_t kilobytes) {
  // Integer division cuts the fraction off, so 1536 kilobytes show as 1 mB. The input is in
  // kilobytes here but in bytes in memsize_disk.
  if (kilobytes >= 1048576) return {kilobytes / 1048576, "gB"};
  if (kilobytes >= 1024) return {kilobytes / 1024, "mB"};
  return {kilobytes, "kB"};
}

ScaledFigure memsize_disk(std::int64_t bytes) {
  if (bytes >= 1073741824) return {bytes / 1073741824, "gB"};
  if (bytes >= 1048576) return {bytes / 1048576, "mB"};
  return {bytes / 1024, "kB"};
}

namespace {

// Picture 99999: five columns aligned right, asterisks when the number does not fit.
std::string five_digits(std::int64_t n) {
  std::string s = std::to_string(n);
  if (s.size() > 5) return "*****";
  return std::string(5 - s.size(), ' ') + s;
}

}  // namespace

void MEMSIZE() {
  FrameGuard frame("MEMSIZE", kModule);
  DialogScreen screen;
  // Keys typed ahead would otherwise end the wait below at once and close the window unseen.
  clear_typeahead();
  // The window hangs on the right edge of the screen, and the columns below are counted back from
  // there. On an 80-column screen it spans columns 48 to 76.
  const int right = max_col() - 3, left = max_col() - 31;
  const std::string box = colr(2), number = colr(37);
  draw_frame(1, left, 8, right, "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3 ", box);
  SHA_SHADOW(1, left, 8, right);
  write_text(2, right - 24, "ОПЕРАТИВНАЯ ПАМЯТЬ"_cp, box);
  write_text(3, right - 26, "Доступный объем:"_cp, box);
  write_text(4, right - 26, "Наибольший блок:"_cp, box);
  write_text(5, right - 26, "Область RUN    :"_cp, box);
  write_text(6, right - 24, "ДИСКОВОЕ ПРОСТРАНСТВО"_cp, box);
  write_text(7, right - 26, "Доступный объем:"_cp, box);
  auto show = [&](int row, ScaledFigure f) {
    write_text(row, right - 9, five_digits(f.number), number);
    write_text(row, right - 3, f.unit, box);
  };
  for (int which = 0; which < 3; ++which) show(3 + which, memsize_memory(rtl::memory_kb(which)));
  const auto disk = os::disk_figures(os::dos_names());
  // When the disk figures cannot be had, 0 kB is shown.
  show(7, memsize_disk(disk ? disk->free : 0));
  app_console().inkey(term::kForever);
  screen.restore_all();
  // The closing key is not passed on: the screen below sees LASTKEY 0.
  clear_typeahead();
  set_last_key(0);
}

// --- The calculator

namespace {

// Newest entry first and without duplicates, an order that evaluate keeps. Being a context
// service, the list does not belong to a single Calculator, which ends with its window.
struct CalcHistory final : Service {
  std::vector<std::string> entries;
};
CalcHistory& history() { return ctx().service<CalcHistory>(); }

constexpr int kAltK = 293;
// The calculator's hot keys push this code to end the running read, and CALCULATOR then recognises
// it by last_key.
constexpr int kCtrlW = 535;
// The edit buffer is padded to this length, which lets an expression be much longer than the
// visible field.
constexpr std::size_t kExpressionSize = 300;
const std::string kCalcFrame = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3 ";

// Close has no hot key: CALCULATOR sets it when the read is left by Esc.
enum class Action { None, Help, Move, View, History, Put, Close };

// The closing effects' pace: one busy-wait pass of the wipe, one step of the dissolve.
constexpr double kWipePass = 20e-6;
constexpr double kDissolveStep = 0.002;

// Digits without blanks and without trailing zeros (14 whole and 14 decimal places).
std::string number_result(double d) {
  // Whole values return before the 14-digit limit is applied, so they appear in full up to 18
  // digits. Fractions go through the picture: 2.5 is printed with 14 decimals and then stripped
  // back to "2.5".
  if (d == std::floor(d) && std::fabs(d) < 1e18) return std::to_string(static_cast<long long>(d));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14f", d);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  const std::size_t dot = s.find('.');
  const std::size_t whole = (dot == std::string::npos ? s.size() : dot) - (s[0] == '-' ? 1 : 0);
  if (whole > 14) return std::string(29, '*');  // does not fit the picture
  return s;
}

// Text that is too long is cut first, so the padding cannot become negative. An odd blank goes to
// the right: "abc" in 8 columns gets 2 in front and 3 behind.
std::string centred(std::string_view text, int width) {
  std::string t(text.substr(0, static_cast<std::size_t>(std::max(width, 0))));
  const int pad = width - static_cast<int>(t.size());
  return std::string(static_cast<std::size_t>(pad / 2), ' ') + t + std::string(static_cast<std::size_t>(pad - pad / 2), ' ');
}

// Restores one pair of cells of the window (relative row and column) from the saved screen.
void restore_pair(const ScreenState& saved, int top, int left, CalcCellPair p) {
  term::Console& con = app_console();
  const int row = top + p.row, col = left + p.col;
  const int cols = max_col() + 1;
  // The window or its shadow may reach past the screen edge. Such pairs are skipped, and a pair
  // starting in the last column shrinks to one cell.
  if (row < 0 || row > max_row() || col < 0 || col >= cols) return;
  const int right = std::min(col + 1, cols - 1);
  // A saved cell takes two bytes and rows follow one another: at 80 columns, row 10 and column 21
  // start at byte (800 + 21) * 2 = 1642. The saved screen must have the current width for this to
  // hold.
  const auto at = static_cast<std::size_t>((row * cols + col) * 2);
  const auto n = static_cast<std::size_t>((right - col + 1) * 2);
  if (at + n <= saved.cells.size()) con.restore({row, col, row, right}, std::string_view(saved.cells).substr(at, n));
}

// State of one opened calculator. The window covers rows top to top + 4 and columns left to left +
// width + 3, where width is the inner text width. The member functions draw over the screen
// without cleaning up; CALCULATOR repaints from the saved screen.
struct Calculator {
  int top = 10, left = 21, width = 30;
  std::size_t history_start = 1;  // the entry chosen last in the history list
  std::string expression, result;
  // Chooses the key reminder shown under the input line. The keys themselves work whatever the
  // hint is.
  enum class Hint { None, View, Put } hint = Hint::None;
  Action action = Action::None;
  bool from_form = false;

  void draw_window() {
    const std::string box = colr(2);
    draw_frame(top, left, top + 4, left + width + 3, kCalcFrame, box);
    SHA_SHADOW(top, left, top + 4, left + width + 3);
    write_text(top + 2, left, "\xC3" + std::string(static_cast<std::size_t>(width + 2), '\xC4') + "\xB4", box);
    write_text(top, left + width / 2 - 4, " Калькулятор "_cp, colr(20));
    write_text(top + 4, left + width / 2 - 10, " F1:         ESC:       ", colr(18));
    // The words are written into gaps left in the key line, because one write_text call has one
    // colour. The label must therefore be drawn first; help does the same.
    write_text(top + 4, left + width / 2 - 5, "помощь,"_cp, colr(20));
    write_text(top + 4, left + width / 2 + 8, "выход "_cp, colr(20));
    write_text(top + 3, left + 2, centred(result, width), box);
  }

  void draw_state() {
    const std::string box = colr(2);
    write_text(top + 1, left + width + 1, history().entries.empty() ? " " : "\x19", colr(4));
    // Redraws the divider first, which wipes out a hint left from the previous result.
    write_text(top + 2, left + 1, std::string(static_cast<std::size_t>(width + 1), '\xC4'), box);
    if (hint == Hint::View) {
      write_text(top + 2, left + width / 2 - 7, " Tab: ", colr(18));
      write_text(top + 2, left + width / 2 - 1, "просмотреть "_cp, colr(20));
    } else if (hint == Hint::Put) {
      write_text(top + 2, left + width / 2 - 8, " Ctrl+Enter: ", colr(18));
      write_text(top + 2, left + width / 2 + 5, "занести "_cp, colr(20));
    }
    write_text(top + 3, left + 2, centred(result, width), box);
  }

  // The input line; false when it was left by Esc.
  bool read_expression() {
    // The text is shared with the block through a shared_ptr, so it stays valid for as long as the
    // field holds the block.
    auto text = std::make_shared<std::string>(expression);
    text->resize(kExpressionSize, ' ');
    Value block = make_block([text](std::span<const Value> a) -> Value {
      if (!a.empty() && a[0].is_string()) *text = std::string(a[0].str());
      return Value::string(*text);
    });
    Ref<ui::GetObject> g = ui::make_get(top + 1, left + 2, block, Value::string("cExpr"),
                                        Value::string("@KS" + std::to_string(width - 1)), Value::string(colr(53)));
    ui::read_modal(Value::array({Value::object(Ref<Object>(g.get()))}));
    // Taken over for each way out, including the hot keys, so the next read starts with what was
    // typed.
    expression = std::string(rtl::alltrim_view(*text));
    return app_console().last_key() != key::Esc;
  }

  // Evaluates the expression and sets result and hint. Failures end up as a message in the window
  // and do not leave the calculator.
  void evaluate() {
    hint = Hint::None;
    auto& h = history().entries;
    // Removing an equal entry before inserting moves a repeated expression to the front instead of
    // listing it twice.
    std::erase(h, expression);
    h.insert(h.begin(), expression);
    Value value;
    bool failed = false;
    Context& c = ctx();
    const Value previous = c.error_block;
    // While the typed expression runs, errors become a break that the sequence below catches, so
    // they do not reach the caller's error handler. The previous block must be put back on each
    // path, including the rethrow.
    c.error_block = make_block([](std::span<const Value> a) -> Value { do_break(a.empty() ? Value() : a[0]); });
    try {
      begin_sequence([&] { value = lang::evaluate(expression); }, [&](const Value&) { failed = true; });
    } catch (const ErrorException&) {
      failed = true;
    } catch (...) {
      c.error_block = previous;
      throw;
    }
    c.error_block = previous;
    result = failed ? std::string("О ш и б к а !"_cp) : calculator_result(value);
    if (failed) return;
    // A string wider than the window offers Tab even when a form is waiting. Numbers get no hint.
    if (value.is_string() && static_cast<int>(value.str().size()) > width) hint = Hint::View;
    else if (!value.is_numeric() && from_form && !result.empty()) hint = Hint::Put;
  }

  void help() {
    const int L = left + width / 2 - 15;
    const std::string box = colr(2), label = colr(18);
    draw_frame(top, L, top + 4, L + 33, kCalcFrame, box);
    SHA_SHADOW(top, L, top + 4, L + 33);
    write_text(top, L + 13, " Помощь "_cp, colr(20));
    write_text(top + 1, L + 3, "* :            / :", label);
    write_text(top + 1, L + 7, "умножить,"_cp, box);
    write_text(top + 1, L + 22, "разделить"_cp, box);
    write_text(top + 2, L + 3, "^:          SQRT():", label);
    write_text(top + 2, L + 6, "степень,"_cp, box);
    write_text(top + 2, L + 23, "кв.корень"_cp, box);
    write_text(top + 3, L + 3, "F5:           \x19:", label);
    write_text(top + 3, L + 7, "сдвинуть,"_cp, box);
    write_text(top + 3, L + 20, "предыстория"_cp, box);
    write_text(top + 4, left + width / 2 - 10, " нажмите любую клавишу "_cp, colr(20));
    set_cursor_shape(0);
    app_console().inkey(term::kForever);
    set_cursor_shape(1);
  }

  // Types the last evaluated result into whatever had the keyboard before. Text in the input line
  // that was not yet evaluated plays no part.
  void put() {
    std::string text = result;
    if (static_cast<int>(text.size()) <= width) {
      text.resize(static_cast<std::size_t>(width), ' ');
      text = std::string(rtl::rtrim_view(text));
    }
    std::string joined;
    for (const std::string& piece : CTOT(text, 1)) joined += piece;
    std::vector<int> keys;
    if (!from_form) keys.push_back(key::Enter);
    // The cast keeps characters above 127 positive; as a signed char they would become negative
    // key codes.
    for (char ch : joined) keys.push_back(static_cast<unsigned char>(ch));
    term::Console& con = app_console();
    con.clear_typeahead();
    con.set_last_key(0);
    // The whole result must reach the field: a type-ahead smaller than it is widened.
    if (std::max<std::size_t>(con.typeahead().capacity(), 1) < keys.size()) con.set_typeahead_size(static_cast<int>(keys.size()));
    con.keyboard(keys);
  }

  void close(const ScreenState& saved) {
    set_cursor_shape(0);
    const double seconds = os::clock().wall().seconds();
    term::Console& con = app_console();
    // The clock picks the effect: remainder 0 wipes, 1 dissolves, 2 blanks two cells, and 3 to 10
    // close plainly. At 12.5 seconds, 1250 % 11 is 7, so nothing is drawn.
    switch (static_cast<long>(seconds * 100) % 11) {
      case 0: {
        // Paced by time: each step shorter than the one before by the same factor.
        double d = 999;
        for (const CalcCellPair& p : calculator_wipe_order(width)) {
          restore_pair(saved, top, left, p);
          con.refresh();
          d *= 0.93;
          // The constant 13 sets a floor for the pause. The first one lasts (13 + 929.07) * 20
          // microseconds, about 19 ms, and later ones approach 0.26 ms.
          os::clock().sleep((13 + d) * kWipePass);
        }
        break;
      }
      case 1:
        for (const CalcCellPair& p : calculator_dissolve_order(width)) {
          restore_pair(saved, top, left, p);
          con.refresh();
          os::clock().sleep(kDissolveStep);
        }
        break;
      case 2: write_text(top + 5, left + width + 2, "  ", colr(1)); break;
      default: break;
    }
    os::clock().sleep(0.12);  // a pause that keys do not cut short
    clear_typeahead();
    set_last_key(0);
  }

  // F5: arrows move the window, Ctrl+arrows change its width, Backspace puts it back.
  void move(const ScreenState& saved) {
    const std::string box = colr(2), label = colr(18), title = colr(20);
    for (;;) {
      // Wipes the window at its former place and size before it is drawn at the new one.
      restore_screen_state(saved);
      set_color_text(colr(53));
      draw_frame(top, left, top + 4, left + width + 3, kCalcFrame, box);
      SHA_SHADOW(top, left, top + 4, left + width + 3);
      const int mid = left + width / 2;
      write_text(top, mid - 9, " Двигаем калькулятор "_cp, title);
      write_text(top + 1, mid - 13, "\x18 , \x19 , \x1A , \x1B :", label);
      write_text(top + 2, mid - 13, "Ctrl \x1A , Ctrl \x1B :", label);
      write_text(top + 3, mid - 13, "BackSpace :", label);
      write_text(top + 1, mid + 4, "сдвинуть окно"_cp, box);
      write_text(top + 2, mid + 6, "изм. размер"_cp, box);
      write_text(top + 3, mid - 1, "первоначальный вид"_cp, box);
      write_text(top + 4, mid - 10, " другие клавиши:"_cp, label);
      write_text(top + 4, mid + 6, " возврат "_cp, title);
      set_cursor_shape(0);
      const int k = app_console().inkey(term::kForever);
      set_cursor_shape(1);
      switch (k) {
        case key::Up: top = std::max(top - 1, 0); break;
        // The limits leave one row below and one column to the right of the frame for the shadow.
        // Moving right and widening share the same right edge: at 80 columns and left 21, width
        // can grow to 54.
        case key::Down: top = std::min(top + 1, max_row() - 5); break;
        case key::Left: left = std::max(left - 1, 0); break;
        case key::Right: left = std::min(left + 1, max_col() - width - 4); break;
        case key::CtrlLeft:
          if (width > 14) --width;
          break;
        case key::CtrlRight: width = std::min(width + 1, max_col() - 4 - left); break;
        case key::Backspace: top = 10, left = 21, width = 30; break;
        default: return;
      }
    }
  }

  // Tab: the whole result in a GET that scrolls; what is changed there is dropped.
  void view() {
    std::string shown = result;
    if (static_cast<int>(shown.size()) <= width) shown.resize(static_cast<std::size_t>(width), ' ');
    auto text = std::make_shared<std::string>(shown);
    Value block = make_block([text](std::span<const Value> a) -> Value {
      if (!a.empty() && a[0].is_string()) *text = std::string(a[0].str());
      return Value::string(*text);
    });
    Ref<ui::GetObject> g = ui::make_get(top + 3, left + 2, block, Value::string("cResult"),
                                        Value::string("@S" + std::to_string(width)), Value::string(colr(4)));
    ui::read_modal(Value::array({Value::object(Ref<Object>(g.get()))}));
  }

  // Down: the history as a list; Del removes the entry under the cursor, Enter takes one and
  // evaluates it at once.
  void history_list() {
    term::Console& con = app_console();
    auto& h = history().entries;
    bool remove = false;
    // Del only sets a flag and then presses Enter, so the list returns with the entry under the
    // cursor and the loop can tell removal from choice by the flag.
    con.set_hotkey(key::Del, {.run = [&remove](const term::HotKeyCall&) {
                                remove = true;
                                app_console().put_key(key::Enter);
                              }});
    // The hot key refers to the local flag, so it has to be cleared on each way out. Being
    // declared after the flag, this object is destroyed before it.
    struct Unassign {
      ~Unassign() { app_console().clear_hotkey(key::Del); }
    } unassign;
    while (!h.empty()) {
      AlertSpec s;
      for (const std::string& e : h) s.buttons.push_back(fit(e, static_cast<std::size_t>(width)));
      s.horizontal = false;
      s.top = top + 2;
      s.left = left;
      s.bottom = std::min(max_row() - 1, top + 3 + static_cast<int>(h.size()));
      s.margin = false;
      // The remembered position may lie behind the end after a removal: deleting entry 3 of 3
      // leaves 3, which is cut to 2 here.
      s.default_button = static_cast<int>(std::min(history_start, h.size()));
      remove = false;
      const Value chosen = CLALERT(s);
      const std::int64_t n = chosen.is_numeric() ? chosen.as_int() : 0;
      if (n < 1 || n > static_cast<std::int64_t>(h.size())) return;
      const auto i = static_cast<std::size_t>(n);
      if (remove) {
        h.erase(h.begin() + static_cast<std::ptrdiff_t>(i - 1));
        history_start = std::max<std::size_t>(i, 1);
        continue;
      }
      history_start = i;
      expression = h[i - 1];
      // This Enter waits for the next read_expression, ends it at once and so leads to evaluate.
      con.put_key(key::Enter);
      return;
    }
  }
};

}  // namespace

// Used for display, for the text sent to a field and for the starting expression. Arrays and
// blocks get a description instead of their content; a value that passes none of the tests is
// taken as a string.
std::string calculator_result(const Value& v) {
  if (v.is_numeric()) return number_result(v.as_double());
  if (v.is_array()) return std::string("{ ... } - массив"_cp);
  if (v.is_block()) return std::string("{|| ...} - блок кода"_cp);
  if (v.is_logical()) return std::string(v.as_bool() ? ".t. - истина"_cp : ".f. - ложь"_cp);
  if (v.is_nil()) return "NIL";
  if (v.is_date()) return rtl::dtoc(v.as_date());
  return std::string(v.str());
}

// Refers to the live list, so later evaluations and removals show through it.
const std::vector<std::string>& calculator_history() { return history().entries; }

std::vector<CalcCellPair> calculator_wipe_order(int width) {
  // Six rows (the window and its shadow) of width + 6 columns, in serpentine order.
  std::vector<CalcCellPair> out;
  const int columns = width + 6;
  // Even rows run left to right and odd rows right to left. Width 30 gives 36 columns, thus 18
  // pairs a row and 108 in total.
  for (int row = 0; row < 6; ++row) {
    std::vector<CalcCellPair> pairs;
    for (int col = 0; col < columns; col += 2) pairs.push_back({row, col});
    if (row % 2) std::reverse(pairs.begin(), pairs.end());
    out.insert(out.end(), pairs.begin(), pairs.end());
  }
  return out;
}

// Gives a scattered order without a random source: the next pick is computed from the last pair,
// so the same width gives the same order. With width 30 the first pick is 100 % 107 = 100, that is
// pair 101, at row 5 and column 20.
std::vector<CalcCellPair> calculator_dissolve_order(int width) {
  const int columns = width + 6;
  const int pairs = 3 * columns;
  std::vector<bool> restored(static_cast<std::size_t>(pairs) + 1, false);
  std::vector<CalcCellPair> out;
  int y = 0, x = 0;
  for (int m = pairs; m > 0; --m) {
    // With one pair left the divisor would be 0, so that case is set apart. Otherwise k is below m
    // - 1 while m pairs remain, so the search below finds one.
    const int k = m - 1 == 0 ? 0 : static_cast<int>(static_cast<long>((y + x + 1) * 100) % (m - 1));
    // The pair just after the k-th one not yet restored.
    int number = 0;
    for (int seen = 0, i = 1; i <= pairs; ++i) {
      if (restored[static_cast<std::size_t>(i)]) continue;
      if (seen++ == k) {
        number = i;
        break;
      }
    }
    restored[static_cast<std::size_t>(number)] = true;
    // Pair 1 is the window's first two cells, so that every pair of the window is restored.
    y = 2 * (number - 1) / columns;
    x = 2 * (number - 1) - y * columns;
    out.push_back({y, x});
  }
  return out;
}

void CALCULATOR() {
  FrameGuard frame("CALCULATOR", kModule);
  term::Console& con = app_console();
  Calculator calc;
  // When a field is being edited, its content becomes the first expression. With focus the edit
  // buffer is used, since it may hold changes that the variable does not have yet.
  if (auto* g = dynamic_cast<ui::GetObject*>(ctx().call("GETACTIVE").object_ptr())) {
    calc.from_form = true;
    calc.expression = std::string(rtl::alltrim_view(g->has_focus ? g->buffer : std::string(calculator_result(g->var_get()))));
  }
  DialogScreen screen;
  const ScreenState saved = save_screen_state();
  set_color_text(colr(53));
  set_cursor_shape(1);
  // The key that opened the calculator. Its hot key is taken off below, so that pressing it again
  // does not open a second calculator inside this one.
  const int calling = last_key();
  // Saved before the block below changes them, and put back after its cleanup has run. Restoring
  // inside the block would let Unassign clear F1 again.
  const std::optional<SavedHotKey> calling_hk = save_hotkey(calling), f1 = save_hotkey(key::F1),
                                   alt_k = save_hotkey(kAltK);
  {
    KeyStackGuard keys;
    con.clear_hotkey(calling);
    con.clear_hotkey(kAltK);
    auto action_key = [&](int k, Action a) {
      con.set_hotkey(k, {.run = [&calc, a](const term::HotKeyCall&) {
                           // With an empty history Down does nothing and the read goes on.
                           if (a == Action::History && history().entries.empty()) return;
                           calc.action = a;
                           app_console().put_key(kCtrlW);
                         }});
    };
    action_key(key::F1, Action::Help);
    action_key(key::f(5), Action::Move);
    action_key(key::Tab, Action::View);
    action_key(key::Down, Action::History);
    action_key(key::CtrlEnter, Action::Put);
    con.set_hotkey(key::Ins, {.run = [](const term::HotKeyCall&) {
                                const bool on = !ctx().sets.logical(Set::Insert);
                                ctx().sets.set_logical(Set::Insert, on);
                                set_cursor_shape(on ? 1 : 2);
                              }});
    ctx().sets.set_logical(Set::Insert, true);
    struct Unassign {
      term::Console& con;
      ~Unassign() {
        for (int k : {key::F1, key::f(5), key::Tab, key::Down, key::CtrlEnter, key::Ins}) con.clear_hotkey(k);
      }
    } unassign{con};
    bool running = true;
    while (running) {
      // Each action may have drawn over the window or moved it, so the screen is rebuilt from the
      // saved one before the next round.
      restore_screen_state(saved);
      set_color_text(colr(53));
      calc.draw_window();
      for (;;) {
        calc.draw_state();
        // Reset before the read, because the hot keys are the ones to set it and an old action
        // would otherwise be repeated.
        calc.action = Action::None;
        if (!calc.read_expression()) {
          calc.action = Action::Close;
          break;
        }
        if (con.last_key() == kCtrlW) break;
        // Reached for each way out of the field other than Esc and kCtrlW, not just for Enter.
        calc.evaluate();
      }
      switch (calc.action) {
        case Action::Help: calc.help(); break;
        case Action::Move: calc.move(saved); break;
        case Action::View: calc.view(); break;
        case Action::History: calc.history_list(); break;
        // Leaves without calling close, which clears the type-ahead and would throw away the keys
        // just sent.
        case Action::Put: calc.put(); running = false; break;
        case Action::Close: calc.close(saved); running = false; break;
        case Action::None: break;  // a Ctrl+W of the user's own: the window again
      }
    }
  }
  restore_hotkey(kAltK, alt_k);
  restore_hotkey(key::F1, f1);
  // The calling key may be one of the two restored above; then it is already back in place.
  if (calling != kAltK && calling != key::F1) restore_hotkey(calling, calling_hk);
  screen.restore_all();
}

// The condition is evaluated afresh before each pass, so the block may run zero times. An empty
// condition counts as true, and the loop then ends only when something in the block or its
// evaluation leaves it by an exception. Without a block nothing happens.
void DO_WHILE(std::string_view condition, const Value& block) {
  FrameGuard frame("DO_WHILE", kModule);
  if (!block.is_block()) return;
  const std::string text = rtl::alltrim_view(condition).empty() ? std::string(".T.") : std::string(condition);
  for (;;) {
    const Value v = lang::evaluate(text);
    if (!v.as_bool()) break;
    eval_block(block, {});
  }
}

// --- Registered under the names that expressions use

KESTREL_FUNCTION(PEREVOD) { return Value::string(PEREVOD(args[1], args.has(2))); }
KESTREL_FUNCTION(PEREVOD_VAL) { return Value::string(PEREVOD_VAL(args[1])); }
KESTREL_FUNCTION(CUT0) { return Value::string(CUT0(args[1])); }

// A missing width becomes 0, for which CTOT returns no lines and the caller gets an empty array.
KESTREL_FUNCTION(CTOT) {
  std::vector<Value> lines;
  for (auto& l : CTOT(args.text_or(1), static_cast<int>(args.int_or(2, 0)), args.opt_int(3)))
    lines.push_back(Value::string(std::move(l)));
  return Value::array(std::move(lines));
}

KESTREL_FUNCTION(MODIF) { return Value::string(MODIF(args.text_or(1))); }

KESTREL_FUNCTION(CALCULATOR) {
  CALCULATOR();
  return {};
}

KESTREL_FUNCTION(DO_WHILE) {
  DO_WHILE(args.text_or(1), args[2]);
  return {};
}

KESTREL_FUNCTION(MEMSIZE) {
  MEMSIZE();
  return {};
}

}  // namespace lodka

// Amounts in words and small number and string functions.
#include "common/addition.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "kestrel/core/core.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "addition";

// The number words by digit string, in the order whose position decides the grammatical
// number of the magnitude word: 1 singular, 2-4 few, the rest many.
struct NumberWord {
  std::string_view key;
  std::string_view word;
};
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
constexpr Magnitude kMagnitudes[] = {
    {"рубл"_cp, "ь "_cp, "я "_cp, "ей "_cp},
    {"тысяч"_cp, "а "_cp, "и "_cp, " "},
    {"миллион"_cp, " ", "а "_cp, "ов "_cp},
    {"миллиард"_cp, " ", "а "_cp, "ов "_cp},
    {"триллион"_cp, " ", "а "_cp, "ов "_cp},
};
constexpr std::size_t kGroups = std::size(kMagnitudes);

// FND: the position (1-based) of a digit string in the table, 0 when absent.
int find_word(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kWords); ++i)
    if (kWords[i].key == key) return static_cast<int>(i) + 1;
  return 0;
}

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
GroupWords group_words(std::string_view digits, std::size_t group) {
  GroupWords g;
  int first_found = 0;
  auto put = [&](int position) {
    if (!position) return;
    g.words = std::string(kWords[position - 1].word) + g.words;
    if (!first_found) first_found = position;
  };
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

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

std::string trim_right(std::string_view s) { return std::string(rtl::rtrim_view(s)); }

std::string fit(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

// A name exists or not; an exclusive create tells both and reserves it in one step.
enum class Reserve { Created, Exists, Failed };
Reserve reserve_file(std::string_view dos) {
  os::HostName host = os::dos_names().for_create(dos);
  if (!host) return Reserve::Failed;
  int fd = ::open(host.path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return Reserve::Created;
  }
  return errno == EEXIST ? Reserve::Exists : Reserve::Failed;
}

}  // namespace

std::string PEREVOD(const Value& amount, bool value_form) {
  FrameGuard frame("PEREVOD", kModule);
  const Value& in = amount.deref();
  if (!in.is_numeric()) {
    Value r = raise_arg_error(3012, "PEREVOD", {in});
    return r.is_string() ? std::string(r.str()) : std::string();
  }
  bool negative = in.as_double() < 0;
  Value absolute = negative ? (in.is_integer() ? Value::integer(-in.as_int(), in.width())
                                               : Value::number(-in.as_double(), in.width(), in.decimals()))
                            : in;
  std::string text(trim_left(rtl::str_text(absolute)));
  std::size_t point = text.find('.');
  std::string integer = text.substr(0, point);
  std::string kopecks;
  if (point != std::string::npos) {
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
  std::string fraction = value_form ? std::string("и 0."_cp) + (kopecks.empty() ? "00" : kopecks) : kopecks;

  std::string words, rouble;
  std::size_t groups = (integer.size() + 2) / 3;
  std::string padded = std::string(groups * 3 - integer.size(), '0') + integer;
  for (std::size_t g = 0; g < groups; ++g) {
    std::string_view digits = std::string_view(padded).substr(padded.size() - 3 * (g + 1), 3);
    GroupWords w = group_words(digits, g);
    if (g == 0) {
      rouble = w.magnitude;
      words = w.words;
    } else {
      words = w.words + w.magnitude + words;
    }
  }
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
      if (kopecks[0] == '1') out += "ек"_cp;
      else if (last == '1') out += "йка"_cp;
      else if (last >= '2' && last <= '4') out += "йки"_cp;
      else out += "ек"_cp;
    }
  }
  replace_all(out, "один ты"_cp, "одна ты"_cp);
  replace_all(out, "два ты"_cp, "две ты"_cp);
  if (!out.empty()) out[0] = static_cast<char>(cp866_upper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string PEREVOD_VAL(const Value& amount) {
  FrameGuard frame("PEREVOD_VAL", kModule);
  return PEREVOD(amount, true);
}

std::string CUT0(const Value& number) {
  FrameGuard frame("CUT0", kModule);
  const Value& v = number.deref();
  if (!v.is_numeric()) return {};
  if (v.is_integer()) return std::to_string(v.as_int());
  double d = v.as_double();
  if (std::isfinite(d) && d == std::trunc(d)) {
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

std::vector<std::string> CTOT(std::string_view text, int width, std::optional<int> limit) {
  FrameGuard frame("CTOT", kModule);
  std::vector<std::string> lines;
  if (width <= 0) return lines;  // no line can hold a character: nothing to split into
  auto w = static_cast<std::size_t>(width);
  std::string_view rest = text;
  while (rest.size() > w) {
    std::string_view head = rest.substr(0, w + 1);
    std::size_t blank = head.rfind(' ');
    if (blank != std::string_view::npos) {
      lines.push_back(fit(std::string(rest.substr(0, blank)), w));
      rest.remove_prefix(blank + 1);
    } else {
      lines.push_back(fit(std::string(rest.substr(0, w)), w));
      rest.remove_prefix(w);
    }
  }
  lines.push_back(fit(std::string(rest), w));
  if (limit && *limit >= 1) {
    auto n = static_cast<std::size_t>(*limit);
    if (n < lines.size()) {
      lines[n - 1] = fit(trim_right(lines[n - 1]) + " " + lines[n], w);
      lines.resize(n);
    } else {
      lines.resize(n, std::string(w, ' '));
    }
  }
  return lines;
}

std::string MODIF(std::string_view name) {
  FrameGuard frame("MODIF", kModule);
  std::string out(name);
  std::size_t slash = out.find_last_of("\\/");
  std::size_t from = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = out.rfind('.');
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
      case Reserve::Exists: break;
    }
    char hi = out[at], lo = out[at + 1];
    int value = hi >= '0' && hi <= '9' && lo >= '0' && lo <= '9' ? (hi - '0') * 10 + (lo - '0') : 0;
    ++value;
    out[at] = static_cast<char>('0' + (value % 100) / 10);
    out[at + 1] = static_cast<char>('0' + value % 10);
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

// --- Registered under the names that expressions use

KESTREL_FUNCTION(PEREVOD) { return Value::string(PEREVOD(args[1], args.has(2))); }
KESTREL_FUNCTION(PEREVOD_VAL) { return Value::string(PEREVOD_VAL(args[1])); }
KESTREL_FUNCTION(CUT0) { return Value::string(CUT0(args[1])); }

KESTREL_FUNCTION(CTOT) {
  std::vector<Value> lines;
  for (auto& l : CTOT(args.text_or(1), static_cast<int>(args.int_or(2, 0)), args.opt_int(3)))
    lines.push_back(Value::string(std::move(l)));
  return Value::array(std::move(lines));
}

KESTREL_FUNCTION(MODIF) { return Value::string(MODIF(args.text_or(1))); }

}  // namespace lodka

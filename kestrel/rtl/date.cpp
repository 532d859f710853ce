/*
 * Turns dates into text and text into dates by a format of d, m and y runs, and names days and
 * months in English or Russian. dtoc and ctod read the SET table on each call and hand the
 * effective format to format_date and parse_date, which take what they need as arguments. The year
 * width is settled beforehand by rewriting the format's year run, so format_date goes by the run
 * length alone.
 */
#include "kestrel/rtl/date.h"

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"

namespace kestrel::rtl {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Rewrites each year run: to_digits(run length) letters.
template <class F>
std::string map_year_runs(std::string_view fmt, F to_digits) {
  std::string out;
  out.reserve(fmt.size() + 2);
  for (std::size_t i = 0; i < fmt.size();) {
    if (lower_ascii(fmt[i]) == 'y') {
      std::size_t j = i;
      while (j < fmt.size() && lower_ascii(fmt[j]) == 'y') ++j;
      // Repeats the run's first letter, so its case is kept: "YY" widens to "YYYY".
      out.append(to_digits(j - i), fmt[i]);
      i = j;
    } else {
      out.push_back(fmt[i++]);
    }
  }
  return out;
}

// Widens the year run to four letters under SET CENTURY.
std::string effective(std::string_view fmt, bool century) {
  return map_year_runs(fmt, [century](std::size_t run) { return century && run < 4 ? std::size_t{4} : run; });
}

// Fills the buffer from the right, so a short value gets leading zeros and a long one loses its
// high digits: 7 in two places is "07". count must not exceed the 8 bytes of buf; format_date
// passes 2 or 4.
void put_digits(std::string& out, int value, std::size_t count) {
  char buf[8];
  for (std::size_t k = count; k-- > 0;) {
    buf[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, count);
}

bool russian() {
  std::string_view lang = ctx().sets.text(Set::Language);
  return lang.size() >= 2 && lower_ascii(lang[0]) == 'r' && lower_ascii(lang[1]) == 'u';
}

}  // namespace

std::string date_format() {
  const SetTable& s = ctx().sets;
  return effective(s.text(Set::DateFormat), s.logical(Set::Century));
}

std::string with_year_digits(std::string_view format, int digits) {
  return map_year_runs(format, [digits](std::size_t) { return static_cast<std::size_t>(digits); });
}

std::string british_date_format() { return ctx().sets.logical(Set::Century) ? "dd/mm/yyyy" : "dd/mm/yy"; }

std::string format_date(Date d, std::string_view fmt) {
  std::string out;
  out.reserve(fmt.size());
  int y = 0, m = 0, day = 0;
  d.to_ymd(y, m, day);
  for (std::size_t i = 0; i < fmt.size();) {
    char c = lower_ascii(fmt[i]);
    if (c != 'd' && c != 'm' && c != 'y') {
      out.push_back(fmt[i++]);
      continue;
    }
    std::size_t j = i;
    while (j < fmt.size() && lower_ascii(fmt[j]) == c) ++j;
    std::size_t run = j - i;
    // A lone letter still takes two places. A run longer than its digits is padded with blanks, so
    // "mmm" in May gives "05 ", and an empty date fills the same width as a real one.
    std::size_t field = run < 2 ? 2 : run;
    std::size_t shown = c == 'y' && run >= 4 ? 4 : 2;
    if (d.empty()) {
      out.append(field, ' ');
    } else {
      put_digits(out, c == 'y' ? (shown == 4 ? y : y % 100) : c == 'd' ? day : m, shown);
      out.append(field - shown, ' ');
    }
    i = j;
  }
  return out;
}

Date parse_date(std::string_view text, std::string_view fmt, int epoch) {
  // The order of day, month and year in the format.
  char order[3] = {0, 0, 0};
  int parts = 0;
  for (std::size_t i = 0; i < fmt.size() && parts < 3; ++i) {
    char c = lower_ascii(fmt[i]);
    if (c != 'd' && c != 'm' && c != 'y') continue;
    bool seen = false;
    for (int k = 0; k < parts; ++k) seen = seen || order[k] == c;
    // A letter met again later in the format keeps its first place.
    if (!seen) order[parts++] = c;
  }
  if (parts < 3) return {};

  int values[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int field = 0;
  bool in_digits = false;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      if (field >= 3) break;
      // Digits past the ninth are counted but not added, which keeps the value within an int.
      if (digits[field] < 9) values[field] = values[field] * 10 + (ch - '0');
      ++digits[field];
      in_digits = true;
    } else if (in_digits) {
      ++field;
      in_digits = false;
    }
  }
  int d = 0, m = 0, y = 0, ydigits = 0;
  for (int k = 0; k < 3; ++k) {
    if (order[k] == 'd') d = values[k];
    else if (order[k] == 'm') m = values[k];
    else {
      y = values[k];
      ydigits = digits[k];
    }
  }
  // Text without digits ends here as the empty date, and so does "12/05" under "dd/mm/yy", where
  // the year's group is missing.
  if (ydigits == 0) return {};
  if (ydigits <= 2) {
    // With an epoch of 1950 the base is 1900: "50" gives 1950 and stays, while "49" gives 1949,
    // falls below the epoch and becomes 2049.
    int base = epoch / 100 * 100;
    y += base;
    if (y < epoch) y += 100;
  }
  return Date::from_ymd(y, m, d);
}

std::string dtoc(Date d) { return format_date(d, date_format()); }

Date ctod(std::string_view text) {
  return parse_date(text, date_format(), static_cast<int>(ctx().sets.number(Set::Epoch)));
}

bool date_text_blank(std::string_view text) {
  for (char c : text)
    if (c >= '0' && c <= '9') return false;
  return true;
}

std::string day_name(int dow) {
  static const char* const en[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const std::string_view ru[] = {"Воскресенье"_cp, "Понедельник"_cp, "Вторник"_cp, "Среда"_cp,
                                        "Четверг"_cp,     "Пятница"_cp,     "Суббота"_cp};
  // The tables are indexed from 0 and the days from 1, so the range is tested before any lookup.
  if (dow < 1 || dow > 7) return {};
  return russian() ? std::string(ru[dow - 1]) : std::string(en[dow - 1]);
}

std::string month_name(int month) {
  static const char* const en[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
  static const std::string_view ru[] = {"Январь"_cp, "Февраль"_cp,  "Март"_cp,    "Апрель"_cp,
                                        "Май"_cp,    "Июнь"_cp,     "Июль"_cp,    "Август"_cp,
                                        "Сентябрь"_cp, "Октябрь"_cp, "Ноябрь"_cp, "Декабрь"_cp};
  if (month < 1 || month > 12) return {};
  return russian() ? std::string(ru[month - 1]) : std::string(en[month - 1]);
}

}  // namespace kestrel::rtl

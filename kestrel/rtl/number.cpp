/*
 * Lays numbers out as right-aligned decimal text, rounds them, and reads text back into numbers.
 * Doubles pass through rounded_digits both when shown and when rounded to decimal places, so the
 * two agree digit for digit; integers skip that step and keep all their digits. The str_text
 * family chooses a width and decimals from the value or the caller, append_number picks the
 * integer or double path, and lay_out places the finite result or fills the field with asterisks.
 * Only number_text looks at the SET table.
 */
#include "kestrel/rtl/number.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "kestrel/core/context.h"

namespace kestrel::rtl {

namespace {

constexpr int kMaxWidth = 255;
// Decimals must be clamped to this before digits are produced, because the digit buffers are sized
// from it.
constexpr int kMaxDecimals = 99;

// The digits of |d| rounded to `decimals` places, without the point: the integer digits
// (at least one) then exactly `decimals` fraction digits.
struct Digits {
  // The largest double has 309 integer digits; the rest holds the decimals and one place for a
  // carry.
  char buf[340 + kMaxDecimals + 8];
  int int_len = 0;
  int len = 0;
  // Lets a negative value that rounds to nothing lose its sign: -0.004 with two decimals shows
  // 0.00.
  bool zero() const {
    for (int i = 0; i < len; ++i)
      if (buf[i] != '0') return false;
    return true;
  }
};

// ad must be finite and not negative. to_chars yields the shortest decimal that reads back as the
// same double, and the rounding works on those characters: 2.675 to two places keeps 267, sees the
// 5 and becomes 268 with int_len 1.
void rounded_digits(double ad, int decimals, Digits& out) {
  char s[340 + 8];
  auto r = std::to_chars(s, s + sizeof s, ad, std::chars_format::fixed);
  int n = static_cast<int>(r.ptr - s);
  int dot = n;
  for (int i = 0; i < n; ++i)
    if (s[i] == '.') {
      dot = i;
      break;
    }
  const char* frac = dot < n ? s + dot + 1 : s + n;
  int frac_len = dot < n ? n - dot - 1 : 0;

  // One spare place in front for a carry out of the integer digits.
  char* d = out.buf + 1;
  int len = 0;
  std::memcpy(d, s, static_cast<std::size_t>(dot));
  len = dot;
  for (int i = 0; i < decimals; ++i) d[len++] = i < frac_len ? frac[i] : '0';
  int int_len = dot;
  // The first dropped digit alone decides; what follows it cannot change the outcome.
  if (frac_len > decimals && frac[decimals] >= '5') {
    // Nines turn to zeros until a digit can take the carry. 9.96 to one place starts as 99,
    // becomes 00 and runs off the front, so the spare place receives a 1: 100 with two integer
    // digits, that is 10.0.
    int i = len - 1;
    while (i >= 0 && d[i] == '9') d[i--] = '0';
    if (i >= 0) {
      ++d[i];
    } else {
      --d;
      d[0] = '1';
      ++len;
      ++int_len;
    }
  }
  // Leading zeros of the integer part go, one digit stays.
  int skip = 0;
  while (skip < int_len - 1 && d[skip] == '0') ++skip;
  // Source and target overlap in the same buffer, hence memmove.
  std::memmove(out.buf, d + skip, static_cast<std::size_t>(len - skip));
  out.len = len - skip;
  out.int_len = int_len - skip;
}

int clamp_width(int w) { return w < 1 ? 10 : w > kMaxWidth ? kMaxWidth : w; }
int clamp_decimals(int d) { return d < 0 ? 0 : d > kMaxDecimals ? kMaxDecimals : d; }

// Lays out sign, integer digits, point and fraction digits right-aligned in width.
void lay_out(std::string& out, bool neg, const char* digits, int int_len, int frac_len, int width, char point) {
  bool drop_zero = false;
  int need = (neg ? 1 : 0) + int_len + (frac_len ? frac_len + 1 : 0);
  // In width 3, 0.50 needs four places; giving up the zero makes it ".50". -0.50 fits width 4 as
  // "-.50" in the same way.
  if (need > width && int_len == 1 && digits[0] == '0' && frac_len) {
    drop_zero = true;
    --need;
  }
  if (need > width) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  out.append(static_cast<std::size_t>(width - need), ' ');
  if (neg) out.push_back('-');
  if (!drop_zero) out.append(digits, static_cast<std::size_t>(int_len));
  if (frac_len) {
    out.push_back(point);
    out.append(digits + int_len, static_cast<std::size_t>(frac_len));
  }
}

// The limits differ because the minus sign takes one of the ten places: 9999999999 still fits,
// while -1000000000 needs eleven.
bool large(double d) { return d >= 1e10 || d <= -1e9; }

}  // namespace

double round_decimal(double d, int decimals) {
  // Zero, infinities and NaN come back unchanged, as there are no digits to round.
  if (!std::isfinite(d) || d == 0) return d;
  if (decimals > kMaxDecimals) return d;
  bool neg = d < 0;
  double ad = std::fabs(d);
  if (decimals >= 0) {
    Digits g;
    rounded_digits(ad, decimals, g);
    char text[sizeof g.buf + 2];
    // The rounded digits are put together as text and parsed again, which gives the double nearest
    // to that decimal.
    std::memcpy(text, g.buf, static_cast<std::size_t>(g.int_len));
    int n = g.int_len;
    if (decimals) {
      text[n++] = '.';
      std::memcpy(text + n, g.buf + g.int_len, static_cast<std::size_t>(decimals));
      n += decimals;
    }
    double r = 0;
    std::from_chars(text, text + n, r);
    return neg ? -r : r;
  }
  // Left of the point: round the integer digits at that place.
  double whole = std::trunc(ad);
  char s[340];
  auto res = std::to_chars(s, s + sizeof s, whole, std::chars_format::fixed);
  int n = static_cast<int>(res.ptr - s);
  int places = -decimals;
  // With more places than digits even the half is out of reach: 7 rounded at the hundreds is 0.
  // With as many places as digits keep is 0 and the first digit decides, so 50 becomes 100 and 49
  // becomes 0.
  if (places > n) return 0;
  int keep = n - places;
  bool up = s[keep] >= '5';
  for (int i = keep; i < n; ++i) s[i] = '0';
  if (up) {
    int i = keep - 1;
    while (i >= 0 && s[i] == '9') s[i--] = '0';
    if (i >= 0) {
      ++s[i];
    } else {
      // The carry ran past the first digit, so the digits move right to make room for a leading 1.
      std::memmove(s + 1, s, static_cast<std::size_t>(n));
      s[0] = '1';
      ++n;
    }
  }
  double r = 0;
  std::from_chars(s, s + n, r);
  return neg ? -r : r;
}

int default_int_width(double d) { return large(d) ? 20 : 10; }

int number_decimals(const Value& n) { return n.is_integer() ? 0 : n.decimals(); }

int number_width(const Value& n) {
  // A carried width wins; otherwise a small value with two decimals gets 10 + 1 + 2 = 13 columns.
  if (n.width() > 0) return n.width();
  int dec = number_decimals(n);
  return default_int_width(n.as_double()) + (dec ? dec + 1 : 0);
}

void append_fixed(std::string& out, double d, int width, int decimals, char point) {
  width = clamp_width(width);
  decimals = clamp_decimals(decimals);
  if (!std::isfinite(d)) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  Digits g;
  rounded_digits(std::fabs(d), decimals, g);
  lay_out(out, d < 0 && !g.zero(), g.buf, g.int_len, decimals, width, point);
}

void append_fixed(std::string& out, std::int64_t n, int width, int decimals, char point) {
  width = clamp_width(width);
  decimals = clamp_decimals(decimals);
  char buf[24 + kMaxDecimals];
  // Negated as unsigned, because the magnitude of INT64_MIN does not fit a signed integer.
  std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  auto r = std::to_chars(buf, buf + 24, mag);
  int int_len = static_cast<int>(r.ptr - buf);
  // An integer's decimals are all zeros, written straight after its digits where lay_out expects
  // the fraction.
  std::memset(buf + int_len, '0', static_cast<std::size_t>(decimals));
  lay_out(out, n < 0, buf, int_len, decimals, width, point);
}

void append_number(std::string& out, const Value& n, int width, int decimals, char point) {
  if (n.is_integer()) append_fixed(out, n.as_int(), width, decimals, point);
  else append_fixed(out, n.as_double(), width, decimals, point);
}

std::string str_text(const Value& n) {
  std::string out;
  int dec = number_decimals(n);
  append_number(out, n, number_width(n), dec);
  // A carried width that cannot hold the value (a negated literal: "-2.5") grows to what the
  // value needs: only a width asked for shows asterisks.
  if (out[0] == '*' && std::isfinite(n.as_double())) {
    std::string wide;
    if (n.width() > 0) {
      append_number(wide, n, kMaxWidth, dec);
      // The text was laid out in the widest field, so the padding is cut off and just the needed
      // length remains.
      if (wide[0] != '*') out = wide.substr(wide.find_first_not_of(' '));
    } else {
      // Rounding carried the value over the 10 places (-999999999.96 to one decimal).
      append_number(wide, n, 20 + (dec ? dec + 1 : 0), dec);
      if (wide[0] != '*') out = wide;
    }
  }
  return out;
}

std::string str_text(const Value& n, int width) {
  std::string out;
  append_number(out, n, width, 0);
  return out;
}

std::string str_text(const Value& n, int width, int decimals) {
  std::string out;
  append_number(out, n, width, decimals);
  return out;
}

std::string str_text_decimals(const Value& n, int decimals) {
  decimals = clamp_decimals(decimals);
  int own = number_decimals(n);
  // A field of width 8 with 2 decimals has 5 integer places; shown with 3 decimals it therefore
  // takes 5 + 1 + 3 = 9 columns.
  int int_width = n.width() > 0 ? n.width() - (own ? own + 1 : 0) : default_int_width(n.as_double());
  if (int_width < 1) int_width = 1;
  std::string out;
  append_number(out, n, int_width + (decimals ? decimals + 1 : 0), decimals);
  return out;
}

std::string number_text(const Value& n) {
  const SetTable& sets = ctx().sets;
  if (sets.logical(Set::Fixed)) return str_text_decimals(n, static_cast<int>(sets.number(Set::Decimals)));
  return str_text(n);
}

Value val(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  std::size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  std::size_t int_end = i;
  std::size_t frac_start = i, frac_end = i;
  bool point = i < t.size() && t[i] == '.';
  if (point) {
    frac_start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    frac_end = i;
  }
  std::size_t int_len = int_end - int_start, frac_len = frac_end - frac_start;
  // Text such as "-", "." or "abc" ends here.
  if (int_len + frac_len == 0) return Value::integer(0);
  // Eighteen digits cannot overflow 64 bits. Longer numbers, and those with a point, even "5.",
  // become doubles.
  if (!point && int_len <= 18) {
    std::int64_t v = 0;
    for (std::size_t k = int_start; k < int_end; ++k) v = v * 10 + (t[k] - '0');
    return Value::integer(neg ? -v : v);
  }
  std::string text;
  text.reserve(int_len + frac_len + 2);
  text.append(t.substr(int_start, int_len));
  if (text.empty()) text.push_back('0');
  if (frac_len) {
    text.push_back('.');
    text.append(t.substr(frac_start, frac_len));
  }
  double d = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), d).ec == std::errc::result_out_of_range) d = HUGE_VAL;
  // "1.50" yields 1.5 carrying two decimals, so it shows as 1.50 again.
  int dec = static_cast<int>(frac_len > kMaxDecimals ? kMaxDecimals : frac_len);
  return Value::number(neg ? -d : d, 0, dec);
}

}  // namespace kestrel::rtl

/*
 * Turns values into the text a picture asks for, and date text back into dates. parse_picture
 * splits a picture into function letters and a template, and format_value picks the rule by the
 * value's type; transform joins the two steps. dtoc and ctod both take their layout from
 * date_format, so text written by one can be read by the other while the settings stay the same.
 * The date settings are read afresh on every call, so changing them alters the next result.
 */
#include "kestrel/ui/picture.h"

#include <cmath>
#include <cstdio>

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"
#include "kestrel/core/set.h"

namespace kestrel::ui {

// After '@' come function letters up to the first blank, and the rest is the template; without '@'
// the whole text is template. Letters are folded to upper case and kept once. "@S10! XXX" gives
// functions "S!", scroll 10 and template "XXX".
Picture parse_picture(std::string_view text) {
  Picture p;
  if (!text.empty() && text.front() == '@') {
    std::size_t i = 1;
    for (; i < text.size() && text[i] != ' '; ++i) {
      char c = static_cast<char>(cp866_upper(static_cast<unsigned char>(text[i])));
      // The digits after S are consumed here, so they set the scroll width and are not taken for
      // function letters.
      if (c == 'S') {
        int n = 0;
        while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') n = n * 10 + (text[++i] - '0');
        p.scroll = n;
      }
      if (p.functions.find(c) == std::string::npos) p.functions += c;
    }
    // When the functions end the text, i equals its size and substr gives an empty template.
    if (i < text.size()) ++i;  // the blank after the functions
    p.tmpl = std::string(text.substr(i));
  } else {
    p.tmpl = std::string(text);
  }
  return p;
}

// Tells editable positions from literals. '*' and '$' are positions only for numbers; in a
// character template they stand for themselves.
bool is_mask_char(char c, char type) {
  switch (c) {
    case '9': case '#': case 'X': case 'x': case 'A': case 'a': case 'N': case 'n':
    case '!': case 'L': case 'l': case 'Y': case 'y':
      return true;
    case '*': case '$':
      return type == 'N';
    default:
      return false;
  }
}

// A number too wide for its field becomes a row of asterisks instead of being cut, since a cut
// number would read as another value: 1234.5 in width 5 with 2 decimals gives "*****".
std::string str_number(double n, int width, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, n);
  std::string s = buf;
  if (static_cast<int>(s.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
  return s;
}

std::string number_text(const Value& v) {
  int dec = v.decimals();
  int width = v.width();
  // A value without a width of its own gets 10 places, or with decimals 10 plus the point and the
  // decimals, so 13 for two decimals.
  if (width == 0) width = dec ? 11 + dec : 10;
  // Integers are printed as integers, not through a double, so large ones keep every digit.
  if (v.is_integer()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*lld", width, static_cast<long long>(v.as_int()));
    std::string s = buf;
    if (static_cast<int>(s.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    return s;
  }
  return str_number(v.as_double(), width, dec);
}

std::string date_format() {
  std::string f(ctx().sets.text(Set::DateFormat));
  if (ctx().sets.logical(Set::Century)) {
    // CENTURY ON shows four-digit years whatever the format says.
    std::string lower = cp866_lower(f);
    std::size_t y = lower.find('y');
    if (y != std::string::npos) {
      std::size_t e = y;
      while (e < lower.size() && lower[e] == 'y') ++e;
      // Only the first run of y is widened, and only when shorter than four: "dd/mm/yy" becomes
      // "dd/mm/yyyy".
      if (e - y < 4) f.replace(y, e - y, "yyyy");
    }
  }
  return f;
}

std::string dtoc(Date d) {
  std::string f = date_format();
  // Starts from the format itself, so whatever is not a day, month or year run stays as the
  // separator.
  std::string out = f;
  int y = 0, m = 0, dd = 0;
  d.to_ymd(y, m, dd);
  for (std::size_t i = 0; i < f.size();) {
    char c = static_cast<char>(cp866_lower(static_cast<unsigned char>(f[i])));
    std::size_t e = i;
    while (e < f.size() && cp866_lower(static_cast<unsigned char>(f[e])) == static_cast<unsigned char>(c)) ++e;
    int v = c == 'd' ? dd : c == 'm' ? m : c == 'y' ? y : -1;
    if (v >= 0) {
      int len = static_cast<int>(e - i);
      for (int k = len - 1; k >= 0; --k) {
        // Digits are filled from the right, so a short run keeps the low ones: 2024 in "yy" gives
        // "24", and 5 in "dd" gives "05". An empty date blanks the digits but keeps the
        // separators.
        out[i + static_cast<std::size_t>(k)] = d.empty() ? ' ' : static_cast<char>('0' + v % 10);
        v /= 10;
      }
    }
    i = e;
  }
  return out;
}

// Separators and letters do not count: "  /  /  " and an empty text are both blank.
bool date_text_blank(std::string_view text) {
  for (char c : text)
    if (c >= '0' && c <= '9') return false;
  return true;
}

Date ctod(std::string_view text) {
  std::string f = date_format();
  int y = -1, m = -1, d = -1, ylen = 0;
  std::size_t pos = 0;
  // Fields are taken in the format's order; each is the digits found at its place.
  for (std::size_t i = 0; i < f.size();) {
    char c = static_cast<char>(cp866_lower(static_cast<unsigned char>(f[i])));
    std::size_t e = i;
    while (e < f.size() && cp866_lower(static_cast<unsigned char>(f[e])) == static_cast<unsigned char>(c)) ++e;
    if (c == 'd' || c == 'm' || c == 'y') {
      while (pos < text.size() && text[pos] == ' ') ++pos;
      int v = 0, n = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && n < (c == 'y' ? 4 : 2)) {
        v = v * 10 + (text[pos++] - '0');
        ++n;
      }
      // One field without digits makes the whole date empty; there is no partial date.
      if (n == 0) return {};
      if (c == 'd') d = v;
      else if (c == 'm') m = v;
      else { y = v; ylen = n; }
      while (pos < text.size() && text[pos] == ' ') ++pos;
    } else if (pos < text.size() && !(text[pos] >= '0' && text[pos] <= '9')) {
      ++pos;  // a separator
    }
    // A separator is skipped only if the text has one there, so under "dd/mm/yyyy" both
    // "01/02/2024" and "01022024" give 1 February 2024.
    i = e;
  }
  if (y < 0 || m < 0 || d < 0) return {};
  // A year typed with one or two digits is placed in the hundred years starting at the epoch. With
  // epoch 1980, 85 becomes 1985, while 79 first gives 1979, which is below the epoch, and so
  // becomes 2079. Longer years are taken as typed.
  if (ylen <= 2) {
    int epoch = static_cast<int>(ctx().sets.number(Set::Epoch));
    int century = epoch / 100 * 100;
    y += century;
    if (y < epoch) y += 100;
  }
  return Date::from_ymd(y, m, d);
}

namespace {

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(cp866_upper(static_cast<unsigned char>(c)));
  return s;
}

// Without a template the value's own width and decimals decide the text; with one, the digits are
// laid into its positions. Sign marks, blanking and left alignment come after, in that order,
// because each works on the finished text.
std::string format_number(const Value& v, const Picture& p) {
  double n = v.as_double();
  bool neg = n < 0;
  std::string out;
  if (p.tmpl.empty()) {
    out = number_text(v);
    if (p.has('(') && neg) {
      std::string t = number_text(Value::number(-n, v.width(), v.decimals()));
      std::size_t first = t.find_first_not_of(' ');
      // The bracket takes the blank before the first digit, or is put in front if there is none.
      // The closing one is added, so the text grows by one or two characters.
      if (first != std::string::npos && first > 0) t[first - 1] = '(';
      else t = "(" + t;
      out = t + ")";
    }
  } else {
    const std::string& t = p.tmpl;
    std::size_t dot = p.has('E') ? t.find(',') : t.find('.');
    int dec = 0;
    if (dot != std::string::npos)
      for (std::size_t i = dot + 1; i < t.size(); ++i)
        if (t[i] == '9' || t[i] == '#' || t[i] == '*' || t[i] == '$') ++dec;
    int digits_int = 0;
    for (std::size_t i = 0; i < (dot == std::string::npos ? t.size() : dot); ++i)
      if (t[i] == '9' || t[i] == '#' || t[i] == '*' || t[i] == '$') ++digits_int;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dec, std::fabs(n));
    std::string num = buf;
    std::string ip = num.substr(0, num.find('.'));
    std::string dp = dec ? num.substr(num.find('.') + 1) : "";
    // Functions '(' and X mark a negative number outside the digits, so the minus then needs no
    // position of its own.
    bool minus_inside = neg && !p.has('(') && !p.has('X');
    int need = static_cast<int>(ip.size()) + (minus_inside ? 1 : 0);
    // The check comes before any digit is placed, and counts the minus: -123 in "999" needs four
    // places and gives "***".
    if (need > digits_int) return std::string(t.size(), '*');
    out = t;
    // Integer part, right to left.
    int k = static_cast<int>(ip.size()) - 1;
    bool placed_minus = !minus_inside;
    std::size_t end_int = dot == std::string::npos ? t.size() : dot;
    // Digits go in from the right; the first free position left of them takes the minus and the
    // others are filled. For -5.5 in "999.99" the integer part "5" lands in the third place, '-'
    // in the second and a blank in the first, giving " -5.50".
    for (std::size_t i = end_int; i-- > 0;) {
      char c = t[i];
      bool digit_pos = c == '9' || c == '#' || c == '*' || c == '$';
      if (digit_pos) {
        if (k >= 0) out[i] = ip[static_cast<std::size_t>(k--)];
        else if (!placed_minus) { out[i] = '-'; placed_minus = true; }
        else out[i] = c == '*' ? '*' : c == '$' ? '$' : ' ';
      } else if (c == ',' || (p.has('E') && c == '.')) {
        // A separator shows only between digits.
        out[i] = k >= 0 ? c : (c == ',' && t.find('*') != std::string::npos ? '*' : ' ');
      }
    }
    if (dot != std::string::npos) {
      std::size_t j = 0;
      for (std::size_t i = dot + 1; i < t.size(); ++i) {
        char c = t[i];
        // The digits were rounded to the number of decimal positions in the template, so they fill
        // them exactly from left to right.
        if (c == '9' || c == '#' || c == '*' || c == '$') out[i] = j < dp.size() ? dp[j++] : '0';
      }
    }
    if (p.has('E')) {
      for (auto& c : out) c = c == '.' ? ',' : c == ',' ? '.' : c;
      // The template was written in European form: its ',' is the decimal point.
    }
    if (neg && p.has('(')) {
      std::size_t first = out.find_first_not_of(' ');
      if (first != std::string::npos && first > 0) out[first - 1] = '(';
      else out = "(" + out;
      out += ")";
    }
  }
  if (p.has('C') && n > 0) out += " CR";
  if (p.has('X') && n < 0) out += " DB";
  // Zero is blanked at full length, so the field still overwrites what stood there.
  if (p.has('Z') && n == 0) out = std::string(out.size(), ' ');
  if (p.has('B') || p.has('L')) {
    std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) first = out.size();
    // The leading blanks move to the end, which keeps the width.
    out = out.substr(first) + std::string(first, ' ');
  }
  return out;
}

// A template fixes the length of the result: a short value is padded with blanks and a long one is
// cut.
std::string format_string(std::string_view s, const Picture& p) {
  std::string out;
  if (p.tmpl.empty()) {
    out = std::string(s);
    if (p.has('!')) out = upper(out);
    return out;
  }
  bool r = p.has('R');
  std::size_t k = 0;
  for (char c : p.tmpl) {
    if (is_mask_char(c, 'C')) {
      char ch = k < s.size() ? s[k] : ' ';
      ++k;
      if (c == '!' || p.has('!')) ch = static_cast<char>(cp866_upper(static_cast<unsigned char>(ch)));
      out += ch;
    } else {
      out += c;
      // For "1234" in "99/99" the slash uses up the "3", giving "12/4 "; with @R the value does
      // not advance and the result is "12/34".
      if (!r) ++k;  // without @R a literal takes the place of the value's character
    }
  }
  return out;
}

}  // namespace

std::string format_value(const Value& in, const Picture& p) {
  const Value& v = in.deref();
  switch (v.type()) {
    case Type::Numeric: return format_number(v, p);
    case Type::Character: return format_string(v.str(), p);
    case Type::Date: {
      // Function D or E, or a missing template, gives the date in the current format. Any other
      // template is laid over that text as over a string.
      if (p.has('D') || p.has('E') || p.tmpl.empty()) return dtoc(v.as_date());
      return format_string(dtoc(v.as_date()), p);
    }
    case Type::Logical: {
      bool b = v.as_bool();
      // Only the first template character chooses the letters: Y gives Y or N, anything else T or
      // F. The rest of the template is appended as it stands.
      char t = p.tmpl.empty() ? 'L' : static_cast<char>(cp866_upper(static_cast<unsigned char>(p.tmpl[0])));
      std::string s = t == 'Y' ? (b ? "Y" : "N") : (b ? "T" : "F");
      if (p.tmpl.size() > 1) s += p.tmpl.substr(1);
      return s;
    }
    // Values of other types, NIL among them, give an empty text and not an error.
    default: return {};
  }
}

std::string transform(const Value& v, std::string_view picture) { return format_value(v, parse_picture(picture)); }

}  // namespace kestrel::ui

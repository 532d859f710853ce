/*
 * Formats values by a picture: function letters after an "@", then a template whose characters
 * stand for positions. parse_picture splits the text into these parts, and format_value sends the
 * value to the formatter for its type, so a picture is parsed once and can serve many values.
 * Numbers are first laid out as a bare magnitude by the number routines, then merged with the
 * template, and only then given their sign, brackets, fill and suffixes, an order the later steps
 * rely on. edit_template derives a template from the value when the picture has none.
 */
#include "kestrel/rtl/picture.h"

#include <cmath>

#include "kestrel/core/cp866.h"
#include "kestrel/rtl/date.h"
#include "kestrel/rtl/number.h"

namespace kestrel::rtl {

namespace {

// Touches a to z only, whatever the locale, so other CP866 bytes pass unchanged.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool is_digit_slot(char c) { return c == '9' || c == '#' || c == '*' || c == '$'; }

// The date format as a template of 9s.
std::string date_template(bool british) {
  std::string t = british ? british_date_format() : date_format();
  // A format such as DD.MM.YYYY turns into 99.99.9999; the separators stay as literals.
  for (char& c : t) {
    char u = upper_ascii(c);
    if (u == 'D' || u == 'M' || u == 'Y') c = '9';
  }
  return t;
}

std::string format_text(std::string_view s, const Picture& p) {
  bool upper = p.has('!');
  std::string tmpl;
  // With insert on, literals use up no character of the value: "12345" under "@R 999-99" gives
  // "123-45". Without it the hyphen replaces the 4 and the result is "123-5 ".
  bool insert = p.has('R');
  // For text, D and E put the date template in place of the picture's own.
  if (p.has('D') || p.has('E')) {
    tmpl = date_template(p.has('E'));
    insert = true;
  } else {
    tmpl = p.tmpl;
  }
  std::string out;
  if (tmpl.empty()) {
    out = upper ? cp866_upper(s) : std::string(s);
  } else {
    out.reserve(tmpl.size());
    std::size_t k = 0;
    for (char tc : tmpl) {
      if (is_mask_char(tc, 'C')) {
        if (k < s.size()) {
          auto ch = static_cast<unsigned char>(s[k++]);
          // Any character is accepted at a mask position; "!" raises just this one, the function
          // "!" raises them all.
          out.push_back(static_cast<char>(upper || tc == '!' ? cp866_upper(ch) : ch));
        } else {
          out.push_back(' ');
        }
      } else {
        // Without @R a literal stands in place of the value's character.
        out.push_back(tc);
        if (!insert && k < s.size()) ++k;
      }
    }
  }
  if (p.scroll > 0 && out.size() > static_cast<std::size_t>(p.scroll)) out.resize(static_cast<std::size_t>(p.scroll));
  return out;
}

// Puts '(' or '-' just left of the first non-blank character; false when there is no room.
bool mark_left_of_digits(std::string& out, char mark) {
  std::size_t f = out.find_first_not_of(' ');
  // An all-blank text takes the mark in its last column.
  if (f == std::string::npos) f = out.size();
  if (f > 0) {
    out[f - 1] = mark;
    return true;
  }
  // A lone zero before the point gives way (-.50).
  if (f + 1 < out.size() && out[f] == '0' && (out[f + 1] == '.' || out[f + 1] == ',')) {
    out[f] = mark;
    return true;
  }
  return false;
}

std::string format_number(const Value& v, const Picture& p) {
  bool european = p.has('E');
  char point = european ? ',' : '.';
  char sep = european ? '.' : ',';
  bool paren = p.has('(') || p.has(')');
  bool debit = p.has('X');
  double d = v.as_double();
  bool neg = d < 0;
  // A negative value marked by brackets or DB gets no minus sign.
  bool sign_apart = neg && (paren || debit);

  // Digit positions of the template.
  int n_int = 0, n_frac = 0;
  bool seen_point = false;
  for (char c : p.tmpl) {
    // Only the first point divides integer from fraction positions; later ones are literals.
    if (is_digit_slot(c)) (seen_point ? n_frac : n_int)++;
    else if (c == '.' && !seen_point) seen_point = true;
  }

  std::string out;
  bool overflow = false;
  if (n_int + n_frac == 0) {
    Value shown = v;
    // The sign is removed because brackets or DB will show it. INT64_MIN cannot be negated as an
    // integer and goes through a double.
    if (sign_apart) shown = v.is_integer() && v.as_int() != INT64_MIN ? Value::integer(-v.as_int(), v.width())
                                                                  : Value::number(-d, v.width(), v.decimals());
    out = str_text(shown);
    if (european)
      for (char& c : out)
        if (c == '.') c = ',';
    overflow = out.find('*') != std::string::npos;
    if (out.find_first_of("123456789") == std::string::npos) neg = sign_apart = false;  // rounded to zero
  } else {
    // The magnitude laid out in the digit positions, the sign placed afterwards.
    int width = n_int + (n_frac ? n_frac + 1 : 0);
    std::string text;
    // Leaving the sign out gives the digits every position: -12.5 under "9999.99" is laid out as "
    // 12.50" and then becomes " -12.50".
    if (v.is_integer() && v.as_int() != INT64_MIN) {
      std::int64_t n = v.as_int();
      append_fixed(text, n < 0 ? -n : n, width, n_frac, '.');
    } else {
      append_fixed(text, std::fabs(d), width, n_frac, '.');
    }
    overflow = text.front() == '*';
    bool rounded_zero = text.find_first_not_of(" 0.") == std::string::npos;
    // A value that rounds to zero loses its sign, and its brackets and DB as well.
    if (rounded_zero) neg = sign_apart = false;
    std::size_t si = 0;
    bool digit_left = false;
    bool point_done = false;
    for (char tc : p.tmpl) {
      if (is_digit_slot(tc)) {
        char c = si < text.size() ? text[si++] : ' ';
        digit_left = digit_left || (c >= '0' && c <= '9');
        out.push_back(c);
      } else if (tc == '.' && !point_done) {
        point_done = true;
        // The laid-out text has a point only when there are fraction positions; it is skipped
        // because the template supplies its own.
        if (n_frac && si < text.size()) ++si;  // the point of the laid-out text
        out.push_back(point);
      } else if (tc == ',') {
        // A separator appears only after a digit: under "9,999.99", 1234.5 gives "1,234.50", while
        // for 12 the comma becomes a blank.
        out.push_back(overflow || digit_left ? sep : ' ');
      } else {
        out.push_back(tc);
      }
    }
    // With no blank left for the minus the value counts as overflow: -123 under "999" shows "***".
    if (!overflow && neg && !sign_apart) overflow = !mark_left_of_digits(out, '-');
    if (!overflow) {
      // * and $ fill the leading blanks of their positions.
      char fill = 0;
      // So far each template character has produced exactly one output character, so one index
      // serves both. The scan stops at the first non-blank: 5 under "**,***.**" becomes
      // "*****5.00", and -5 becomes "****-5.00".
      for (std::size_t i = 0; i < out.size() && out[i] == ' '; ++i) {
        char tc = p.tmpl[i];
        if (tc == '*' || tc == '$') fill = tc;
        if ((tc == '*' || tc == '$') || (tc == ',' && fill)) out[i] = tc == ',' ? fill : tc;
      }
    }
  }

  if (sign_apart && !overflow) {
    if (paren) {
      // With "(" the bracket goes to the first column if that is blank, with ")" next to the
      // digits: -12 under four 9s gives "( 12)" or " (12)". The closing bracket makes the text one
      // longer than the template.
      if (p.has(')') || out.empty() || out[0] != ' ') {
        if (!mark_left_of_digits(out, '(')) overflow = true;
      } else {
        out[0] = '(';
      }
      if (!overflow) out.push_back(')');
    }
  }
  if (overflow) {
    // Digit positions show asterisks; the point and the separators stay.
    for (std::size_t i = 0; i < out.size(); ++i) {
      // 12345 under "999.99" shows "***.**"; without a template the whole text becomes asterisks.
      if (p.tmpl.empty() || i >= p.tmpl.size() || is_digit_slot(p.tmpl[i])) out[i] = '*';
      else if (p.tmpl[i] == ',') out[i] = sep;
    }
    // Leaving here means that DB, CR, blanking and left alignment do not apply to an overflowed
    // field.
    return out;
  }
  if (debit && neg) out += " DB";
  if (p.has('C') && d > 0) out += " CR";
  // Tests the value itself, so 0.001 under "9.99" still shows 0.00.
  if (p.has('Z') && d == 0) out.assign(out.size(), ' ');
  if (p.has('B')) {
    std::size_t f = out.find_first_not_of(' ');
    if (f != std::string::npos && f > 0) {
      // The leading blanks move to the end, so the length stays the same.
      out.erase(0, f);
      out.append(f, ' ');
    }
  }
  return out;
}

// The template plays no part for dates: E selects the British format, otherwise the current one
// applies, and Z blanks an empty date.
std::string format_date_value(Date d, const Picture& p) {
  std::string fmt = p.has('E') ? british_date_format() : date_format();
  std::string out = format_date(d, fmt);
  if (p.has('Z') && d.empty()) out.assign(out.size(), ' ');
  return out;
}

// The first logical position takes the value, as Y or N for "Y" and T or F for "L" and "#". Later
// mask positions turn blank and literals stay.
std::string format_logical(bool b, const Picture& p) {
  if (p.tmpl.empty()) return b ? "T" : "F";
  std::string out;
  bool done = false;
  for (char tc : p.tmpl) {
    if (tc == 'Y' && !done) {
      out.push_back(b ? 'Y' : 'N');
      done = true;
    } else if (is_mask_char(tc, 'L') && !done) {
      out.push_back(b ? 'T' : 'F');
      done = true;
    } else if (is_mask_char(tc, 'L') || is_mask_char(tc, 'C')) {
      out.push_back(' ');
    } else {
      out.push_back(tc);
    }
  }
  return out;
}

}  // namespace

Picture parse_picture(std::string_view text) {
  Picture p;
  if (!text.empty() && text.front() == '@') {
    std::size_t i = 1;
    for (; i < text.size() && text[i] != ' '; ++i) {
      char c = upper_ascii(text[i]);
      if (c == 'S') {
        int n = 0;
        while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
          // The cap keeps n below a million, so a long run of digits cannot overflow; the digits
          // past it are still consumed.
          if (n < 100000) n = n * 10 + (text[i + 1] - '0');
          ++i;
        }
        p.scroll = n;
      }
      // Each letter is stored once, while a repeated S still replaces the scroll width.
      if (p.functions.find(c) == std::string::npos) p.functions.push_back(c);
    }
    // Just one blank separates the parts; further blanks belong to the template as literals.
    if (i < text.size()) ++i;  // the blank after the functions
    p.tmpl = std::string(text.substr(i));
  } else {
    p.tmpl = std::string(text);
  }
  return p;
}

// Template characters are upper case: a lower-case letter is a literal ("@R 99x99").
bool is_mask_char(char c, char type) {
  switch (type) {
    case 'N': return c == '9' || c == '#' || c == '*' || c == '$';
    case 'D': return c == '9' || c == '#';
    case 'L': return c == 'L' || c == 'Y' || c == '#';
    default:
      // Text positions accept any of the mask characters.
      return c == '9' || c == '#' || c == '!' || c == 'A' || c == 'N' || c == 'X' || c == 'L' || c == 'Y';
  }
}

std::string format_value(const Value& in, const Picture& p) {
  const Value& v = in.deref();
  switch (v.type()) {
    case Type::Character: return format_text(v.str(), p);
    case Type::Numeric: return format_number(v, p);
    case Type::Date: return format_date_value(v.as_date(), p);
    case Type::Logical: return format_logical(v.as_bool(), p);
    default: return {};
  }
}

std::string transform(const Value& v, std::string_view picture) {
  // Columns and reports format value after value with one picture: keep the last one parsed.
  thread_local std::string last_text;
  thread_local Picture last;
  thread_local bool have = false;
  if (!have || picture != last_text) {
    last = parse_picture(picture);
    // The text is copied because the caller's view need not outlive this call.
    last_text.assign(picture);
    have = true;
  }
  return format_value(v, last);
}

std::string edit_template(const Value& in, const Picture& p) {
  const Value& v = in.deref();
  // Tested before the picture's own template, matching the order in format_text.
  if (v.is_string() && (p.has('D') || p.has('E'))) return date_template(p.has('E'));
  if (!p.tmpl.empty()) return p.tmpl;
  switch (v.type()) {
    case Type::Character: return std::string(v.str().size(), 'X');
    case Type::Numeric: {
      int dec = number_decimals(v);
      int width = number_width(v);
      // A computed value with two decimals has width 13, which leaves ten 9s before ".99".
      int int_places = width - (dec ? dec + 1 : 0);
      if (int_places < 1) int_places = 1;
      std::string t(static_cast<std::size_t>(int_places), '9');
      if (dec) {
        t.push_back('.');
        t.append(static_cast<std::size_t>(dec), '9');
      }
      return t;
    }
    case Type::Date: return date_template(p.has('E'));
    case Type::Logical: return "L";
    default: return {};
  }
}

}  // namespace kestrel::rtl

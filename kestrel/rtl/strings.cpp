// String functions: lengths and parts, search and replace, padding and trimming, case and
// character classes that know the CP866 Cyrillic letters.
#include <algorithm>

#include "kestrel/core/cp866.h"
#include "kestrel/core/object.h"
#include "kestrel/core/registry.h"
#include "kestrel/rtl/argutil.h"
#include "kestrel/rtl/date.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/strings.h"

namespace kestrel::rtl {

using namespace detail;

// Callers return this result as their own, so whatever raise_substitutable gives back becomes the
// value of the function. The error carries the operation's name and the full argument list.
Value detail::string_overflow(std::string_view op, const Args& a) {
  return raise_substitutable({.gen_code = EG_STROVERFLOW,
                              .sub_code = 1234,
                              .description = "String overflow",
                              .operation = std::string(op),
                              .args = a.values()});
}

// Drops blanks only, so a trailing tab or line end stays, unlike at the front in ltrim_view. The
// result points into the caller's text and must not outlive it; the other trimming views share
// this rule.
std::string_view rtrim_view(std::string_view s) {
  std::size_t n = s.size();
  while (n && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

namespace {
bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string_view ltrim_view(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && white(s[i])) ++i;
  return s.substr(i);
}

// The two ends follow different rules: " a\t " becomes "a\t", because rtrim_view stops at the tab.
std::string_view alltrim_view(std::string_view s) { return ltrim_view(rtrim_view(s)); }

std::string_view trim_view(std::string_view s, std::string_view chars) {
  const std::size_t first = s.find_first_not_of(chars);
  // A text made only of trimmed characters ends here; substr would throw on npos as a start.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

std::vector<std::string> split_text(std::string_view s, std::string_view separator) {
  std::vector<std::string> out;
  // find() matches an empty separator at pos without moving on, so the loop below would never end.
  if (separator.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t pos = 0;
  // Each round takes the text up to the next separator and restarts just past it, so neighbouring
  // separators give an empty piece: "a,,b" gives "a", "" and "b".
  for (std::size_t at; (at = s.find(separator, pos)) != std::string_view::npos; pos = at + separator.size())
    out.emplace_back(s.substr(pos, at - pos));
  // The rest after the last separator is always added, even when empty: "a," gives "a" and "", and
  // an empty text gives one empty piece.
  out.emplace_back(s.substr(pos));
  return out;
}

// References are followed first, so a variable passed by reference pads like its value.
std::optional<std::string> pad_source(const Value& in) {
  const Value& v = in.deref();
  if (v.is_string()) return std::string(v.str());
  if (v.is_numeric()) return std::string(ltrim_view(number_text(v)));
  if (v.is_date()) return dtoc(v.as_date());
  return std::nullopt;
}

std::string pad_text(std::string_view s, std::size_t width, char fill, PadSide side) {
  if (s.size() >= width) return std::string(s.substr(0, width));
  std::size_t extra = width - s.size();
  // Centring rounds the left share down: "ab" in width 7 has 5 to add, 2 on the left and 3 on the
  // right.
  std::size_t left = side == PadSide::Left ? extra : side == PadSide::Center ? extra / 2 : 0;
  std::string out;
  out.reserve(width);
  out.append(left, fill).append(s).append(extra - left, fill);
  return out;
}

std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from) {
  // Without this test an empty needle would match at from itself. A from equal to the size is
  // allowed and simply finds nothing.
  if (needle.empty() || from > hay.size()) return std::string_view::npos;
  return hay.find(needle, from);
}

namespace {

// Takes a part by a start counted from 1. A negative start counts back from the end, so -2 in a
// text of 5 becomes 4; one that reaches before the text becomes 1, as 0 does.
Value string_part(std::string_view s, std::int64_t start, std::int64_t len) {
  std::int64_t size = static_cast<std::int64_t>(s.size());
  if (start < 0) {
    start = size + start + 1;
    if (start < 1) start = 1;
  } else if (start == 0) {
    start = 1;
  }
  if (start > size || len <= 0) return text("");
  // Cuts the length to what is left from start: position 4 of a text of 5 leaves 2, however many
  // were asked for. Comparing this way also avoids adding a huge length to start.
  std::int64_t avail = size - start + 1;
  if (len > avail) len = avail;
  return text(std::string(s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(len))));
}

// Shared body of the PAD functions. A source of another type or a width that is not numeric gives
// "" instead of an error; only a width above kMaxString raises one, before memory is taken for it.
Value pad(Args& args, PadSide side, std::string_view op) {
  auto src = pad_source(args[1]);
  if (!src || !args[2].is_numeric()) return text("");
  std::int64_t n = args[2].as_int();
  if (n <= 0) return text("");
  if (n > kMaxString) return string_overflow(op, args);
  char fill = ' ';
  // Only the first byte of a fill string counts, and an empty one leaves the blank. A number gives
  // its low byte as the fill, so 298 fills with character 42, "*".
  if (args[3].is_string() && !args[3].str().empty()) fill = args[3].str()[0];
  else if (args[3].is_numeric()) fill = static_cast<char>(args[3].as_int() & 0xFF);
  return text(pad_text(*src, static_cast<std::size_t>(n), fill, side));
}

bool first_char_is(const Args& args, bool (*pred)(unsigned char)) {
  const Value& v = args[1];
  if (!v.is_string() || v.str().empty()) return false;
  // The cast keeps bytes above 127 positive, so the predicates see the Cyrillic letters under
  // their CP866 codes.
  return pred(static_cast<unsigned char>(v.str()[0]));
}

}  // namespace

KESTREL_FUNCTION(LEN) {
  const Value& v = args[1];
  // Text is measured in bytes, which in CP866 are characters; arrays give their elements and
  // objects their slots. Other types, NIL among them, are an argument error.
  switch (v.type()) {
    case Type::Character: return Value::integer(static_cast<std::int64_t>(v.str().size()));
    case Type::Array: return Value::integer(static_cast<std::int64_t>(v.array_ptr()->size()));
    case Type::Object: return Value::integer(static_cast<std::int64_t>(v.object_ptr()->slot_count()));
    default: return arg_error(1111, "LEN", args);
  }
}

KESTREL_FUNCTION(SUBSTR) {
  if (!args[1].is_string() || !args[2].is_numeric() || !numeric_or_nil(args[3]))
    return arg_error(1110, "SUBSTR", args);
  std::string_view s = args[1].str();
  // With no length given the whole size is passed, and string_part cuts it to what follows start.
  return string_part(s, args[2].as_int(), args.int_or(3, static_cast<std::int64_t>(s.size())));
}

KESTREL_FUNCTION(LEFT) {
  if (!args[1].is_string() || !args[2].is_numeric()) return arg_error(1124, "LEFT", args);
  std::string_view s = args[1].str();
  std::int64_t n = args[2].as_int();
  if (n <= 0) return text("");
  // The smaller of the two is taken in 64 bits, before the narrowing to size_t, so a count beyond
  // the text gives the whole text.
  return text(std::string(s.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(n, s.size())))));
}

// Arguments of the wrong type give "" here, while LEFT raises an error for them.
KESTREL_FUNCTION(RIGHT) {
  if (!args[1].is_string() || !args[2].is_numeric()) return text("");
  std::string_view s = args[1].str();
  std::int64_t n = args[2].as_int();
  if (n <= 0) return text("");
  // This test must come before the subtraction below, which is unsigned and would wrap for a count
  // larger than the text.
  if (n >= static_cast<std::int64_t>(s.size())) return text(std::string(s));
  return text(std::string(s.substr(s.size() - static_cast<std::size_t>(n))));
}

KESTREL_FUNCTION(AT) {
  if (!args[1].is_string() || !args[2].is_string()) return arg_error(1108, "AT", args);
  std::string_view hay = args[2].str();
  std::int64_t start = args.int_or(3, 1);
  if (start < 1) start = 1;
  std::int64_t end = args.int_or(4, static_cast<std::int64_t>(hay.size()));
  // Cutting the tail makes end the last position a match may touch, while positions still count
  // from the start of the full text. "bc" in "abcabc" from 3 is found at 5, but with an end of 5
  // the result is 0.
  if (end < static_cast<std::int64_t>(hay.size())) hay = hay.substr(0, end < 0 ? 0 : static_cast<std::size_t>(end));
  std::size_t p = find_text(hay, args[1].str(), static_cast<std::size_t>(start - 1));
  return Value::integer(p == std::string_view::npos ? 0 : static_cast<std::int64_t>(p) + 1);
}

KESTREL_FUNCTION(RAT) {
  // An empty search text is answered with 0 here, since rfind would report it at the end of the
  // text.
  if (!args[1].is_string() || !args[2].is_string() || args[1].str().empty()) return Value::integer(0);
  std::size_t p = args[2].str().rfind(args[1].str());
  return Value::integer(p == std::string_view::npos ? 0 : static_cast<std::int64_t>(p) + 1);
}

// The fourth argument counts occurrences, not characters, and the fifth limits the replacements
// made. For "aXaXa", "X" to "-", start 2 and count 1, the first X is copied as it is, the second
// replaced and the loop left, giving "aXa-a".
KESTREL_FUNCTION(STRTRAN) {
  if (!args[1].is_string() || !args[2].is_string()) return arg_error(1126, "STRTRAN", args);
  std::string_view s = args[1].str(), search = args[2].str();
  std::string_view repl = args[3].is_string() ? args[3].str() : std::string_view();
  std::int64_t start = args.int_or(4, 1);
  if (start < 1) start = 1;
  bool limited = args[5].is_numeric();
  std::int64_t count = limited ? args[5].as_int() : 0;
  // An empty search text would match at pos for ever without advancing.
  if (search.empty() || (limited && count < 1)) return text(std::string(s));
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  std::int64_t seen = 0, done = 0;
  while (true) {
    std::size_t f = s.find(search, pos);
    if (f == std::string_view::npos) break;
    ++seen;
    if (seen >= start) {
      out.append(s.substr(pos, f - pos)).append(repl);
      ++done;
    } else {
      out.append(s.substr(pos, f - pos + search.size()));
    }
    // The search goes on in the source after the match, so inserted text is never searched again
    // and matches do not overlap.
    pos = f + search.size();
    if (limited && done >= count) break;
    if (static_cast<std::int64_t>(out.size()) > kMaxString) return string_overflow("STRTRAN", args);
  }
  out.append(s.substr(pos));
  return text(std::move(out));
}

// Deletes del characters at start and puts the new text there: "abcde" with start 3, del 2 and "X"
// gives "abXe". Missing numbers mean start 1 and nothing deleted.
KESTREL_FUNCTION(STUFF) {
  if (!args[1].is_string()) return text("");
  std::string_view s = args[1].str();
  std::int64_t size = static_cast<std::int64_t>(s.size());
  std::int64_t start = args.int_or(2, 1);
  if (start < 1) start = 1;
  // One past the end is the last valid start and means appending. This limit and the one on del
  // keep both substr offsets inside the text, where a larger one would throw.
  if (start > size + 1) start = size + 1;
  std::int64_t del = args.int_or(3, 0);
  if (del < 0) del = 0;
  if (del > size - start + 1) del = size - start + 1;
  std::string_view ins = args[4].is_string() ? args[4].str() : std::string_view();
  std::string out;
  out.reserve(s.size() + ins.size());
  out.append(s.substr(0, static_cast<std::size_t>(start - 1)))
      .append(ins)
      .append(s.substr(static_cast<std::size_t>(start - 1 + del)));
  return text(std::move(out));
}

KESTREL_FUNCTION(REPLICATE) {
  if (!args[1].is_string() || !args[2].is_numeric()) return arg_error(1106, "REPLICATE", args);
  std::string_view s = args[1].str();
  std::int64_t n = args[2].as_int();
  if (n <= 0 || s.empty()) return text("");
  // Dividing the limit avoids the overflow that multiplying n by the size could cause. The size is
  // not zero here, as an empty text has already returned.
  if (n > kMaxString / static_cast<std::int64_t>(s.size())) return string_overflow("REPLICATE", args);
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out.append(s);
  return text(std::move(out));
}

KESTREL_FUNCTION(SPACE) {
  if (!args[1].is_numeric()) return arg_error(1105, "SPACE", args);
  std::int64_t n = args[1].as_int();
  if (n <= 0) return text("");
  if (n > kMaxString) return string_overflow("SPACE", args);
  return text(std::string(static_cast<std::size_t>(n), ' '));
}

KESTREL_FUNCTION(PADR) { return pad(args, PadSide::Right, "PADR"); }
KESTREL_FUNCTION(PAD) { return pad(args, PadSide::Right, "PAD"); }
KESTREL_FUNCTION(PADL) { return pad(args, PadSide::Left, "PADL"); }
KESTREL_FUNCTION(PADC) { return pad(args, PadSide::Center, "PADC"); }

// TRIM and RTRIM do the same work; only the name passed to the error differs.
KESTREL_FUNCTION(TRIM) {
  if (!args[1].is_string()) return arg_error(1100, "TRIM", args);
  return text(std::string(rtrim_view(args[1].str())));
}
KESTREL_FUNCTION(RTRIM) {
  if (!args[1].is_string()) return arg_error(1100, "RTRIM", args);
  return text(std::string(rtrim_view(args[1].str())));
}
KESTREL_FUNCTION(LTRIM) {
  if (!args[1].is_string()) return arg_error(1101, "LTRIM", args);
  return text(std::string(ltrim_view(args[1].str())));
}
KESTREL_FUNCTION(ALLTRIM) {
  if (!args[1].is_string()) return arg_error(2022, "ALLTRIM", args);
  return text(std::string(alltrim_view(args[1].str())));
}

KESTREL_FUNCTION(UPPER) {
  if (!args[1].is_string()) return arg_error(1102, "UPPER", args);
  return text(cp866_upper(args[1].str()));
}
KESTREL_FUNCTION(LOWER) {
  if (!args[1].is_string()) return arg_error(1103, "LOWER", args);
  return text(cp866_lower(args[1].str()));
}

KESTREL_FUNCTION(ISUPPER) { return Value::logical(first_char_is(args, [](unsigned char c) { return cp866_is_upper(c); })); }
KESTREL_FUNCTION(ISLOWER) { return Value::logical(first_char_is(args, [](unsigned char c) { return cp866_is_lower(c); })); }
KESTREL_FUNCTION(ISALPHA) { return Value::logical(first_char_is(args, [](unsigned char c) { return cp866_is_alpha(c); })); }
KESTREL_FUNCTION(ISDIGIT) { return Value::logical(first_char_is(args, [](unsigned char c) { return c >= '0' && c <= '9'; })); }

KESTREL_FUNCTION(ASC) {
  if (!args[1].is_string()) return arg_error(1107, "ASC", args);
  std::string_view s = args[1].str();
  // The unsigned cast gives 128 to 255 for the upper half of the code page. An empty text gives 0,
  // the same as a text that begins with a NUL.
  return Value::integer(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
}

// DESCEND: a value that sorts in the reverse order (index keys). Text bytes become 256 minus
// themselves (a NUL stays), numbers change sign, dates become a falling number.
KESTREL_FUNCTION(DESCEND) {
  const Value& v = args[1];
  switch (v.type()) {
    case Type::Character: {
      std::string out(v.str());
      // "A" (65) becomes 191 and "B" 190, so their order turns round. Applying it twice restores
      // the text.
      for (char& c : out) c = static_cast<char>((256 - static_cast<unsigned char>(c)) & 0xFF);
      return text(std::move(out));
    }
    case Type::Numeric:
      // INT64_MIN has no positive counterpart in 64 bits, so it is negated as a double on the next
      // line.
      if (v.is_integer() && v.as_int() != INT64_MIN) return Value::integer(-v.as_int(), v.width());
      return Value::number(-v.as_double(), v.width(), v.decimals());
    // A later date gives a smaller number: jd 2451545 becomes 2780263, the day after it 2780262.
    case Type::Date: return Value::integer(5231808 - v.as_date().jd);
    case Type::Logical: return Value::logical(!v.as_bool());
    default: return {};
  }
}

KESTREL_FUNCTION(CHR) {
  if (!args[1].is_numeric()) return arg_error(1104, "CHR", args);
  // The remainder keeps the sign of the argument in C++, hence the correction below: 321 gives 65,
  // and -1 gives 255.
  std::int64_t n = args[1].as_int() % 256;
  if (n < 0) n += 256;
  return text(std::string(1, static_cast<char>(n)));
}

long leading_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  long n = 0;
  // Stops before a tenth significant digit, so n is at most 999999999 and fits a 32-bit long. A
  // sign is not accepted: "-5" gives 0.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 100000000; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

std::string without_ampersands(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '&') out += c;
  return out;
}

}  // namespace kestrel::rtl

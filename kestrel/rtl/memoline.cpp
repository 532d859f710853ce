/*
 * Breaks memo text into display lines of a given width and converts between text offsets and line
 * and column. MemoLines walks the text forward once: each call of next gives the range of one line
 * and moves to the start of the following one. text_of, column_of and position_of then walk such a
 * range with the same tab and soft-break rules as next, and must stay in step with it. The xBase
 * functions each start a new walk and add 1 to offsets, as their positions count from 1.
 */
#include "kestrel/rtl/memoline.h"

#include "kestrel/core/registry.h"
#include "kestrel/rtl/argutil.h"

namespace kestrel::rtl {

using namespace detail;

namespace {
constexpr char kSoftCr = '\x8D';
}

MemoLayout MemoLayout::normalized() const {
  // The width is settled first because the tab limit depends on it: width 10 with tab 20 gives tab
  // 9. A tab of at least 1 keeps the remainder in advance defined, and a tab below the width lets
  // the first character of a line fit, so next always moves on.
  MemoLayout l = *this;
  if (l.width < 4 || l.width > 254) l.width = 79;
  if (l.tab < 1) l.tab = 1;
  if (l.tab >= l.width) l.tab = l.width - 1;
  return l;
}

MemoLines::MemoLines(std::string_view text, MemoLayout layout) : text_(text), layout_(layout.normalized()) {}

bool MemoLines::soft_break_at(std::size_t pos) const {
  return text_[pos] == kSoftCr && pos + 1 < text_.size() && text_[pos + 1] == '\n';
}

int MemoLines::advance(int col, std::size_t pos) const {
  // Goes to the next multiple of the tab size: with tab 4, column 5 goes to 8 and column 4 also to
  // 8.
  if (text_[pos] == '\t') return col + layout_.tab - col % layout_.tab;
  return col + 1;
}

bool MemoLines::next(MemoLine& line) {
  std::size_t n = text_.size();
  // Empty text has no lines, and a line end at the very end of the text starts no further one.
  if (pos_ >= n) return false;
  line.start = pos_;
  std::size_t pos = pos_;
  std::size_t after_blank = std::string_view::npos;
  int col = 0;
  while (true) {
    if (pos >= n) {
      line.end = line.next = n;
      break;
    }
    char c = text_[pos];
    // Line ends are tested before the width, so a line that fills the width exactly is not
    // followed by an empty one. A CR without LF is an ordinary character.
    if (c == '\r' && pos + 1 < n && text_[pos + 1] == '\n') {
      line.end = pos;
      line.next = pos + 2;
      break;
    }
    if (c == '\n') {
      line.end = pos;
      line.next = pos + 1;
      break;
    }
    if (soft_break_at(pos)) {
      if (layout_.wrap) {
        // With wrap on, an old soft break is skipped and takes no column, and the text is wrapped
        // anew. It adds no blank, so the words around it are joined unless one is stored there.
        pos += 2;
        continue;
      }
      line.end = pos;
      line.next = pos + 2;
      break;
    }
    int next_col = advance(col, pos);
    if (next_col > layout_.width) {
      if (!layout_.wrap) {
        // The rest of the hard line is not shown.
        line.end = pos;
        std::size_t e = pos;
        while (e < n && !(text_[e] == '\n') && !(text_[e] == '\r' && e + 1 < n && text_[e + 1] == '\n') && !soft_break_at(e)) ++e;
        // A lone LF is one character to skip; the CR LF pair and the soft break are two.
        line.next = e >= n ? n : text_[e] == '\n' ? e + 1 : e + 2;
        break;
      }
      // Three ways to wrap at width 5: "abcde fg" drops the blank that does not fit, "abc defg"
      // breaks after its last blank into "abc " and "defg", and "abcdefgh", having none, is cut
      // into "abcde" and "fgh". Tabs are not places to break.
      if (c == ' ') {
        line.end = pos;
        line.next = pos + 1;
      } else if (after_blank != std::string_view::npos) {
        line.end = line.next = after_blank;
      } else {
        line.end = line.next = pos;
      }
      break;
    }
    if (c == ' ') after_blank = pos + 1;
    col = next_col;
    ++pos;
  }
  pos_ = line.next;
  return true;
}

std::string MemoLines::text_of(const MemoLine& line) const {
  std::string out;
  out.reserve(static_cast<std::size_t>(layout_.width));
  int col = 0;
  for (std::size_t p = line.start; p < line.end; ++p) {
    if (soft_break_at(p)) {
      // Together with the loop's own step this passes both characters of the soft break.
      ++p;
      continue;
    }
    int next_col = advance(col, p);
    if (text_[p] == '\t') out.append(static_cast<std::size_t>(next_col - col), ' ');
    else out.push_back(text_[p]);
    col = next_col;
  }
  if (out.size() > static_cast<std::size_t>(layout_.width)) out.resize(static_cast<std::size_t>(layout_.width));
  // The result has exactly the width of the normalized layout, padded with blanks.
  out.append(static_cast<std::size_t>(layout_.width) - out.size(), ' ');
  return out;
}

// An offset past the end of the line gives the column of its end.
int MemoLines::column_of(const MemoLine& line, std::size_t pos) const {
  int col = 0;
  for (std::size_t p = line.start; p < pos && p < line.end; ++p) {
    if (soft_break_at(p)) {
      ++p;
      continue;
    }
    col = advance(col, p);
  }
  return col;
}

std::size_t MemoLines::position_of(const MemoLine& line, int column) const {
  int col = 0;
  std::size_t p = line.start;
  while (p < line.end) {
    if (soft_break_at(p)) {
      p += 2;
      continue;
    }
    int next_col = advance(col, p);
    // A column inside a tab gives the offset of the tab itself, and one past the end gives
    // line.end.
    if (next_col > column) break;
    col = next_col;
    ++p;
  }
  return p;
}

std::size_t memo_line_count(std::string_view text, MemoLayout layout) {
  MemoLines lines(text, layout);
  MemoLine l;
  std::size_t count = 0;
  while (lines.next(l)) ++count;
  return count;
}

std::string memo_line(std::string_view text, MemoLayout layout, std::size_t n) {
  MemoLines lines(text, layout);
  MemoLine l;
  for (std::size_t i = 1; lines.next(l); ++i)
    if (i == n) return lines.text_of(l);
  return std::string(static_cast<std::size_t>(layout.normalized().width), ' ');
}

namespace {

// The layout from the arguments (width, tab size, word wrap) at the given positions.
MemoLayout layout_of(const Args& args, std::size_t width_arg, std::size_t tab_arg, std::size_t wrap_arg) {
  MemoLayout l;
  // Clamped before the cast to int, so a huge number cannot wrap round into the valid range:
  // 4294967300 would turn into 4, but becomes 100000, which normalized replaces with 79.
  l.width = static_cast<int>(std::clamp<std::int64_t>(args.int_or(width_arg, 79), -1, 100000));
  l.tab = static_cast<int>(std::clamp<std::int64_t>(args.int_or(tab_arg, 4), -1, 100000));
  l.wrap = args[wrap_arg].is_logical() ? args[wrap_arg].as_bool() : true;
  return l;
}

// Replaces only pairs that end in LF; a lone CR or soft CR is copied. With do_hard false, hard is
// ignored and CR LF passes through unchanged. Inserted text is not scanned again.
std::string replace_pairs(std::string_view s, std::string_view hard, std::string_view soft, bool do_hard) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i + 1 < s.size() && s[i + 1] == '\n') {
      if (s[i] == kSoftCr) {
        out.append(soft);
        ++i;
        continue;
      }
      if (do_hard && s[i] == '\r') {
        out.append(hard);
        ++i;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

KESTREL_FUNCTION(MEMOLINE) {
  MemoLayout l = layout_of(args, 2, 4, 5);
  std::int64_t n = args.int_or(3, 1);
  if (!args[1].is_string() || n < 1) return text(std::string(static_cast<std::size_t>(l.normalized().width), ' '));
  return text(memo_line(args[1].str(), l, static_cast<std::size_t>(n)));
}

KESTREL_FUNCTION(MLCOUNT) {
  if (!args[1].is_string()) return Value::integer(0);
  return Value::integer(static_cast<std::int64_t>(memo_line_count(args[1].str(), layout_of(args, 2, 3, 4))));
}

KESTREL_FUNCTION(MLPOS) {
  if (!args[1].is_string()) return Value::integer(0);
  std::string_view s = args[1].str();
  std::int64_t n = args.int_or(3, 1);
  MemoLines lines(s, layout_of(args, 2, 4, 5));
  MemoLine l;
  for (std::int64_t i = 1; lines.next(l); ++i)
    if (i >= n) return Value::integer(static_cast<std::int64_t>(l.start) + 1);
  return Value::integer(static_cast<std::int64_t>(s.size()) + 1);
}

KESTREL_FUNCTION(MLCTOPOS) {
  if (!args[1].is_string()) return Value::integer(0);
  std::string_view s = args[1].str();
  std::int64_t n = args.int_or(3, 1);
  int col = static_cast<int>(std::clamp<std::int64_t>(args.int_or(4, 0), 0, 100000));
  MemoLines lines(s, layout_of(args, 2, 5, 6));
  MemoLine l;
  for (std::int64_t i = 1; lines.next(l); ++i)
    if (i >= n) return Value::integer(static_cast<std::int64_t>(lines.position_of(l, col)) + 1);
  return Value::integer(static_cast<std::int64_t>(s.size()) + 1);
}

KESTREL_FUNCTION(MPOSTOLC) {
  std::string_view s = args[1].str();
  std::int64_t pos = args.int_or(3, 1);
  if (pos < 1) pos = 1;
  std::size_t p = static_cast<std::size_t>(pos - 1);
  MemoLines lines(s, layout_of(args, 2, 4, 5));
  MemoLine l;
  std::int64_t line_no = 0;
  MemoLine last;
  while (lines.next(l)) {
    ++line_no;
    last = l;
    if (p < l.next || l.next >= s.size())
      return Value::array({Value::integer(line_no), Value::integer(lines.column_of(l, p))});
  }
  return Value::array({Value::integer(line_no ? line_no : 1), Value::integer(line_no ? lines.column_of(last, p) : 0)});
}

KESTREL_FUNCTION(HARDCR) {
  if (!args[1].is_string()) return text("");
  return text(replace_pairs(args[1].str(), {}, "\r\n", false));
}

KESTREL_FUNCTION(MEMOTRAN) {
  if (!args[1].is_string()) return text("");
  // By default "a", CR LF, "b" becomes "a;b", and a soft break becomes a blank.
  std::string_view hard = args[2].is_string() ? args[2].str() : std::string_view(";");
  std::string_view soft = args[3].is_string() ? args[3].str() : std::string_view(" ");
  return text(replace_pairs(args[1].str(), hard, soft, true));
}

}  // namespace kestrel::rtl

// The text editor: text model, engine and object face (see teditor.h).
#include "common/classes/teditor.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "kestrel/core/core.h"
#include "kestrel/os/clipboard.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/console.h"
#include "kestrel/ui/memoedit.h"
#include "kestrel/ui/widgets.h"

namespace lodka {

using namespace kestrel;

namespace {

// Passed to each FrameGuard here as the module name beside the procedure name.
constexpr std::string_view kModule = "teditor";

constexpr int kCtrlA = key::ctrl('A'), kCtrlB = key::ctrl('B'), kCtrlC = key::ctrl('C'), kCtrlN = key::ctrl('N');
constexpr int kCtrlT = key::ctrl('T'), kCtrlV = key::ctrl('V'), kCtrlW = key::ctrl('W'), kCtrlX = key::ctrl('X');
constexpr int kCtrlY = key::ctrl('Y'), kAltW = key::alt('w');

ui::Console& screen() { return ui::port(); }
term::Console& keyboard() { return term::console(); }

// Anything that is not numeric, NIL included, gives the default. That is how create and resize let
// a caller leave out single coordinates.
int num_or(const Value& v, int dflt) { return v.is_numeric() ? static_cast<int>(v.as_int()) : dflt; }

bool is_blank_text(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Soft-break pairs are line-end marks unless the text's own line ends are LF alone (an LF and
// no CR): there the byte 141 before an LF is the letter "Н" ending a line.
bool soft_pairs_are_marks(std::string_view text) {
  // Only text with an LF and no CR answers false. Text without an LF cannot hold a 141-LF pair, so
  // true is harmless there: without_soft_pairs then copies it unchanged.
  return text.find('\r') != std::string_view::npos || text.find('\n') == std::string_view::npos;
}

std::string without_soft_pairs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters because char may be signed, and byte 141 would then compare as a negative
    // number. A 141 that ends the text or stands before another byte is an ordinary character and
    // is kept.
    if (static_cast<unsigned char>(text[i]) == 141 && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// A line longer than the cut width becomes soft pieces ending after their last fitting blank.
void cut_line(std::string line, int cut, TextLines& out) {
  const auto w = static_cast<std::size_t>(cut);
  // A cut width of zero or less means no wrapping, which is how callers pass word wrap off. The
  // test on cut comes first, so a negative value, huge once converted to size_t, is never used as
  // a width.
  if (cut <= 0 || line.size() <= w) {
    out.push_back({std::move(line), false});
    return;
  }
  std::string_view rest = line;
  while (rest.size() > w) {
    std::size_t take = w;
    // The search covers one character more than the width, so a blank just behind the last fitting
    // word still ends that piece. With cut 5, "hello world" finds the blank at index 5 and gives
    // "hello " (soft, six characters) and then "world" (hard). A blank at index 0 does not count;
    // with no other blank the line is cut at exactly w characters.
    std::size_t blank = rest.substr(0, w + 1).rfind(' ');
    if (blank != std::string_view::npos && blank > 0) take = blank + 1;
    out.push_back({std::string(rest.substr(0, take)), true});
    rest.remove_prefix(take);
  }
  // The last piece carries the hard end of the original line. If the cuts used up everything, as
  // with "hello " at cut 5, the final soft piece is made hard instead of adding an empty line.
  // out.back() is then a piece of this very line, because the loop ran at least once.
  if (!rest.empty()) out.push_back({std::string(rest), false});
  else out.back().soft = false;
}

}  // namespace

// --- Text model

std::string which_eol(std::string_view text) {
  // Only a text with a single kind of line end gets that kind. Text that holds both characters, or
  // neither, is treated as CR LF.
  std::size_t cr = text.find('\r'), lf = text.find('\n');
  if (cr != std::string_view::npos && lf == std::string_view::npos) return "\r";
  if (lf != std::string_view::npos && cr == std::string_view::npos) return "\n";
  return "\r\n";
}

// Splits a text into lines and wraps each one to the cut width. At least one line comes back: an
// empty text gets a line end added and yields one empty line. Without cutting, "a\r\nb" gives two
// lines, while "a\r\nb\r\n" gives three, the last one empty, so that join_lines can restore the
// final line end.
TextLines text_to_lines(std::string_view text_in, int cut) {
  std::string text = soft_pairs_are_marks(text_in) ? without_soft_pairs(text_in) : std::string(text_in);
  const std::string eol = which_eol(text);
  const bool ended = text.size() >= eol.size() && text.compare(text.size() - eol.size(), eol.size(), eol) == 0;
  // With a line end guaranteed at the end of the text, the loop needs no special case for the last
  // line.
  if (!ended) text += eol;
  TextLines out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find(eol, pos);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(pos, e - pos);
    // In CR LF text a lone LF does not start a new line and is dropped: "a\nb\r\n" becomes the
    // line "ab". A lone CR stays in the line as a character.
    if (eol == "\r\n") std::erase(line, '\n');
    cut_line(std::move(line), cut, out);
    pos = e + eol.size();
  }
  if (ended) out.push_back({});
  return out;
}

namespace {
template <class Lines>
std::string join_lines(const Lines& lines, bool word_wrap, bool mark_soft) {
  std::string out;
  std::size_t total = 0;
  // The two extra bytes per line are a guess at the line end, which only sizes the reservation.
  for (std::size_t i = 0; i < lines.size(); ++i) total += lines[i].text.size() + 2;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i].text;
    // No line end follows the last line. A text that ended in one has an empty last line from
    // text_to_lines, so the break before that line restores it.
    if (i + 1 == lines.size()) break;
    // With word wrap off the soft flags are ignored and each line but the last gets a hard break.
    // With it on, a soft line runs straight into the next unless the caller wants the soft ends
    // marked.
    if (!word_wrap || !lines[i].soft) out += kHardBreak;
    else if (mark_soft) out += kSoftBreak;
  }
  return out;
}
}  // namespace

std::string text_of_lines(const TextLines& lines, bool word_wrap, bool mark_soft) {
  return join_lines(lines, word_wrap, mark_soft);
}
std::string text_of_lines(const LineStore& lines, bool word_wrap, bool mark_soft) {
  return join_lines(lines, word_wrap, mark_soft);
}

// --- Line store

void LineStore::move_gap(std::size_t at) {
  // The store is one vector with a gap of gap_ unused slots at start_: lines before start_ sit at
  // their own index, later lines gap_ slots further on. Moving the gap shifts only the lines
  // between its old and new place, so repeated edits near one spot stay cheap even in a long text.
  if (gap_ == 0) {  // nothing to move over (and a line must not be moved onto itself)
    start_ = at;
    return;
  }
  if (at < start_) {
    // Runs from the top down because source and target ranges overlap when more lines move than
    // the gap is wide; going up would overwrite lines not yet moved. The loop for the other
    // direction runs upwards for the same reason. With A _ _ B C D, moving the gap to 3 copies B,
    // then C, and gives A B C _ _ D.
    for (std::size_t i = start_; i-- > at;) buf_[i + gap_] = std::move(buf_[i]);
  } else {
    for (std::size_t i = start_; i < at; ++i) buf_[i] = std::move(buf_[i + gap_]);
  }
  start_ = at;
}

void LineStore::widen_gap(std::size_t n) {
  if (gap_ >= n) return;
  // Grows by at least half the line count plus 16, so a run of single insertions seldom has to
  // grow the vector. With 100 lines and no gap, a request for one slot adds 66. The vector may
  // reallocate here, so a reference to a line must not be used after an insertion.
  const std::size_t add = std::max(n - gap_, size() / 2 + 16);
  buf_.insert(buf_.begin() + static_cast<std::ptrdiff_t>(start_ + gap_), add, TextLine{});
  gap_ += add;
}

void LineStore::insert(std::size_t at, TextLine line) {
  // The gap goes to the insertion point first, and is then widened there. Filling its first slot
  // and shrinking it by one keeps the lines behind it at the same distance from their logical
  // index.
  move_gap(at);
  widen_gap(1);
  buf_[start_++] = std::move(line);
  --gap_;
}

void LineStore::insert(std::size_t at, TextLines lines) {
  move_gap(at);
  widen_gap(lines.size());
  for (auto& l : lines) {
    buf_[start_++] = std::move(l);
    --gap_;
  }
}

void LineStore::erase(std::size_t at, std::size_t count) {
  move_gap(at);
  // Cuts the count to the lines that exist. `at` must not exceed size(), as the subtraction is
  // unsigned.
  count = std::min(count, size() - at);
  // With the gap at `at`, the doomed lines are the slots right behind it, and widening the gap
  // swallows them without shifting anything. They are overwritten with blank lines first so that
  // the gap does not go on holding their text.
  for (std::size_t i = 0; i < count; ++i) buf_[start_ + gap_ + i] = TextLine{};
  gap_ += count;
}

TextLines LineStore::to_lines() const {
  TextLines out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

// --- Engine: creating and the text

bool TextEditor::create(const Setup& s) {
  ui::Console& c = screen();
  // Missing coordinates stand for the whole screen. The order is checked on the values as given,
  // before clamping; a wrong order raises the argument error and leaves the editor's members as
  // they were.
  int t = num_or(s.top, 0), l = num_or(s.left, 0), b = num_or(s.bottom, c.max_row()), r = num_or(s.right, c.max_col());
  if (t > b || l > r) {
    raise_arg_error(1127, "NEW", {s.top, s.left, s.bottom, s.right}, "Argument error: <nTop,nRight,nLeft,nBottom>");
    return false;
  }
  color_spec = c.color();
  orig_cursor = current_cursor = c.cursor();
  // Clamping keeps top <= bottom and left <= right, so the window has at least one row and one
  // column. On a screen whose last row is 24, rows 5 to 100 become 5 to 24 and num_rows is 20.
  top_ = std::clamp(t, 0, c.max_row());
  left_ = std::clamp(l, 0, c.max_col());
  bottom_ = std::clamp(b, 0, c.max_row());
  right_ = std::clamp(r, 0, c.max_col());
  num_cols = right_ - left_ + 1;
  num_rows = bottom_ - top_ + 1;

  int length = num_cols;
  // The line length is the wrap width in characters, by default the window width. A negative one
  // turns word wrap off and uses 255; others are raised to at least 6. wrap_col is one less, and
  // the cursor may stand one column beyond it: length 80 gives wrap_col 79 and a last cursor
  // column of 80.
  if (s.line_length.is_numeric()) {
    length = static_cast<int>(s.line_length.as_int());
    if (length < 0) {
      length = 255;
      word_wrap = false;
    } else {
      length = std::max(6, length);
    }
  }
  wrap_col = length - 1;

  if (s.edit_mode.is_logical()) edit_allow = s.edit_mode.as_bool();
  if (edit_allow) {
    // Shape 2 goes with insert mode and 1 with overwrite, the same pair insert_state uses. A
    // read-only editor leaves shape and label alone.
    c.set_cursor(insert_mode() ? 2 : 1);
    display_insert(insert_mode());
  }
  changed = false;
  if (s.tab_width.is_numeric()) tab_width = static_cast<int>(s.tab_width.as_int());

  text_row = std::max(1, num_or(s.text_row, 1));
  text_col = std::max(0, num_or(s.text_col, 0));
  wnd_row = std::max(0, num_or(s.wnd_row, 0));
  wnd_col = std::max(0, num_or(s.wnd_col, 0));
  first_row = std::max(1, text_row - wnd_row);
  first_col = std::max(1, text_col - wnd_col);

  lines_ = LineStore(text_to_lines(s.text, word_wrap ? length : 0));
  if (lines_.empty()) lines_.push_back({});

  // The wanted position can be limited only now that the lines exist, since wrapping may have
  // changed their number. The row is fixed before the column, because the column limit depends on
  // the length of that row.
  row = std::clamp(text_row, 1, static_cast<int>(lines_.size()));
  col = std::clamp(text_col + 1, 1, std::max(1, line_len(static_cast<std::size_t>(row))));
  first_row = std::min(first_row, static_cast<int>(lines_.size()));
  first_col = std::min(first_col, line_len(static_cast<std::size_t>(row)) + 1);
  clamp_cursor();  // a window position that would leave the cursor outside is moved to it
  c.set_pos(top_ + wnd_row, left_ + wnd_col);
  refresh_window();
  return true;
}

// Keeps the cursor inside the window by moving the window.
void TextEditor::clamp_cursor() {
  // Changes only first_row and first_col and draws nothing, so callers redraw afterwards. With ten
  // rows shown, first_row 5 and row 25, the distance 20 is too large and first_row becomes 16,
  // which puts the cursor line last in the window.
  if (row < first_row) first_row = row;
  if (row - first_row >= num_rows) first_row = std::max(1, row - num_rows + 1);
  if (col < first_col) first_col = col;
  if (col - first_col >= num_cols) first_col = std::max(1, col - num_cols + 1);
}

void TextEditor::set_lines(TextLines lines) {
  // Replaces the lines without drawing and without touching `changed`. Only the row is brought
  // back into range; the column may end up beyond its line, a case k_ascii meets by padding with
  // blanks.
  lines_ = LineStore(std::move(lines));
  if (row > static_cast<int>(std::max<std::size_t>(1, lines_.size()))) row = static_cast<int>(std::max<std::size_t>(1, lines_.size()));
  clamp_cursor();
}

std::string TextEditor::get_line(std::size_t n) const {
  const TextLine* l = line_at(n);
  if (!l) return {};
  // An editor that allows editing gets the raw text, so that columns on screen match positions in
  // the line. Read-only text shows each tab as tab_width blanks, not as a jump to the next tab
  // stop. line_len still counts the raw characters, so it can be smaller than the width shown.
  if (edit_allow || tab_width == 0 || l->text.find('\t') == std::string::npos) return l->text;
  std::string out;
  for (char ch : l->text) {
    if (ch == '\t') out.append(static_cast<std::size_t>(std::max(0, tab_width)), ' ');
    else out += ch;
  }
  return out;
}

int TextEditor::line_len(std::size_t n) const {
  const TextLine* l = line_at(n);
  return l ? static_cast<int>(l->text.size()) : 0;
}

void TextEditor::add_line(std::string text, bool soft) { lines_.push_back({std::move(text), soft}); }

void TextEditor::insert_line(std::string text, bool soft, std::size_t before) {
  // Line numbers count from 1 and 0 stands for the cursor row. A number beyond the end appends
  // instead of leaving a hole.
  if (before == 0) before = static_cast<std::size_t>(row);
  if (before > lines_.size()) {
    // Worked out before the text is moved away, because the moved-from string could no longer tell
    // whether it was empty.
    const bool keep_soft = soft && !text.empty();  // an appended empty line is hard
    lines_.push_back({std::move(text), keep_soft});
    return;
  }
  lines_.insert(before - 1, TextLine{std::move(text), soft});
}

void TextEditor::remove_line(std::size_t n) {
  // Takes 0 as the cursor row and ignores a line that does not exist. Neither the cursor nor an
  // emptied store is put right here; the callers that edit at the cursor do that themselves.
  if (n == 0) n = static_cast<std::size_t>(row);
  if (n >= 1 && n <= lines_.size()) lines_.erase(n - 1);
}

void TextEditor::replace_lines(std::size_t first, std::size_t count, TextLines with) {
  // Lines present on both sides are overwritten in place, and only the difference is inserted or
  // erased. Replacing three lines with five overwrites three and inserts the last two behind them.
  // The range of `count` lines from `first`, counted from 1, must exist.
  const std::size_t common = std::min(count, with.size());
  for (std::size_t i = 0; i < common; ++i) lines_[first - 1 + i] = std::move(with[i]);
  if (with.size() > count) {
    with.erase(with.begin(), with.begin() + static_cast<std::ptrdiff_t>(common));
    lines_.insert(first - 1 + common, std::move(with));
  } else if (count > with.size()) {
    lines_.erase(first - 1 + common, count - common);
  }
}

std::string TextEditor::get_col(std::size_t line, int c) const {
  const TextLine* l = line_at(line);
  // Returns an empty string outside the line and also beyond wrap_col + 1, the last column the
  // cursor can reach by wrapping rules.
  if (!l || c < 1 || c > wrap_col + 1 || c > static_cast<int>(l->text.size())) return {};
  return std::string(1, l->text[static_cast<std::size_t>(c) - 1]);
}

bool TextEditor::is_empty_line(std::size_t line) const {
  const TextLine* l = line_at(line);
  // A missing line counts as empty, and so does one of blanks only. A tab is not a blank here.
  return !l || is_blank_text(l->text);
}

std::string TextEditor::line_end_of(const TextLine& l, bool mark_soft) const {
  if (!word_wrap || !l.soft) return std::string(kHardBreak);
  return mark_soft ? std::string(kSoftBreak) : std::string();
}

std::size_t TextEditor::text_index() const {
  std::size_t pos = 0;
  for (std::size_t i = 1; i < static_cast<std::size_t>(row) && i <= lines_.size(); ++i) {
    pos += lines_[i - 1].text.size();
    if (!word_wrap || !lines_[i - 1].soft) pos += kHardBreak.size();
  }
  return pos + static_cast<std::size_t>(col);
}

void TextEditor::load_text(std::string_view text) {
  lines_ = LineStore(text_to_lines(text, word_wrap ? num_cols : 0));
  if (lines_.empty()) lines_.push_back({});
  // Freshly loaded text counts as unchanged, and the cursor and the window go to its start.
  changed = false;
  first_row = first_col = row = col = 1;
  refresh_window();
  place_cursor();
}

void TextEditor::load_file(std::string_view name) {
  std::string text;
  os::HostName host = os::file_service().names.existing(name);
  std::ifstream in;
  // Binary mode keeps the file's own line ends, which text_to_lines needs to tell how the text is
  // divided. If nothing can be opened, `text` stays empty and load_text leaves one empty line;
  // `file` takes the new name only when the stream did open.
  if (host) in.open(host.path, std::ios::binary);
  if (in) {
    file = std::string(name);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  load_text(text);
}

bool TextEditor::save_file() {
  if (file.empty()) return false;
  os::HostName host = os::file_service().names.for_create(file);
  // A name that cannot be resolved counts as a failed save, and `changed` is set so that the text
  // is not taken for stored.
  if (!host) {
    changed = true;
    return false;
  }
  std::ofstream out(host.path, std::ios::binary | std::ios::trunc);
  // Soft ends are written as nothing, so the file holds whole paragraphs and not the wrapping of
  // this window. `changed` is cleared only if the stream reports no error; a file that did not
  // open fails there too.
  std::string text = get_text(false);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  bool ok = static_cast<bool>(out);
  changed = !ok;
  return ok;
}

// --- Word wrap

void TextEditor::split_line(std::size_t n) {
  // Wraps again from line n to the end of its paragraph; lines above n are not touched. k_ascii,
  // k_del and k_bs call this once a line has outgrown wrap_col. It may move the cursor to the next
  // line, so a caller that wants to stay must save the row and column first.
  if (!word_wrap || !line_at(n)) return;
  right_scroll = false;
  // Where the cursor stands within its word, so that it can follow the word to the next line.
  const std::string& start = lines_[n - 1].text;
  // `blank` is the last blank at or before the cursor, and `offset` the cursor's place in its
  // word. In "hello wor" at column 9 the blank is 6 and the offset 3. All this must be read before
  // replace_lines runs, since the reference to the line is of no use after that.
  int blank = 0;
  for (int p = std::min(col, static_cast<int>(start.size())); p >= 1; --p)
    if (start[static_cast<std::size_t>(p) - 1] == ' ') {
      blank = p;
      break;
    }
  const int offset = col == blank ? 1 : col - blank;

  // The paragraph from line n on: its soft lines and the hard line that closes them.
  std::size_t last = n;
  while (last <= lines_.size() && lines_[last - 1].soft) ++last;
  // The last line of the store can be soft too, and the search then runs one past the end.
  if (last > lines_.size()) last = lines_.size();
  std::string para;
  for (std::size_t i = n; i <= last; ++i) para += lines_[i - 1].text;

  TextLines pieces;
  const auto w = static_cast<std::size_t>(wrap_col);
  std::string_view rest = para;
  // A rest as long as wrap_col is cut as well, so the closing piece is always shorter than that.
  // With wrap_col 10, "the quick brown fox" has its last usable blank at position 10, which gives
  // "the quick " and leaves "brown fox", nine characters, to end the loop.
  while (rest.size() >= w && !rest.empty()) {
    std::size_t take = 0;
    // Position w + 1 may hold the blank that ends a piece, so a soft line can be wrap_col + 1
    // long. The search stops at 2, since a blank in first place would give a piece without any
    // word.
    for (std::size_t p = std::min(w + 1, rest.size()); p >= 2; --p)
      if (rest[p - 1] == ' ') {
        take = p;
        break;
      }
    // A word longer than the width is cut by force, at the window width if that is smaller. Taking
    // at least one character makes sure that the loop ends.
    if (take == 0) take = std::min<std::size_t>(w + 1, static_cast<std::size_t>(std::max(1, num_cols)));
    take = std::min(take, rest.size());
    pieces.push_back({std::string(rest.substr(0, take)), true});
    rest.remove_prefix(take);
  }
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  // The closing piece is added even when it is empty. The paragraph thus keeps a hard line at its
  // end, and a cursor pushed over the edge finds a line below.
  pieces.push_back({std::string(rest), false});
  replace_lines(n, last - n + 1, std::move(pieces));

  // If the line became shorter than the cursor column, the word under the cursor has moved down
  // and the cursor follows it by `offset`. With wrap_col 10, typing "b" in column 11 after "the
  // quick " leaves ten characters in the line, and the cursor goes to column 1 of the next one, on
  // the "b".
  if (line_len(n) < col) {
    first_col = 1;
    goto_pos(n + 1, offset, true);
  } else {
    refresh_window();
    place_cursor();
  }
  right_scroll = true;
}

// --- Positioning and drawing

int TextEditor::col_limit() const { return std::max(num_cols, wrap_col + 1); }

void TextEditor::place_cursor() {
  // Turns text coordinates, counted from 1, into screen ones, counted from 0. It relies on the
  // window already containing the cursor, which clamp_cursor or scroll_to must have seen to.
  phys_row = top_ + row - first_row;
  phys_col = left_ + col - first_col;
  screen().set_pos(phys_row, phys_col);
}

namespace {

// Moves the first shown line or column so that `target` lies within `shown` of it; true when
// it moved.
bool scroll_to(int target, int& first, int shown) {
  if (target < first) {
    first = target;
    return true;
  }
  // Scrolls just far enough: with first 1 and 20 shown, target 21 makes first 2, so the target is
  // the last one visible.
  if (target - first >= shown) {
    first = std::max(1, target - shown + 1);
    return true;
  }
  return false;
}

}  // namespace

void TextEditor::goto_line(std::size_t n) {
  // A line that does not exist is ignored, cursor included. The column stays as it is even if the
  // new line is shorter.
  if (n < 1 || n > lines_.size()) return;
  row = static_cast<int>(n);
  if (scroll_to(row, first_row, num_rows)) refresh_window();
  place_cursor();
}

void TextEditor::goto_col(int n) {
  if (n < 1) return;
  // The limit is the width of the window or the wrap width, not the length of the line. The cursor
  // may therefore stand in empty space behind the text, and the editing methods must allow for
  // that.
  col = std::min(n, col_limit());
  if (scroll_to(col, first_col, num_cols)) refresh_window();
  place_cursor();
}

void TextEditor::goto_pos(std::size_t line, int c, bool redraw) {
  // Settles row and column before drawing once, where goto_line followed by goto_col could draw
  // twice. A line out of range or a column below 1 leaves that coordinate alone. `redraw` is for
  // callers that have changed the text, since otherwise only a moved window is drawn.
  ui::DispGuard frozen;
  const int old_first_row = first_row, old_first_col = first_col;
  if (line >= 1 && line <= lines_.size()) {
    row = static_cast<int>(line);
    if (row < first_row) first_row = row;
    else if (row - first_row >= num_rows) first_row = std::max(1, row - num_rows + 1);
  }
  if (c >= 1) {
    col = std::min(c, col_limit());
    if (col < first_col) first_col = col;
    else if (col - first_col >= num_cols) first_col = std::max(1, col - num_cols + 1);
  }
  if (redraw || first_row != old_first_row || first_col != old_first_col) refresh_window();
  place_cursor();
}

void TextEditor::draw_row(int screen_row, std::size_t line) {
  std::string text = get_line(line);
  // A line that ends left of the window, or does not exist, becomes a blank row. The resize then
  // pads or cuts to exactly num_cols, so each row overwrites whatever stood there before.
  std::string shown = static_cast<std::size_t>(first_col) <= text.size() ? text.substr(static_cast<std::size_t>(first_col) - 1) : std::string();
  shown.resize(static_cast<std::size_t>(num_cols), ' ');
  screen().write(screen_row, left_, shown, line_color(line));
}

void TextEditor::refresh_window() {
  ui::Console& c = screen();
  // The cursor is hidden while the rows are written and gets its former shape back afterwards.
  const int shape = c.cursor();
  c.set_cursor(0);
  {
    ui::DispGuard frozen;
    // Compares with the whole number of lines, not with those left below first_row. When scrolled
    // near the end of a long text, the rows past it still go through draw_row and come out blank
    // in the editor's colour; only a text shorter than the window has rows filled in the screen's
    // own colour. Selected columns are not drawn here but by refresh_line(true).
    const int drawn = std::min(num_rows, static_cast<int>(lines_.size()));
    for (int i = 0; i < drawn; ++i) draw_row(top_ + i, static_cast<std::size_t>(first_row + i));
    const std::string blank(static_cast<std::size_t>(num_cols), ' ');
    const std::string standard = ui::color_part(c.color(), 1);
    for (int i = drawn; i < num_rows; ++i) c.write(top_ + i, left_, blank, standard);
  }
  c.set_cursor(shape);
  place_cursor();
}

void TextEditor::refresh_line(bool with_selection) {
  if (!line_at(static_cast<std::size_t>(row))) return;
  const int screen_row = top_ + row - first_row;
  draw_row(screen_row, static_cast<std::size_t>(row));
  if (with_selection && has_col_range()) {
    const std::string text = get_line(static_cast<std::size_t>(row));
    // The range may run in either direction and is clipped to the visible columns. With first_col
    // 11 and 20 columns shown, a selection from 5 to 15 paints columns 11 to 15, at screen offsets
    // 0 to 4. Selected places behind the end of the line are drawn as blanks.
    const int from = std::max(std::min(col_sel_start, col_sel_end), first_col);
    const int to = std::min(std::max(col_sel_start, col_sel_end), first_col + num_cols - 1);
    for (int c = from; c <= to; ++c) {
      char ch = static_cast<std::size_t>(c) <= text.size() ? text[static_cast<std::size_t>(c) - 1] : ' ';
      screen().write(screen_row, left_ + c - first_col, std::string(1, ch), col_color());
    }
  }
  place_cursor();
}

void TextEditor::refresh_column() {
  // Redraws the cursor's column in each row of the window and leaves the others alone.
  const int c = col;
  for (int i = 0; i < num_rows; ++i) {
    const std::size_t line = static_cast<std::size_t>(first_row + i);
    std::string text = get_line(line);
    char ch = static_cast<std::size_t>(c) <= text.size() ? text[static_cast<std::size_t>(c) - 1] : ' ';
    screen().write(top_ + i, left_ + c - first_col, std::string(1, ch), line_color(line));
  }
  place_cursor();
}

std::string TextEditor::line_color(std::size_t n) const {
  if (sel_active && has_line_range()) {
    // Start may be larger than end when the selection grew upwards, so the bounds are sorted
    // first. Part 2 of the colour string is for selected text and part 1 for the rest.
    const auto lo = static_cast<std::size_t>(std::min(row_sel_start, row_sel_end));
    const auto hi = static_cast<std::size_t>(std::max(row_sel_start, row_sel_end));
    if (n >= lo && n <= hi) return ui::color_part(color_spec, 2);
  }
  return ui::color_part(color_spec, 1);
}

std::string TextEditor::col_color() const {
  if (sel_active && has_col_range() && col_sel_start <= col_sel_end) return ui::color_part(color_spec, 2);
  return ui::color_part(color_spec, 1);
}

std::string TextEditor::set_color(const Value& colors) {
  // Returns the colours used until now. An argument that is not a string changes nothing, so the
  // call also serves as a query, and nothing is redrawn either way.
  std::string old = color_spec;
  if (colors.is_string()) color_spec = std::string(colors.str());
  return old;
}

void TextEditor::hilite() {
  std::string a = ui::color_part(color_spec, 1), b = ui::color_part(color_spec, 2);
  std::string rest;
  // The first two parts change places and the text from the second comma on is kept: "W/B,N/W,,,X"
  // becomes "N/W,W/B,,,X". A second call restores the order, which is why HILITE and DEHILITE can
  // both be bound to this method.
  if (std::size_t p = color_spec.find(','); p != std::string::npos) {
    if (std::size_t q = color_spec.find(',', p + 1); q != std::string::npos) rest = color_spec.substr(q);
  }
  color_spec = b + "," + a + rest;
}

int TextEditor::set_pos(const Value& r, const Value& c) {
  // Moves only the screen cursor. row and col keep their values, so the next place_cursor takes it
  // back to the text position.
  if (r.is_numeric()) phys_row = static_cast<int>(r.as_int());
  if (c.is_numeric()) phys_col = static_cast<int>(c.as_int());
  screen().set_pos(phys_row, phys_col);
  return phys_row;
}

void TextEditor::resize(const Value& t, const Value& l, const Value& b, const Value& r) {
  top_ = num_or(t, top_);
  left_ = num_or(l, left_);
  bottom_ = num_or(b, bottom_);
  right_ = num_or(r, right_);
  // The size is held at one cell or more, so the string widths built from it stay positive. The
  // text is not wrapped anew for the new width; cursor and window go back to the start.
  num_cols = std::max(1, right_ - left_ + 1);
  num_rows = std::max(1, bottom_ - top_ + 1);
  first_row = first_col = row = col = 1;
  refresh_window();
}

// The mode is the runtime's Insert setting, not a field of the editor, so a change here also shows
// in code that reads this setting elsewhere.
bool TextEditor::insert_mode() const { return ctx().sets.logical(Set::Insert); }
void TextEditor::set_insert_mode(bool on) { ctx().sets.set_logical(Set::Insert, on); }

void TextEditor::insert_state(bool on) {
  // Does nothing without a real change, which spares a pointless redraw of the label.
  if (!edit_allow || on == insert_mode()) return;
  set_insert_mode(on);
  screen().set_cursor(on ? 2 : 1);
  display_insert(on);
}

void TextEditor::display_insert(bool on) {
  if (!ctx().sets.logical(Set::Scoreboard)) return;
  ui::Console& c = screen();
  const int r = c.row(), cl = c.col();
  if (on) {
    // What lies under the eight cells of the label is saved only once. Saving it again while the
    // label is shown would store the label itself, and switching off would then put that back.
    if (!ins_label.is_string()) ins_label = Value::string(c.save(0, 60, 0, 67));
    c.write(0, 60, "<insert>", ui::color_part(c.color(), 1));
  } else if (ins_label.is_string()) {
    c.restore(0, 60, 0, 67, std::string(ins_label.str()));
  }
  c.set_pos(r, cl);
}

// --- Keys

void TextEditor::edit_key(int key) {
  // The rule for keys: selecting and copying leave the selection in place, moving drops it first,
  // and whatever alters the text runs only with edit_allow. A key with no case and outside 32 to
  // 255 ends up in keyboard_hook.
  const bool e = edit_allow;
  switch (key) {
    case key::MouseLeftUp:
    case key::WheelForward:
    case key::WheelBackward: k_mouse(key); return;
    case key::ShiftDown: if (line_at(static_cast<std::size_t>(row))) set_text_selection("ROW", 1); return;
    case key::ShiftUp: if (row > 1) set_text_selection("ROW", -1); return;
    case key::ShiftRight: if (col < wrap_col + 1) set_text_selection("COL", 1); return;
    case key::ShiftEnd: if (col < wrap_col + 1) set_text_selection("END", 1); return;
    case key::ShiftLeft: if (col > 1) set_text_selection("COL", -1); return;
    case key::ShiftHome: if (col > 1) set_text_selection("HOME", -1); return;
    case kCtrlA: set_text_selection("ALL", 1); return;
    case kCtrlC: os::set_clipboard_text(get_text_selection(false)); return;
    case kCtrlX:
    case key::ShiftDel:
      // The copy is made before the text is deleted. In a read-only editor cutting thus still
      // works as copying.
      os::set_clipboard_text(get_text_selection(false));
      if (e && sel_active) del_text_selection();
      return;
    case kCtrlV:
    case key::ShiftIns:
      if (e) {
        add_text(paste_text(os::clipboard_text()), true);
        clr_text_selection();
      }
      return;
    case kAltW:
    case kCtrlW:
      // Both flags are set: exit_edit stops the running loop, and `saved` tells this exit from the
      // one by Esc, which leaves it alone.
      saved = exit_edit = true;
      screen().set_cursor(orig_cursor);
      return;
    case key::CtrlEnd: clr_text_selection(); bottom(); end(); return;
    case kCtrlB: if (e) { clr_text_selection(); reform_paragraph(); } return;
    case kCtrlN:
      if (e) {
        clr_text_selection();
        mark_changed();
        col = 1;
        if (lines_.empty()) lines_.push_back({});
        // The new line goes in front of the cursor line, so the unchanged row number now means the
        // empty line just added.
        insert_line("", false, static_cast<std::size_t>(row));
        goto_pos(static_cast<std::size_t>(row), 1, true);
      }
      return;
    case kCtrlT:
      if (e) {
        clr_text_selection();
        mark_changed();
        del_word_right();
        refresh_line();
      }
      return;
    case kCtrlY:
      if (e) {
        mark_changed();
        clr_text_selection();
        // The last line of the text is emptied instead of removed. The row stays valid that way
        // and at least one line remains.
        if (lines_.size() > 1 && static_cast<std::size_t>(row) < lines_.size()) {
          remove_line(static_cast<std::size_t>(row));
        } else if (!lines_.empty()) {
          cur().text.clear();
          cur().soft = false;
        }
        goto_pos(static_cast<std::size_t>(row), col, true);
      }
      return;
    case key::Down: clr_text_selection(); down(); return;
    case key::PgDn: clr_text_selection(); page_down(); return;
    case key::CtrlPgDn: clr_text_selection(); go_bottom(); return;
    case key::Up: clr_text_selection(); up(); return;
    case key::PgUp: clr_text_selection(); page_up(); return;
    case key::CtrlPgUp: clr_text_selection(); go_top(); return;
    case key::Right: clr_text_selection(); right(); return;
    case key::CtrlRight: clr_text_selection(); word_right(); return;
    case key::Left: clr_text_selection(); left(); return;
    case key::CtrlLeft: clr_text_selection(); word_left(); return;
    case key::Home: clr_text_selection(); home(); return;
    case key::CtrlHome: clr_text_selection(); top(); return;
    case key::End: clr_text_selection(); end(); return;
    case key::Esc: clr_text_selection(); k_esc(); return;
    case key::Enter: clr_text_selection(); k_return(); return;
    case key::Ins: if (e) { clr_text_selection(); insert_state(!insert_mode()); } return;
    case key::Del:
      if (e) {
        if (sel_active) del_text_selection();
        else k_del();
      }
      return;
    case key::Tab: if (e) { clr_text_selection(); k_tab(); } return;
    case key::Backspace:
      clr_text_selection();
      if (e) k_bs();
      else left();
      return;
    case key::CtrlBackspace: clr_text_selection(); return;
    default: break;
  }
  // Codes from 32 to 255 are characters. A read-only editor swallows them here, so they do not
  // reach keyboard_hook.
  if (key >= 32 && key <= 255) {
    if (e) {
      clr_text_selection();
      k_ascii(key);
    }
    return;
  }
  // The base editor does nothing itself with other keys and passes them on; MemoEditor reports
  // them to its user function.
  clr_text_selection();
  keyboard_hook(key);
}

void TextEditor::edit_loop() {
  while (!exit_edit) {
    // The idle hook runs once before each wait, and only if no key is queued, so fast typing is
    // not held up by it.
    if (keyboard().next_key() == 0) idle_hook();
    const int key = keyboard().inkey(term::kForever);
    Value block = term::hotkey_block(key);
    // A block tied to the key takes it over entirely, and edit_key does not see that key. The
    // block gets the caller's procedure and line, an empty string and the editor object.
    if (block.is_block()) {
      key_block = block;
      eval_block(block, {Value::string(proc_name), Value::integer(proc_line), Value::string(""), face()});
      continue;
    }
    edit_key(key);
  }
}

// NIL when the engine was made without an object.
Value TextEditor::face() const { return face_ ? Value::object(Ref<Object>(face_)) : Value(); }

bool TextEditor::move_cursor(int key) {
  switch (key) {
    case key::Down: case key::PgDn: case key::CtrlPgDn: case key::Up: case key::PgUp:
    case key::CtrlPgUp: case key::Right: case key::CtrlRight: case key::Left: case key::CtrlLeft:
    case key::Home: case key::CtrlHome: case key::End: case key::CtrlEnd:
      // Goes through edit_key, so moving the cursor this way also drops the selection. The result
      // tells the caller whether the key was a movement key at all.
      edit_key(key);
      return true;
    default: return false;
  }
}

void TextEditor::browse_text(int key, bool one_key) {
  while (!exit_edit) {
    // A key passed in is handled first; later rounds read the keyboard. With one_key the method
    // returns after one key, be it the given one or one it had to wait for.
    if (key == 0) {
      if (keyboard().next_key() == 0) idle_hook();
      key = keyboard().inkey(term::kForever);
    }
    Value block = term::hotkey_block(key);
    if (block.is_block()) {
      eval_block(block, {Value::string(proc_name), Value::integer(proc_line), Value::string(""), face()});
    } else if (key == key::Esc || key == kCtrlW) {
      // Leaves at once: browsing asks no question and does not set `saved`, unlike the same keys
      // in edit_key.
      exit_edit = true;
    } else {
      move_cursor(key);
    }
    key = 0;
    if (one_key) return;
  }
}

// --- Movement

void TextEditor::down() {
  const int last = static_cast<int>(lines_.size());
  // With vertical_scroll off, the text moves under a cursor that keeps its screen row: first_row 1
  // and row 3 become 2 and 4. This needs more lines than the window shows; otherwise the cursor
  // moves in the ordinary way. up works the same in the other direction.
  if (!vertical_scroll && first_row < last && last > num_rows) {
    ++first_row;
    row = std::min(row + 1, last);
    refresh_window();
    return;
  }
  if (row < last) goto_line(static_cast<std::size_t>(row) + 1);
}

void TextEditor::up() {
  if (!vertical_scroll && first_row > 1) {
    --first_row;
    row = std::max(1, row - 1);
    refresh_window();
    return;
  }
  if (row > 1) goto_line(static_cast<std::size_t>(row) - 1);
}

void TextEditor::page_down() {
  const int last = static_cast<int>(lines_.size());
  // The subtraction comes down to last - row, so the cursor never passes the last line. With 25
  // lines, ten shown, first_row 11 and row 13, the step is 10 and gives 21 and 23; the next is 2
  // and gives 23 and 25; after that it is 0 and nothing moves.
  int step = std::min(num_rows, last - first_row - (row - first_row));
  if (!vertical_scroll) step = std::min(step, last - first_row + 1);
  if (step <= 0) return;
  first_row = std::min(first_row + step, last);
  row = std::min(row + step, last);
  clamp_cursor();
  refresh_window();
}

void TextEditor::page_up() {
  int step = std::min(num_rows, first_row - 1);
  if (vertical_scroll && step == 0) {
    goto_line(1);
    return;
  }
  if (!vertical_scroll) step = std::min(step, num_rows - 1);
  if (step <= 0) return;
  first_row = std::max(1, first_row - step);
  row = std::max(1, row - step);
  clamp_cursor();
  refresh_window();
}

void TextEditor::bottom() {
  // The last line in the window, or the last of the text if that comes sooner. The end of the
  // whole text is the business of go_bottom.
  goto_line(static_cast<std::size_t>(std::min(first_row + num_rows - 1, static_cast<int>(lines_.size()))));
}

void TextEditor::go_bottom() {
  if (lines_.empty()) return;
  goto_pos(lines_.size(), line_len(lines_.size()) + 1, true);
}

void TextEditor::top() { goto_pos(static_cast<std::size_t>(first_row), 1, true); }

void TextEditor::go_top() { goto_pos(1, 1, true); }

void TextEditor::right() {
  if (word_wrap) {
    // Under word wrap the cursor may stand at wrap_col + 1, and one more step leads to column 1 of
    // the next line. On the last line it stays at the limit, and without word wrap it never leaves
    // its line.
    if (col > wrap_col && static_cast<std::size_t>(row) < lines_.size()) goto_pos(static_cast<std::size_t>(row) + 1, 1, false);
    else goto_col(std::min(col + 1, col_limit()));
  } else if (col < col_limit()) {
    goto_col(col + 1);
  }
}

void TextEditor::left() {
  if (col > 1) goto_col(col - 1);
  else if (word_wrap && row > 1) goto_pos(static_cast<std::size_t>(row) - 1, col_limit(), false);
}

// The target is the place behind the last character, where typing continues the line.
void TextEditor::end() { goto_col(std::min(line_len(static_cast<std::size_t>(row)) + 1, col_limit())); }

void TextEditor::home() { goto_col(1); }

void TextEditor::word_right(bool may_go_back) {
  const TextLine* l = line_at(static_cast<std::size_t>(row));
  if (!l || (!word_wrap && l->text.empty())) return;
  const std::string& t = l->text;
  // A line without any blank that already fills the wrap width has no next word, so the cursor
  // stays.
  if (t.find(' ') == std::string::npos && static_cast<int>(t.size()) >= wrap_col) return;
  const int last = std::min(wrap_col + 1, static_cast<int>(t.size()));
  // Positions outside the usable part of the line count as blank, which spares the loops separate
  // range tests.
  auto blank = [&](int p) { return p > last || p < 1 || t[static_cast<std::size_t>(p) - 1] == ' '; };
  int c = col;
  // With word wrap the search may run past the end, which means going on in the next line. Without
  // it the search stops at the last character and goes back to the start of that word: in "one
  // two" column 1 leads to 5, and from 5 it runs to 7 and back to 5.
  if (word_wrap) {
    while (c <= last && !blank(c)) ++c;
    while (c <= last && blank(c)) ++c;
  } else {
    while (c < last && !blank(c)) ++c;
    while (c < last && blank(c)) ++c;
    if (!blank(c))
      while (c > 1 && !blank(c - 1)) --c;
  }
  goto_col(c);
  // With right_scroll off, as split_line and k_tab set it while they work, the move ends within
  // the line.
  if (!right_scroll) return;
  if (word_wrap) {
    if (c > last && static_cast<std::size_t>(row) < lines_.size()) {
      goto_pos(static_cast<std::size_t>(row) + 1, 1, false);
      // A next line that is empty or starts with a blank is passed over by calling again. Each
      // such call begins on a later row, so the last line ends the chain.
      if (blank_at_cursor()) word_right(may_go_back);
    } else if (static_cast<std::size_t>(row) == lines_.size() && c >= last) {
      if (!blank(c)) end();
      // At the end of the text the cursor returns to the last word. Passing false keeps word_left
      // from calling word_right in turn; the flags of both methods exist to stop them from calling
      // each other without end.
      if (may_go_back) word_left(false);
    } else if (c == 1 && blank(1)) {
      word_right(may_go_back);
    }
  } else if (c > last) {
    int s = last;
    while (s > 1 && !blank(s - 1)) --s;
    goto_col(std::max(1, s));
  }
}

void TextEditor::word_left(bool may_go_on) {
  if (lines_.empty() || (!word_wrap && line_len(static_cast<std::size_t>(row)) == 0)) return;
  if (word_wrap && col == 1 && row > 1) {
    std::size_t r = static_cast<std::size_t>(row) - 1;
    while (r > 1 && line_len(r) == 0) --r;
    goto_pos(r, std::min(line_len(r) + 1, col_limit()), false);
  }
  const std::string& t = cur().text;
  auto blank = [&](int p) { return p < 1 || p > static_cast<int>(t.size()) || t[static_cast<std::size_t>(p) - 1] == ' '; };
  // Three steps: back to a blank, over the blanks, then to the start of the word found. In "one
  // two", column 8 behind the text leads to 5. From column 6, inside "two", it leads to 1, the
  // start of the word before and not of the current one.
  int c = col;
  while (c > 1 && !blank(c)) --c;
  while (c > 1 && blank(c)) --c;
  while (c > 1 && !blank(c - 1)) --c;
  goto_col(c);
  // The search can end on a blank only in column 1, in a line that starts with blanks. Then the
  // method goes on to an earlier line, or turns to the right if there is none.
  if (!blank(c)) return;
  if (!word_wrap) {
    if (c <= static_cast<int>(t.size()) && may_go_on) word_right(false);
  } else if (c == 1 && row == 1) {
    if (may_go_on) word_right(false);
  } else if (c == 1 && row > 1) {
    std::size_t r = static_cast<std::size_t>(row) - 1;
    while (r > 1 && line_len(r) == 0) --r;
    goto_pos(r, std::min(line_len(r) + 1, col_limit()), false);
    word_left(may_go_on);
  }
}

bool TextEditor::blank_at_cursor() const {
  const TextLine* l = line_at(static_cast<std::size_t>(row));
  // The place behind the end counts as blank, as does a missing line. The length is tested before
  // the character is read.
  return !l || col > static_cast<int>(l->text.size()) || l->text[static_cast<std::size_t>(col) - 1] == ' ';
}

// --- Editing

void TextEditor::k_ascii(int key) {
  if (!edit_allow || col > wrap_col + 1) return;
  // del_text leaves the store without any line, so the first character typed has to create one.
  if (lines_.empty()) lines_.push_back({});
  std::string& t = cur().text;
  // A cursor standing behind the text gets the space before it filled up: "ab" with the cursor at
  // column 6 grows to five characters, and the new one becomes the sixth.
  if (col > static_cast<int>(t.size()) + 1) t.resize(static_cast<std::size_t>(col) - 1, ' ');
  const char ch = static_cast<char>(key);
  // At the end of the line there is nothing to overwrite, so both modes add the character there.
  if (insert_mode() || col > static_cast<int>(t.size())) t.insert(static_cast<std::size_t>(col) - 1, 1, ch);
  else t[static_cast<std::size_t>(col) - 1] = ch;
  mark_changed();
  mark_pos = Value::integer(0);
  // The character is stored before wrapping, while the cursor is still on it. If split_line
  // carries it to the next line, the cursor goes along, and right() then steps past it wherever it
  // ended up.
  if (word_wrap && static_cast<int>(t.size()) > wrap_col) split_line(static_cast<std::size_t>(row));
  else refresh_line();
  right();
}

void TextEditor::k_return() {
  if (lines_.empty() && !insert_mode()) return;
  if (edit_allow) {
    if (insert_mode()) {
      if (lines_.empty()) lines_.push_back({});
      TextLine& l = cur();
      // Behind the end of the last line there is nothing to carry down, so a fresh empty line is
      // enough.
      if (static_cast<std::size_t>(row) == lines_.size() && col > static_cast<int>(l.text.size())) {
        lines_.push_back({});
      } else {
        // The rest keeps the line's own end, so a paragraph broken in its middle goes on
        // after the new line end and the text gains just the one line end typed.
        const std::size_t at = std::min(static_cast<std::size_t>(col) - 1, l.text.size());
        // For a soft "hello world" and the cursor at column 7, the line keeps "hello " and gets a
        // hard end below, while "world" becomes a new soft line that still runs on into the
        // paragraph.
        TextLine rest{l.text.substr(at), l.soft};
        l.text.erase(at);
        lines_.insert(static_cast<std::size_t>(row), std::move(rest));
      }
    } else if (static_cast<std::size_t>(row) == lines_.size()) {
      lines_.push_back({});
    }
    // Fetched again with cur(), since adding a line may have moved the storage that `l` refers to.
    // A typed Enter makes the end hard in both modes.
    cur().soft = false;
    mark_changed();
  }
  // A read-only editor reaches this too, so Enter there simply moves to the start of the next
  // line.
  if (static_cast<std::size_t>(row) < lines_.size()) goto_pos(static_cast<std::size_t>(row) + 1, 1, true);
  else if (edit_allow) refresh_window();
}

void TextEditor::k_del() {
  if (!edit_allow || lines_.empty()) return;
  bool join = false;
  TextLine& l = cur();
  // Behind the text, the character to delete is the line end, so the next line is pulled up.
  if (col > static_cast<int>(l.text.size())) {
    join = true;
  } else {
    l.text.erase(static_cast<std::size_t>(col) - 1, 1);
    mark_changed();
    if (l.soft) {
      // A soft line that lost its trailing blank gets one back, or its last word would fuse with
      // the first word of the next line in the join below. After the join, split_line fills the
      // lines anew.
      if (l.text.empty() || l.text.back() != ' ') l.text += ' ';
      if (is_blank_text(l.text) && col == 1) {
        // A soft line left with nothing but blanks goes away as a whole. The line that moves up to
        // its place is joined with its follower only if it is itself soft.
        remove_line(static_cast<std::size_t>(row));
        if (lines_.empty()) lines_.push_back({});
        if (static_cast<std::size_t>(row) > lines_.size()) row = static_cast<int>(lines_.size());
        join = cur().soft;
      } else {
        join = true;
      }
    } else {
      refresh_line();
      return;
    }
  }
  if (join) {
    mark_changed();
    if (static_cast<std::size_t>(row) < lines_.size()) {
      // `row` counts from 1, so as an index it names the next line. Its text is taken out before
      // the slot is erased, and the joined line ends the way that line ended.
      TextLine next = std::move(lines_[static_cast<std::size_t>(row)]);
      lines_.erase(static_cast<std::size_t>(row));
      cur().text += next.text;
      cur().soft = next.soft;
      if (word_wrap && line_len(static_cast<std::size_t>(row)) > wrap_col) {
        // split_line may send the cursor to the next line, but deleting must leave it where it
        // was, hence the saved position.
        const int keep_row = row, keep_col = col;
        split_line(static_cast<std::size_t>(row));
        goto_pos(static_cast<std::size_t>(keep_row), keep_col, true);
      }
    }
  }
  clamp_cursor();
  refresh_window();
}

void TextEditor::k_bs() {
  if (!edit_allow) {
    left();
    return;
  }
  if (lines_.empty()) return;
  if (col == 1) {
    if (word_wrap && row > 1) {
      const std::size_t prev = static_cast<std::size_t>(row) - 1;
      // Read before the join, while the line above still has its own length. For "foo" above "bar"
      // the column is 4, where "bar" begins once the two are one line.
      int new_col = std::min(line_len(prev) + 1, wrap_col);
      // The text is moved out before its line is erased, because after that the slot belongs to
      // another line. Only then does the row go up, so that cur() means the line above.
      TextLine joined = std::move(cur());
      lines_.erase(static_cast<std::size_t>(row) - 1);
      row = static_cast<int>(prev);
      TextLine& p = cur();
      // The result ends the way the lower line ended: hard if that closed the paragraph, soft if
      // the text went on.
      p.soft = joined.soft;
      if (!p.text.empty() && p.text.back() == ' ') p.text.pop_back();
      p.text += joined.text;
      if (static_cast<int>(p.text.size()) > wrap_col) {
        // split_line judges by the column whether the cursor's word has moved down, so the column
        // must be set before it runs. The row is set back afterwards, since the cursor may have
        // been sent on.
        col = new_col;
        split_line(prev);
        row = static_cast<int>(prev);
      }
      // A line that still fills the width gets room for the cursor behind its last blank;
      // a letter there is never overwritten.
      std::string& pt = cur().text;
      if (static_cast<int>(pt.size()) >= wrap_col && !pt.empty() && pt.back() == ' ')
        new_col = std::min(new_col + 1, wrap_col + 1);
      mark_changed();
      goto_pos(prev, is_blank_text(pt) ? 1 : new_col, true);
      return;
    }
    if (is_blank_text(cur().text) && static_cast<std::size_t>(row) < lines_.size()) {
      // Reached in column 1 when there is no joining with a line above. A blank line with others
      // below becomes empty and soft, and under word wrap adds neither characters nor a line end
      // to the text.
      cur().text.clear();
      cur().soft = true;
    }
  } else if (col >= first_col) {
    std::string& t = cur().text;
    // Behind the end of the text there may be nothing to the left to delete, and then only the
    // cursor moves. In "ab", column 3 deletes the "b", while column 4 just goes back to 3.
    if (static_cast<std::size_t>(col) - 1 <= t.size()) t.erase(static_cast<std::size_t>(col) - 2, 1);
    goto_col(col - 1);
    refresh_line();
  }
  mark_changed();
}

void TextEditor::k_tab() {
  if (!edit_allow || lines_.empty()) return;
  // No tab is taken near the right edge: with wrap_col 79 and tab_width 4, columns from 71 on are
  // refused.
  const int stop = wrap_col - 2 * tab_width;
  if (col >= stop) return;
  std::string& t = cur().text;
  if (insert_mode() || col == static_cast<int>(t.size())) {
    if (col > static_cast<int>(t.size()) + 1) t.resize(static_cast<std::size_t>(col) - 1, ' ');
    // Inserts a fixed number of blanks, whatever the column; no tab character gets into the text
    // and no tab stops are reckoned.
    t.insert(static_cast<std::size_t>(col) - 1, static_cast<std::size_t>(std::max(0, tab_width)), ' ');
    mark_changed();
  }
  right_scroll = false;
  // The cursor follows step by step and halts at the same limit, so it can move fewer columns than
  // there were blanks inserted.
  for (int i = 0; i < tab_width && col < stop; ++i) {
    goto_col(col + 1);
    refresh_line();
  }
  right_scroll = true;
  TextLine& l = cur();
  if (static_cast<int>(l.text.size()) > wrap_col && l.soft) {
    if (static_cast<std::size_t>(row) < lines_.size()) {
      const bool next_is_last = static_cast<std::size_t>(row) + 1 == lines_.size();
      TextLine next = std::move(lines_[static_cast<std::size_t>(row)]);
      lines_.erase(static_cast<std::size_t>(row));
      cur().text += next.text;
      cur().soft = next.soft && !next_is_last;
    }
    split_line(static_cast<std::size_t>(row));
    refresh_window();
  }
}

void TextEditor::k_esc() {
  // The question appears only if there is a change to lose and the Scoreboard setting permits
  // writing to row 0. Without that setting Esc leaves at once, even with changed text.
  if (edit_allow && changed && ctx().sets.logical(Set::Scoreboard)) {
    ui::Console& c = screen();
    const std::string under = c.save(0, 60, 0, 77);
    const int shape = c.cursor();
    c.write(0, 60, "(Abort Edit? Y/N)", ui::color_part(c.color(), 1));
    c.set_cursor(1);
    const int answer = keyboard().inkey(term::kForever);
    keyboard().inkey(term::kNoWait);
    c.restore(0, 60, 0, 77, under);
    c.set_cursor(shape);
    place_cursor();
    // A key other than Y or y goes back to editing, with the screen piece and the cursor shape
    // already restored. `saved` is not set on the way out, so the caller can tell an abandoned
    // edit.
    if (answer != 'Y' && answer != 'y') return;
  }
  exit_edit = true;
  screen().set_cursor(orig_cursor);
}

void TextEditor::k_mouse(int key) {
  // The console reports no pointer position; the wheel moves by lines.
  if (key == key::WheelForward) {
    clr_text_selection();
    up();
  } else if (key == key::WheelBackward) {
    clr_text_selection();
    down();
  }
}

void TextEditor::del_word_right() {
  if (!edit_allow || lines_.empty()) return;
  mark_changed();
  TextLine& l = cur();
  std::string& t = l.text;
  const std::size_t p = static_cast<std::size_t>(col) - 1;
  if (p < t.size()) {
    // Takes the blanks at the cursor, the word after them and one blank behind it, and puts a
    // single blank in their place. "one two three" at column 4 becomes "one three".
    std::size_t q = p;
    while (q < t.size() && t[q] == ' ') ++q;
    while (q < t.size() && t[q] != ' ') ++q;
    if (q < t.size()) ++q;
    t.replace(p, q - p, " ");
  }
  // The shorter soft line must take words from the lines below it, so the paragraph is wrapped
  // again.
  if (word_wrap && l.soft) split_line(static_cast<std::size_t>(row));
  else l.soft = false;
}

void TextEditor::del_text_right(std::size_t line) {
  TextLine* l = line_at(line == 0 ? static_cast<std::size_t>(row) : line);
  if (!edit_allow || !l) return;
  // The cut is made at the cursor's column, even when the caller names a line other than the
  // cursor's.
  if (static_cast<std::size_t>(col) - 1 < l->text.size()) l->text.erase(static_cast<std::size_t>(col) - 1);
  mark_changed();
  refresh_line();
}

void TextEditor::reform_paragraph() {
  if (!edit_allow) return;
  mark_changed();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    TextLine& l = lines_[i];
    l.text = without_soft_pairs(l.text);
    l.soft = false;
    if (l.text.find(kHardBreak) != std::string::npos) break;
  }
  refresh_window();
}

void TextEditor::del_text() {
  if (!edit_allow) return;
  // Leaves the store with no line at all rather than an empty one, which is why the editing
  // methods test lines_.empty() before they use cur().
  lines_.clear();
  first_row = first_col = row = col = 1;
  mark_changed();
  refresh_window();
}

std::string TextEditor::paste_text(std::string_view clip) {
  std::string out;
  out.reserve(clip.size() + 16);
  for (std::size_t i = 0; i < clip.size(); ++i) {
    // Read as unsigned so that bytes from 128 up pass the test below as letters. Each kind of line
    // end becomes one kHardBreak, a zero byte becomes a blank, and control characters other than
    // the tab are left out. "a\r\n\nb" thus keeps two line ends between its letters.
    const unsigned char ch = static_cast<unsigned char>(clip[i]);
    if (ch == '\r') {
      out += kHardBreak;
      if (i + 1 < clip.size() && clip[i + 1] == '\n') ++i;
    } else if (ch == '\n') {
      out += kHardBreak;
    } else if (ch == 0) {
      out += ' ';
    } else if (ch >= 32 || ch == '\t') {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

void TextEditor::add_text(std::string_view text, bool at_cursor) {
  if (!edit_allow || text.empty()) return;
  TextLines added = text_to_lines(text, word_wrap ? num_cols : 0);
  // Pasted text is whole lines: its last line end closes its last line and makes no new one.
  if (added.size() > 1 && text.ends_with(which_eol(text)) && added.back().text.empty()) added.pop_back();
  const bool was_insert = insert_mode();
  set_insert_mode(true);
  // New lines go in front of the cursor line, whatever the column, and the row number then means
  // the first of them. Without at_cursor, or with the row beyond the end, they are appended.
  if (!at_cursor || static_cast<std::size_t>(row) > lines_.size()) {
    lines_.insert(lines_.size(), std::move(added));
  } else {
    lines_.insert(static_cast<std::size_t>(row) - 1, std::move(added));
  }
  if (!was_insert) set_insert_mode(false);
  mark_changed();
  clamp_cursor();
  refresh_window();
}

// --- Selection

void TextEditor::set_text_selection(std::string_view mode, int direction) {
  // A selection consists of two ranges that can be set separately: whole lines in row_sel_start
  // and row_sel_end, and columns of one line in col_sel_start and col_sel_end. 0 means not set.
  // The cursor moves along while selecting, and the next call works from where it stands.
  const std::size_t last = lines_.size();
  if (mode == "ALL") {
    sel_active = true;
    row_sel_start = 1;
    row_sel_end = static_cast<int>(last);
    col_sel_row = col_sel_start = col_sel_end = 0;
    refresh_window();
    return;
  }
  // To the end or the start of the line: the same whether a selection exists or not.
  if (mode == "END" || mode == "HOME") {
    sel_active = true;
    if (col_sel_start == 0) col_sel_row = row;
    if (mode == "END") {
      if (col_sel_start == 0) col_sel_start = std::max(1, col - 1);
      end();
      col_sel_end = std::max(1, col - 1);
    } else {
      col_sel_start = 1;
      col_sel_end = col;
      // The range is taken from the cursor column first, because goto_col changes it.
      goto_col(1);
    }
    refresh_line(true);
    return;
  }
  if (!sel_active) {
    sel_active = true;
    if (mode == "ROW" && direction > 0) {
      goto_col(1);
      row_sel_start = row_sel_end = row;
      refresh_line();
      // Selecting downwards takes the line the cursor is on and then steps below it. Upwards the
      // order is reversed: the cursor goes up first, and the line it reaches is the one selected.
      if (static_cast<std::size_t>(row) < last) goto_line(static_cast<std::size_t>(row) + 1);
    } else if (mode == "ROW") {
      goto_col(1);
      if (row > 1) goto_line(static_cast<std::size_t>(row) - 1);
      row_sel_start = row_sel_end = row;
      refresh_line();
    } else if (mode == "COL" && direction > 0) {
      if (col < wrap_col + 1) {
        // The cursor moves first, so col - 1 is the column it came from. From column 5 it goes to
        // 6 and column 5 is selected; the next call, in the branch for an existing selection, goes
        // to 7 and makes the range 5 to 6.
        goto_col(col + 1);
        if (col_sel_start == 0) {
          col_sel_start = std::max(1, col - 1);
          col_sel_row = row;
        }
        col_sel_end = std::max(1, col - 1);
      }
      refresh_line(true);
    } else if (mode == "COL") {
      if (col > 1) {
        // To the left the starting column counts as selected too: from column 5 the cursor goes to
        // 4 and the range is 4 to 5.
        if (col_sel_start == 0) col_sel_start = col_sel_end = col;
        goto_col(col - 1);
        col_sel_end = std::max(col_sel_end, col);
        col_sel_start = col;
        col_sel_row = row;
      } else {
        col_sel_start = col_sel_end = col_sel_row = 0;
        sel_active = false;
      }
      refresh_line(true);
    }
    return;
  }

  auto inside = [&](int r) {
    return has_line_range() && r >= std::min(row_sel_start, row_sel_end) && r <= std::max(row_sel_start, row_sel_end);
  };
  if (mode == "ROW" && direction > 0) {
    if (row_sel_start == 0) row_sel_start = row;
    if (row_sel_end > row) {
      clr_text_selection();
      sel_active = true;
      row_sel_start = row_sel_end = std::max(1, row - 1);
    }
    if (inside(row)) row_sel_start = has_col_range() ? row : row + 1;
    else row_sel_end = row;
    col_sel_row = col_sel_start = col_sel_end = 0;
    // With three lines of text and the first two selected, the cursor is on row 3. This call
    // extends the range to 3, adds an empty fourth line and moves there, so that the cursor ends
    // below the selection as it does elsewhere.
    if (static_cast<std::size_t>(row_sel_end) == lines_.size()) {
      if (!lines_.back().text.empty()) {
        // Room below the last line for the cursor: the text gains a line end, so it changed.
        lines_.push_back({});
        mark_changed();
      } else {
        row_sel_end = static_cast<int>(lines_.size()) - 1;
      }
    }
    refresh_line();
    if (static_cast<std::size_t>(row) < lines_.size()) goto_line(static_cast<std::size_t>(row) + 1);
  } else if (mode == "ROW") {
    const int span = has_line_range() ? std::abs(row_sel_end - row_sel_start) + 1 : 0;
    if (row_sel_start == 0 || (span == 2 && has_col_range())) {
      col_sel_row = col_sel_start = col_sel_end = 0;
      row_sel_start = row_sel_end = row;
    } else if (span > 2 && has_col_range()) {
      clr_text_selection();
      sel_active = true;
      row_sel_start = row_sel_end = std::max(1, row - 1);
    }
    const int range = has_line_range() ? std::abs(row_sel_end - row_sel_start) + 1 : 0;
    if (row > 1) goto_line(static_cast<std::size_t>(row) - 1);
    if (inside(row)) row_sel_end = range > 1 ? row - 1 : row;
    else row_sel_start = row;
    if (row_sel_start == 1 && row_sel_end == 1 && row == 1) {
      clr_text_selection();
      return;
    }
    refresh_line();
  } else if (mode == "COL" && direction > 0) {
    if (col < wrap_col + 1) {
      goto_col(col + 1);
      if (col_sel_start == 0) {
        col_sel_start = std::max(1, col - 1);
        col_sel_row = row;
      }
      col_sel_end = std::max(col_sel_start, col - 1);
      if (col_sel_start == col_sel_end) {
        col_sel_start = col_sel_end = std::max(1, col - 1);
        col_sel_row = 0;
      }
    }
    refresh_line(true);
  } else if (mode == "COL") {
    if (col > 1) {
      goto_col(col - 1);
      if (col_sel_end == 0) {
        col_sel_row = row;
        col_sel_end = col;
      }
      // Going left shrinks a range that starts before the cursor and otherwise extends it. From 5
      // to 6 with the cursor at 7, the cursor goes to 6 and the range becomes 5 to 5. From 4 to 5
      // with the cursor at 4, it goes to 3 and the range becomes 3 to 5.
      if (col_sel_start < col) col_sel_end = std::min(col_sel_end, col - 1);
      else col_sel_start = std::max(1, col);
      if (col == 1 && col_sel_start == col_sel_end) sel_active = false;
    } else if (col_sel_start == col_sel_end) {
      col_sel_row = col_sel_start = col_sel_end = 0;
      sel_active = false;
    }
    refresh_line(true);
  }
}

std::string TextEditor::get_text_selection(bool mark_soft) const {
  if (!sel_active) return {};
  std::string out;
  if (has_line_range()) {
    const auto lo = static_cast<std::size_t>(std::min(row_sel_start, row_sel_end));
    const auto hi = static_cast<std::size_t>(std::max(row_sel_start, row_sel_end));
    // Each selected line brings its line end, the last one included, so the copy consists of whole
    // lines. A row number beyond the text is passed over.
    for (std::size_t n = lo; n <= hi; ++n)
      if (const TextLine* l = line_at(n)) out += l->text + line_end_of(*l, mark_soft);
  }
  if (has_col_range()) {
    if (const TextLine* l = line_at(static_cast<std::size_t>(row))) {
      // Turns the inclusive columns, in whichever order they are, into a start index and an end: 6
      // and 3 give 2 and 6, that is columns 3 to 6. The part behind the end of the line is cut
      // off.
      const auto from = static_cast<std::size_t>(std::min(col_sel_start, col_sel_end)) - 1;
      const auto to = static_cast<std::size_t>(std::max(col_sel_start, col_sel_end));
      if (from < l->text.size()) out += l->text.substr(from, std::min(to, l->text.size()) - from);
      out += line_end_of(*l, mark_soft);
    }
  }
  return out;
}

void TextEditor::del_text_selection() {
  if (!edit_allow || !sel_active) return;
  // Selected lines go before selected columns: one call deletes one kind only.
  if (has_line_range()) {
    const auto lo = static_cast<std::size_t>(std::min(row_sel_start, row_sel_end));
    const auto hi = std::min(static_cast<std::size_t>(std::max(row_sel_start, row_sel_end)), lines_.size());
    // `hi` was limited to the last line, so a range that reaches past the text removes only what
    // exists.
    if (lo <= hi) lines_.erase(lo - 1, hi - lo + 1);
    mark_changed();
    row = static_cast<int>(lo);
    col = 1;
    if (lines_.empty()) del_text();
    clr_text_selection();
    sel_active = false;
  } else if (has_col_range() && !lines_.empty()) {
    std::string& t = cur().text;
    const auto from = static_cast<std::size_t>(std::min(col_sel_start, col_sel_end)) - 1;
    const auto to = static_cast<std::size_t>(std::max(col_sel_start, col_sel_end));
    if (from < t.size()) t.erase(from, std::min(to, t.size()) - from);
    col = static_cast<int>(from) + 1;
    col_sel_row = col_sel_start = col_sel_end = 0;
    sel_active = false;
    mark_changed();
    refresh_line();
  }
  if (static_cast<std::size_t>(row) > lines_.size()) {
    lines_.push_back({});
    go_bottom();
  }
  clamp_cursor();
  refresh_window();
}

void TextEditor::clr_text_selection() {
  // Called before nearly every key, so the window is drawn again only if a selection was there to
  // remove.
  const bool had = sel_active;
  sel_active = false;
  row_sel_start = row_sel_end = col_sel_row = col_sel_start = col_sel_end = 0;
  if (had) refresh_window();
}

// --- Memo editor

namespace {

// The groups decide what edit_loop does with a key. Those for editing, configuration and
// extensions go to edit_key and are then reported to the user function; the mouse group is left to
// keyboard_hook.
constexpr int kEditKeys[] = {key::Down, key::Up, key::Left, key::Right, key::CtrlLeft, key::CtrlRight, key::Home,
                             key::End, key::CtrlHome, key::CtrlEnd, key::PgUp, key::PgDn, key::CtrlPgUp,
                             key::CtrlPgDn, key::Enter, key::Del, key::Backspace, key::CtrlBackspace, key::Tab,
                             key::ShiftTab};
constexpr int kConfigurableKeys[] = {kCtrlN, kCtrlY, kCtrlT, kCtrlB, kCtrlW, key::CtrlEnter};
constexpr int kMouseKeys[] = {key::MouseLeftUp, key::WheelForward, key::WheelBackward};
constexpr int kExtKeys[] = {kAltW,          kCtrlA,        kCtrlC,         kCtrlV,          key::ShiftIns,
                            kCtrlX,         key::ShiftDel, key::ShiftUp,   key::ShiftHome,  key::ShiftRight,
                            key::ShiftLeft, key::ShiftEnd, key::ShiftDown};

template <std::size_t N>
bool listed(const int (&list)[N], int key) {
  return std::find(std::begin(list), std::end(list), key) != std::end(list);
}

template <std::size_t N>
Value codes(const int (&list)[N]) {
  std::vector<Value> v;
  for (int k : list) v.push_back(Value::integer(k));
  return Value::array(std::move(v));
}

// What a hot-key block of the editor receives: the caller's procedure and line, READVAR.
std::vector<Value> hot_key_args(const TextEditor& e) {
  // READVAR is called only if the program has it, and an answer that is not a string is replaced,
  // so the block can count on a string as its third argument.
  Value readvar = ctx().function_exists("READVAR") ? ctx().call("READVAR") : Value::string("");
  if (!readvar.is_string()) readvar = Value::string("");
  return {Value::string(e.proc_name), Value::integer(e.proc_line), readvar};
}

}  // namespace

bool MemoEditor::in_edit_keys(int key) { return listed(kEditKeys, key); }
bool MemoEditor::in_configurable_keys(int key) { return listed(kConfigurableKeys, key); }
bool MemoEditor::in_mouse_keys(int key) { return listed(kMouseKeys, key); }
bool MemoEditor::in_ext_keys(int key) { return listed(kExtKeys, key); }

Value MemoEditor::key_list(int which) {
  // The numbers match the slots of key_lists and thus the order of the AEDITKEYS to AEXTKEYS
  // properties. The in_ tests above read the constant tables, so a script that alters one of these
  // arrays does not change how keys are handled.
  switch (which) {
    case 0: return codes(kEditKeys);
    case 1: {
      std::vector<Value> v;
      for (int k = 32; k <= 255; ++k) v.push_back(Value::integer(k));
      return Value::array(std::move(v));
    }
    case 2: return codes(kConfigurableKeys);
    case 3: return codes(kMouseKeys);
    default: return codes(kExtKeys);
  }
}

std::string MemoEditor::udf_name() const {
  return user_function.is_string() ? std::string(user_function.str()) : std::string();
}

void MemoEditor::memo_init(const Value& udf) {
  FrameGuard frame("TMEMOEDITOR_MEMOINIT", kModule);
  for (int i = 0; i < 5; ++i) key_lists[i] = key_list(i);
  // An empty name is stored as NIL, the same as no function given.
  user_function = udf.is_string() && udf.str().empty() ? Value() : udf;
  if (!exist_udf()) return;
  // Start-up: the function answers until it says 0; an answer that ends the edit, or too many
  // answers, end the start-up too.
  for (int i = 0; i < kStartupCalls && !exit_edit; ++i) {
    // Modes passed to the user function: 3 at start-up, 0 when idle, 1 for a key with the text
    // unchanged and 2 once it has changed.
    Value answer = call_udf(3);
    if (!answer.is_numeric() || answer.as_int() == 0) break;
    handle_udf(static_cast<int>(answer.as_int()), answer, false);
  }
}

Value MemoEditor::call_udf(int mode) {
  // The function gets the row counted from 1 but the column from 0, so the first position is 1 and
  // 0.
  std::vector<Value> args{Value::integer(mode), Value::integer(row), Value::integer(col - 1),
                          face()};
  Value answer = ctx().call(udf_name(), std::span<Value>(args.data(), args.size()));
  // The function may write to the screen and leave its cursor anywhere, so it is put back to the
  // text position.
  place_cursor();
  return answer;
}

void MemoEditor::edit_loop() {
  FrameGuard frame("TMEMOEDITOR_EDIT", kModule);
  if (!exit_edit && exist_udf() && keyboard().next_key() == 0) call_udf(0);
  // A key fetched after a hot-key block has run; 0 means none. It is handled in the next round
  // without another look for a hot-key block.
  int pending = 0;
  while (!exit_edit) {
    const bool from_keyboard = pending == 0;
    const int key = from_keyboard ? keyboard().inkey(term::kForever) : pending;
    pending = 0;
    bool hot = false;
    if (from_keyboard) {
      Value block = term::hotkey_block(key);
      if (block.is_block()) {
        key_block = block;
        auto args = hot_key_args(*this);
        eval_block(block, std::span<const Value>(args.data(), args.size()));
        hot = true;
        // The block may have queued keys meant for the editor. The first of them is taken now.
        if (keyboard().next_key() != 0) pending = keyboard().inkey(term::kNoWait);
      }
    }
    // Asked anew for each key, since a script can set or remove the function in between.
    const bool udf = exist_udf();
    const bool in_lists = in_edit_keys(key) || in_ascii_keys(key) || in_configurable_keys(key) || in_ext_keys(key);
    if (!hot) {
      // Listed keys are carried out first and reported afterwards. Ins and Esc are kept for the
      // user function when there is one: Esc then goes to keyboard_hook, and an answer of 0 leads
      // through handle_udf back to edit_key and k_esc.
      if (in_lists || ((key == key::Ins || key == key::Esc) && !udf)) {
        edit_key(key);
      } else if (((key > 255 || key < 0) && !in_configurable_keys(key) && !in_ext_keys(key)) ||
                 (key == key::Ins && edit_allow && udf) || (key == key::Esc && udf)) {
        keyboard_hook(key);
      }
    }
    if (udf && (in_lists || key == key::F1)) {
      const bool configurable = in_configurable_keys(key);
      Value answer;
      // When no further key waits, an ordinary key is reported as idle time. Configurable keys and
      // F1 are reported as keys, with mode 1 or 2, so that the function can act on them.
      if (keyboard().next_key() == 0 && !configurable && key != key::F1) answer = call_udf(0);
      else answer = call_udf(configurable ? 1 : changed ? 2 : 1);
      // A key the editor carried out counts as handled, so an answer of 0 does not run it twice. A
      // key used up by a block is passed as taken.
      handle_udf(key, answer, !hot, hot);
    }
  }
}

void MemoEditor::keyboard_hook(int key) {
  // An answer can name another key, whose handling may lead back here. The depth limit ends such a
  // chain after three nested calls, even if the function gives the same answer each time.
  if (!exist_udf() || hook_depth_ > 2) return;
  ++hook_depth_;
  // The destructor lowers the counter even if the user function leaves by an exception. Otherwise
  // the hook would in time stay shut.
  struct Leave {
    int& d;
    ~Leave() { --d; }
  } leave{hook_depth_};
  Value answer = call_udf(changed ? 2 : 1);
  handle_udf(key, answer, false);
}

// `key_taken`: the key ran a hot-key block, so it is not the editor's even when the answer asks
// for the default action.
void MemoEditor::handle_udf(int key, const Value& answer, bool handled, bool key_taken) {
  // An answer that is not a number counts as 0, the default action.
  const int a = answer.is_numeric() ? static_cast<int>(answer.as_int()) : 0;
  const bool free = !handled && !key_taken;
  switch (a) {
    case 0:
      if (free && (in_ascii_keys(key) || key == kAltW || key == kCtrlW || in_ext_keys(key) || key == key::Esc ||
                   key == key::Ins || in_mouse_keys(key)))
        edit_key(key);
      return;
    case 32: display_insert(insert_mode()); return;
    case 33:
      if (free && (in_ascii_keys(key) || in_ext_keys(key) || key == key::Esc || key == key::Ins)) edit_key(key);
      return;
    // The two switches apply whether or not the key was handled already, and each such answer
    // flips the present state.
    case 34: word_wrap = !word_wrap; return;
    case 35: vertical_scroll = !vertical_scroll; return;
    case 100: word_right(); return;
    case 101:
      bottom();
      end();
      return;
    case 110: return;
    default:
      // Other answers are taken as the code of a key to run in place of the one pressed. `handled`
      // blocks this, but key_taken does not: a key that ran a block can still be answered with
      // another one.
      if (!handled && ((a >= 1 && a <= 31) || (a >= 513 && a <= 538) || in_ext_keys(a))) edit_key(a);
      return;
  }
}

// --- Object face

namespace {

// Ties an engine to a script object. The object owns the engine and the engine gets a pointer back
// for face(). The kind of engine is fixed on construction and must fit the class, because the
// TMEMOEDITOR members rely on finding a MemoEditor.
class EditorObject final : public Object {
 public:
  EditorObject(const Class& cls, bool memo)
      : Object(cls), engine(memo ? std::make_unique<MemoEditor>(this) : std::make_unique<TextEditor>(this)) {}
  std::unique_ptr<TextEditor> engine;
};

// Unchecked cast: the object must be an EditorObject, as those made by make_hbeditor and
// make_tmemoeditor are.
TextEditor& ed(Object& o) { return *static_cast<EditorObject&>(o).engine; }
// Null for a plain editor, so it may only be used without a test in members of TMEMOEDITOR.
MemoEditor* memo(Object& o) { return dynamic_cast<MemoEditor*>(static_cast<EditorObject&>(o).engine.get()); }
Value self(Object& o) { return Value::object(Ref<Object>(&o)); }
std::size_t line_arg(Object& o, const Args& a, std::size_t i) {
  // A missing line number means the cursor row. A negative one becomes 0, which insert_line and
  // remove_line take as the cursor row as well, and so never turns into a huge unsigned number.
  return static_cast<std::size_t>(std::max<std::int64_t>(0, a.int_or(i, ed(o).row)));
}

template <auto M>
Value get_int(Object& o, Args&) { return Value::integer(ed(o).*M); }
// The member pointer is a template argument, so each property gets a plain function of its own. A
// value of the wrong type is ignored, and the result is what the field now holds. Nothing is
// checked or redrawn: a script that sets NROW must see to the window itself.
template <auto M>
Value set_int(Object& o, Args& a) {
  if (a[1].is_numeric()) ed(o).*M = static_cast<int>(a[1].as_int());
  return Value::integer(ed(o).*M);
}
template <auto M>
Value get_bool(Object& o, Args&) { return Value::logical(ed(o).*M); }
template <auto M>
Value set_bool(Object& o, Args& a) {
  if (a[1].is_logical()) ed(o).*M = a[1].as_bool();
  return Value::logical(ed(o).*M);
}
template <auto M>
Value get_text(Object& o, Args&) { return Value::string(ed(o).*M); }
template <auto M>
Value set_text(Object& o, Args& a) {
  if (a[1].is_string()) ed(o).*M = std::string(a[1].str());
  return Value::string(ed(o).*M);
}
template <auto M>
Value get_value(Object& o, Args&) { return ed(o).*M; }
template <auto M>
Value set_value(Object& o, Args& a) { return ed(o).*M = a[1]; }

// aText: the lines as HBTextLine objects (a copy; assigning an array of them replaces the text).
Value get_lines(Object& o, Args&) {
  std::vector<Value> v;
  const TextLines lines = ed(o).lines();
  v.reserve(lines.size());
  for (const auto& l : lines) v.push_back(ui::make_textline(Value::string(l.text), Value::logical(l.soft)));
  return Value::array(std::move(v));
}
Value set_lines(Object& o, Args& a) {
  if (Array* arr = a[1].array_ptr()) {
    TextLines lines;
    for (const Value& item : arr->items) {
      // An object with a CTEXT member is read as a text line with its soft flag. Other items count
      // as plain strings and give hard lines. A value that is not an array leaves the text as it
      // is.
      if (Object* line = item.object_ptr(); line && line->cls().slot_of("CTEXT") >= 0) {
        lines.push_back({std::string(line->var("CTEXT").str()), line->var("LSOFTCR").as_bool()});
      } else {
        lines.push_back({std::string(item.str()), false});
      }
    }
    ed(o).set_lines(std::move(lines));
  }
  return get_lines(o, a);
}

// Holds the class pointers for the current context, so that each class is defined once there.
struct EditorClasses final : Service {
  const Class* editor = nullptr;
  const Class* memo = nullptr;
};

void define_editor_vars(Class& c) {
  c.add_property("CFILE", get_text<&TextEditor::file>, set_text<&TextEditor::file>);
  c.add_property("ATEXT", get_lines, set_lines);
  c.add_property("NTOP", get_int<&TextEditor::top_>, set_int<&TextEditor::top_>);
  c.add_property("NLEFT", get_int<&TextEditor::left_>, set_int<&TextEditor::left_>);
  c.add_property("NBOTTOM", get_int<&TextEditor::bottom_>, set_int<&TextEditor::bottom_>);
  c.add_property("NRIGHT", get_int<&TextEditor::right_>, set_int<&TextEditor::right_>);
  c.add_property("NFIRSTCOL", get_int<&TextEditor::first_col>, set_int<&TextEditor::first_col>);
  c.add_property("NFIRSTROW", get_int<&TextEditor::first_row>, set_int<&TextEditor::first_row>);
  c.add_property("NROW", get_int<&TextEditor::row>, set_int<&TextEditor::row>);
  c.add_property("NCOL", get_int<&TextEditor::col>, set_int<&TextEditor::col>);
  c.add_property("NPHYSROW", get_int<&TextEditor::phys_row>, set_int<&TextEditor::phys_row>);
  c.add_property("NPHYSCOL", get_int<&TextEditor::phys_col>, set_int<&TextEditor::phys_col>);
  c.add_property("NTEXTROW", get_int<&TextEditor::text_row>, set_int<&TextEditor::text_row>);
  c.add_property("NTEXTCOL", get_int<&TextEditor::text_col>, set_int<&TextEditor::text_col>);
  c.add_property("NWNDROW", get_int<&TextEditor::wnd_row>, set_int<&TextEditor::wnd_row>);
  c.add_property("NWNDCOL", get_int<&TextEditor::wnd_col>, set_int<&TextEditor::wnd_col>);
  c.add_property("NNUMCOLS", get_int<&TextEditor::num_cols>, set_int<&TextEditor::num_cols>);
  c.add_property("NNUMROWS", get_int<&TextEditor::num_rows>, set_int<&TextEditor::num_rows>);
  c.add_property("NTABWIDTH", get_int<&TextEditor::tab_width>, set_int<&TextEditor::tab_width>);
  c.add_property("LEDITALLOW", get_bool<&TextEditor::edit_allow>, set_bool<&TextEditor::edit_allow>);
  c.add_property("LSAVED", get_bool<&TextEditor::saved>, set_bool<&TextEditor::saved>);
  c.add_property("LWORDWRAP", get_bool<&TextEditor::word_wrap>, set_bool<&TextEditor::word_wrap>);
  c.add_property("NWORDWRAPCOL", get_int<&TextEditor::wrap_col>, set_int<&TextEditor::wrap_col>);
  c.add_property("LCHANGED", get_bool<&TextEditor::changed>, set_bool<&TextEditor::changed>);
  c.add_property("LEXITEDIT", get_bool<&TextEditor::exit_edit>, set_bool<&TextEditor::exit_edit>);
  c.add_property("CCOLORSPEC", get_text<&TextEditor::color_spec>, set_text<&TextEditor::color_spec>);
  c.add_property("LRIGHTSCROLL", get_bool<&TextEditor::right_scroll>, set_bool<&TextEditor::right_scroll>);
  c.add_property("NMARKPOS", get_value<&TextEditor::mark_pos>, set_value<&TextEditor::mark_pos>);
  c.add_property("NMARKLEN", get_value<&TextEditor::mark_len>, set_value<&TextEditor::mark_len>);
  c.add_property("NORIGCURSOR", get_int<&TextEditor::orig_cursor>, set_int<&TextEditor::orig_cursor>);
  c.add_property("PROCNAME", get_text<&TextEditor::proc_name>, set_text<&TextEditor::proc_name>);
  c.add_property("PROCLINE", get_int<&TextEditor::proc_line>, set_int<&TextEditor::proc_line>);
  c.add_property("NCURRENTCURSOR", get_int<&TextEditor::current_cursor>, set_int<&TextEditor::current_cursor>);
  c.add_property("LSELACTIVE", get_bool<&TextEditor::sel_active>, set_bool<&TextEditor::sel_active>);
  c.add_property("NROWSELSTART", get_int<&TextEditor::row_sel_start>, set_int<&TextEditor::row_sel_start>);
  c.add_property("NROWSELEND", get_int<&TextEditor::row_sel_end>, set_int<&TextEditor::row_sel_end>);
  c.add_property("NCOLSELROW", get_int<&TextEditor::col_sel_row>, set_int<&TextEditor::col_sel_row>);
  c.add_property("NCOLSELSTART", get_int<&TextEditor::col_sel_start>, set_int<&TextEditor::col_sel_start>);
  c.add_property("NCOLSELEND", get_int<&TextEditor::col_sel_end>, set_int<&TextEditor::col_sel_end>);
  c.add_property("CINSLABEL", get_value<&TextEditor::ins_label>, set_value<&TextEditor::ins_label>);
  c.add_property("LVERTICALSCROLL", get_bool<&TextEditor::vertical_scroll>, set_bool<&TextEditor::vertical_scroll>);
  c.add_property("BKEYBLOCK", get_value<&TextEditor::key_block>, set_value<&TextEditor::key_block>);
}

using Act = void (TextEditor::*)();
// Binds a method without arguments and returns the object, which lets a script chain calls.
template <Act F>
Value act(Object& o, Args&) {
  (ed(o).*F)();
  return self(o);
}

Value m_new(Object& o, Args& a) {
  FrameGuard frame("HBEDITOR_NEW", kModule);
  TextEditor::Setup s;
  s.text = std::string(a.text_or(1, ""));
  s.top = a[2];
  s.left = a[3];
  s.bottom = a[4];
  s.right = a[5];
  s.edit_mode = a[6];
  s.line_length = a[7];
  s.tab_width = a[8];
  s.text_row = a[9];
  s.text_col = a[10];
  s.wnd_row = a[11];
  s.wnd_col = a[12];
  ed(o).create(s);
  return self(o);
}

Value m_edit(Object& o, Args& a) {
  FrameGuard frame("HBEDITOR_EDIT", kModule);
  // With a key given, handles that one key and returns; without one, runs until exit_edit is set.
  if (std::optional<int> key = a.opt_int(1)) ed(o).edit_key(*key);
  else ed(o).edit_loop();
  return self(o);
}

void define_editor_methods(Class& c) {
  c.add_method("LINSERT", [](Object&, Args&) -> Value { return Value::logical(ctx().sets.logical(Set::Insert)); });
  // The assigning half of LINSERT. Both work on the runtime's Insert setting and draw nothing;
  // INSERTSTATE also changes cursor shape and label.
  c.add_method("_LINSERT", [](Object&, Args& a) -> Value {
    if (a[1].is_logical()) ctx().sets.set_logical(Set::Insert, a[1].as_bool());
    return Value::logical(ctx().sets.logical(Set::Insert));
  });
  c.add_method("NEW", m_new);
  c.add_method("LOADFILE", [](Object& o, Args& a) -> Value {
    ed(o).load_file(a.text_or(1, ""));
    return self(o);
  });
  c.add_method("LOADTEXT", [](Object& o, Args& a) -> Value {
    ed(o).load_text(a.text_or(1, ""));
    return self(o);
  });
  c.add_method("SAVEFILE", [](Object& o, Args&) -> Value { return Value::logical(ed(o).save_file()); });
  c.add_method("ADDLINE", [](Object& o, Args& a) -> Value {
    ed(o).add_line(std::string(a.text_or(1, "")), a.bool_or(2, false));
    return self(o);
  });
  c.add_method("INSERTLINE", [](Object& o, Args& a) -> Value {
    ed(o).insert_line(std::string(a.text_or(1, "")), a.bool_or(2, false), line_arg(o, a, 3));
    return self(o);
  });
  c.add_method("REMOVELINE", [](Object& o, Args& a) -> Value {
    ed(o).remove_line(line_arg(o, a, 1));
    return self(o);
  });
  c.add_method("GETLINE", [](Object& o, Args& a) -> Value { return Value::string(ed(o).get_line(line_arg(o, a, 1))); });
  c.add_method("LINELEN", [](Object& o, Args& a) -> Value { return Value::integer(ed(o).line_len(line_arg(o, a, 1))); });
  c.add_method("SPLITLINE", [](Object& o, Args& a) -> Value {
    ed(o).split_line(line_arg(o, a, 1));
    return self(o);
  });
  c.add_method("GOTOLINE", [](Object& o, Args& a) -> Value {
    ed(o).goto_line(line_arg(o, a, 1));
    return self(o);
  });
  c.add_method("GOTOCOL", [](Object& o, Args& a) -> Value {
    ed(o).goto_col(static_cast<int>(a.int_or(1, ed(o).col)));
    return self(o);
  });
  c.add_method("GOTOPOS", [](Object& o, Args& a) -> Value {
    ed(o).goto_pos(line_arg(o, a, 1), static_cast<int>(a.int_or(2, ed(o).col)), a.bool_or(3, false));
    return self(o);
  });
  c.add_method("GETTEXT", [](Object& o, Args& a) -> Value { return Value::string(ed(o).get_text(a.bool_or(1, false))); });
  c.add_method("DELTEXT", act<&TextEditor::del_text>);
  c.add_method("ADDTEXT", [](Object& o, Args& a) -> Value {
    ed(o).add_text(a.text_or(1, ""), a.bool_or(2, false));
    return self(o);
  });
  c.add_method("GETTEXTINDEX", [](Object& o, Args&) -> Value { return Value::integer(static_cast<std::int64_t>(ed(o).text_index())); });
  c.add_method("SETTEXTSELECTION", [](Object& o, Args& a) -> Value {
    // The mode is compared with upper-case words, so the script's spelling is folded first. The
    // direction defaults to forward.
    ed(o).set_text_selection(upper_name(a.text_or(1, "")), static_cast<int>(a.int_or(2, 1)));
    return self(o);
  });
  c.add_method("GETTEXTSELECTION", [](Object& o, Args& a) -> Value {
    return Value::string(ed(o).get_text_selection(a.bool_or(1, false)));
  });
  c.add_method("DELTEXTSELECTION", act<&TextEditor::del_text_selection>);
  c.add_method("CLRTEXTSELECTION", act<&TextEditor::clr_text_selection>);
  c.add_method("REFRESHWINDOW", act<&TextEditor::refresh_window>);
  c.add_method("REFRESHLINE", [](Object& o, Args& a) -> Value {
    ed(o).refresh_line(a.bool_or(1, false));
    return self(o);
  });
  c.add_method("REFRESHCOLUMN", act<&TextEditor::refresh_column>);
  c.add_method("LINECOLOR", [](Object& o, Args& a) -> Value { return Value::string(ed(o).line_color(line_arg(o, a, 1))); });
  c.add_method("COLCOLOR", [](Object& o, Args&) -> Value { return Value::string(ed(o).col_color()); });
  c.add_method("MOVECURSOR", [](Object& o, Args& a) -> Value {
    return Value::logical(ed(o).move_cursor(static_cast<int>(a.int_or(1, 0))));
  });
  c.add_method("INSERTSTATE", [](Object& o, Args& a) -> Value {
    if (a[1].is_logical()) ed(o).insert_state(a[1].as_bool());
    return self(o);
  });
  c.add_method("EDIT", m_edit);
  c.add_method("KEYBOARDHOOK", [](Object& o, Args& a) -> Value {
    ed(o).keyboard_hook(static_cast<int>(a.int_or(1, 0)));
    return self(o);
  });
  c.add_method("IDLEHOOK", [](Object& o, Args&) -> Value {
    ed(o).idle_hook();
    return self(o);
  });
  c.add_method("RESIZE", [](Object& o, Args& a) -> Value {
    ed(o).resize(a[1], a[2], a[3], a[4]);
    return self(o);
  });
  c.add_method("SETCOLOR", [](Object& o, Args& a) -> Value { return Value::string(ed(o).set_color(a[1])); });
  c.add_method("HILITE", act<&TextEditor::hilite>);
  c.add_method("DEHILITE", act<&TextEditor::hilite>);
  c.add_method("SETPOS", [](Object& o, Args& a) -> Value { return Value::integer(ed(o).set_pos(a[1], a[2])); });
  c.add_method("ROW", [](Object& o, Args&) -> Value { return Value::integer(ed(o).phys_row); });
  c.add_method("COL", [](Object& o, Args&) -> Value { return Value::integer(ed(o).phys_col); });
  c.add_method("DOWN", act<&TextEditor::down>);
  c.add_method("PAGEDOWN", act<&TextEditor::page_down>);
  c.add_method("BOTTOM", act<&TextEditor::bottom>);
  c.add_method("GOBOTTOM", act<&TextEditor::go_bottom>);
  c.add_method("UP", act<&TextEditor::up>);
  c.add_method("PAGEUP", act<&TextEditor::page_up>);
  c.add_method("TOP", act<&TextEditor::top>);
  c.add_method("GOTOP", act<&TextEditor::go_top>);
  c.add_method("RIGHT", act<&TextEditor::right>);
  c.add_method("WORDRIGHT", [](Object& o, Args&) -> Value {
    ed(o).word_right();
    return self(o);
  });
  c.add_method("END", act<&TextEditor::end>);
  c.add_method("LEFT", act<&TextEditor::left>);
  c.add_method("WORDLEFT", [](Object& o, Args&) -> Value {
    ed(o).word_left();
    return self(o);
  });
  c.add_method("HOME", act<&TextEditor::home>);
  c.add_method("K_ASCII", [](Object& o, Args& a) -> Value {
    ed(o).k_ascii(static_cast<int>(a.int_or(1, 0)));
    return self(o);
  });
  c.add_method("K_RETURN", act<&TextEditor::k_return>);
  c.add_method("K_DEL", act<&TextEditor::k_del>);
  c.add_method("K_BS", act<&TextEditor::k_bs>);
  c.add_method("K_TAB", act<&TextEditor::k_tab>);
  c.add_method("K_MOUSE", [](Object& o, Args& a) -> Value {
    ed(o).k_mouse(static_cast<int>(a.int_or(1, 0)));
    return self(o);
  });
  c.add_method("K_ESC", act<&TextEditor::k_esc>);
  c.add_method("DISPLAYINSERT", [](Object& o, Args& a) -> Value {
    ed(o).display_insert(a.bool_or(1, ctx().sets.logical(Set::Insert)));
    return self(o);
  });
  c.add_method("LASTROW", [](Object& o, Args&) -> Value { return Value::integer(static_cast<std::int64_t>(ed(o).last_row())); });
  c.add_method("DELTEXTRIGHT", [](Object& o, Args& a) -> Value {
    ed(o).del_text_right(line_arg(o, a, 1));
    return self(o);
  });
  c.add_method("DELWORDRIGHT", act<&TextEditor::del_word_right>);
  c.add_method("REFORMPARAGRAPH", act<&TextEditor::reform_paragraph>);
}

void define_memo_members(Class& c) {
  c.add_property("XUSERFUNCTION", [](Object& o, Args&) -> Value { return memo(o)->user_function; },
                 [](Object& o, Args& a) -> Value { return memo(o)->user_function = a[1]; });
  // The five key lists have no setter, so they cannot be assigned as properties.
  c.add_property("AEDITKEYS", [](Object& o, Args&) -> Value { return memo(o)->key_lists[0]; }, nullptr);
  c.add_property("AASCIIKEYS", [](Object& o, Args&) -> Value { return memo(o)->key_lists[1]; }, nullptr);
  c.add_property("ACONFIGURABLEKEYS", [](Object& o, Args&) -> Value { return memo(o)->key_lists[2]; }, nullptr);
  c.add_property("AMOUSEKEYS", [](Object& o, Args&) -> Value { return memo(o)->key_lists[3]; }, nullptr);
  c.add_property("AEXTKEYS", [](Object& o, Args&) -> Value { return memo(o)->key_lists[4]; }, nullptr);
  c.add_method("MEMOINIT", [](Object& o, Args& a) -> Value {
    memo(o)->memo_init(a[1]);
    return self(o);
  });
  c.add_method("EDIT", m_edit);
  c.add_method("KEYBOARDHOOK", [](Object& o, Args& a) -> Value {
    memo(o)->keyboard_hook(static_cast<int>(a.int_or(1, 0)));
    return self(o);
  });
  c.add_method("EXISTUDF", [](Object& o, Args&) -> Value { return Value::logical(memo(o)->exist_udf()); });
  c.add_method("HANDLEUDF", [](Object& o, Args& a) -> Value {
    memo(o)->handle_udf(static_cast<int>(a.int_or(1, 0)), a[2], a.bool_or(3, false));
    return self(o);
  });
  c.add_method("CALLUDF", [](Object& o, Args& a) -> Value { return memo(o)->call_udf(static_cast<int>(a.int_or(1, 0))); });
}

}  // namespace

const Class& hbeditor_class() {
  auto& h = ctx().service<EditorClasses>();
  if (h.editor) return *h.editor;
  // Makes the line class available before ATEXT, which builds line objects, can be used.
  ui::textline_class();
  Class& c = ctx().classes.define("HBEDITOR");
  define_editor_vars(c);
  define_editor_methods(c);
  h.editor = &c;
  return c;
}

const Class& tmemoeditor_class() {
  auto& h = ctx().service<EditorClasses>();
  if (h.memo) return *h.memo;
  // Calling hbeditor_class() here defines the parent first if nobody has needed it yet.
  Class& c = ctx().classes.define("TMEMOEDITOR", &hbeditor_class());
  define_memo_members(c);
  h.memo = &c;
  return c;
}

Value make_hbeditor() { return Value::object(Ref<Object>(new EditorObject(hbeditor_class(), false))); }
Value make_tmemoeditor() { return Value::object(Ref<Object>(new EditorObject(tmemoeditor_class(), true))); }

TextEditor* editor_of(const Value& v) {
  // A value that holds no object, or one of another kind, gives null. The engine belongs to the
  // object, so the pointer is good only while that object lives.
  auto* o = dynamic_cast<EditorObject*>(v.object_ptr());
  return o ? o->engine.get() : nullptr;
}

namespace {
// MEMOEDIT builds its editor from this class.
const bool registered = [] {
  // Runs while the program initialises its static data; the constant exists just to trigger the
  // call.
  ui::register_memo_editor(make_tmemoeditor);
  return true;
}();
}  // namespace

// HBEDITOR() / TMEMOEDITOR(): a new editor object; its New sets it up.
KESTREL_FUNCTION(HBEDITOR) { return make_hbeditor(); }
KESTREL_FUNCTION(TMEMOEDITOR) { return make_tmemoeditor(); }

}  // namespace lodka

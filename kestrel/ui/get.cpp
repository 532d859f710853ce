/*
 * Edits one value as a line of text under a picture. Taking focus reads the variable, and
 * build_buffer turns it into a buffer and a mask of equal length, in which a zero mask character
 * marks a literal the user cannot change. The cursor and editing methods work on that pair and
 * repaint through display, while the variable stays as it was until assign converts the buffer
 * back with untransform. Losing focus drops the buffer, so assign has to come first if the edits
 * are to be kept. Positions count from 1, and the cursor may stand one past the end after the last
 * place is filled.
 */
#include "kestrel/ui/get.h"

#include <algorithm>

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"
#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"
#include "kestrel/ui/console.h"

namespace kestrel::ui {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A value without a width of its own gets 10 places, or 11 plus its decimals. With 2 decimals that
// is 13, of which 13 - 2 - 1 = 10 are left for the whole part, giving "9999999999.99". The whole
// part keeps at least one place however narrow the width.
std::string default_number_template(const Value& v) {
  int dec = v.decimals();
  int width = v.width();
  if (width == 0) width = dec ? 11 + dec : 10;
  if (dec == 0) return std::string(static_cast<std::size_t>(width), '9');
  int whole = std::max(width - dec - 1, 1);
  return std::string(static_cast<std::size_t>(whole), '9') + "." + std::string(static_cast<std::size_t>(dec), '9');
}

}  // namespace

// Anything but a string removes the picture. The empty text is parsed as well, so nothing of the
// previous picture lingers in pic_. A buffer already being edited keeps its old mask until it is
// next built.
void GetObject::set_picture(const Value& pic) {
  has_picture = pic.deref().is_string();
  picture_text = has_picture ? std::string(pic.deref().str()) : std::string();
  pic_ = parse_picture(picture_text);
}

Value GetObject::var_get() const {
  Value v = eval_block(block);
  // An array-element GET may be bound to the array itself, with the subscripts beside it.
  if (Array* subs = subscript.array_ptr(); subs && !subs->items.empty() && v.is_array()) {
    // Each subscript goes one level deeper. A subscript out of range, or one applied to something
    // that is not an array, ends the walk with an empty value.
    for (auto& s : subs->items) {
      Array* a = v.array_ptr();
      std::int64_t i = s.as_int();
      if (!a || i < 1 || static_cast<std::size_t>(i) > a->size()) return {};
      // The element is copied out first because assigning to v lets go of the array that holds it.
      Value next = a->at1(static_cast<std::size_t>(i));
      v = next;
    }
  }
  return v;
}

// Mirrors var_get: with subscripts and an array the element is stored directly, and otherwise the
// block is evaluated with the new value as its argument. A bad subscript drops the write silently.
void GetObject::var_put(const Value& v) {
  if (Array* subs = subscript.array_ptr(); subs && !subs->items.empty()) {
    Value base = eval_block(block);
    if (base.is_array()) {
      Array* a = base.array_ptr();
      for (std::size_t k = 0; k < subs->items.size(); ++k) {
        std::int64_t i = subs->items[k].as_int();
        if (!a || i < 1 || static_cast<std::size_t>(i) > a->size()) return;
        if (k + 1 == subs->items.size()) {
          a->at1(static_cast<std::size_t>(i)) = v;
          return;
        }
        // With subscripts {2, 3} the first turn steps into element 2 and the second stores into
        // its element 3. If the element is no array, the pointer is null and the check at the next
        // turn stops the walk.
        a = a->at1(static_cast<std::size_t>(i)).array_ptr();
      }
      return;
    }
  }
  eval_block(block, {v});
}

void GetObject::build_buffer(const Value& in) {
  const Value& v = in.deref();
  mask_.clear();
  // Only some types set these two flags, so they are cleared here lest a previous value's setting
  // carry over.
  hide_input = false;
  left_align = false;
  switch (v.type()) {
    case Type::Character: {
      type = v.is_memo() ? 'M' : 'C';
      hide_input = pic_.has('P');
      std::string s(v.str());
      if (pic_.tmpl.empty()) {
        buffer = s;
        mask_.assign(s.size(), pic_.has('!') ? '!' : 'X');
      } else {
        // The ! function is taken out for formatting, so that taking focus does not by itself
        // upcase the stored text. It goes into the mask instead and acts on characters as they are
        // typed.
        Picture p = pic_;
        p.functions.erase(std::remove(p.functions.begin(), p.functions.end(), '!'), p.functions.end());
        buffer = format_value(v, p);
        // Without @R a template shorter than the value edits the rest as it stands.
        if (!pic_.has('R') && buffer.size() < s.size()) buffer += s.substr(buffer.size());
        for (std::size_t i = 0; i < buffer.size(); ++i) {
          // Text beyond the template is freely editable. Under the ! function the digit positions
          // 9 and # keep their own rule, and the other editable ones take '!'.
          char m = i < pic_.tmpl.size() ? pic_.tmpl[i] : 'X';
          if (!is_mask_char(m, 'C')) m = '\0';
          else if (pic_.has('!') && m != '9' && m != '#') m = '!';
          mask_ += m;
        }
      }
      break;
    }
    case Type::Numeric: {
      type = 'N';
      left_align = pic_.has('L');
      // Only the template and the E function reach format_value, which keeps the text lined up
      // with the template that the mask is read from. For "999,999.99" the comma and the point
      // become literals and the rest digits.
      Picture p;
      p.tmpl = pic_.tmpl.empty() ? default_number_template(v) : pic_.tmpl;
      if (pic_.has('E')) p.functions = "E";
      buffer = format_value(v, p);
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        char m = i < p.tmpl.size() ? p.tmpl[i] : '\0';
        mask_ += (m == '9' || m == '#' || m == '*' || m == '$') ? '9' : '\0';
      }
      // Leading blanks move to the end so that the number starts at the left edge: "  12.50"
      // becomes "12.50  ". The point moves with the digits, so the mask is made again from the
      // buffer, here with its literal at position 3.
      if (left_align) {
        std::size_t first = buffer.find_first_not_of(' ');
        if (first == std::string::npos) first = buffer.size();
        if (buffer.find('.') == std::string::npos || first < buffer.find('.'))
          buffer = buffer.substr(first) + std::string(first, ' ');
        for (std::size_t i = 0; i < mask_.size(); ++i) mask_[i] = buffer[i] == '.' ? '\0' : '9';
      }
      break;
    }
    case Type::Date: {
      type = 'D';
      buffer = dtoc(v.as_date());
      // The letters d, m and y of the date format mark the digits to edit, and its separators
      // become literals that the cursor steps over.
      std::string f = date_format();
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        unsigned char c = i < f.size() ? cp866_lower(static_cast<unsigned char>(f[i])) : ' ';
        mask_ += (c == 'd' || c == 'm' || c == 'y') ? '9' : '\0';
      }
      break;
    }
    case Type::Logical: {
      type = 'L';
      // A template that starts with Y shows and stores Y or N, any other shows T or F. The mask
      // letter records the choice for accept.
      bool yn = !pic_.tmpl.empty() && cp866_upper(static_cast<unsigned char>(pic_.tmpl[0])) == 'Y';
      buffer = yn ? (v.as_bool() ? "Y" : "N") : (v.as_bool() ? "T" : "F");
      mask_ = yn ? "Y" : "L";
      break;
    }
    default:
      // Other types get an empty buffer and mask, so nothing can be edited and untransform hands
      // back the variable as it is.
      type = v.type_letter();
      buffer.clear();
      break;
  }
}

// A position outside the mask counts as not editable, which is what stops the loops in run_bounds
// at both ends of the field.
bool GetObject::editable(int p) const {
  return p >= 1 && p <= static_cast<int>(mask_.size()) && mask_[static_cast<std::size_t>(p - 1)] != '\0';
}

int GetObject::first_editable() const {
  for (int p = 1; p <= static_cast<int>(mask_.size()); ++p)
    if (editable(p)) return p;
  return 0;
}

int GetObject::last_editable() const {
  for (int p = static_cast<int>(mask_.size()); p >= 1; --p)
    if (editable(p)) return p;
  return 0;
}

// Like the other searches here, returns 0 when there is no such position.
int GetObject::next_editable(int p) const {
  for (int q = p + 1; q <= static_cast<int>(mask_.size()); ++q)
    if (editable(q)) return q;
  return 0;
}

int GetObject::prev_editable(int p) const {
  // The cap matters when p lies past the end of the mask.
  for (int q = std::min(p - 1, static_cast<int>(mask_.size())); q >= 1; --q)
    if (editable(q)) return q;
  return 0;
}

// The run of editable positions around p that shifting edits move within (literals bound it).
void GetObject::run_bounds(int p, int& from, int& to) const {
  // Under the mask of "99.99", position 1 gives the run 1 to 2 and position 4 gives 4 to 5, so an
  // edit on one side of the point does not disturb the other.
  from = to = p;
  while (editable(from - 1)) --from;
  while (editable(to + 1)) ++to;
}

// Literals survive, so "12.50" becomes "  .  " and the point keeps its place.
std::string GetObject::blank_buffer() const {
  std::string b = buffer;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (mask_[i] != '\0') b[i] = ' ';
  return b;
}

// Gives 0 for a field that is not numeric, has no focus or shows no decimal point. Under the E
// function the point is a comma.
int GetObject::dec_pos() const {
  if (type != 'N' || !has_focus) return 0;
  std::size_t d = buffer.find(pic_.has('E') ? ',' : '.');
  return d == std::string::npos ? 0 : static_cast<int>(d) + 1;
}

void GetObject::set_focus() {
  if (has_focus) return;
  original = var_get();
  // Must come before the lines below, since it sets type, left_align and the mask that they depend
  // on.
  build_buffer(original);
  has_focus = true;
  changed = false;
  rejected = false;
  // A number, or a field with the K function, starts out ready to be replaced: the first character
  // typed clears it, while most cursor and deletion keys cancel this.
  clear = pic_.has('K') || type == 'N';
  minus = type == 'N' && original.as_double() < 0;
  pos = first_editable();
  type_out = pos == 0;
  if (pos == 0) pos = 1;
  offset_ = 0;
  if (type == 'N' && left_align) {
    std::size_t last = buffer.find_last_not_of(' ');
    // The index found counts from 0, so adding 2 gives the position after the last digit: for "12
    // " the index is 1 and the cursor goes to 3. A full field keeps the cursor on its last place.
    pos = last == std::string::npos ? 1 : static_cast<int>(last) + 2;
    if (pos > static_cast<int>(buffer.size())) pos = static_cast<int>(buffer.size());
  }
  display();
}

// The flag goes first so that display formats the variable and not the buffer. hide_input is left
// alone, so a hidden field stays masked after it loses focus.
void GetObject::kill_focus() {
  has_focus = false;
  buffer.clear();
  mask_.clear();
  pos = 0;
  clear = false;
  display();
}

// Throws away the edits by reading the variable again. The changed flag is not touched, which is
// why undo clears it itself.
void GetObject::reset() {
  if (!has_focus) return;
  build_buffer(var_get());
  pos = first_editable();
  if (pos == 0) pos = 1;
  type_out = false;
  clear = pic_.has('K') || type == 'N';
  minus = type == 'N' && var_get().as_double() < 0;
  rejected = false;
  offset_ = 0;
  display();
}

void GetObject::undo() {
  if (!has_focus) return;
  // The value saved by set_focus has to be back in the variable before reset, which builds the
  // buffer from there.
  var_put(original);
  reset();
  changed = false;
}

void GetObject::assign() {
  if (has_focus) var_put(untransform());
}

void GetObject::update_buffer() {
  if (has_focus) {
    int keep = pos;
    build_buffer(var_get());
    // The cursor stays where it was unless the new text is shorter; even an empty buffer leaves it
    // at 1.
    pos = std::clamp(keep, 1, std::max(1, static_cast<int>(buffer.size())));
  }
  display();
}

bool GetObject::bad_date() const {
  if (!has_focus || type != 'D') return false;
  // ctod gives an empty date both for blank text and for text it cannot read, so blank text is
  // ruled out first and counts as valid.
  return !date_text_blank(buffer) && ctod(buffer).empty();
}

Value GetObject::untransform() const {
  if (!has_focus) return var_get();
  switch (type) {
    case 'C':
    case 'M': {
      std::string s;
      // With the R function the template's literals are not part of the value: "12-34" under
      // "99-99" gives "1234". Without it the buffer is stored as it stands.
      if (pic_.has('R') && !pic_.tmpl.empty()) {
        for (std::size_t i = 0; i < buffer.size(); ++i)
          if (mask_[i] != '\0') s += buffer[i];
      } else {
        s = buffer;
      }
      return Value::string(std::move(s), type == 'M');
    }
    case 'N': {
      char point = pic_.has('E') ? ',' : '.';
      std::string whole, frac;
      bool neg = false, after = false;
      // The decimal point counts only where the mask has a literal, and grouping characters are
      // passed over: "1,234.50" splits into "1234" and "50". A minus or an opening bracket
      // anywhere makes the number negative.
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(buffer[i]);
        if (c == '-' || c == '(') neg = true;
        else if (c == point && mask_[i] == '\0') after = true;
        else if (is_digit(c)) (after ? frac : whole) += static_cast<char>(c);
      }
      double n = 0;
      for (char c : whole) n = n * 10 + (c - '0');
      double scale = 0.1;
      for (char c : frac) {
        n += (c - '0') * scale;
        scale /= 10;
      }
      if (neg) n = -n;
      Value orig = original.deref();
      int width = orig.is_numeric() ? orig.width() : 0;
      int dec = orig.is_numeric() ? orig.decimals() : 0;
      // A number that was an integer stays one unless the field holds decimals. Otherwise the
      // original's decimals are kept, or, when it had none, the count of digits after the point is
      // used.
      if (orig.is_integer() && frac.empty()) return Value::integer(static_cast<std::int64_t>(n), width);
      return Value::number(n, width, dec ? dec : static_cast<int>(frac.size()));
    }
    case 'D': return Value::date(ctod(buffer));
    case 'L': {
      unsigned char c = buffer.empty() ? 'F' : cp866_upper(static_cast<unsigned char>(buffer[0]));
      return Value::logical(c == 'T' || c == 'Y');
    }
    default: return var_get();
  }
}

void GetObject::display() {
  Console& con = port();
  std::string std_color = color_part(color_spec, 1);
  std::string sel_color = color_part(color_spec, 2);
  // A colour text with a single part serves both states.
  if (sel_color.empty()) sel_color = std_color;
  std::string text;
  if (has_focus) {
    text = buffer;
  } else {
    Value v = var_get();
    text = format_value(v, pic_);
    if (v.is_numeric() && pic_.has('L')) {
      std::size_t first = text.find_first_not_of(' ');
      if (first != std::string::npos) text = text.substr(first) + std::string(first, ' ');
    }
  }
  // Blanks stay blank, so the length of hidden text can still be seen while its characters cannot.
  if (hide_input)
    for (auto& c : text)
      if (c != ' ') c = '*';
  int width = static_cast<int>(text.size());
  // Shows a window of the text and moves it just enough to keep the cursor inside. With a window
  // of 10, offset 0 and the cursor at 15, the offset becomes 15 - 10 = 5 and positions 6 to 15 are
  // shown.
  if (pic_.scroll > 0 && pic_.scroll < width) {
    width = pic_.scroll;
    if (has_focus) {
      int p = std::min(pos, static_cast<int>(text.size()));
      if (p - 1 < offset_) offset_ = p - 1;
      if (p - 1 >= offset_ + width) offset_ = p - width;
      offset_ = std::clamp(offset_, 0, static_cast<int>(text.size()) - width);
    } else {
      offset_ = 0;
    }
    text = text.substr(static_cast<std::size_t>(offset_), static_cast<std::size_t>(width));
  } else {
    offset_ = 0;
  }
  con.write(row, col, text, has_focus ? sel_color : std_color);
  // The cap lets the cursor rest just after the field once the last place is filled, but no
  // further.
  if (has_focus) con.set_pos(row, col + std::min(pos - 1 - offset_, width));
}

void GetObject::home() {
  if (!has_focus) return;
  clear = false;
  type_out = false;
  int p = first_editable();
  pos = p ? p : 1;
  display();
}

void GetObject::end() {
  if (!has_focus) return;
  clear = false;
  type_out = false;
  int p = last_editable();
  if (type == 'C' || type == 'M') {
    // After the last character typed, but within the field.
    std::size_t last = buffer.find_last_not_of(' ');
    // In "ab   " the last character is at position 2, so the cursor goes to 3. When no editable
    // place follows, it goes to the last editable one.
    int after = last == std::string::npos ? first_editable() : next_editable(static_cast<int>(last) + 1);
    if (after) p = after;
  }
  pos = p ? p : 1;
  display();
}

void GetObject::left() {
  if (!has_focus) return;
  clear = false;
  int p = prev_editable(pos);
  // With nowhere left to go the cursor stays put, and type_out tells the caller that the key ran
  // off the field.
  type_out = p == 0;
  if (p) pos = p;
  display();
}

void GetObject::right() {
  if (!has_focus) return;
  clear = false;
  int p = next_editable(pos);
  type_out = p == 0;
  if (p) pos = p;
  display();
}

void GetObject::word_left() {
  if (!has_focus) return;
  clear = false;
  type_out = false;
  int p = std::min(pos, static_cast<int>(buffer.size()));
  auto blank = [&](int q) { return buffer[static_cast<std::size_t>(q - 1)] == ' '; };
  // Stepping back once first lets a repeated key leave the start of a word. Blanks are then
  // skipped, and after them the word down to its first character: in "ab cd" position 5 leads to
  // 4.
  if (p > 1) --p;
  while (p > 1 && blank(p)) --p;
  while (p > 1 && !blank(p - 1)) --p;
  // A stop on a literal moves on to the next editable place, or to the first one when none
  // follows.
  if (!editable(p)) p = next_editable(p) ? next_editable(p) : first_editable();
  if (p) pos = p;
  display();
}

void GetObject::word_right() {
  if (!has_focus) return;
  clear = false;
  int n = static_cast<int>(buffer.size());
  int p = pos;
  auto blank = [&](int q) { return buffer[static_cast<std::size_t>(q - 1)] == ' '; };
  while (p <= n && !blank(p)) ++p;
  while (p <= n && blank(p)) ++p;
  // Past the end there is no further word, so the cursor goes to the last editable place and
  // type_out is set. On a literal it moves to the next editable place instead.
  if (p > n || !editable(p)) {
    int q = p > n ? 0 : next_editable(p);
    type_out = q == 0 && p > n;
    p = q ? q : last_editable();
  } else {
    type_out = false;
  }
  if (p) pos = p;
  display();
}

void GetObject::del() {
  if (!has_focus || !editable(pos)) return;
  int from, to;
  run_bounds(pos, from, to);
  // Text moves left only within the run around the cursor, and the freed last place becomes blank:
  // deleting at 1 in "12-34" under "99-99" gives "2 -34".
  for (int q = pos; q < to; ++q) buffer[static_cast<std::size_t>(q - 1)] = buffer[static_cast<std::size_t>(q)];
  buffer[static_cast<std::size_t>(to - 1)] = ' ';
  changed = true;
  clear = false;
  display();
}

void GetObject::backspace() {
  if (!has_focus) return;
  // Literals are stepped over, so from position 4 of "99-99" the character deleted is the one at
  // 2.
  int p = prev_editable(pos);
  if (p == 0) return;
  pos = p;
  type_out = false;
  del();
}

void GetObject::del_end() {
  if (!has_focus) return;
  for (int q = pos; q <= static_cast<int>(buffer.size()); ++q)
    if (editable(q)) buffer[static_cast<std::size_t>(q - 1)] = ' ';
  changed = true;
  clear = false;
  display();
}

void GetObject::del_word_right() {
  if (!has_focus || !editable(pos)) return;
  int n = static_cast<int>(buffer.size());
  auto blank = [&](int q) { return buffer[static_cast<std::size_t>(q - 1)] == ' '; };
  // The length is measured before anything is deleted, because each del pulls the following text
  // under the cursor. In "ab cd" from position 1 it is two letters and one blank, so three
  // deletions leave "cd" at the start.
  int count = 0;
  for (int q = pos; q <= n && editable(q) && !blank(q); ++q) ++count;
  for (int q = pos + count; q <= n && editable(q) && blank(q); ++q) ++count;
  if (count == 0) count = 1;
  for (int k = 0; k < count; ++k) del();
}

void GetObject::del_word_left() {
  if (!has_focus) return;
  int start = pos;
  word_left();
  // Deletes the stretch that word_left has just crossed: from position 5 of "ab cd" the cursor
  // lands on 4 and only the "c" goes.
  int count = start - pos;
  for (int k = 0; k < count && editable(pos); ++k) del();
}

// Decides whether c may stand at position p, which must lie within the mask, and may rewrite c to
// the form to be stored. Numbers, dates and logicals are judged by type first; the mask letter
// rules only for the other types.
bool GetObject::accept(int p, unsigned char& c) const {
  char m = mask_[static_cast<std::size_t>(p - 1)];
  switch (type) {
    case 'N':
      return is_digit(c) || c == '-' || c == '+' || c == ' ';
    case 'D':
      return is_digit(c);
    case 'L': {
      unsigned char u = cp866_upper(c);
      if (u != 'T' && u != 'F' && u != 'Y' && u != 'N') return false;
      bool yes = u == 'T' || u == 'Y';
      // Either pair of letters is taken and turned into the pair the field shows, so "y" typed
      // into a T/F field is stored as "T".
      c = m == 'Y' ? (yes ? 'Y' : 'N') : (yes ? 'T' : 'F');
      return true;
    }
    default:
      break;
  }
  switch (m) {
    case '9': return is_digit(c);
    case '#': return is_digit(c) || c == ' ' || c == '-' || c == '+' || c == '.';
    case 'A': case 'a': return cp866_is_alpha(c);
    case 'N': case 'n': return cp866_is_alpha(c) || is_digit(c);
    case 'L': case 'l': case 'Y': case 'y': {
      unsigned char u = cp866_upper(c);
      if (m == 'Y' || m == 'y') {
        if (u != 'Y' && u != 'N') return false;
      } else if (u != 'T' && u != 'F' && u != 'Y' && u != 'N') {
        return false;
      }
      c = u;
      return true;
    }
    case '!': c = cp866_upper(c); return true;
    default: return true;
  }
}

void GetObject::put_char(unsigned char c, bool insert) {
  if (!has_focus) return;
  rejected = false;
  if (clear) {
    // The first character typed replaces what the field held.
    clear = false;
    // Refused before the field is blanked, so a stray letter does not wipe the number.
    if (type == 'N' && !(is_digit(c) || c == '-' || c == '+' || c == ' ')) {
      rejected = true;
      return;
    }
    // A logical field is a single character that is overwritten anyway, so it needs no blanking.
    if (type != 'L') {
      buffer = blank_buffer();
      if (type == 'N' && left_align)
        for (auto& ch : buffer) ch = ' ';
      pos = first_editable() ? first_editable() : 1;
      minus = false;
    }
  }
  // On a literal, or past the end, the character goes to the next editable place. If there is none
  // it is refused, and type_out reports that the field is full.
  if (!editable(pos)) {
    int p = next_editable(pos);
    if (p == 0) {
      type_out = true;
      rejected = true;
      return;
    }
    pos = p;
  }
  if (!accept(pos, c)) {
    rejected = true;
    return;
  }
  if (insert && type != 'L') {
    int from, to;
    run_bounds(pos, from, to);
    // Copied from the right end so that no character is overwritten before it has moved. The last
    // one of the run is lost: inserting "x" at the start of a full "abc" gives "xab".
    for (int q = to; q > pos; --q) buffer[static_cast<std::size_t>(q - 1)] = buffer[static_cast<std::size_t>(q - 2)];
  }
  buffer[static_cast<std::size_t>(pos - 1)] = static_cast<char>(c);
  changed = true;
  if (type == 'N' && c == '-') minus = true;
  int next = next_editable(pos);
  if (next) {
    pos = next;
    type_out = false;
  } else {
    // One past the end is not editable, so a further character is refused, while backspace from
    // here removes the last one.
    pos = static_cast<int>(buffer.size()) + 1;
    type_out = true;
  }
  display();
}

void GetObject::to_dec_pos() {
  if (!has_focus || type != 'N') return;
  // The decimal point counts as the first key typed, so it too replaces the old number.
  if (clear) {
    buffer = blank_buffer();
    clear = false;
  }
  int d = dec_pos();
  if (d == 0) return;
  // The whole part typed so far moves right, next to the decimal point.
  std::string digits;
  for (int q = 1; q < d; ++q) {
    char ch = buffer[static_cast<std::size_t>(q - 1)];
    if (editable(q) && ch != ' ') digits += ch;
  }
  int q = d - 1;
  // Fills from the point leftwards, passing over literals such as grouping commas, and blanks what
  // remains. "12   .  " becomes "   12.  ", and the cursor goes to the first decimal at 7.
  for (int k = static_cast<int>(digits.size()) - 1; q >= 1; --q) {
    if (!editable(q)) continue;
    buffer[static_cast<std::size_t>(q - 1)] = k >= 0 ? digits[static_cast<std::size_t>(k--)] : ' ';
  }
  int p = next_editable(d);
  if (p) pos = p;
  changed = true;
  display();
}

void GetObject::redisplay_left() {
  if (!has_focus || type != 'N' || !left_align) return;
  std::string b = buffer;
  std::string packed;
  std::size_t dot = b.find('.');
  std::size_t end_whole = dot == std::string::npos ? b.size() : dot;
  for (std::size_t i = 0; i < end_whole; ++i)
    if (b[i] != ' ') packed += b[i];
  // Padding to the old length keeps the point and the decimals where the mask expects them.
  std::string whole = packed + std::string(end_whole - packed.size(), ' ');
  buffer = whole + b.substr(end_whole);
  // A cursor in the whole part moves to just after its last digit, so " 1 2" becomes "12  " with
  // the cursor at 3. Without a point it is held on the last place when the field is full.
  if (pos <= static_cast<int>(end_whole)) pos = static_cast<int>(packed.size()) + 1;
  if (pos > static_cast<int>(end_whole) && dot == std::string::npos) pos = static_cast<int>(end_whole);
  if (pos < 1) pos = 1;
  display();
}

}  // namespace kestrel::ui

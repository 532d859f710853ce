/*
 * Turns a terminal's byte stream into key codes. Bytes collect in buf_, and decode_one looks at
 * its front, handing ESC [ to decode_csi and ESC O to decode_ss3. A step either removes at least
 * one byte and returns Done, or leaves the buffer untouched and returns NeedMore, which happens
 * only when final is false. The loops in feed and flush both rely on this to end. The helpers
 * return 0 for a key that has no code, and emit drops it, so callers pass results on unchecked.
 */
#include "kestrel/term/keydecode.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "kestrel/core/cp866.h"
#include "kestrel/term/keys.h"

namespace kestrel::term {

namespace {

// Keys that take modifiers, with their codes: plain, Shift, Ctrl, Alt.
enum Named { kUp, kDown, kRight, kLeft, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kTab, kEnter, kBack, kEsc, kNamedCount };
// Indexed by Named, so the rows must stay in the order of that enum. A combination without a code
// of its own repeats another one: Shift+PgUp gives PgUp.
constexpr std::array<std::array<int, 4>, kNamedCount> kNamedCodes = {{
    {key::Up, key::ShiftUp, key::CtrlUp, key::AltUp},
    {key::Down, key::ShiftDown, key::CtrlDown, key::AltDown},
    {key::Right, key::ShiftRight, key::CtrlRight, key::AltRight},
    {key::Left, key::ShiftLeft, key::CtrlLeft, key::AltLeft},
    {key::Home, key::ShiftHome, key::CtrlHome, key::AltHome},
    {key::End, key::ShiftEnd, key::CtrlEnd, key::AltEnd},
    {key::PgUp, key::PgUp, key::CtrlPgUp, key::AltPgUp},
    {key::PgDn, key::PgDn, key::CtrlPgDn, key::AltPgDn},
    {key::Ins, key::ShiftIns, key::CtrlIns, key::AltIns},
    {key::Del, key::ShiftDel, key::CtrlDel, key::AltDel},
    {key::Tab, key::ShiftTab, key::CtrlTab, key::AltTab},
    {key::Enter, key::Enter, key::CtrlEnter, key::AltEnter},
    {key::Backspace, key::Backspace, key::CtrlBackspace, key::AltBackspace},
    {key::Esc, key::Esc, key::Esc, key::AltEsc},
}};

struct Mods {
  bool shift = false, alt = false, ctrl = false;
};

// The xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
Mods mods_from_param(int p) {
  // A parameter of 0 or 1 means no modifiers. For example, 6 gives bits 5, which is Shift and
  // Ctrl.
  Mods m;
  if (p > 1) {
    const int bits = p - 1;
    m.shift = bits & 1;
    m.alt = (bits & 2) || (bits & 8);
    m.ctrl = bits & 4;
  }
  return m;
}

// Alt beats Ctrl beats Shift: the PC keyboard has no codes for most combinations.
int named(Named n, Mods m) {
  const auto& c = kNamedCodes[n];
  return m.alt ? c[3] : m.ctrl ? c[2] : m.shift ? c[1] : c[0];
}

// Gives 0 outside F1 to F12, because the key:: formulas would otherwise yield the code of some
// other key.
int function_key(int n, Mods m) {
  if (n < 1 || n > 12) return 0;
  return m.alt ? key::alt_f(n) : m.ctrl ? key::ctrl_f(n) : m.shift ? key::shift_f(n) : key::f(n);
}

// The Latin key at the same place as a Cyrillic letter of the Russian layout, so that Alt
// with the layout switched still gives the key's code.
char latin_key_of(char32_t cp) {
  // The two strings run in parallel, so a letter's index in one must be its key's index in the
  // other. Alt+Ф (0x424) becomes ф, found at index 12, where latin holds 'a'; key::alt then gives
  // 256 + 30 = 286.
  static constexpr char16_t lower[] = u"йцукенгшщзхъфывапролджэячсмитьбюё";
  static constexpr const char* latin = "qwertyuiop[]asdfghjkl;'zxcvbnm,.`";
  char32_t l = cp;
  if (l >= 0x410 && l <= 0x42F) l += 0x20;
  // Ё lies outside the А to Я block, so the offset of 0x20 does not fit it.
  if (l == 0x401) l = 0x451;
  for (int i = 0; lower[i]; ++i)
    if (lower[i] == l) return latin[i];
  return 0;
}

// A character key (Unicode) with modifiers, as the CSI u and modifyOtherKeys forms send them.
int char_key(char32_t cp, Mods m) {
  // These come before the modifier tests because they have their own modified codes in
  // kNamedCodes; key::ctrl would give None for 13, while Ctrl+Enter is 10.
  switch (cp) {
    case 13: return named(kEnter, m);
    case 9: return named(kTab, m);
    case 27: return named(kEsc, m);
    case 8:
    case 127: return named(kBack, m);
    default: break;
  }
  if (m.alt) {
    if (cp < 0x80) return key::alt(static_cast<char>(cp));
    const char l = latin_key_of(cp);
    return l ? key::alt(l) : 0;
  }
  if (m.ctrl) {
    if (cp < 0x80) return key::ctrl(static_cast<char>(cp));
    const char l = latin_key_of(cp);
    return l ? key::ctrl(l) : 0;
  }
  // The character may arrive unshifted with Shift as a modifier, so 'a' with Shift becomes 'A'
  // (65).
  if (m.shift && cp >= 'a' && cp <= 'z') cp -= 32;
  const int b = cp866_from_unicode(cp);
  // Results below 0x20 are refused because those numbers are codes of editing keys, such as 5 for
  // Up.
  return b >= 0x20 ? b : 0;
}

// Length of a UTF-8 sequence from its first byte (0 for a byte that cannot start one).
int utf8_length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

// For lengths 2 to 4 only, with at least len bytes in s. The mask keeps the payload bits of the
// first byte, 0x1F for two bytes: D0 B9 gives 0x10 << 6 | 0x39 = 0x439. For length 1 it would lose
// a bit, so callers use the byte itself.
char32_t utf8_decode(std::string_view s, int len) {
  char32_t cp = static_cast<unsigned char>(s[0]) & (0x7F >> len);
  for (int i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) & 0x3F);
  return cp;
}

void emit(std::vector<int>& out, int code) {
  if (code != 0) out.push_back(code);
}

}  // namespace

// The switch must come before the range test, since 8, 9, 10 and 13 also lie between 1 and 26 and
// would come out as Ctrl+H, I, J and M. Ctrl+C (3) gives 515.
int KeyDecoder::control_key(unsigned char b) const {
  switch (b) {
    case 0x0D: return key::Enter;
    case 0x0A: return key::CtrlEnter;
    case 0x09: return key::Tab;
    case 0x1B: return key::Esc;
    case 0x7F: return key::Backspace;
    case 0x08: return backspace_is_del_ ? key::CtrlBackspace : key::Backspace;
    default: break;
  }
  if (b >= 1 && b <= 26) return 512 + b;  // Ctrl+A .. Ctrl+Z
  return 0;                               // NUL and Ctrl+\ ] ^ _ have no code here
}

void KeyDecoder::feed(std::string_view bytes, std::vector<int>& out) {
  buf_.append(bytes);
  while (!buf_.empty() && decode_one(out, false) == Step::Done) {
  }
}

// With final set, no step answers NeedMore, so each pass shortens the buffer until it is empty.
void KeyDecoder::flush(std::vector<int>& out) {
  while (!buf_.empty()) decode_one(out, true);
}

KeyDecoder::Step KeyDecoder::decode_one(std::vector<int>& out, bool final) {
  const auto b = static_cast<unsigned char>(buf_[0]);
  if (b == 0x1B) {
    if (buf_.size() == 1) {
      // A lone ESC may be the Esc key or the start of a sequence; only a flush can settle which.
      if (!final) return Step::NeedMore;
      buf_.erase(0, 1);
      emit(out, key::Esc);
      return Step::Done;
    }
    const auto next = static_cast<unsigned char>(buf_[1]);
    if (next == '[') return decode_csi(out, final);
    if (next == 'O') return decode_ss3(out, final);
    if (next == 0x1B) {  // Esc typed twice, or Esc before an Alt sequence
      // Only the first ESC is removed, as the second may begin a sequence of its own.
      buf_.erase(0, 1);
      emit(out, key::Esc);
      return Step::Done;
    }
    // ESC and a key: the terminal's way of sending Alt with that key.
    const int len = utf8_length(next);
    if (len == 0) {
      buf_.erase(0, 2);
      return Step::Done;
    }
    if (buf_.size() < static_cast<std::size_t>(1 + len)) {
      if (!final) return Step::NeedMore;
      // The cut character stays in the buffer, and the next pass of flush deals with it.
      buf_.erase(0, 1);
      emit(out, key::Esc);
      return Step::Done;
    }
    const char32_t cp = len == 1 ? next : utf8_decode(std::string_view(buf_).substr(1), len);
    buf_.erase(0, static_cast<std::size_t>(1 + len));
    Mods alt;
    alt.alt = true;
    if (cp == 0x0D) emit(out, key::AltEnter);
    else if (cp == 0x7F || cp == 0x08) emit(out, key::AltBackspace);
    else if (cp == 0x09) emit(out, key::AltTab);
    else emit(out, char_key(cp, alt));
    return Step::Done;
  }
  if (b < 0x20 || b == 0x7F) {
    buf_.erase(0, 1);
    emit(out, control_key(b));
    return Step::Done;
  }
  const int len = utf8_length(b);
  if (len == 0) {  // a stray continuation byte
    buf_.erase(0, 1);
    return Step::Done;
  }
  if (buf_.size() < static_cast<std::size_t>(len)) {
    if (!final) return Step::NeedMore;
    buf_.clear();
    return Step::Done;
  }
  const char32_t cp = len == 1 ? b : utf8_decode(buf_, len);
  buf_.erase(0, static_cast<std::size_t>(len));
  const int c = cp866_from_unicode(cp);
  if (c >= 0x20) emit(out, c);
  return Step::Done;
}

KeyDecoder::Step KeyDecoder::decode_ss3(std::vector<int>& out, bool final) {
  if (buf_.size() < 3) {
    if (!final) return Step::NeedMore;
    // At a flush only ESC is taken, so ESC O comes out as Esc followed by a typed 'O'.
    buf_.erase(0, 1);
    emit(out, key::Esc);
    return Step::Done;
  }
  const char c = buf_[2];
  buf_.erase(0, 3);
  const Mods none;
  Mods ctrl;
  ctrl.ctrl = true;
  switch (c) {
    case 'A': emit(out, named(kUp, none)); break;
    case 'B': emit(out, named(kDown, none)); break;
    case 'C': emit(out, named(kRight, none)); break;
    case 'D': emit(out, named(kLeft, none)); break;
    case 'H': emit(out, named(kHome, none)); break;
    case 'F': emit(out, named(kEnd, none)); break;
    case 'M': emit(out, key::Enter); break;  // keypad Enter
    case 'P': case 'Q': case 'R': case 'S': emit(out, function_key(c - 'P' + 1, none)); break;
    case 'a': emit(out, named(kUp, ctrl)); break;  // rxvt Ctrl+arrows
    case 'b': emit(out, named(kDown, ctrl)); break;
    case 'c': emit(out, named(kRight, ctrl)); break;
    case 'd': emit(out, named(kLeft, ctrl)); break;
    default: break;
  }
  return Step::Done;
}

KeyDecoder::Step KeyDecoder::decode_csi(std::vector<int>& out, bool final) {
  // ESC [ [ A .. E: the Linux console's F1 .. F5.
  if (buf_.size() >= 3 && buf_[2] == '[') {
    // This form needs its own branch: '[' is in the range of final bytes, so the scan below would
    // stop at the second one and leave the letter to be read as typed text.
    if (buf_.size() < 4) {
      if (!final) return Step::NeedMore;
      buf_.clear();
      return Step::Done;
    }
    const char c = buf_[3];
    buf_.erase(0, 4);
    if (c >= 'A' && c <= 'E') emit(out, function_key(c - 'A' + 1, {}));
    return Step::Done;
  }
  std::size_t i = 2;
  while (i < buf_.size()) {
    const auto c = static_cast<unsigned char>(buf_[i]);
    // '$' is outside the range of final bytes, but rxvt ends its Shift forms with it.
    if ((c >= 0x40 && c <= 0x7E) || c == '$') break;
    if (c < 0x20 || i > 40) {  // not a sequence after all: drop what was read
      // The byte at i stays, so an ESC that interrupts a sequence can start the next one. The
      // limit of 40 keeps a sequence that never ends from holding back input.
      buf_.erase(0, i);
      return Step::Done;
    }
    ++i;
  }
  if (i >= buf_.size()) {
    if (!final) return Step::NeedMore;
    buf_.clear();
    return Step::Done;
  }
  const char fin = buf_[i];
  std::vector<int> params;
  {
    // -1 means no digit seen yet, which tells an absent parameter from a written 0. An empty one
    // before ';' is stored as 0, so ";5" gives 0 and 5.
    int cur = -1;
    for (std::size_t k = 2; k < i; ++k) {
      const char c = buf_[k];
      // The cap keeps the multiplication by 10 within int however many digits arrive.
      if (c >= '0' && c <= '9') cur = std::min((cur < 0 ? 0 : cur) * 10 + (c - '0'), 1'000'000);
      else if (c == ';') {
        params.push_back(cur < 0 ? 0 : cur);
        cur = -1;
      } else if (c == ':') {  // sub-parameters (kitty): keep the first
        while (k + 1 < i && buf_[k + 1] != ';') ++k;
      }
    }
    // The last parameter has no ';' after it and is stored here; a sequence without parameters
    // leaves the list empty.
    if (cur >= 0 || !params.empty()) params.push_back(cur < 0 ? 0 : cur);
  }
  // Removed before the code is looked up, so a sequence that is no key disappears whole instead of
  // showing up as typed characters.
  buf_.erase(0, i + 1);
  auto param = [&](std::size_t n, int dflt) { return n < params.size() && params[n] > 0 ? params[n] : dflt; };
  // The modifiers are the second parameter: ESC [ 1 ; 5 A has 5, hence Ctrl, and gives CtrlUp
  // (397).
  const Mods m = mods_from_param(param(1, 1));
  switch (fin) {
    case 'A': emit(out, named(kUp, m)); break;
    case 'B': emit(out, named(kDown, m)); break;
    case 'C': emit(out, named(kRight, m)); break;
    case 'D': emit(out, named(kLeft, m)); break;
    case 'H': emit(out, named(kHome, m)); break;
    case 'F': emit(out, named(kEnd, m)); break;
    case 'Z': emit(out, key::ShiftTab); break;
    case 'P': case 'Q': case 'R': case 'S': emit(out, function_key(fin - 'P' + 1, m)); break;
    case 'a': case 'b': case 'c': case 'd': {  // rxvt Shift+arrows
      Mods s;
      s.shift = true;
      static constexpr Named dirs[] = {kUp, kDown, kRight, kLeft};
      emit(out, named(dirs[fin - 'a'], s));
      break;
    }
    case 'u': emit(out, char_key(static_cast<char32_t>(param(0, 0)), m)); break;
    case '~':
    case '$':
    case '^':
    case '@': {
      // The ending adds to the modifiers from the parameter. ESC [ 3 @ sets both Shift and Ctrl,
      // and named then picks CtrlDel.
      Mods mm = m;
      if (fin == '$') mm.shift = true;  // rxvt's Shift and Ctrl forms
      if (fin == '^') mm.ctrl = true;
      if (fin == '@') mm.shift = mm.ctrl = true;
      const int n = param(0, 0);
      switch (n) {
        case 1: case 7: emit(out, named(kHome, mm)); break;
        case 4: case 8: emit(out, named(kEnd, mm)); break;
        case 2: emit(out, named(kIns, mm)); break;
        case 3: emit(out, named(kDel, mm)); break;
        case 5: emit(out, named(kPgUp, mm)); break;
        case 6: emit(out, named(kPgDn, mm)); break;
        // The numbering skips 16 and 22, hence three offsets: 15 is F5, 17 is F6, 21 is F10 and 23
        // is F11.
        case 11: case 12: case 13: case 14: case 15: emit(out, function_key(n - 10, mm)); break;
        case 17: case 18: case 19: case 20: case 21: emit(out, function_key(n - 11, mm)); break;
        case 23: case 24: emit(out, function_key(n - 12, mm)); break;
        case 27: emit(out, char_key(static_cast<char32_t>(param(2, 0)), mm)); break;  // modifyOtherKeys
        default: break;
      }
      break;
    }
    default: break;  // mouse reports and anything else: not keys
  }
  return Step::Done;
}

}  // namespace kestrel::term

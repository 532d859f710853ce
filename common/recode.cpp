// Code-page conversion of texts and files.
#include "common/recode.h"

#include <array>
#include <optional>

#include "kestrel/core/core.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/misc.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

// Converts text by table lookup, with CP1251 as the middle form: DOS bytes reach UTF-8 through it,
// and UTF-8 is decoded to CP1251 first, then mapped once more if DOS is wanted. The tables are
// built once and shared by the text functions and the file conversion. RECODE checks the name and
// modes, then feeds the file block by block to a FileConverter, which carries state from one block
// to the next. Its finish must follow the last block, or a final UTF-8 character still being
// collected would be lost.
constexpr std::string_view kModule = "recode";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Bytes read at a time, 65536. It must stay at least 3, because the byte-order mark is looked for
// within the first block alone.
constexpr std::size_t kBlock = 1 << 16;

// CP866 of CP1251 bytes 80-BF (the pairing of the characters other than the letters).
constexpr std::array<unsigned char, 64> kWinHighToDos = {
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xFE, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE,
    0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xF9, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD,
    0xFF, 0xF6, 0xF7, 0xCE, 0xFD, 0xCF, 0xD0, 0xD1, 0xF0, 0xD2, 0xF2, 0xD3, 0xD4, 0xD5, 0xD6, 0xF4,
    0xF8, 0xFB, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xFA, 0xF1, 0xFC, 0xF3, 0xDC, 0xDD, 0xDE, 0xDF, 0xF5};

// Unicode of CP1251 bytes 80-BF; 98 stands for the zero width space.
constexpr std::array<char32_t, 64> kWinHighUnicode = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x200B, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// The order of the steps matters: win_to_dos is the inverse of a finished dos_to_win, and
// dos_to_utf8 needs both dos_to_win and win_to_utf8. Bytes below 0x80 map to themselves.
struct Tables {
  std::array<unsigned char, 256> dos_to_win{}, win_to_dos{};
  std::array<std::string, 256> win_to_utf8;
  std::array<std::string, 256> dos_to_utf8;
  Tables() {
    for (int b = 0; b < 256; ++b) {
      dos_to_win[b] = win_to_dos[b] = static_cast<unsigned char>(b);
    }
    // The letters lie in two runs in CP866 but in one in CP1251: 0x80-0xAF go to 0xC0-0xEF, and
    // 0xE0-0xEF go to 0xF0-0xFF. The 64 table entries fill the remaining DOS bytes.
    for (int b = 0x80; b <= 0xAF; ++b) dos_to_win[b] = static_cast<unsigned char>(b + 0x40);
    for (int b = 0xE0; b <= 0xEF; ++b) dos_to_win[b] = static_cast<unsigned char>(b + 0x10);
    for (int i = 0; i < 64; ++i) dos_to_win[kWinHighToDos[i]] = static_cast<unsigned char>(0x80 + i);
    // The inversion loses nothing because no two DOS bytes share a target; a duplicate in
    // kWinHighToDos would leave one byte with its identity value.
    for (int b = 0x80; b < 256; ++b) win_to_dos[dos_to_win[b]] = static_cast<unsigned char>(b);
    for (int b = 0; b < 256; ++b) {
      // Three ranges: ASCII as it is, 0x80-0xBF by table, and the letters from U+0410 on, so 0xC0
      // gives U+0410 and 0xFF gives U+044F.
      char32_t cp = b < 0x80 ? static_cast<char32_t>(b) : b < 0xC0 ? kWinHighUnicode[b - 0x80] : 0x0410 + (b - 0xC0);
      append_utf8(win_to_utf8[b], cp);
    }
    for (int b = 0; b < 256; ++b) dos_to_utf8[b] = win_to_utf8[dos_to_win[b]];
  }
};
// Built on the first call and constant from then on, so callers may keep the reference.
const Tables& tables() {
  static const Tables t;
  return t;
}

// The CP1251 byte of one collected UTF-8 sequence, or '?'.
char win_of_sequence(std::string_view seq) {
  // The caller guarantees a sequence that is not empty. The letters are computed without a search:
  // D0 90 gives 0x90 + 0x30 = 0xC0, and D1 80 gives 0x80 + 0x70 = 0xF0. Other sequences are
  // compared with the 64 entries for 0x80-0xBF; a lone byte matches none of them, since those
  // entries are longer.
  const auto b0 = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 2) {
    const auto b1 = static_cast<unsigned char>(seq[1]);
    if (b0 == 0xD0 && b1 >= 0x90 && b1 <= 0xBF) return static_cast<char>(b1 + 0x30);
    if (b0 == 0xD1 && b1 >= 0x80 && b1 <= 0x8F) return static_cast<char>(b1 + 0x70);
  }
  const Tables& t = tables();
  for (int b = 0x80; b < 0xC0; ++b)
    if (t.win_to_utf8[b] == seq) return static_cast<char>(b);
  return '?';
}

// UTF-8 to CP1251 in pieces: a sequence left open at the end of one piece goes on in the next.
class Utf8Decoder {
 public:
  // A character is written when the next one begins, not when its own last byte arrives, so seq_
  // usually still holds something after a call. Bytes 0x80-0xC1 do not start a new sequence; they
  // join the one being collected. Stray bytes in a row therefore give one "?" together, and D0 90
  // 80 gives "?" rather than a letter and a "?".
  void feed(std::string_view in, std::string& out) {
    for (char c : in) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        close(out);
        out += c;
      } else if (b >= 0xC2) {
        close(out);
        seq_ += c;
      } else {
        seq_ += c;  // a continuation, or a lone one that opens a sequence of its own
      }
    }
  }
  void finish(std::string& out) { close(out); }

 private:
  // Calling it with nothing collected is harmless. A run of more than four bytes cannot be one
  // character and is not looked up.
  void close(std::string& out) {
    if (seq_.empty()) return;
    out += seq_.size() > 4 ? '?' : win_of_sequence(seq_);
    seq_.clear();
  }
  std::string seq_;
};

enum class Mode { dos, win, utf8, utf8b };

// An empty or unknown text gives nullopt rather than a mode, which leaves the default to the
// caller: RECODE uses a different one for each side.
std::optional<Mode> mode_of(std::string_view text) {
  std::string m(rtl::alltrim_view(text));
  for (char& c : m) c = static_cast<char>(cp866_lower(static_cast<unsigned char>(c)));
  if (m == "dos") return Mode::dos;
  if (m == "win") return Mode::win;
  if (m == "utf8") return Mode::utf8;
  if (m == "utf8b") return Mode::utf8b;
  return std::nullopt;
}
bool is_utf8(Mode m) { return m == Mode::utf8 || m == Mode::utf8b; }
std::string_view mode_name(Mode m) {
  switch (m) {
    case Mode::dos: return "dos";
    case Mode::win: return "win";
    case Mode::utf8: return "utf8";
    default: return "utf8b";
  }
}

// Every byte replaced by its text (one to three bytes), written straight into the output.
void append_mapped(const std::array<std::string, 256>& map, std::string_view in, std::string& out) {
  std::size_t at = out.size();
  // Makes room for the worst case of three bytes per input byte, then cuts the rest off at the
  // end. Two input bytes "A" and 0xC0 reserve six and use 1 + 2 = 3. A map entry longer than three
  // bytes would break this: its tail would not be copied but p would still move past it.
  out.resize(at + in.size() * 3);
  char* p = out.data() + at;
  for (char c : in) {
    const std::string& m = map[static_cast<unsigned char>(c)];
    p[0] = m[0];
    if (m.size() > 1) {
      p[1] = m[1];
      if (m.size() > 2) p[2] = m[2];
    }
    p += m.size();
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

// One conversion of a stream of blocks.
class FileConverter {
 public:
  FileConverter(Mode from, Mode to) : from_(from), to_(to) {}
  // Appends to out and leaves what is there. It counts on RECODE having refused equal modes and
  // UTF-8 on both sides: DOS to DOS, for instance, would fall into the UTF-8 branch.
  void block(std::string_view in, std::string& out) {
    const Tables& t = tables();
    if (first_) {
      first_ = false;
      if (to_ == Mode::utf8b) out += kBom;
      if (is_utf8(from_) && in.substr(0, 3) == kBom) in.remove_prefix(3);
    }
    if (from_ == Mode::dos) {
      if (to_ == Mode::win) {
        for (char c : in) out += static_cast<char>(t.dos_to_win[static_cast<unsigned char>(c)]);
      } else {
        append_mapped(t.dos_to_utf8, in, out);
      }
    } else if (from_ == Mode::win) {
      if (to_ == Mode::dos) {
        for (char c : in) out += static_cast<char>(t.win_to_dos[static_cast<unsigned char>(c)]);
      } else {
        append_mapped(t.win_to_utf8, in, out);
      }
    } else {
      // The decoder yields CP1251. Remembering where its output begins keeps to_dos off bytes that
      // out already held, which would otherwise be mapped a second time.
      std::size_t start = out.size();
      decoder_.feed(in, out);
      if (to_ == Mode::dos) to_dos(out, start);
    }
  }
  // Only a UTF-8 source can have a character pending; the one-byte code pages leave nothing over
  // between blocks.
  void finish(std::string& out) {
    if (!is_utf8(from_)) return;
    std::size_t start = out.size();
    decoder_.finish(out);
    if (to_ == Mode::dos) to_dos(out, start);
  }

 private:
  static void to_dos(std::string& s, std::size_t from) {
    const Tables& t = tables();
    for (std::size_t i = from; i < s.size(); ++i) s[i] = static_cast<char>(t.win_to_dos[static_cast<unsigned char>(s[i])]);
  }
  Mode from_, to_;
  bool first_ = true;
  Utf8Decoder decoder_;
};

}  // namespace

std::string DOS2WIN(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tables().dos_to_win[static_cast<unsigned char>(c)]);
  return out;
}

std::string WIN2DOS(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tables().win_to_dos[static_cast<unsigned char>(c)]);
  return out;
}

std::string WIN2UTF8(std::string_view text, bool byte_order_mark) {
  std::string out;
  // An empty text stays empty even when a byte-order mark is asked for.
  if (text.empty()) return out;
  out.reserve(text.size() * 2 + 3);
  if (byte_order_mark) out += kBom;
  for (char c : text) out += tables().win_to_utf8[static_cast<unsigned char>(c)];
  return out;
}

std::string UTF82WIN(std::string_view text) {
  // A text shorter than three bytes is no problem: substr then gives what there is, and the
  // comparison fails.
  if (text.substr(0, 3) == kBom) text.remove_prefix(3);
  std::string out;
  Utf8Decoder d;
  d.feed(text, out);
  d.finish(out);
  return out;
}

bool RECODE(std::string_view file, std::string_view from_text, std::string_view to_text, bool keep) {
  FrameGuard frame("RECODE", kModule);
  rtl::TraceOn tracing;
  // The defaults are applied before the modes are compared, so a source of "win" with an unknown
  // or empty target means win to win and is refused.
  const Mode from = mode_of(from_text).value_or(Mode::dos);
  const Mode to = mode_of(to_text).value_or(Mode::win);
  const std::string name(rtl::rtrim_view(file));
  if (name.empty() || from == to || (is_utf8(from) && is_utf8(to))) return false;
  os::DosNames& names = os::dos_names();
  auto entry = os::file_entry(names, name);
  if (!entry || entry->is_directory() || entry->size == 0) return false;

  os::HostFile source;
  // The source is opened with DenyAll, so no other program can change it between two reads.
  if (os::open_dos_file(source, names, name, os::Access::Read, os::Share::DenyAll) != 0) return false;
  os::Replacement converted;
  if (converted.create(names, name) != 0) return false;

  FileConverter conv(from, to);
  std::string in(kBlock, '\0'), out;
  std::uint64_t read_at = 0, write_at = 0;
  bool any_in = false;
  // Writes out at the running position and empties it, so that out holds one block's result at a
  // time. It succeeds without writing when there is nothing to write, as after a block that ends
  // inside its first character.
  auto put = [&]() {
    if (out.empty()) return true;
    if (!converted.file().write_at(out.data(), out.size(), write_at)) return false;
    write_at += out.size();
    out.clear();
    return true;
  };
  for (;;) {
    auto got = source.read_at(in.data(), in.size(), read_at);
    if (got < 0) return false;
    if (got == 0) break;
    any_in = true;
    read_at += static_cast<std::uint64_t>(got);
    conv.block(std::string_view(in.data(), static_cast<std::size_t>(got)), out);
    if (!put()) return false;
  }
  conv.finish(out);
  if (!put()) return false;
  // A file that converts to nothing (only a byte-order mark) is left as it was.
  if (any_in && write_at == 0) return false;
  // Closed before the copy and the commit, since both work on the same name that this handle holds
  // with DenyAll.
  source.close();
  if (keep) {
    // Copied while the name still stands for the unconverted bytes: "a.txt" from dos is kept as
    // "a.txt.dos". If the copy fails, the conversion is not committed; if the commit fails, the
    // copy stays.
    const std::string kept = name + "." + std::string(mode_name(from));
    if (!os::copy_file_replacing(names, name, kept)) return false;
  }
  return converted.commit() == 0;
}

// ---------------------------------------------------------------------------------------------

KESTREL_FUNCTION(DOS2WIN) { return Value::string(DOS2WIN(args.text_or(1))); }
KESTREL_FUNCTION(WIN2DOS) { return Value::string(WIN2DOS(args.text_or(1))); }
KESTREL_FUNCTION(WIN2UTF8) { return Value::string(WIN2UTF8(args.text_or(1), !rtl::is_empty(args[2]))); }
KESTREL_FUNCTION(UTF82WIN) { return Value::string(UTF82WIN(args.text_or(1))); }
// Arguments count from 1. A value that is not empty in the fourth place asks for the unconverted
// file to be kept.
KESTREL_FUNCTION(RECODE) {
  return Value::logical(RECODE(args.text_or(1), args.text_or(2, "dos"), args.text_or(3, "win"), !rtl::is_empty(args[4])));
}

}  // namespace lodka

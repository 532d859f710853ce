/*
 * Turns dBASE-style table bytes into a checked layout and field values and back, and moves
 * fixed-length records between callers, memory buffers and the disk. Opening parses the header
 * into a DbfLayout whose header length and record length then give the file offset of each record.
 * In exclusive use, appends gather in one buffer and rewrites in another, while reads of
 * neighbouring records come from a window. count_ covers buffered appends and disk_count_ the
 * records written, so a record number above disk_count_ lives in pending_. Writing goes in a fixed
 * order: rewrites, then appended records, then the header count, which is what keeps a table cut
 * short readable.
 */
#include "kestrel/rdd/dbf.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "kestrel/core/error.h"
#include "kestrel/os/doserr.h"
#include "kestrel/rdd/table_error.h"

namespace kestrel::rdd {
namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::size_t kMaxFields = 1024;  // a header length of 64 KiB allows about 2046
constexpr std::size_t kWindowBytes = 64 * 1024;
// Limit for each of the two write buffers, appends and rewrites. Reaching it makes append_record
// or write_record send the gathered run to the file.
constexpr std::size_t kPendingBytes = 256 * 1024;

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Little-endian. The top byte is widened to unsigned before its shift, because a value of 0x80 or
// more shifted by 24 would run into the sign bit of int.
std::uint32_t get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(char* p, std::uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
void put32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Works on ASCII letters alone and ignores the locale, so bytes of any code page above 0x7F pass
// unchanged.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

[[noreturn]] void damaged(const std::string& file, const std::string& what) {
  throw TableError(EG_CORRUPTION, 0, file, "damaged table header: " + what);
}

}  // namespace

// Indexed by the number of decimals, 0 to 20. Powers of ten up to 1e22 are exact in a double, so
// dividing by an entry rounds just once.
const double kPow10[21] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                         1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};

bool DbfLayout::has_memo() const {
  for (const Field& f : fields)
    if (f.type == 'M') return true;
  return false;
}

int DbfLayout::field_index(std::string_view name) const {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (same_name(fields[i].name, name)) return static_cast<int>(i);
  return -1;
}

// The checks build on each other: 32 bytes must exist before the fixed fields are read, and the
// whole header length must exist before the descriptor loop, which then needs no further check
// against the size of bytes.
DbfLayout parse_dbf_header(std::string_view bytes, const std::string& file) {
  if (bytes.size() < kHeaderSize) damaged(file, "file shorter than a header");
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  DbfLayout layout;
  DbfHeader& h = layout.header;
  h.version = p[0];
  switch (h.version) {
    case 0x02: case 0x03: case 0x83: case 0x8B: case 0x8E: case 0xF5: case 0x43: case 0x63:
    case 0xCB: break;
    default: damaged(file, "unknown version byte");
  }
  // Year: either year - 1900 or year mod 100 (small values are this century).
  h.year = p[1] >= 100 ? 1900 + p[1] : (p[1] < 80 ? 2000 + p[1] : 1900 + p[1]);
  h.month = p[2];
  h.day = p[3];
  h.count = get32(p + 4);
  h.header_length = get16(p + 8);
  h.record_length = get16(p + 10);
  h.codepage = p[29];
  if (h.header_length < kHeaderSize + 1) damaged(file, "header length too small");
  if (bytes.size() < h.header_length) damaged(file, "file shorter than its header");
  if (h.record_length < 1) damaged(file, "record length 0");

  std::uint32_t offset = 1;
  // Stops at the 0x0D mark or at the header length, whichever comes first. With two fields and a
  // header length of 97, descriptors sit at 32 and 64 and the mark at 96; bytes after the mark are
  // ignored.
  for (std::size_t pos = kHeaderSize; pos < h.header_length; pos += kDescriptorSize) {
    if (p[pos] == 0x0D) break;
    if (pos + kDescriptorSize > h.header_length) damaged(file, "descriptors run past the header");
    if (layout.fields.size() >= kMaxFields) damaged(file, "too many fields");
    const unsigned char* d = p + pos;
    Field f;
    for (int i = 0; i < 11 && d[i] != 0; ++i) f.name.push_back(ascii_upper(static_cast<char>(d[i])));
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    if (f.name.empty()) damaged(file, "field without a name");
    f.type = ascii_upper(static_cast<char>(d[11]));
    f.length = d[16];
    f.decimals = d[17];
    switch (f.type) {
      case 'C':
        // Character fields longer than 255 keep the high byte of the length in the decimals.
        f.length = static_cast<std::uint16_t>(d[16] | (d[17] << 8));
        f.decimals = 0;
        break;
      case 'F': f.type = 'N'; [[fallthrough]];
      case 'N':
        // A field with decimals needs room for the point and at least one digit before it. Width 5
        // with 3 decimals holds 1.234 and passes (3 + 1 < 5); width 4 with 3 decimals is refused.
        // Width 0 is caught after the switch.
        if (f.length > 20 || (f.decimals > 0 && f.decimals + 1 >= f.length))
          damaged(file, "bad numeric width of field " + f.name);
        break;
      case 'D': if (f.length != 8) damaged(file, "date field " + f.name + " is not 8 wide"); break;
      case 'L': if (f.length != 1) damaged(file, "logical field " + f.name + " is not 1 wide"); break;
      case 'M': if (f.length != 10) damaged(file, "memo field " + f.name + " is not 10 wide"); break;
      default: damaged(file, std::string("field ") + f.name + " of unknown type '" + f.type + "'");
    }
    if (f.length == 0) damaged(file, "field " + f.name + " of width 0");
    // Offsets are summed from the widths, starting at 1 to step over the deletion flag. Widths 10,
    // 8 and 8 give offsets 1, 11 and 19, and a total of 27.
    f.offset = offset;
    offset += f.length;
    layout.fields.push_back(std::move(f));
  }
  if (layout.fields.empty()) damaged(file, "no fields");
  // A record longer than its fields is accepted. The stride through the file stays the header's
  // record length, so the spare bytes at the end of each record belong to no field.
  if (offset > h.record_length) damaged(file, "fields longer than the record");
  return layout;
}

// Takes the fields by value because it normalises them: names and types become upper case, and D,
// L and M get their fixed widths whatever the caller passed.
DbfLayout make_dbf_layout(std::vector<Field> fields) {
  auto bad = [](const std::string& what) -> TableError {
    return TableError(EG_ARG, 0, "", what);
  };
  if (fields.empty()) throw bad("a table needs at least one field");
  if (fields.size() > kMaxFields) throw bad("too many fields");
  DbfLayout layout;
  std::uint32_t offset = 1;
  for (Field& f : fields) {
    for (char& c : f.name) c = ascii_upper(c);
    if (f.name.empty() || f.name.size() > 10) throw bad("bad field name '" + f.name + "'");
    for (char c : f.name)
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
        throw bad("bad field name '" + f.name + "'");
    if (f.name[0] >= '0' && f.name[0] <= '9') throw bad("bad field name '" + f.name + "'");
    // Names already in the layout are upper case, as is this one, so a plain comparison also finds
    // duplicates that differed in case.
    for (const Field& g : layout.fields)
      if (g.name == f.name) throw bad("field " + f.name + " given twice");
    f.type = ascii_upper(f.type);
    switch (f.type) {
      case 'C':
        if (f.length < 1) throw bad("bad width of field " + f.name);
        f.decimals = 0;
        break;
      case 'N':
        if (f.length < 1 || f.length > 20 || (f.decimals > 0 && f.decimals + 1 >= f.length))
          throw bad("bad width of field " + f.name);
        break;
      case 'D': f.length = 8; f.decimals = 0; break;
      case 'L': f.length = 1; f.decimals = 0; break;
      case 'M': f.length = 10; f.decimals = 0; break;
      default: throw bad(std::string("bad type '") + f.type + "' of field " + f.name);
    }
    f.offset = offset;
    offset += f.length;
    // Checked after each field, so the sum stays small enough for 32 bits and the later cast to a
    // 16-bit record length loses nothing.
    if (offset > 0xFFFF) throw bad("record longer than 65535 bytes");
    layout.fields.push_back(std::move(f));
  }
  DbfHeader& h = layout.header;
  h.version = layout.has_memo() ? 0x83 : 0x03;
  // The extra byte is the 0x0D mark. Even 1024 fields give 32 + 32 * 1024 + 1 = 32801, which fits
  // 16 bits.
  h.header_length = static_cast<std::uint16_t>(kHeaderSize + kDescriptorSize * layout.fields.size() + 1);
  h.record_length = static_cast<std::uint16_t>(offset);
  h.count = 0;
  stamp_today(h);
  return layout;
}

std::string encode_dbf_header(const DbfLayout& layout) {
  const DbfHeader& h = layout.header;
  // Starting from zero bytes pads short names with NUL, which is where the parser stops reading a
  // name, and leaves the bytes not set below at zero.
  std::string out(h.header_length, '\0');
  char* p = out.data();
  p[0] = static_cast<char>(h.version);
  p[1] = static_cast<char>(h.year >= 1900 ? h.year - 1900 : h.year);
  p[2] = static_cast<char>(h.month);
  p[3] = static_cast<char>(h.day);
  put32(p + 4, h.count);
  put16(p + 8, h.header_length);
  put16(p + 10, h.record_length);
  p[29] = static_cast<char>(h.codepage);
  std::size_t pos = kHeaderSize;
  for (const Field& f : layout.fields) {
    char* d = p + pos;
    std::memcpy(d, f.name.data(), std::min<std::size_t>(f.name.size(), 10));
    d[11] = f.type;
    if (f.type == 'C') {
      d[16] = static_cast<char>(f.length & 0xFF);
      d[17] = static_cast<char>(f.length >> 8);
    } else {
      d[16] = static_cast<char>(f.length);
      d[17] = static_cast<char>(f.decimals);
    }
    pos += kDescriptorSize;
  }
  // A layout parsed from a header without the end mark has no room for one: its header length ends
  // right after the last descriptor, and writing there would run past the string.
  if (pos < out.size()) p[pos] = 0x0D;
  return out;
}

void stamp_today(DbfHeader& h) {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  h.year = 1900 + tm.tm_year;
  h.month = tm.tm_mon + 1;
  h.day = tm.tm_mday;
}


// The quick reader takes the usual text and leaves n untouched when it refuses. What remains for
// the loop below is blank text, trailing blanks, a plus sign, blanks after the sign and more than
// 18 digits.
NumericText decode_numeric(std::string_view s) {
  NumericText n;
  if (decode_plain_numeric(s, n)) return n;
  std::size_t i = 0, e = s.size();
  while (i < e && s[i] == ' ') ++i;
  while (e > i && s[e - 1] == ' ') --e;
  if (i == e) return n;
  n.empty = false;
  bool negative = false;
  if (s[i] == '-' || s[i] == '+') {
    negative = s[i] == '-';
    ++i;
    while (i < e && s[i] == ' ') ++i;  // some writers leave blanks after the sign
  }
  std::int64_t mantissa = 0;
  // fraction is -1 until a point is seen and then counts the digits after it. For "1.50 " the loop
  // ends with mantissa 150 and fraction 2, which gives 1.5.
  int digits = 0, fraction = -1;
  bool any = false;
  double big = 0;
  for (; i < e; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      any = true;
      // Up to 18 significant digits stay exact in the 64-bit mantissa; leading zeros do not use up
      // the allowance. From the 19th on, big takes over as a double seeded from the mantissa, and
      // the result no longer counts as integral.
      if (digits < 18) {
        mantissa = mantissa * 10 + (c - '0');
        if (mantissa != 0) ++digits;
      } else {
        big = (big == 0 ? static_cast<double>(mantissa) : big) * 10 + (c - '0');
      }
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else {
      n.valid = false;
      return NumericText{false, false, true, 0, 0};
    }
  }
  // A sign or a point without a digit is not a number. It reads as 0 with valid false, unlike an
  // all-blank field, which is valid and empty.
  if (!any) {
    n.valid = false;
    return NumericText{false, false, true, 0, 0};
  }
  if (fraction < 0) fraction = 0;
  double d = big != 0 ? big : static_cast<double>(mantissa);
  if (fraction > 0) d /= fraction <= 20 ? kPow10[fraction] : std::pow(10.0, fraction);
  if (negative) d = -d;
  n.d = d;
  // "5." still counts as integral, since no digit follows the point. The integer value is 0 when
  // this flag is false, so callers must test the flag before using i.
  n.integral = fraction == 0 && big == 0;
  n.i = n.integral ? (negative ? -mantissa : mantissa) : 0;
  return n;
}

bool encode_numeric(double v, int length, int decimals, char* out) {
  char buf[48];
  int len = 0;
  bool negative = v < 0;
  double a = std::fabs(v);
  // Scaled integer formatting where it is exact; the nudge rounds the binary neighbours of
  // decimal halves (1.005) away from zero, as xBase does.
  double scaled = a * kPow10[decimals < 20 ? decimals : 20];
  // Below 9e17 the scaled value fits the 64-bit integer. For 1.005 with 2 decimals the product is
  // just under 100.5; the nudge and the added half lift it to 101, which prints as 1.01.
  if (std::isfinite(v) && scaled < 9e17) {
    auto r = scaled < 1e13 ? static_cast<std::uint64_t>(std::floor(scaled * (1 + 4e-16) + 0.5))
                           : static_cast<std::uint64_t>(scaled);
    // Digits are collected from the lowest up and written out in reverse. For 0.05 with 2 decimals
    // r is 5, so the digits are 5, 0, 0 after padding and the text becomes 0.05.
    char digits[24];
    int nd = 0;
    do {
      digits[nd++] = static_cast<char>('0' + r % 10);
      r /= 10;
    } while (r != 0);
    while (nd <= decimals) digits[nd++] = '0';  // at least one digit before the point
    // The sign is decided after rounding: -0.001 with 2 decimals has only zero digits left and is
    // written as 0.00 without a minus.
    if (negative) {
      bool all_zero = true;
      for (int k = 0; k < nd; ++k) all_zero = all_zero && digits[k] == '0';
      if (!all_zero) buf[len++] = '-';
    }
    for (int k = nd - 1; k >= 0; --k) {
      buf[len++] = digits[k];
      if (k == decimals && decimals > 0) buf[len++] = '.';
    }
  } else if (std::isfinite(v)) {
    len = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    if (len < 0 || len >= static_cast<int>(sizeof buf)) len = static_cast<int>(sizeof buf);
  } else {
    // Infinity and NaN have no field text, so a length one above the width sends them into the
    // overflow branch.
    len = length + 1;  // does not fit
  }
  // The fill keeps the decimal point in its column when there is room: width 6 with 2 decimals
  // gives ***.** and width 4 without decimals gives ****.
  if (len > length) {
    std::memset(out, '*', static_cast<std::size_t>(length));
    if (decimals > 0 && decimals + 1 < length) out[length - decimals - 1] = '.';
    return false;
  }
  std::memset(out, ' ', static_cast<std::size_t>(length - len));
  std::memcpy(out + (length - len), buf, static_cast<std::size_t>(len));
  return true;
}

bool decode_logical(char c) { return c == 'T' || c == 't' || c == 'Y' || c == 'y'; }

// An all-blank field succeeds with block 0. Blanks or NULs may follow the digits, but a digit
// after them, as in "12 3", is refused, and block stays 0 on every refusal.
bool decode_memo_block(std::string_view s, std::uint32_t& block) {
  block = 0;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  std::uint64_t n = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' || c == '\0') {
      for (; i < s.size(); ++i)
        if (s[i] != ' ' && s[i] != '\0') return false;
      break;
    }
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps n below 2^32 before the next multiplication, so the 64-bit
    // sum cannot overflow however long the text is.
    if (n > 0xFFFFFFFFu) return false;
  }
  block = static_cast<std::uint32_t>(n);
  return true;
}

void encode_memo_block(std::uint32_t block, char* out) {
  if (block == 0) {
    std::memset(out, ' ', 10);
    return;
  }
  char buf[16];
  // The largest 32-bit number, 4294967295, has exactly 10 digits, so the text is 10 wide for any
  // block. The terminator stays in buf and is not copied to the record.
  int n = std::snprintf(buf, sizeof buf, "%10u", block);
  std::memcpy(out, buf + (n - 10), 10);
}

// ---------------------------------------------------------------------------------------

DbfFile::~DbfFile() {
  try {
    close();
  } catch (...) {
    // a destructor cannot report; close() explicitly to see write errors
  }
}

// Closing first writes this table's own buffers while its old file is still open. Unwritten
// appends and rewrites of the other table come along with its file, and the other is left with
// zero counts and no rewrites.
void DbfFile::take(DbfFile& other) {
  close();
  file_ = std::move(other.file_);
  view_ = std::move(other.view_);
  layout_ = std::move(other.layout_);
  count_ = other.count_;
  disk_count_ = other.disk_count_;
  stamped_ = other.stamped_;
  header_dirty_ = other.header_dirty_;
  windowed_ = other.windowed_;
  cache_ = std::move(other.cache_);
  cache_first_ = other.cache_first_;
  cache_count_ = other.cache_count_;
  pending_ = std::move(other.pending_);
  rewrites_ = std::move(other.rewrites_);
  rewrite_first_ = other.rewrite_first_;
  other.rewrites_.clear();
  other.count_ = other.disk_count_ = other.cache_count_ = 0;
}

// Picks up the file's last error when called, so call it directly after the failed operation,
// before another one can replace that code.
void DbfFile::fail(int gen_code, const std::string& what) {
  throw TableError(gen_code, file_.last_error(), file_.path(), what);
}

void DbfFile::open(const std::string& path, os::Access access, os::Share share) {
  close();
  if (int rc = file_.open(path, access, share); rc != 0)
    throw TableError(EG_OPEN, rc, path, "cannot open table");
  // Read in two steps: the first 32 bytes give the header length at bytes 8 and 9, then the whole
  // header is read from the start. A short read shrinks head, and the parser reports the file as
  // damaged.
  std::string head(kHeaderSize, '\0');
  std::ptrdiff_t got = file_.read_at(head.data(), head.size(), 0);
  if (got < 0) fail(EG_READ, "cannot read table header");
  head.resize(static_cast<std::size_t>(got));
  if (head.size() >= kHeaderSize) {
    std::size_t hlen = get16(reinterpret_cast<const unsigned char*>(head.data()) + 8);
    if (hlen > kHeaderSize) {
      head.resize(hlen);
      got = file_.read_at(head.data(), hlen, 0);
      if (got < 0) fail(EG_READ, "cannot read table header");
      head.resize(static_cast<std::size_t>(got));
    }
  }
  try {
    layout_ = parse_dbf_header(head, path);
  } catch (...) {
    file_.close();
    throw;
  }
  const DbfHeader& h = layout_.header;
  // The size after the header: another station appends the record before the count.
  std::int64_t size = file_.size();
  // Computed in 64 bits, since count times record length can exceed 32. The end mark is not
  // counted: a header of 97 and 3 records of 20 need 157 bytes, so a missing mark or extra bytes
  // pass.
  std::uint64_t need = h.header_length + static_cast<std::uint64_t>(h.count) * h.record_length;
  if (size >= 0 && static_cast<std::uint64_t>(size) < need) {
    file_.close();
    damaged(path, "file shorter than its record count");
  }
  count_ = disk_count_ = h.count;
  stamped_ = header_dirty_ = false;
  windowed_ = share == os::Share::DenyAll;
  view_.attach(file_);
  // The window holds whole records and at least one, even if a record is larger than the limit. At
  // 100 bytes per record that is 655 records, or 65500 bytes.
  cache_.assign(std::max<std::size_t>(kWindowBytes / h.record_length, 1) * h.record_length, '\0');
  cache_count_ = 0;
  pending_.clear();
  rewrites_.clear();
}

void DbfFile::create(const std::string& path, const DbfLayout& layout) {
  os::HostFile f;
  if (int rc = f.create(path, os::Share::DenyAll); rc != 0)
    throw TableError(EG_CREATE, rc, path, "cannot create table");
  std::string bytes = encode_dbf_header(layout);
  bytes.push_back(kEndMark);
  if (!f.write_at(bytes.data(), bytes.size(), 0))
    throw TableError(EG_CREATE, f.last_error(), path, "cannot write table header");
}

// Buffers are written while the file is still open. When flush throws, the file stays open, so the
// caller can still see the error and try again.
void DbfFile::close() {
  if (!file_.is_open()) return;
  flush();
  view_.detach();
  file_.close();
  cache_count_ = 0;
}

std::uint32_t DbfFile::refresh_count() {
  // Buffered appends are not in the header yet, so reading the count from the file here would lose
  // them.
  if (!pending_.empty()) return count_;  // exclusive use: nobody else appends
  unsigned char b[4];
  if (read_at(b, 4, 4) != 4) fail(EG_READ, "cannot read table header");
  std::uint32_t n = get32(b);
  if (n != count_) {
    // Trust a new count only when the file holds those records.
    std::int64_t size = file_.size();
    std::uint64_t need = layout_.header.header_length + static_cast<std::uint64_t>(n) * record_length();
    if (size >= 0 && static_cast<std::uint64_t>(size) < need)
      throw TableError(EG_CORRUPTION, 0, path(), "damaged table: file shorter than its record count");
    // A smaller count means the table was cut back, so windowed records may be gone or replaced.
    // Growth leaves the existing records in place and the window stays.
    if (n < count_) cache_count_ = 0;
    count_ = disk_count_ = n;
  }
  return count_;
}

// Needs recno within 1..disk_count_. Reading forward, the window starts at recno; with 655 records
// per window and the old one starting at 2000, a step back to 1999 loads 1345 to 1999, so further
// steps back find their records in memory.
void DbfFile::load_window(std::uint32_t recno) {
  std::uint32_t per = static_cast<std::uint32_t>(cache_.size() / record_length());
  std::uint32_t first = recno;
  // Moving backwards: load the window that ends at recno.
  if (cache_count_ != 0 && recno + 1 == cache_first_) first = recno >= per ? recno - per + 1 : 1;
  std::uint32_t n = std::min(per, disk_count_ - first + 1);
  std::uint64_t off = layout_.header.header_length + static_cast<std::uint64_t>(first - 1) * record_length();
  std::ptrdiff_t got = read_at(cache_.data(), static_cast<std::size_t>(n) * record_length(), off);
  if (got < 0) fail(EG_READ, "cannot read record");
  // A partly read last record is left out of the window. It counts as damage just when the
  // requested record itself was not read whole.
  std::uint32_t whole = static_cast<std::uint32_t>(got / record_length());
  if (whole == 0 || first + whole <= recno) {
    cache_count_ = 0;
    throw TableError(EG_CORRUPTION, 0, path(), "damaged table: record " + std::to_string(recno) + " is cut short");
  }
  cache_first_ = first;
  cache_count_ = whole;
}

const char* DbfFile::window_record_slow(std::uint32_t recno) {
  if (!windowed_ || recno == 0 || recno > disk_count_) return nullptr;
  // A jump (a move in index order, GOTO) reads the one record: read_record does that.
  if (!walking_to(recno)) return nullptr;
  last_read_ = recno;
  load_window(recno);
  return cache_.data() + static_cast<std::size_t>(recno - cache_first_) * record_length();
}

// A window pays off for a walk through neighbouring records, not for a jump.
bool DbfFile::walking_to(std::uint32_t recno) const {
  // Window hits are served in line and do not update last_read_, so after a run of them it lags
  // behind. The tests against both edges of the window recognise that the walk continues.
  return recno == last_read_ + 1 || recno + 1 == last_read_ ||
         (cache_count_ != 0 && (recno == cache_first_ + cache_count_ || recno + 1 == cache_first_));
}

void DbfFile::read_record_slow(std::uint32_t recno, char* buf) {
  if (recno == 0 || recno > count_) fail(EG_READ, "record number out of range");
  std::size_t rl = record_length();
  if (recno > disk_count_) {
    // Buffered appends are numbered on from the disk: with disk_count_ at 100, record 103 is the
    // third in pending_, at index 2.
    std::memcpy(buf, pending_.data() + (recno - disk_count_ - 1) * rl, rl);
    return;
  }
  bool in_window = cache_count_ != 0 && recno >= cache_first_ && recno < cache_first_ + cache_count_;
  // Must be worked out before last_read_ is set to recno, because the test compares recno with the
  // record read before it.
  bool walking = windowed_ && walking_to(recno);
  last_read_ = recno;
  if (!in_window && !walking) {
    std::uint64_t off = layout_.header.header_length + static_cast<std::uint64_t>(recno - 1) * rl;
    std::ptrdiff_t got = read_at(buf, rl, off);
    if (got < 0) fail(EG_READ, "cannot read record");
    if (static_cast<std::size_t>(got) != rl)
      throw TableError(EG_CORRUPTION, 0, path(), "damaged table: record " + std::to_string(recno) + " is cut short");
    return;
  }
  if (!in_window) load_window(recno);
  std::memcpy(buf, cache_.data() + (recno - cache_first_) * rl, rl);
}

void DbfFile::write_record(std::uint32_t recno, const char* buf) {
  if (recno == 0 || recno > count_) fail(EG_WRITE, "record number out of range");
  std::size_t rl = record_length();
  if (recno > disk_count_) {
    std::memcpy(pending_.data() + (recno - disk_count_ - 1) * rl, buf, rl);
    return;
  }
  if (exclusive()) {
    // Nobody else reads the file: a walk that rewrites its records writes them in runs.
    const std::uint32_t run = static_cast<std::uint32_t>(rewrites_.size() / rl);
    // With a run of 10 to 12, record 11 is replaced in place and 13 extends the run. Record 9 or
    // 20 has the run written first and then starts a new one, because a run must stay consecutive
    // to go out in a single write.
    if (run != 0 && recno >= rewrite_first_ && recno < rewrite_first_ + run) {
      std::memcpy(rewrites_.data() + static_cast<std::size_t>(recno - rewrite_first_) * rl, buf, rl);
    } else {
      if (run != 0 && recno != rewrite_first_ + run) flush_rewrites();
      if (rewrites_.empty()) rewrite_first_ = recno;
      rewrites_.insert(rewrites_.end(), buf, buf + rl);
    }
  } else {
    std::uint64_t off = layout_.header.header_length + static_cast<std::uint64_t>(recno - 1) * rl;
    if (!file_.write_at(buf, rl, off)) fail(EG_WRITE, "cannot write record");
  }
  // The window may hold the old bytes of this record, and window hits skip the file, so it is
  // patched here.
  if (cache_count_ != 0 && recno >= cache_first_ && recno < cache_first_ + cache_count_)
    std::memcpy(cache_.data() + (recno - cache_first_) * rl, buf, rl);
  // A rewrite leaves the count alone but must update the header's date. One stamp covers the
  // session, so later rewrites do not mark the header again.
  if (!stamped_) header_dirty_ = true;
  if (rewrites_.size() >= kPendingBytes) flush_rewrites();
}

void DbfFile::flush_rewrites() {
  if (rewrites_.empty()) return;
  std::uint64_t off = layout_.header.header_length + static_cast<std::uint64_t>(rewrite_first_ - 1) * record_length();
  const bool ok = file_.write_at(rewrites_.data(), rewrites_.size(), off);
  // A failed run is dropped like a failed single write: the error says the records are not
  // written, and a later run must not write them behind the caller's back.
  rewrites_.clear();
  if (!ok) fail(EG_WRITE, "cannot write record");
}

std::uint32_t DbfFile::append_record(const char* buf) {
  if (read_only()) fail(EG_READONLY, "table is read-only");
  std::size_t rl = record_length();
  // Tested before count_ + 1 is formed below, which would wrap to 0 in 32 bits and let the size
  // check pass.
  if (count_ == 0xFFFFFFFFu) fail(EG_LIMIT, "table is full");
  std::uint64_t end = layout_.header.header_length + static_cast<std::uint64_t>(count_ + 1) * rl;
  // Record data must stay below the lock offsets, or a lock on a record number would cover real
  // table bytes.
  if (end >= kLockBase) fail(EG_LIMIT, "table would reach the lock region");
  if (exclusive()) {
    pending_.insert(pending_.end(), buf, buf + rl);
    ++count_;
    if (pending_.size() >= kPendingBytes) flush();
    return count_;
  }
  // Record and end mark first, then the count that covers them.
  std::string bytes(buf, rl);
  bytes.push_back(kEndMark);
  // The new record starts where the old end mark stood, and a new mark goes out with it in the
  // same write. count_ rises after that write succeeds, so a failed append leaves the number of
  // records unchanged.
  std::uint64_t off = layout_.header.header_length + static_cast<std::uint64_t>(count_) * rl;
  if (!file_.write_at(bytes.data(), bytes.size(), off)) fail(EG_WRITE, "cannot append record");
  ++count_;
  disk_count_ = count_;
  write_header_count(count_);
  return count_;
}

// Rewrites just the first 8 bytes: version, date and count. The descriptors and the lengths stay
// as they are in the file.
void DbfFile::write_header_count(std::uint32_t count) {
  DbfHeader& h = layout_.header;
  if (!stamped_) {
    stamp_today(h);
    stamped_ = true;
  }
  char b[8];
  b[0] = static_cast<char>(h.version);
  b[1] = static_cast<char>(h.year - 1900);
  b[2] = static_cast<char>(h.month);
  b[3] = static_cast<char>(h.day);
  put32(b + 4, count);
  h.count = count;
  if (!file_.write_at(b, sizeof b, 0)) fail(EG_WRITE, "cannot write table header");
  header_dirty_ = false;
}

// Does nothing for a closed or read-only table. Otherwise the header is written last, so its count
// covers records that the file already holds.
void DbfFile::flush(bool sync) {
  if (!file_.is_open() || read_only()) return;
  flush_rewrites();
  if (!pending_.empty()) {
    std::size_t rl = record_length();
    // The mark joins the buffer just for this write, so records and mark go out together. It is
    // taken off again on success and failure alike, because pending_ must hold whole records for
    // the offset arithmetic elsewhere.
    pending_.push_back(kEndMark);
    std::uint64_t off = layout_.header.header_length + static_cast<std::uint64_t>(disk_count_) * rl;
    bool ok = file_.write_at(pending_.data(), pending_.size(), off);
    pending_.pop_back();
    if (!ok) {
      // A full disk takes part of the run: count what reached the file whole, so the header
      // covers every complete record, and keep the rest for a later try.
      int code = file_.last_error();
      std::int64_t size = file_.size();
      std::uint64_t start = layout_.header.header_length + static_cast<std::uint64_t>(disk_count_) * rl;
      std::uint64_t whole = size > 0 && static_cast<std::uint64_t>(size) > start
                                ? (static_cast<std::uint64_t>(size) - start) / rl
                                : 0;
      // The file size may include the end mark or other bytes after the run, so the result is
      // capped at the number of records that were waiting. If 5 waited and 3 arrived whole, the
      // header counts those 3 and 2 stay buffered.
      whole = std::min<std::uint64_t>(whole, count_ - disk_count_);
      if (whole > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole * rl));
        disk_count_ += static_cast<std::uint32_t>(whole);
        write_header_count(disk_count_);
      }
      throw TableError(EG_WRITE, code, file_.path(), "cannot write appended records");
    }
    pending_.clear();
    disk_count_ = count_;
    write_header_count(count_);
  } else if (header_dirty_) {
    write_header_count(count_);
  }
  if (sync && !file_.sync()) fail(EG_WRITE, "cannot commit table");
}

}  // namespace kestrel::rdd

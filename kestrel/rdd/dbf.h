// DBF table file (dBASE III layout): header, field descriptors, fixed-length records, the end
// mark, and the record and file locks of the lock scheme.
//
// What it promises to the work area:
// - Every table other writers produce in this layout opens (version 0x03/0x83 and the other
//   memo versions, either year convention, an extra byte after the descriptor end, a missing
//   or extra end mark); a damaged header or a file shorter than its record count is refused
//   with a clear TableError, never read wrongly.
// - After every append the file is consistent: the records are written before the header
//   count that covers them, so a table cut short at any point opens with a count that matches
//   its records. In exclusive use appends are gathered and written in runs (same order), and
//   so are rewrites of neighbouring records; a read of the file writes a pending run first.
// - In exclusive use (and in shared use while a bulk operation scans) records are read through
//   a window of neighbouring records; otherwise every read goes to the file, so a station
//   sees the others' committed changes as soon as it reads the record again. A table on a
//   local file system is read through a shared mapping (kestrel/os/fileview.h), which sees
//   those changes as a read call does, without the call.
// Values are not interpreted here beyond the byte forms of the field types (numeric text,
// memo block numbers); the work area turns bytes into runtime values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/os/fileview.h"
#include "kestrel/os/hostfile.h"

namespace kestrel::rdd {

// Lock scheme: record n locks the byte kLockBase + n; a file lock covers kFileLockLength
// bytes from kLockBase; the append lock (count, new record and header between stations) is
// the byte kLockBase itself, which no record uses and every file lock covers.
inline constexpr std::uint64_t kLockBase = 1'000'000'000;
inline constexpr std::uint64_t kFileLockLength = 1'000'000'000;

inline constexpr char kActive = ' ';
inline constexpr char kDeleted = '*';
inline constexpr char kEndMark = 0x1A;

struct Field {
  std::string name;           // upper case, at most 10 characters
  char type = 'C';            // C N D L M (F reads as N)
  std::uint16_t length = 0;   // bytes in the record
  std::uint8_t decimals = 0;  // N only
  std::uint32_t offset = 0;   // from the start of the record; byte 0 is the deletion flag
};

struct DbfHeader {
  std::uint8_t version = 0x03;
  int year = 0, month = 0, day = 0;  // date of the last update
  std::uint32_t count = 0;
  std::uint16_t header_length = 0;
  std::uint16_t record_length = 0;
  std::uint8_t codepage = 0;
};

struct DbfLayout {
  DbfHeader header;
  std::vector<Field> fields;
  bool has_memo() const;
  int field_index(std::string_view name) const;  // 0-based, -1 when absent; case-insensitive
};

// Reads the header and the descriptors from the first bytes of a file (at least the header
// length). Throws TableError (EG_CORRUPTION) naming what is wrong.
DbfLayout parse_dbf_header(std::string_view bytes, const std::string& file);
// A layout for a new table: checks names, types and widths (TableError EG_ARG with a message
// naming the field), computes offsets, lengths and the version byte.
DbfLayout make_dbf_layout(std::vector<Field> fields);
// The header_length bytes of header and descriptors.
std::string encode_dbf_header(const DbfLayout& layout);

// Field byte forms.
struct NumericText {
  bool empty = true;     // all blanks
  bool valid = true;     // false: not a number (read as 0)
  bool integral = true;  // no fraction digits
  std::int64_t i = 0;    // the value when integral and in range
  double d = 0;
};
NumericText decode_numeric(std::string_view text);
extern const double kPow10[21];
// The usual field text, read in line on the hot path of scans: blanks, an optional '-', up
// to 18 digits with an optional fraction, nothing after. False for anything else, which
// decode_numeric reads.
inline bool decode_plain_numeric(std::string_view s, NumericText& n) {
  const char* p = s.data();
  const char* e = p + s.size();
  while (p < e && *p == ' ') ++p;
  if (p == e) return false;
  bool negative = *p == '-';
  if (negative) ++p;
  std::uint64_t m = 0;  // unsigned: a 20-digit text wraps harmlessly before it is refused
  int digits = 0, fraction = 0;
  bool point = false;
  for (; p < e; ++p) {
    unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (d <= 9) {
      m = m * 10 + d;
      ++digits;
      fraction += point;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 18) return false;
  n.empty = false;
  n.valid = true;
  n.integral = fraction == 0;
  n.i = negative ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
  n.d = fraction == 0 ? static_cast<double>(n.i) : static_cast<double>(n.i) / kPow10[fraction];
  return true;
}
// A numeric field's bytes as the table reads them: the usual text in line, anything else
// through decode_numeric.
inline NumericText read_numeric(std::string_view s) {
  NumericText n;
  if (!decode_plain_numeric(s, n)) n = decode_numeric(s);
  return n;
}
// Right-aligned text of v with the given decimals; fills with '*' and answers false when the
// value does not fit the width.
bool encode_numeric(double v, int length, int decimals, char* out);
bool decode_logical(char c);
// The block number of a memo field; 0 for none. Leading blanks or zeros are accepted;
// anything else answers false.
bool decode_memo_block(std::string_view text, std::uint32_t& block);
void encode_memo_block(std::uint32_t block, char* out);  // 10 bytes

// The name a table, memo or index file is built under before it takes the file's place
// (PACK, ZAP). One name per file: a kill leaves at most one, the next build replaces it, and
// opening the file for exclusive use removes it.
inline std::string aside_path(const std::string& path) { return path + "~"; }

// Today's date in the header's convention (year - 1900).
void stamp_today(DbfHeader& header);

class DbfFile {
 public:
  DbfFile() = default;
  ~DbfFile();
  DbfFile(const DbfFile&) = delete;
  DbfFile& operator=(const DbfFile&) = delete;
  // Takes over another open table (PACK and ZAP replace the file this way); this one is
  // closed first.
  void take(DbfFile& other);

  // Opens a table. Throws TableError: EG_OPEN with the DOS code, or EG_CORRUPTION.
  void open(const std::string& path, os::Access access, os::Share share);
  // Writes a new empty table (header, descriptors, end mark). Throws EG_CREATE.
  static void create(const std::string& path, const DbfLayout& layout);
  // Writes what is buffered and closes; locks go with the file.
  void close();
  bool is_open() const { return file_.is_open(); }

  const std::string& path() const { return file_.path(); }
  const DbfLayout& layout() const { return layout_; }
  const std::vector<Field>& fields() const { return layout_.fields; }
  std::uint16_t record_length() const { return layout_.header.record_length; }
  bool exclusive() const { return file_.share() == os::Share::DenyAll; }
  bool read_only() const { return file_.access() == os::Access::Read; }
  os::HostFile& host() { return file_; }

  std::uint32_t count() const { return count_; }
  // Re-reads the record count from the header (another station may have appended).
  std::uint32_t refresh_count();

  // Record recno (1..count) into buf (record_length bytes). Throws EG_READ.
  void read_record(std::uint32_t recno, char* buf) {
    if (cache_count_ != 0 && recno >= cache_first_ && recno - cache_first_ < cache_count_) {
      std::memcpy(buf, cache_.data() + static_cast<std::size_t>(recno - cache_first_) * record_length(),
                  record_length());
      return;
    }
    read_record_slow(recno, buf);
  }
  // The bytes of record recno inside the read window, loading the window when needed; nullptr
  // when the file is not read through the window or the record is not on the disk yet. The
  // pointer stays valid until the next read of another record of this file (or close).
  const char* window_record(std::uint32_t recno) {
    if (cache_count_ != 0 && recno >= cache_first_ && recno - cache_first_ < cache_count_)
      return cache_.data() + static_cast<std::size_t>(recno - cache_first_) * record_length();
    return window_record_slow(recno);
  }
  // Writes record recno (1..count) from buf. Throws EG_WRITE.
  void write_record(std::uint32_t recno, const char* buf);
  // Appends a record after the last one and answers its number. In shared use the caller
  // holds the append lock and has refreshed the count. Throws EG_WRITE.
  std::uint32_t append_record(const char* buf);
  // Writes the pending run of rewritten records (before an index takes their new keys, so
  // that the table is on the disk ahead of its indexes).
  void flush_rewrites();
  // Writes buffered appends and the header; sync also asks the host to reach the disk.
  void flush(bool sync = false);
  void invalidate_cache() { cache_count_ = 0; }
  // Reads through the window cache (on by default in exclusive use only).
  void set_windowed(bool on) {
    windowed_ = on;
    cache_count_ = 0;
  }
  bool windowed() const { return windowed_; }

  // Locks of the lock scheme; each answers 0 or a DOS code (33 on a conflict).
  int lock_record(std::uint32_t recno) { return file_.lock(kLockBase + recno, 1); }
  int unlock_record(std::uint32_t recno) { return file_.unlock(kLockBase + recno, 1); }
  int lock_file() { return file_.lock(kLockBase, kFileLockLength); }
  int unlock_file() { return file_.unlock(kLockBase, kFileLockLength); }
  bool file_locked() const { return file_.holds_lock(kLockBase, kFileLockLength); }
  int lock_append() { return file_.lock(kLockBase, 1); }
  int unlock_append() { return file_.unlock(kLockBase, 1); }

 private:
  [[noreturn]] void fail(int gen_code, const std::string& what);
  void write_header_count(std::uint32_t count);
  void load_window(std::uint32_t recno);
  void read_record_slow(std::uint32_t recno, char* buf);
  const char* window_record_slow(std::uint32_t recno);
  bool walking_to(std::uint32_t recno) const;
  std::ptrdiff_t read_at(void* buf, std::size_t n, std::uint64_t offset) {
    if (!rewrites_.empty()) flush_rewrites();
    return view_.read(buf, n, offset) ? static_cast<std::ptrdiff_t>(n) : file_.read_at(buf, n, offset);
  }

  os::HostFile file_;
  os::FileView view_;  // on a local file system
  DbfLayout layout_;
  std::uint32_t count_ = 0;       // records including buffered appends
  std::uint32_t disk_count_ = 0;  // records the file holds
  bool stamped_ = false;          // header date set for this session's writes
  bool header_dirty_ = false;
  bool windowed_ = false;

  // Read window: records cache_first_ .. cache_first_ + cache_count_ - 1.
  std::vector<char> cache_;
  std::uint32_t cache_first_ = 0;
  std::uint32_t cache_count_ = 0;
  std::uint32_t last_read_ = 0;  // the record read before, to tell a walk from a jump

  // Appends not yet written (exclusive use): records disk_count_ + 1 .. count_.
  std::vector<char> pending_;
  // Rewrites not yet written (exclusive use): consecutive records from rewrite_first_.
  std::vector<char> rewrites_;
  std::uint32_t rewrite_first_ = 0;
};

}  // namespace kestrel::rdd

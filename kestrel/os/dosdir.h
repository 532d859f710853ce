// Directories and whole files by DOS name: masks, listings, file times, erase, rename,
// directories, whole-file copy and disk figures. Every name goes through DosNames; every
// failure is a DOS code (kestrel/os/doserr.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/os/dosname.h"
#include "kestrel/os/hostfile.h"

namespace kestrel::os {

// DOS mask matching without regard to case: "*" any run, "?" one character (or none at the
// end of the name or before its dot), "*.*" and "NAME.*" also match names without a dot,
// a mask ending in "." matches names without a dot only.
bool dos_mask_match(std::string_view mask, std::string_view name);
bool has_wildcards(std::string_view name);

// A file's last-write moment in local time, as DOS directories keep it (whole seconds).
struct FileStamp {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::string time_text() const;  // "hh:mm:ss"
  static FileStamp from_time(std::time_t t);
  std::time_t to_time() const;  // local time; -1 when out of range
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct DirEntry {
  std::string name;        // CP866, as on disk
  std::int64_t size = 0;   // 0 for directories
  FileStamp written;
  std::string attributes;  // "A", "RA", "D", "DH", ...: a directory's text begins with "D"
  bool is_directory() const { return !attributes.empty() && attributes[0] == 'D'; }
};

// What a listing includes besides plain files.
enum ListFlags : unsigned {
  kListFiles = 0,
  kListDirectories = 1,  // "D": directories too, with "." and ".." below a drive's root
  kListHidden = 2,       // "H": names that begin with a dot
  kListSystem = 4,       // "S": no such entries on this host; accepted
};
// The flags of an xBase attribute text ("D", "HSD", ...), letters in any case.
unsigned list_flags_from_text(std::string_view attributes);

// Entries of the directory part of the mask that match its last part, sorted by name
// without regard to case. A mask ending in a separator, or empty, means "*.*" there.
// error gets 0, or 3/15 when the directory part cannot be resolved.
std::vector<DirEntry> list_directory(const DosNames& names, std::string_view dos_mask,
                                     unsigned flags = kListFiles, int* error = nullptr);

// The directory entry of one existing file or directory; nullopt and the code otherwise.
std::optional<DirEntry> file_entry(const DosNames& names, std::string_view dos, int* error = nullptr);
bool file_exists(const DosNames& names, std::string_view dos_mask);  // FILE(): masks allowed
bool directory_exists(const DosNames& names, std::string_view dos);

// Each returns 0 or the DOS code.
int set_file_stamp(const DosNames& names, std::string_view dos, const FileStamp& written);
int erase_file(const DosNames& names, std::string_view dos);
// Never replaces an existing file (5, as DOS refuses); a change of case only is allowed.
int rename_file(const DosNames& names, std::string_view from, std::string_view to);
int make_directory(const DosNames& names, std::string_view dos);
int remove_directory(const DosNames& names, std::string_view dos);

// Whole-file copy in blocks of 8192 bytes; the target gets the source's file times.
struct CopyOutcome {
  enum Failed { none, open_source, create_target, read, write } failed = none;
  int error = 0;  // DOS code
  explicit operator bool() const { return failed == none; }
};
CopyOutcome copy_file(const DosNames& names, std::string_view from, std::string_view to);

// The whole-file copy for callers that must never lose the target: the copy is written to a
// new file beside the target and renamed over it only when complete, so a failed copy (a full
// disk, a read error) leaves the old target as it was. A source and target that are one file
// (by device and inode, whatever the names) are left alone and count as copied.
CopyOutcome copy_file_replacing(const DosNames& names, std::string_view from, std::string_view to);

// True when both names reach the same existing file (device and inode).
bool same_file(const DosNames& names, std::string_view a, std::string_view b);
// True when the host directory `inner` is `outer` or lies below it.
bool directory_within(const std::string& inner_host, const std::string& outer_host);

// A file that will replace another: created with a unique name in the same directory (so the
// rename is one step on one file system), renamed over the original by commit(), removed by
// the destructor when it was not committed. The original's permission bits are kept.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // 0 or the DOS code; the original need not exist yet.
  int create(const DosNames& names, std::string_view dos_original);
  HostFile& file() { return file_; }
  const std::string& host_path() const { return temp_; }
  const std::string& original_host_path() const { return original_; }
  // Closes the file and renames it over the original: 0 or the DOS code (the original is then
  // untouched and the new file removed).
  int commit();

 private:
  HostFile file_;
  std::string temp_, original_;
  bool done_ = false;
};

// Bytes free and in total on a drive (0 = the current drive); nullopt for an unmapped drive.
struct DiskFigures {
  std::int64_t free = 0, total = 0;
};
std::optional<DiskFigures> disk_figures(const DosNames& names, char drive = 0);

}  // namespace kestrel::os

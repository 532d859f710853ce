// DOS file names: the one place where the names the system speaks (C:\DATA\SETUP.DBF,
// ..\PRINT\SPOOL\, setup.dbf) become Linux paths.
//
// What this layer promises to the ones above:
//  - "\" and "/" both separate; "." and ".." are taken lexically, and ".." at a drive's root
//    stays there, so a name never leaves the directory its drive letter maps to;
//  - a drive letter maps through the drive table; a letter with no mapping is DOS code 15;
//  - each drive keeps its own current directory, as DOS does; a name without a drive is on the
//    current drive, a name without a leading separator is below that drive's current directory;
//  - names are CP866; on disk they are UTF-8;
//  - a component that does not exist as written is found without regard to letter case
//    (CP866 Cyrillic included); trailing blanks and dots of a component are dropped, as the
//    system's first home did, so a name padded from a table field opens the file;
//  - failures are DOS codes: 2 file not found, 3 path not found, 15 invalid drive.
// The layer never changes the process's working directory: every host path it gives is
// absolute. Whoever starts a child process gives it host_current_dir() as its directory.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::os {

// Drive letters and the host directories they stand for.
class DriveTable {
 public:
  // The table when nothing is configured: drive C is the host's root "/".
  static DriveTable standard();
  // A setting of the form "C=/srv/lodka/c;D=/mnt/share" (letters in any case, ';' or
  // newlines between entries, blanks around entries ignored). nullopt and a reason when the
  // text is malformed or names a relative directory.
  static std::optional<DriveTable> parse(std::string_view setting, std::string* why = nullptr);
  // KESTREL_DRIVES from the environment when set and well-formed, else standard(); why gets
  // the reason when the variable is set but malformed (start-up can show it).
  static DriveTable from_environment(std::string* why = nullptr);

  void map(char letter, std::string host_root);  // host_root absolute; trailing '/' dropped
  const std::string* root(char letter) const;     // nullptr when not mapped
  char first_letter() const;                      // lowest mapped letter, 0 when empty
  // The table as a setting that parse() reads back ("C=/srv/c;D=/mnt/share"), for children.
  std::string setting() const;

 private:
  std::array<std::optional<std::string>, 26> roots_;
};

// An absolute DOS name taken apart: drive letter and the components below its root.
struct DosPath {
  char drive = 'C';
  std::vector<std::string> parts;  // CP866, no ".", "..", empty or trailing-dot components

  std::string text() const;  // "C:\DATA\SETUP.DBF"; "C:\" for the root
};

// The outcome of resolving a DOS name: an absolute host path or a DOS error code.
struct HostName {
  std::string path;  // UTF-8, absolute
  int error = 0;     // DOS code; 0 when path is valid
  explicit operator bool() const { return error == 0; }
};

class DosNames {
 public:
  // The current drive and directory come from the process's working directory: the drive
  // whose root holds it (the longest root wins); otherwise the first mapped drive at its root.
  explicit DosNames(DriveTable drives = DriveTable::from_environment());

  const DriveTable& drives() const { return drives_; }

  // The absolute form of a name, without looking at the disk. error gets 15 for an unmapped
  // drive, 3 for a malformed name (UNC names, an empty name gives the current directory).
  std::optional<DosPath> absolute(std::string_view dos, int* error = nullptr) const;
  // absolute(dos)->text(), or "" when the name has no absolute form.
  std::string full_name(std::string_view dos) const;

  // An existing file or directory. 2 when the last component is missing, 3 when a directory
  // on the way is missing or is not a directory.
  HostName existing(std::string_view dos) const;
  // An existing directory (3 when it is missing or is a file).
  HostName directory(std::string_view dos) const;
  // The name to create: the directories must exist (found in any case, else 3); the last
  // component is the existing entry when one matches in any case, else the name as given.
  HostName for_create(std::string_view dos) const;
  // The host path of an absolute DOS path (same rules as above; which = existing/create/dir).
  enum class Want { existing, directory, create };
  HostName resolve(const DosPath& path, Want want) const;

  char current_drive() const { return current_; }
  // The current directory of a drive (0 = the current drive) without drive or leading "\":
  // "DATA\SUB", "" at the root.
  std::string current_dir(char drive = 0) const;
  // "C:\DATA\SUB", "C:\" at the root.
  std::string current_dos_dir() const;
  // The host directory of the current drive's current directory (for child processes).
  std::string host_current_dir() const;

  // Both return 0 or the DOS code (15 unmapped drive, 3 missing directory).
  int change_dir(std::string_view dos);
  int change_drive(char letter);

 private:
  DriveTable drives_;
  char current_ = 'C';
  std::array<std::vector<std::string>, 26> cwd_;  // per drive, CP866 components
};

// Component helpers shared with the directory layer.
namespace dosname {
bool is_separator(char c);
// A component as DOS compares it: trailing blanks and dots dropped ("." and ".." kept).
std::string_view trim_component(std::string_view part);
// CP866 upper case of a name, for comparisons without regard to case.
std::string fold(std::string_view cp866);
// The CP866 form of a host name, or nullopt when the name has no exact CP866 form (such
// entries cannot be named by the system and are not seen by it).
std::optional<std::string> from_host(std::string_view utf8);
std::string to_host(std::string_view cp866);
// The entry of host_dir whose name matches the CP866 component without regard to case;
// an exact match wins, else the first in byte order. The UTF-8 entry name, or nullopt.
std::optional<std::string> find_entry(const std::string& host_dir, std::string_view cp866);
std::string join(const std::string& host_dir, std::string_view utf8_name);
// The entries of a setting such as KESTREL_DRIVES: separated by ';' or newlines, blanks around
// each dropped, empty ones left out.
std::vector<std::string_view> setting_entries(std::string_view setting);
}  // namespace dosname

}  // namespace kestrel::os

/*
 * Carries out DOS file operations on the host file system: mask matching, listings, stamps,
 * erasing, renaming, directories, whole-file copies and disk figures. A DOS name is trimmed by
 * clean_name, turned into a host path by the DosNames passed in and handed to POSIX calls; where a
 * function reports a code, errno is translated to a DOS one. Copies either write straight into the
 * target or go through a Replacement, which leaves the old target in place until the new content
 * is complete. A Replacement is the one object here with state across calls: create, write to its
 * file, then commit.
 */
#include "kestrel/os/dosdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>
#include <cstdlib>

#include "kestrel/core/cp866.h"
#include "kestrel/os/doserr.h"
#include "kestrel/os/hostfile.h"

namespace kestrel::os {

namespace {

// The cast matters where char is signed: CP866 letters above 0x7F would otherwise be passed on as
// negative values.
unsigned char upper(char c) { return kestrel::cp866_upper(static_cast<unsigned char>(c)); }

bool is_regular_or_dir(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

// Builds the attribute letters in the fixed order D, R, H, A: a read-only hidden file gives "RHA",
// a plain directory "D". D and A exclude each other, so at most three of the four places in text
// are used. A directory's size is left at the DirEntry default.
DirEntry entry_of(std::string name, const struct stat& st, bool hidden) {
  DirEntry e;
  e.name = std::move(name);
  e.written = FileStamp::from_time(st.st_mtime);
  // Read-only is judged by the owner's write bit alone, the same test erase_file makes.
  const bool read_only = (st.st_mode & S_IWUSR) == 0;
  char text[4];
  std::size_t n = 0;
  if (S_ISDIR(st.st_mode)) text[n++] = 'D';
  else e.size = st.st_size;
  if (read_only) text[n++] = 'R';
  if (hidden) text[n++] = 'H';
  if (!S_ISDIR(st.st_mode)) text[n++] = 'A';
  e.attributes.assign(text, n);
  return e;
}

// "/a/b" gives "/a", "/a" gives "/", and a path without a slash gives ".", so the result can
// always be joined with a name or opened.
std::string host_dirname(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Splits a listing mask into the directory part (with its separator or drive) and the mask.
std::pair<std::string_view, std::string_view> split_mask(std::string_view mask) {
  std::size_t cut = 0;
  if (mask.size() >= 2 && mask[1] == ':') cut = 2;
  // Searching backwards finds the last separator, and stopping at cut keeps the drive prefix
  // whole: "C:\A\*.TXT" splits into "C:\A\" and "*.TXT", "D:*.TXT" into "D:" and "*.TXT". Both
  // parts are views into the caller's text.
  for (std::size_t i = mask.size(); i > cut; --i)
    if (dosname::is_separator(mask[i - 1])) {
      cut = i;
      break;
    }
  return {mask.substr(0, cut), mask.substr(cut)};
}

// umask can only be read by setting it, so the old value is put back at once.
mode_t current_umask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

// The result is dropped on purpose: a copy whose times cannot be set still counts as copied.
void futimens_path(const std::string& path, const timespec times[2]) {
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Names may come from fixed-length fields, so the text ends at the first NUL and then loses
// trailing blanks and tabs: "A.TXT  " becomes "A.TXT". Leading blanks stay. The order matters, as
// blanks before the NUL are trailing only after the cut.
std::string_view clean_name(std::string_view s) {
  if (auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Masks

bool has_wildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// Matches a whole name without regard to letter case, using a table instead of recursion, so
// several stars cannot make the work explode. "*.*" also matches "README": the first star takes
// the name, and the dot and second star match nothing at its end. A mask made only of dots, such
// as "..", is taken literally.
bool dos_mask_match(std::string_view mask, std::string_view name) {
  // "NAME." and "*.": only names without a dot, matched against the mask without its dot.
  if (!mask.empty() && mask.back() == '.' && mask.find_first_not_of('.') != std::string_view::npos) {
    if (name.find('.') != std::string_view::npos) return false;
    mask.remove_suffix(1);
  }
  const std::size_t m = mask.size(), n = name.size();
  // can[i][j]: mask[i..] matches name[j..]; filled from the ends.
  std::vector<unsigned char> can((m + 1) * (n + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> unsigned char& { return can[i * (n + 1) + j]; };
  // An empty mask matches an empty name; the rest of this last row stays 0, so name characters
  // left over after the mask make the match fail.
  at(m, n) = 1;
  // A cell depends only on cells with a larger i or j, so both loops run downwards and find those
  // already filled.
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t j = n + 1; j-- > 0;) {
      const char c = mask[i];
      const bool end = j == n;
      bool ok;
      if (c == '*') {
        // The star either matches nothing more, or takes one character and stays in force.
        ok = at(i + 1, j) || (!end && at(i, j + 1));
      } else if (c == '?') {
        ok = (!end && at(i + 1, j + 1)) || ((end || name[j] == '.') && at(i + 1, j));
      } else if (c == '.') {
        ok = (!end && name[j] == '.' && at(i + 1, j + 1)) || (end && at(i + 1, j));
      } else {
        ok = !end && upper(name[j]) == upper(c) && at(i + 1, j + 1);
      }
      at(i, j) = ok;
    }
  }
  return at(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Stamps

std::string FileStamp::time_text() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
  return buf;
}

// Fields are in local time, with the full year and a month from 1 to 12, where tm counts years
// from 1900 and months from 0. to_time undoes both shifts.
FileStamp FileStamp::from_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::time_t FileStamp::to_time() const {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // With -1 mktime works out itself whether daylight saving time applied on that date; a fixed 0
  // would shift summer stamps by an hour.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// ---------------------------------------------------------------------------------------------
// Listings

unsigned list_flags_from_text(std::string_view attributes) {
  // Plain files are listed whatever the letters say; the letters only add kinds, and unknown ones
  // are ignored.
  unsigned flags = kListFiles;
  for (char c : attributes) {
    switch (upper(c)) {
      case 'D': flags |= kListDirectories; break;
      case 'H': flags |= kListHidden; break;
      case 'S': flags |= kListSystem; break;
      default: break;
    }
  }
  return flags;
}

// An empty result is not by itself an error: a readable directory with no match gives an empty
// list and kDosOk. The error pointer may be null.
std::vector<DirEntry> list_directory(const DosNames& names, std::string_view dos_mask,
                                     unsigned flags, int* error) {
  if (error) *error = kDosOk;
  std::vector<DirEntry> out;
  auto [dir_part, mask] = split_mask(clean_name(dos_mask));
  // A mask that ends in a separator or a drive, such as "C:\DATA\", lists everything in that
  // directory.
  std::string pattern = mask.empty() ? std::string("*.*") : std::string(mask);

  int code = kDosOk;
  auto dir = names.absolute(dir_part, &code);
  HostName host;
  if (dir) host = names.resolve(*dir, DosNames::Want::directory);
  if (!dir || !host) {
    if (error) *error = dir ? host.error : code;
    return out;
  }

  // The deleter closes the directory on every way out.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(host.path.c_str()), closedir);
  if (!handle) {
    if (error) *error = dos_error_from_errno(errno);
    return out;
  }
  while (dirent* d = readdir(handle.get())) {
    std::string_view raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    // Matching is done on the DOS form of the name, not the host's; a host name for which
    // from_host gives nothing is left out.
    auto name = dosname::from_host(raw);
    if (!name || !dos_mask_match(pattern, *name)) continue;
    const bool hidden = raw.front() == '.';
    if (hidden && !(flags & kListHidden)) continue;
    struct stat st {};
    // stat follows symbolic links, so a link shows as the file or directory it leads to. Broken
    // links, devices, sockets and pipes are skipped.
    if (stat(dosname::join(host.path, raw).c_str(), &st) != 0 || !is_regular_or_dir(st)) continue;
    if (S_ISDIR(st.st_mode) && !(flags & kListDirectories)) continue;
    out.push_back(entry_of(std::move(*name), st, hidden));
  }
  // readdir promises no order. Sorting by folded name, then by exact bytes, gives the same list
  // each time even when two host names differ only in case.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
    auto fa = dosname::fold(a.name), fb = dosname::fold(b.name);
    return fa != fb ? fa < fb : a.name < b.name;
  });

  // Below a drive's root DOS lists the directory itself and its parent first.
  if ((flags & kListDirectories) && !dir->parts.empty()) {
    struct stat self {}, parent {};
    const std::string up = host_dirname(host.path);
    std::vector<DirEntry> dots;
    if (dos_mask_match(pattern, ".") && stat(host.path.c_str(), &self) == 0)
      dots.push_back(entry_of(".", self, false));
    if (dos_mask_match(pattern, "..") && stat(up.c_str(), &parent) == 0)
      dots.push_back(entry_of("..", parent, false));
    out.insert(out.begin(), dots.begin(), dots.end());
  }
  return out;
}

std::optional<DirEntry> file_entry(const DosNames& names, std::string_view dos, int* error) {
  HostName host = names.existing(clean_name(dos));
  struct stat st {};
  if (host && stat(host.path.c_str(), &st) != 0) host.error = dos_error_from_errno(errno);
  if (error) *error = host.error;
  if (!host) return std::nullopt;
  std::string base = host.path.substr(host.path.rfind('/') + 1);
  auto name = dosname::from_host(base);
  // Unlike list_directory, a file asked for by name is not dropped when from_host gives nothing;
  // its host name converted to CP866 is used instead.
  return entry_of(name ? *name : kestrel::utf8_to_cp866(base), st, !base.empty() && base[0] == '.');
}

bool file_exists(const DosNames& names, std::string_view dos_mask) {
  dos_mask = clean_name(dos_mask);
  // Only the last part is checked for wildcards. Both branches count hidden files and leave
  // directories out, so a name and a mask that matches it agree.
  if (has_wildcards(split_mask(dos_mask).second))
    return !list_directory(names, dos_mask, kListHidden).empty();
  HostName host = names.existing(dos_mask);
  struct stat st {};
  return host && stat(host.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool directory_exists(const DosNames& names, std::string_view dos) {
  return static_cast<bool>(names.directory(clean_name(dos)));
}

// ---------------------------------------------------------------------------------------------
// Changes

int set_file_stamp(const DosNames& names, std::string_view dos, const FileStamp& written) {
  HostName host = names.existing(clean_name(dos));
  if (!host) return host.error;
  std::time_t t = written.to_time();
  if (t == static_cast<std::time_t>(-1)) return kDosAccessDenied;
  timespec times[2];
  // UTIME_OMIT leaves the access time alone; only the write time is changed.
  times[0].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = 0;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, host.path.c_str(), times, 0) != 0) return dos_error_from_errno(errno);
  return kDosOk;
}

int erase_file(const DosNames& names, std::string_view dos) {
  HostName host = names.existing(clean_name(dos));
  if (!host) return host.error;
  // unlink asks for write permission on the directory, not on the file, so the file's own mode has
  // to be checked before it.
  struct stat st {};
  if (stat(host.path.c_str(), &st) != 0) return dos_error_from_errno(errno);
  // A directory is not a file, and a read-only file is not erased: DOS refuses both.
  if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return kDosAccessDenied;
  if (unlink(host.path.c_str()) != 0) return dos_error_from_errno(errno);
  return kDosOk;
}

// Never replaces another file: an existing target gives kDosAccessDenied. The target may lie in
// another directory, but a drive's root cannot be a target, since it has no last name part.
int rename_file(const DosNames& names, std::string_view from, std::string_view to) {
  HostName source = names.existing(clean_name(from));
  if (!source) return source.error;
  int code = kDosOk;
  auto target_path = names.absolute(clean_name(to), &code);
  if (!target_path) return code;
  if (target_path->parts.empty()) return kDosAccessDenied;
  HostName target = names.resolve(*target_path, DosNames::Want::create);
  if (!target) return target.error;

  struct stat src {}, dst {};
  if (stat(source.path.c_str(), &src) != 0) return dos_error_from_errno(errno);
  if (stat(target.path.c_str(), &dst) == 0) {
    // The target "exists" only because it is the source in another case: rename to the case
    // given.
    if (src.st_dev != dst.st_dev || src.st_ino != dst.st_ino) return kDosAccessDenied;
    // Renaming "Readme.txt" to "README.TXT" resolves to the source itself, so the last part is
    // rebuilt from the name as given. If the paths are then equal, there is nothing to do.
    target.path = dosname::join(host_dirname(target.path), dosname::to_host(target_path->parts.back()));
    if (target.path == source.path) return kDosOk;
  }
  // RENAME_NOREPLACE makes the host check and rename in one step, so a target that appears after
  // the stat above is refused too, not overwritten.
  if (renameat2(AT_FDCWD, source.path.c_str(), AT_FDCWD, target.path.c_str(), RENAME_NOREPLACE) != 0)
    return errno == EEXIST ? kDosAccessDenied : dos_error_from_errno(errno);
  return kDosOk;
}

int make_directory(const DosNames& names, std::string_view dos) {
  HostName host = names.for_create(clean_name(dos));
  if (!host) return host.error;
  // The process umask narrows 0777. An existing name is reported as access denied, apart from the
  // general errno translation.
  if (mkdir(host.path.c_str(), 0777) != 0) return errno == EEXIST ? kDosAccessDenied : dos_error_from_errno(errno);
  return kDosOk;
}

int remove_directory(const DosNames& names, std::string_view dos) {
  HostName host = names.directory(clean_name(dos));
  if (!host) return host.error;
  // rmdir removes only an empty directory, so contents are never lost here.
  if (rmdir(host.path.c_str()) != 0) return dos_error_from_errno(errno);
  return kDosOk;
}

// ---------------------------------------------------------------------------------------------
// Whole-file copy

namespace {

CopyOutcome copy_failure(CopyOutcome::Failed what, int code) { return CopyOutcome{what, code}; }

// The source of a copy opened for reading, with its times.
CopyOutcome open_copy_source(const DosNames& names, std::string_view from, HostFile& in, struct stat& src) {
  HostName source = names.existing(clean_name(from));
  if (!source) return copy_failure(CopyOutcome::open_source, source.error);
  if (int rc = in.open(source.path, Access::Read, Share::DenyNone)) return copy_failure(CopyOutcome::open_source, rc);
  if (stat(source.path.c_str(), &src) != 0) return copy_failure(CopyOutcome::open_source, dos_error_from_errno(errno));
  return {};
}

}  // namespace

CopyOutcome copy_file(const DosNames& names, std::string_view from, std::string_view to) {
  auto fail = copy_failure;
  HostFile in;
  struct stat src {};
  if (CopyOutcome r = open_copy_source(names, from, in, src); !r) return r;

  HostName target = names.for_create(clean_name(to));
  if (!target) return fail(CopyOutcome::create_target, target.error);
  // A file copied onto itself would be emptied before it is read.
  struct stat dst {};
  // Device and inode are compared instead of paths, so links and other spellings of the source are
  // caught. A target that does not exist yet passes.
  if (stat(target.path.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
    return fail(CopyOutcome::create_target, kDosAccessDenied);
  HostFile out;
  if (int rc = out.create(target.path, Share::Compat)) return fail(CopyOutcome::create_target, rc);

  char block[8192];
  for (std::uint64_t offset = 0;;) {
    auto got = in.read_at(block, sizeof block, offset);
    if (got < 0) return fail(CopyOutcome::read, in.last_error());
    if (got == 0) break;
    if (!out.write_at(block, static_cast<std::size_t>(got), offset))
      return fail(CopyOutcome::write, dos_write_error(out.last_error()));
    offset += static_cast<std::uint64_t>(got);
  }
  // Closing can still report a failed write, so its result decides whether the copy succeeded. The
  // times are set afterwards because writing would move them again.
  if (int rc = out.close()) return fail(CopyOutcome::write, dos_write_error(rc));
  timespec times[2] = {src.st_atim, src.st_mtim};
  utimensat(AT_FDCWD, target.path.c_str(), times, 0);
  return {};
}

// Two names are the same file when device and inode agree; if either name does not resolve or
// cannot be examined, the answer is false.
bool same_file(const DosNames& names, std::string_view a, std::string_view b) {
  HostName ha = names.existing(clean_name(a)), hb = names.existing(clean_name(b));
  struct stat sa {}, sb {};
  return ha && hb && stat(ha.path.c_str(), &sa) == 0 && stat(hb.path.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool directory_within(const std::string& inner_host, const std::string& outer_host) {
  // The inner directory need not exist yet (a copy's target).
  std::error_code e1, e2;
  // weakly_canonical resolves links and ".." in the part that exists and keeps the rest, so paths
  // spelled differently compare alike.
  const std::string inner = std::filesystem::weakly_canonical(inner_host, e1).string();
  const std::string outer = std::filesystem::weakly_canonical(outer_host, e2).string();
  if (e1 || e2) return false;
  std::string_view i = inner, o = outer;
  // The root needs its own case: it already ends in the slash that the test below looks for after
  // the outer path.
  if (o == "/") return true;
  // A directory counts as within itself. The slash test keeps "/data/ab" from passing as inside
  // "/data/a".
  return i == o || (i.size() > o.size() && i.compare(0, o.size(), o) == 0 && i[o.size()] == '/');
}

// Covers every way out without a successful commit, including a failed rename: the temporary file
// goes and the original stays as it was.
Replacement::~Replacement() {
  if (!done_ && !temp_.empty()) {
    file_.close();
    unlink(temp_.c_str());
  }
}

int Replacement::create(const DosNames& names, std::string_view dos_original) {
  HostName target = names.for_create(clean_name(dos_original));
  if (!target) return target.error;
  original_ = target.path;
  const std::string dir = host_dirname(original_);
  // The temporary file lies beside the original because rename cannot cross file systems. Its
  // leading dot hides it from listings without kListHidden.
  std::string tmpl = dosname::join(dir, ".kestrel-XXXXXX");
  // mkostemp fills in the X characters inside tmpl itself, so tmpl holds the real name afterwards.
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return dos_error_from_errno(errno);
  struct stat st {};
  // mkostemp creates the file with mode 0600. It takes over the original's permissions, or those a
  // newly created file would get under the umask, since the rename carries them to the target.
  if (stat(original_.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
  else fchmod(fd, 0666 & ~current_umask());
  ::close(fd);
  temp_ = tmpl;
  if (int rc = file_.open(temp_, Access::ReadWrite, Share::DenyAll)) {
    unlink(temp_.c_str());
    // Clearing the name tells the destructor and commit that there is no temporary file.
    temp_.clear();
    return rc;
  }
  return kDosOk;
}

int Replacement::commit() {
  if (temp_.empty() || done_) return kDosInvalidHandle;
  // No flush to the disk first: the rename already guards against a failing program, and the
  // host file system orders a rename that replaces a file behind that file's data.
  if (int rc = file_.close()) return dos_write_error(rc);
  // The rename swaps the new file in as one step: others see either the old content or the new. It
  // comes after the close so that a late write error leaves the original untouched.
  if (::rename(temp_.c_str(), original_.c_str()) != 0) return dos_error_from_errno(errno);
  done_ = true;
  return kDosOk;
}

CopyOutcome copy_file_replacing(const DosNames& names, std::string_view from, std::string_view to) {
  auto fail = copy_failure;
  HostFile in;
  struct stat src {};
  if (CopyOutcome r = open_copy_source(names, from, in, src); !r) return r;
  // Copying a file onto itself succeeds without doing anything, where copy_file refuses it.
  if (same_file(names, from, to)) return {};

  Replacement out;
  if (int rc = out.create(names, to)) return fail(CopyOutcome::create_target, rc);
  std::vector<char> block(1 << 16);
  for (std::uint64_t offset = 0;;) {
    auto got = in.read_at(block.data(), block.size(), offset);
    // Returning from inside the loop destroys out uncommitted, which removes the partial copy and
    // keeps the old target.
    if (got < 0) return fail(CopyOutcome::read, in.last_error());
    if (got == 0) break;
    if (!out.file().write_at(block.data(), static_cast<std::size_t>(got), offset))
      return fail(CopyOutcome::write, dos_write_error(out.file().last_error()));
    offset += static_cast<std::uint64_t>(got);
  }
  timespec times[2] = {src.st_atim, src.st_mtim};
  // The times go onto the temporary file before the commit; the rename keeps them, so the target
  // appears with the source's stamp already set.
  futimens_path(out.host_path(), times);
  if (int rc = out.commit()) return fail(CopyOutcome::write, rc);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Disk figures

std::optional<DiskFigures> disk_figures(const DosNames& names, char drive) {
  if (!drive) drive = names.current_drive();
  const std::string* root = names.drives().root(drive);
  if (!root) return std::nullopt;
  // For the current drive the current directory is measured, as another host file system may be
  // mounted below the drive's root.
  const std::string where = drive == names.current_drive() ? names.host_current_dir() : *root;
  struct statvfs vfs {};
  if (statvfs(where.c_str(), &vfs) != 0) return std::nullopt;
  DiskFigures f;
  // f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
  // of f_frsize: 1000 blocks of 4096 give 4096000 bytes. Widening before the multiplication keeps
  // large disks from overflowing a narrower type.
  f.free = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
  f.total = static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
  return f;
}

}  // namespace kestrel::os

/*
 * Turns DOS names into host paths in two steps: absolute() works on the text alone and yields a
 * drive and its components, then resolve() walks those components through the host file system
 * from the drive's root, without regard to case. A drive table gives each mapped letter its root,
 * and a current directory is kept per drive. The constructor derives the starting drive and
 * directory from the process's working directory; change_dir() and change_drive() later move only
 * this DOS state, not the process's own directory.
 */
#include "kestrel/os/dosname.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "kestrel/core/cp866.h"
#include "kestrel/os/doserr.h"

namespace kestrel::os {

namespace {

int letter_index(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

// A trailing '\r' goes too, so a setting with CRLF line ends, split at '\n', leaves none in a
// directory name.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits a host path below a root into its UTF-8 components.
std::vector<std::string> split_host(std::string_view rest) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    if (j > i) parts.emplace_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Drive table

DriveTable DriveTable::standard() {
  DriveTable t;
  t.map('C', "/");
  return t;
}

// The first bad entry rejects the whole setting, while a setting without entries means the
// standard table. "D:=/data/" passes: the colon is dropped here and map() cuts the last slash,
// giving D the root "/data". A letter given twice keeps its later directory.
std::optional<DriveTable> DriveTable::parse(std::string_view setting, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<DriveTable> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  DriveTable t;
  bool any = false;
  for (std::string_view entry : dosname::setting_entries(setting)) {
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) return fail("no '=' in drive entry \"" + std::string(entry) + "\"");
    std::string_view letter = trim_blanks(entry.substr(0, eq));
    if (!letter.empty() && letter.back() == ':') letter.remove_suffix(1);
    std::string_view dir = trim_blanks(entry.substr(eq + 1));
    if (letter.size() != 1 || letter_index(letter[0]) < 0)
      return fail("bad drive letter in \"" + std::string(entry) + "\"");
    if (dir.empty() || dir.front() != '/')
      return fail("drive " + std::string(letter) + " needs an absolute directory");
    t.map(letter[0], std::string(dir));
    any = true;
  }
  if (!any) return standard();
  return t;
}

DriveTable DriveTable::from_environment(std::string* why) {
  if (const char* text = std::getenv("KESTREL_DRIVES")) {
    std::string reason;
    if (auto t = parse(text, &reason)) return *t;
    if (why) *why = "KESTREL_DRIVES: " + reason;
  }
  return standard();
}

// Anything but a letter is ignored. Trailing slashes are cut, except for "/" itself, because the
// DosNames constructor expects a separator right after the root's length.
void DriveTable::map(char letter, std::string host_root) {
  int k = letter_index(letter);
  if (k < 0) return;
  while (host_root.size() > 1 && host_root.back() == '/') host_root.pop_back();
  if (host_root.empty()) host_root = "/";
  roots_[k] = std::move(host_root);
}

const std::string* DriveTable::root(char letter) const {
  int k = letter_index(letter);
  if (k < 0 || !roots_[k]) return nullptr;
  return &*roots_[k];
}

char DriveTable::first_letter() const {
  for (int k = 0; k < 26; ++k)
    if (roots_[k]) return static_cast<char>('A' + k);
  return 0;
}

std::string DriveTable::setting() const {
  std::string out;
  for (int k = 0; k < 26; ++k) {
    if (!roots_[k]) continue;
    if (!out.empty()) out += ';';
    out += static_cast<char>('A' + k);
    out += '=';
    out += *roots_[k];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Component helpers

namespace dosname {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// "." and ".." must come back whole, or trimming would erase them. "NAME. ." becomes "NAME", and
// "..." becomes empty, which absolute() skips.
std::string_view trim_component(std::string_view part) {
  if (part == "." || part == "..") return part;
  while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.remove_suffix(1);
  return part;
}

std::string fold(std::string_view cp866) { return kestrel::cp866_upper(cp866); }

std::optional<std::string> from_host(std::string_view utf8) {
  std::string cp = kestrel::utf8_to_cp866(utf8);
  // The round trip shows whether CP866 can spell the name exactly; if not, find_entry() passes
  // over it.
  if (kestrel::cp866_to_utf8(cp) != utf8) return std::nullopt;
  return cp;
}

std::string to_host(std::string_view cp866) { return kestrel::cp866_to_utf8(cp866); }

// An entry with the exact spelling wins at once; otherwise the smallest match in byte order does,
// so the result does not depend on the order readdir() gives. For "readme.txt" beside "Readme.txt"
// and "README.TXT" that is "README.TXT". A directory that cannot be opened counts as having no
// match.
std::optional<std::string> find_entry(const std::string& host_dir, std::string_view cp866) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(host_dir.c_str()), closedir);
  if (!dir) return std::nullopt;
  const std::string want = fold(cp866);
  std::optional<std::string> best;
  while (dirent* e = readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    auto cp = from_host(name);
    if (!cp || fold(*cp) != want) continue;
    if (*cp == cp866) return std::string(name);
    if (!best || name < *best) best = std::string(name);
  }
  return best;
}

// The returned views point into the setting's text, which must outlive them.
std::vector<std::string_view> setting_entries(std::string_view setting) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= setting.size()) {
    std::size_t j = setting.find_first_of(";\n", i);
    if (j == std::string_view::npos) j = setting.size();
    std::string_view entry = trim_blanks(setting.substr(i, j - i));
    i = j + 1;
    if (!entry.empty()) out.push_back(entry);
  }
  return out;
}

std::string join(const std::string& host_dir, std::string_view utf8_name) {
  std::string out = host_dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += utf8_name;
  return out;
}

}  // namespace dosname

// ---------------------------------------------------------------------------------------------
// DOS paths

std::string DosPath::text() const {
  std::string out;
  out += drive;
  out += ":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

DosNames::DosNames(DriveTable drives) : drives_(std::move(drives)) {
  // With no drive mapped the standard table steps in, so current_ starts on a mapped letter;
  // host_current_dir() dereferences that drive's root without a test.
  if (!drives_.first_letter()) drives_ = DriveTable::standard();
  current_ = drives_.first_letter();
  std::string cwd;
  if (std::unique_ptr<char, void (*)(void*)> p(getcwd(nullptr, 0), std::free); p) cwd = p.get();
  std::size_t best = 0;
  bool found = false;
  for (int k = 0; k < 26; ++k) {
    const std::string* root = drives_.root(static_cast<char>('A' + k));
    if (!root || cwd.empty()) continue;
    // The character after the root must be a slash, or "/srv/database" would count as lying inside
    // "/srv/data".
    bool inside = *root == "/" || cwd == *root ||
                  (cwd.size() > root->size() && cwd.compare(0, root->size(), *root) == 0 &&
                   cwd[root->size()] == '/');
    // The longest root wins, and the earlier letter on a tie. With C=/ and D=/srv/data, a working
    // directory of /srv/data/in first selects C (length 1), then D (length 9) with "in" as its
    // directory; C keeps the "srv\data\in" it was given on the way.
    if (!inside || (found && root->size() <= best)) continue;
    found = true;
    best = root->size();
    current_ = static_cast<char>('A' + k);
    std::vector<std::string> parts;
    for (auto& host : split_host(std::string_view(cwd).substr(*root == "/" ? 0 : root->size())))
      parts.push_back(kestrel::utf8_to_cp866(host));
    cwd_[k] = std::move(parts);
  }
}

// Nothing here touches the disk, so the result may name something that does not exist. From A\B,
// "..\X.\Y" gives A\X\Y: ".." drops B and the dot after X is trimmed. A ".." at the root stays
// there.
std::optional<DosPath> DosNames::absolute(std::string_view dos, int* error) const {
  auto fail = [&](int code) -> std::optional<DosPath> {
    if (error) *error = code;
    return std::nullopt;
  };
  if (error) *error = 0;
  if (auto nul = dos.find('\0'); nul != std::string_view::npos) dos = dos.substr(0, nul);
  while (!dos.empty() && (dos.back() == ' ' || dos.back() == '\t')) dos.remove_suffix(1);

  DosPath path;
  path.drive = current_;
  bool drive_given = false;
  if (dos.size() >= 2 && dos[1] == ':' && letter_index(dos[0]) >= 0) {
    path.drive = static_cast<char>('A' + letter_index(dos[0]));
    dos.remove_prefix(2);
    drive_given = true;
  }
  if (!drives_.root(path.drive)) return fail(kDosInvalidDrive);
  if (!drive_given && dos.size() >= 2 && dosname::is_separator(dos[0]) &&
      dosname::is_separator(dos[1]))
    return fail(kDosPathNotFound);  // a network (UNC) name has no drive to map to

  // Without a leading separator the name starts from that drive's own directory, so "D:" alone
  // means D's current directory and "D:\" its root.
  if (dos.empty() || !dosname::is_separator(dos[0])) path.parts = cwd_[path.drive - 'A'];
  std::size_t i = 0;
  while (i < dos.size()) {
    std::size_t j = i;
    while (j < dos.size() && !dosname::is_separator(dos[j])) ++j;
    std::string_view part = dosname::trim_component(dos.substr(i, j - i));
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!path.parts.empty()) path.parts.pop_back();
      continue;
    }
    path.parts.emplace_back(part);
  }
  return path;
}

std::string DosNames::full_name(std::string_view dos) const {
  auto p = absolute(dos);
  return p ? p->text() : std::string();
}

// out.path holds the part already found, in its spelling on disk. Each component is tried as
// written first, and the directory is scanned only when that fails, so an exact name costs one
// stat(). A missing middle component gives 3 for any want; a missing last one gives 3 for a
// directory, 2 for an existing name, and the path to be made for Want::create.
HostName DosNames::resolve(const DosPath& path, Want want) const {
  const std::string* root = drives_.root(path.drive);
  if (!root) return {{}, kDosInvalidDrive};
  HostName out{*root, 0};
  struct stat st {};
  if (stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {{}, kDosPathNotFound};
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    const bool last = i + 1 == path.parts.size();
    std::string candidate = dosname::join(out.path, dosname::to_host(path.parts[i]));
    int rc = stat(candidate.c_str(), &st);
    if (rc != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      if (auto entry = dosname::find_entry(out.path, path.parts[i])) {
        candidate = dosname::join(out.path, *entry);
        rc = stat(candidate.c_str(), &st);
      } else {
        // The scan may have changed errno, and the tests below must see a missing name.
        errno = ENOENT;
      }
    }
    if (rc != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return {{}, dos_error_from_errno(errno)};
      if (!last) return {{}, kDosPathNotFound};
      if (want == Want::create) return {std::move(candidate), 0};
      return {{}, want == Want::directory ? kDosPathNotFound : kDosFileNotFound};
    }
    if (!S_ISDIR(st.st_mode) && (!last || want == Want::directory)) return {{}, kDosPathNotFound};
    out.path = std::move(candidate);
  }
  return out;
}

HostName DosNames::existing(std::string_view dos) const {
  int error = 0;
  auto p = absolute(dos, &error);
  if (!p) return {{}, error};
  return resolve(*p, Want::existing);
}

HostName DosNames::directory(std::string_view dos) const {
  int error = 0;
  auto p = absolute(dos, &error);
  if (!p) return {{}, error};
  return resolve(*p, Want::directory);
}

// If the last component already exists in another case, the path of that entry comes back, so
// creating "DATA.DBF" reaches an existing "data.dbf" instead of making a second file.
HostName DosNames::for_create(std::string_view dos) const {
  int error = 0;
  auto p = absolute(dos, &error);
  if (!p) return {{}, error};
  return resolve(*p, Want::create);
}

std::string DosNames::current_dir(char drive) const {
  int k = drive ? letter_index(drive) : current_ - 'A';
  if (k < 0) return {};
  std::string out;
  for (std::size_t i = 0; i < cwd_[k].size(); ++i) {
    if (i) out += '\\';
    out += cwd_[k][i];
  }
  return out;
}

std::string DosNames::current_dos_dir() const {
  return std::string(1, current_) + ":\\" + current_dir();
}

std::string DosNames::host_current_dir() const {
  DosPath here{current_, cwd_[current_ - 'A']};
  // When the current directory can no longer be resolved, the drive's root stands in.
  if (auto host = resolve(here, Want::directory)) return host.path;
  return *drives_.root(current_);
}

int DosNames::change_dir(std::string_view dos) {
  int error = 0;
  auto p = absolute(dos, &error);
  if (!p) return error;
  if (auto host = resolve(*p, Want::directory); !host) return host.error;
  // Stored only after the directory was found, so a failure changes nothing. The drive named in
  // the path is the one affected: "D:\IN" given on C sets D's directory and leaves C current.
  cwd_[p->drive - 'A'] = std::move(p->parts);
  return kDosOk;
}

int DosNames::change_drive(char letter) {
  int k = letter_index(letter);
  if (k < 0 || !drives_.root(letter)) return kDosInvalidDrive;
  struct stat st {};
  const std::string* root = drives_.root(letter);
  // A root that is gone gives 15 here, where resolve() reports 3. The drive's stored directory is
  // not checked.
  if (stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosInvalidDrive;
  current_ = static_cast<char>('A' + k);
  return kDosOk;
}

}  // namespace kestrel::os

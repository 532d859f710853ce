// The DOS archiver on this host: its switches, data masks and list files turned into a zip or
// unzip call.
#include "kestrel/os/archiver.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "kestrel/core/cp866.h"
#include "kestrel/os/dosdir.h"

namespace kestrel::os {

namespace {

constexpr int kBadCommandLine = 16;
constexpr int kNothingToDo = 12;

using E = ArchiverEffect;

// Folds the 26 ASCII letters alone; any other byte, CP866 Cyrillic included, has to match exactly.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return upper_ascii(x) == upper_ascii(y);
         });
}

// Keeps the closing separator, so an entry's name can be appended as it is: "C:\DATA\*.DBF" gives
// "C:\DATA\", "D:X" gives "D:" and a bare name gives an empty part.
std::string_view directory_part(std::string_view mask) {
  const auto cut = mask.find_last_of("\\/:");
  return cut == std::string_view::npos ? std::string_view() : mask.substr(0, cut + 1);
}
std::string_view file_part(std::string_view mask) { return mask.substr(directory_part(mask).size()); }

// The words of a command tail sorted into switches (with their values) and names.
struct Parsed {
  // The pointers go into the static table, which lets has() tell switches apart by address. A
  // repeated switch is kept once for each time it was written, in order.
  std::vector<std::pair<const ArchiverSwitch*, std::string>> given;
  std::vector<std::string> names;
  std::string bad;  // the first switch the table does not know
  bool has(ArchiverEffect e) const {
    return std::any_of(given.begin(), given.end(), [e](const auto& g) { return g.first->effect == e; });
  }
  bool has(const ArchiverSwitch& s) const {
    return std::any_of(given.begin(), given.end(), [&s](const auto& g) { return g.first == &s; });
  }
  std::vector<std::string> values(ArchiverEffect e) const {
    std::vector<std::string> out;
    for (const auto& [s, v] : given)
      if (s->effect == e) out.push_back(v);
    return out;
  }
};

// Sorts without stopping at an unknown switch; the caller has to look at bad before it uses the
// rest. A lone "-" counts as a name and empty words are dropped, so each entry of names has at
// least one character.
Parsed parse(const std::vector<std::string>& words) {
  Parsed p;
  for (const std::string& w : words) {
    if (w.size() < 2 || w[0] != '-') {
      if (!w.empty()) p.names.push_back(w);
      continue;
    }
    const ArchiverSwitch* found = nullptr;
    std::string value;
    for (const ArchiverSwitch& s : archiver_switches()) {
      // A value switch matches by its prefix and needs at least one character behind it:
      // "-excl=*.BAK" gives "*.BAK", while a bare "-excl=" matches nothing and ends up in bad.
      if (s.takes_value ? w.size() > s.dos.size() && iequal(std::string_view(w).substr(0, s.dos.size()), s.dos)
                        : iequal(w, s.dos)) {
        found = &s;
        if (s.takes_value) value = w.substr(s.dos.size());
        break;
      }
    }
    if (!found) {
      if (p.bad.empty()) p.bad = w;
      continue;
    }
    p.given.emplace_back(found, std::move(value));
  }
  return p;
}

// The host options of the switches given (and of those absent, for a write or an extraction).
void host_options(const Parsed& p, bool for_zip, bool with_absent, std::vector<std::string>& args) {
  // Walks the table and not the command line, so the host options come out in table order however
  // the words were typed.
  for (const ArchiverSwitch& s : archiver_switches()) {
    if (s.effect == E::exclude) continue;  // placed by the caller
    if (p.has(s)) {
      const std::string_view option = for_zip ? s.zip : s.unzip;
      if (option.empty()) continue;
      // Each use of a value switch adds its own option and value pair; a plain switch is added
      // once, even when it was typed twice.
      for (const auto& [given, value] : p.given) {
        if (given != &s) continue;
        args.emplace_back(option);
        if (s.takes_value) args.push_back(cp866_to_utf8(value));
        if (!s.takes_value) break;
      }
    } else if (with_absent) {
      if (const std::string_view absent = for_zip ? s.zip_absent : s.unzip_absent; !absent.empty()) args.emplace_back(absent);
    }
  }
}

// Compares the bare file name, so an exclusion mask works the same in whichever directory the file
// was found.
bool excluded(const Parsed& p, std::string_view name) {
  for (const std::string& mask : p.values(E::exclude))
    if (dos_mask_match(mask, name)) return true;
  return false;
}

// Host paths of the files a data mask names; in the sub-directories too when recursing.
void collect(const DosNames& names, std::string_view mask, const Parsed& p, bool recurse,
             std::vector<std::string>& out) {
  std::string_view dir = directory_part(mask);
  std::string_view pattern = file_part(mask);
  if (pattern.empty()) pattern = "*.*";
  // A plain name that turns out to be a directory stands for its contents: "DATA" is collected
  // again as "DATA\*.*". The new mask has wildcards, so this step cannot repeat itself on it.
  if (!has_wildcards(pattern)) {
    if (auto e = file_entry(names, mask); e && e->is_directory()) {
      collect(names, std::string(mask) + "\\*.*", p, recurse, out);
      return;
    }
  }
  for (const DirEntry& e : list_directory(names, std::string(dir) + std::string(pattern))) {
    if (e.is_directory() || excluded(p, e.name)) continue;
    // An entry that no longer resolves to a host file is passed over silently.
    if (HostName h = names.existing(std::string(dir) + e.name)) out.push_back(h.path);
  }
  if (!recurse) return;
  // The same pattern is carried down one level at a time: "C:\A\*.DBF" with a sub-directory B goes
  // on as "C:\A\B\*.DBF". Without the test for "." and ".." the recursion would return to the same
  // directories.
  for (const DirEntry& e : list_directory(names, std::string(dir) + "*.*", kListDirectories)) {
    if (!e.is_directory() || e.name == "." || e.name == "..") continue;
    collect(names, std::string(dir) + e.name + "\\" + std::string(pattern), p, recurse, out);
  }
}

// The masks of a list file, one a line (CR LF or LF), blank lines skipped.
std::optional<std::vector<std::string>> list_file_masks(const DosNames& names, std::string_view dos) {
  // An empty optional means that the list cannot be found or opened; a readable list without masks
  // gives an empty vector instead, and the caller treats the two differently.
  HostName h = names.existing(dos);
  if (!h) return std::nullopt;
  std::ifstream in(h.path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> out;
  std::size_t i = 0;
  // The last line needs no line end. After a closing LF, i equals the size and yields one more
  // empty line, which is skipped; the next step puts i past the size and ends the loop.
  while (i <= text.size()) {
    std::size_t nl = text.find('\n', i);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(i, nl - i);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string::npos) out.push_back(line.substr(lead));
    i = nl + 1;
  }
  return out;
}

// A file as zip is to store it: its name alone, or its path from the working directory.
std::string stored_as(const std::string& host, const std::string& cwd, bool keep_paths) {
  if (!keep_paths) return host;  // zip -j keeps the name alone
  // The slash at the end keeps the match on whole directory names: with "/w" as working directory,
  // "/w/a/b.dbf" becomes "a/b.dbf", but "/work/b.dbf" stays whole.
  const std::string prefix = cwd.empty() || cwd.back() == '/' ? cwd : cwd + "/";
  if (host.compare(0, prefix.size(), prefix) == 0) return host.substr(prefix.size());
  return host;
}

// The code must not be zero, because refused() tests just that; program and args stay empty.
ArchiverCall refuse(int code, std::string why) {
  ArchiverCall c;
  c.refusal = code;
  c.message = std::move(why);
  return c;
}

}  // namespace

// Built on the first call and never changed, so pointers to its entries stay valid. The parser
// takes the first entry that matches.
const std::vector<ArchiverSwitch>& archiver_switches() {
  // dos switch, value, effect, zip given, zip absent, unzip given, unzip absent
  static const std::vector<ArchiverSwitch> table = {
      {"-add", false, E::add, "", "", "", ""},
      {"-extr", false, E::extract, "", "", "", ""},
      {"-test", false, E::test, "", "", "-t", ""},
      {"-rec", false, E::recurse, "", "", "", ""},
      {"-path=specify", false, E::none, "", "-j", "", ""},  // names stored without their paths
      {"-dir", false, E::none, "", "", "", "-j"},           // extracted without the stored paths
      {"-over=all", false, E::none, "", "", "-o", "-n"},    // never a question on the terminal
      {"-excl=", true, E::exclude, "", "", "-x", ""},
      {"-pass=", true, E::none, "-P", "", "-P", ""},
      {"-nofix", false, E::none, "", "", "", ""},
      {"-204", false, E::none, "", "", "", ""},  // zip writes what every reader of 2.04 reads
  };
  return table;
}

bool is_dos_archiver(std::string_view stem) { return stem == "PKZIP32"; }

ArchiverCall plan_archiver_call(const DosNames& names, const std::vector<std::string>& words) {
  Parsed p = parse(words);
  if (!p.bad.empty()) return refuse(kBadCommandLine, "Unknown switch: " + p.bad);
  // Counts kinds of mode and not words: "-add -add" is one mode, "-add -test" is two and is
  // refused.
  const int modes = int(p.has(E::add)) + int(p.has(E::extract)) + int(p.has(E::test));
  if (modes != 1) return refuse(kBadCommandLine, "One of -add, -extr or -test is needed");
  if (p.names.empty()) return refuse(kBadCommandLine, "No archive name given");

  ArchiverCall call;
  call.directory = names.host_current_dir();
  const std::string& archive = p.names.front();

  if (p.has(E::add)) {
    // The archive may be new, so its name is resolved for creation; the other two modes need one
    // that exists.
    HostName target = names.for_create(archive);
    if (!target) return refuse(kBadCommandLine, "Cannot create archive " + archive);
    // This switch has no effect value of its own, so it is looked up by its DOS text. That text
    // must stay equal to the one in the table.
    const bool keep_paths = std::any_of(p.given.begin(), p.given.end(),
                                        [](const auto& g) { return g.first->dos == "-path=specify"; });
    std::vector<std::string> files;
    for (std::size_t i = 1; i < p.names.size(); ++i) {
      const std::string& name = p.names[i];
      // A lone "@" is too short to name a list and is handled as an ordinary mask.
      if (name.size() > 1 && name[0] == '@') {
        auto masks = list_file_masks(names, std::string_view(name).substr(1));
        if (!masks) return refuse(kNothingToDo, "Cannot read list file " + name.substr(1));
        for (const std::string& m : *masks) collect(names, m, p, p.has(E::recurse), files);
      } else {
        collect(names, name, p, p.has(E::recurse), files);
      }
    }
    // Overlapping masks can name a file twice, as "A.DBF *.DBF" does; unique drops only
    // neighbours, hence the sort before it.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // An existing archive in the data directory can match "*.*"; it is taken out so that it is not
    // stored in itself.
    files.erase(std::remove(files.begin(), files.end(), target.path), files.end());
    if (files.empty()) return refuse(kNothingToDo, "Nothing to do!");
    call.program = "zip";
    call.args = {"-q"};
    host_options(p, true, true, call.args);
    call.args.push_back(target.path);
    // Paths shortened here are relative to call.directory, so zip must be started in that
    // directory to find the files.
    for (const std::string& f : files) call.args.push_back(stored_as(f, call.directory, keep_paths));
    return call;
  }

  HostName source = names.existing(archive);
  if (!source) return refuse(kBadCommandLine, "Archive not found: " + archive);
  call.program = "unzip";
  call.args = {"-qq"};
  if (p.has(E::test)) {
    // A test writes no files, so the options that stand for absent switches, such as "-n", are
    // left out.
    host_options(p, false, false, call.args);
    call.args.push_back(source.path);
    return call;
  }
  host_options(p, false, true, call.args);
  std::optional<std::string> target;
  std::vector<std::string> masks;
  for (std::size_t i = 1; i < p.names.size(); ++i) {
    const std::string& name = p.names[i];
    // The first word that looks like a directory becomes the target; a later one is passed on as a
    // mask. back() is valid because the parser dropped empty words.
    const bool dir_word = name.back() == '\\' || name.back() == '/' || name.back() == ':' || directory_exists(names, name);
    if (dir_word && !target) {
      HostName d = names.directory(name);
      if (!d) return refuse(kBadCommandLine, "No such directory: " + name);
      target = d.path;
    } else {
      masks.push_back(cp866_to_utf8(name));
    }
  }
  call.args.emplace_back("-C");  // DOS masks match in any letter case
  call.args.push_back(source.path);
  call.args.insert(call.args.end(), masks.begin(), masks.end());
  // unzip takes its exclusions after the archive and the member masks, as one "-x" followed by the
  // whole list.
  if (auto ex = p.values(E::exclude); !ex.empty()) {
    call.args.emplace_back("-x");
    for (const std::string& m : ex) call.args.push_back(cp866_to_utf8(m));
  }
  call.args.emplace_back("-d");
  call.args.push_back(target.value_or(call.directory));
  return call;
}

}  // namespace kestrel::os

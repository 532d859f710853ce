/*
 * Turns a target name into a place for printer bytes and keeps the print position for it.
 * resolve() decides what a name leads to, and set_target() closes the old target and opens the new
 * one. From then on write(), move_to() and text() pass their bytes to put(), which gathers them in
 * job_ for a queue or in file_block_ for a file and sends them at once to a device. A queue's job
 * and the last block of a file leave only in close(), so that output is complete only after a
 * switch of target or the destructor.
 */
#include "kestrel/os/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kestrel/core/cp866.h"
#include "kestrel/os/doserr.h"
#include "kestrel/os/printqueue.h"

namespace kestrel::os {

namespace {

constexpr std::string_view kQueuePrefix = "queue:";
constexpr std::size_t kFileBlock = 64 * 1024;

// Gives the key by which names are compared: " lpt1: " and "LPT1" both become "LPT1". Settings are
// stored and looked up through it, so both sides must use it.
std::string port_name(std::string_view name) {
  std::string u = kestrel::cp866_upper(name);
  while (!u.empty() && (u.back() == ' ' || u.back() == ':')) u.pop_back();
  while (!u.empty() && u.front() == ' ') u.erase(0, 1);
  return u;
}

bool is_port(const std::string& upper) {
  return upper == "PRN" || upper == "LPT1" || upper == "LPT2" || upper == "LPT3";
}

// A DOS path is never a queue's name, so the print service is not asked about one.
bool may_name_a_queue(std::string_view name) { return name.find_first_of("\\/:") == std::string_view::npos; }

int submit_to_print_service(const PrintJob& job) {
  return print_queue::submit_raw(job.queue, "lodka", job.bytes).ok() ? 0 : 1;
}

}  // namespace

PrinterSettings PrinterSettings::parse(std::string_view setting) {
  PrinterSettings s;
  for (std::string_view entry : dosname::setting_entries(setting)) {
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = port_name(entry.substr(0, eq));
    std::string_view target = entry.substr(eq + 1);
    while (!target.empty() && target.front() == ' ') target.remove_prefix(1);
    // Of two entries with the same key, the one handled later replaces the earlier.
    if (!name.empty()) s.targets[name] = std::string(target);
  }
  return s;
}

PrinterSettings PrinterSettings::from_environment() {
  const char* text = std::getenv("KESTREL_PRINTERS");
  // Names are compared in CP866, so the UTF-8 text of the environment is converted before it is
  // split. An unset variable gives no targets.
  return parse(text ? kestrel::utf8_to_cp866(text) : std::string());
}

PrinterDevice::PrinterDevice(PrinterSettings settings)
    : submit(submit_to_print_service), settings_(std::move(settings)) {}

PrinterDevice::~PrinterDevice() { close(); }

void PrinterDevice::close() {
  if (kind_ == Kind::queue) {
    PrintJob job{queue_, std::move(job_)};
    // An empty job is neither submitted nor kept, so selecting a queue and printing nothing leaves
    // no trace.
    if (!job.bytes.empty() && !(submit && submit(job) == 0)) pending_.push_back(std::move(job));
  }
  // The rest of the block must go out while fd_ is still open.
  if (!file_block_.empty()) write_out(file_block_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  file_block_.clear();
  // job_ may have been moved from above; clear() gives it a known empty state for the next target.
  job_.clear();
  queue_.clear();
  kind_ = Kind::none;
  name_.clear();
}

PrinterDevice::Resolved PrinterDevice::resolve(const DosNames& names, std::string_view name) const {
  Resolved r;
  std::string trimmed(name);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  // A blank name is no error: kind none with error 0 makes set_target() just close the old target.
  if (trimmed.empty()) return r;

  const std::string key = port_name(trimmed);
  std::string target;
  // The order sets the priority: an entry of the setting wins over the default for ports, and the
  // print service is asked last, only for names that neither covers.
  if (auto it = settings_.targets.find(key); it != settings_.targets.end()) target = it->second;
  else if (is_port(key)) target = std::string(kQueuePrefix);
  else if (may_name_a_queue(trimmed) && print_queue::exists(trimmed)) target = std::string(kQueuePrefix) + trimmed;

  if (!target.empty() && target.compare(0, kQueuePrefix.size(), kQueuePrefix) == 0) {
    r.kind = Kind::queue;
    // "queue:office" leaves "office"; a bare "queue:", also used for a port without an entry,
    // leaves the empty name of the default queue.
    r.where = target.substr(kQueuePrefix.size());
  } else if (!target.empty()) {
    r.kind = Kind::device;
    r.where = target;
  } else {
    HostName host = names.for_create(trimmed);
    if (!host) {
      r.error = host.error;
      return r;
    }
    r.kind = Kind::file;
    r.where = host.path;
  }
  return r;
}

int PrinterDevice::set_target(const DosNames& names, std::string_view name, bool append) {
  // Closing first means that every failure below leaves no target, since kind_ and name_ are
  // filled in only after a successful open.
  close();
  row_ = col_ = 0;
  Resolved r = resolve(names, name);
  if (r.error) return r.error;
  if (r.kind == Kind::queue) {
    queue_ = r.where;
  } else if (r.kind == Kind::device) {
    // No O_CREAT here: a device path that does not exist is an error and does not become an
    // ordinary file. O_NOCTTY keeps a terminal line from becoming the controlling terminal.
    int fd = ::open(r.where.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_APPEND);
    if (fd < 0) return dos_error_from_errno(errno);
    fd_ = fd;
  } else if (r.kind == Kind::file) {
    int fd = ::open(r.where.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) return dos_error_from_errno(errno);
    fd_ = fd;
  }
  kind_ = r.kind;
  if (kind_ != Kind::none) {
    name_ = std::string(name);
    while (!name_.empty() && name_.back() == ' ') name_.pop_back();
  }
  return kDosOk;
}

std::string PrinterDevice::default_printer() const {
  if (std::string queue = print_queue::default_queue(); !queue.empty()) return queue;
  // The map is sorted by key, so the first name is the lowest in that order, not the one written
  // first in the setting.
  for (const auto& [name, target] : settings_.targets)
    if (!is_port(name)) return name;
  return "LPT1";
}

bool PrinterDevice::ready() const {
  switch (kind_) {
    case Kind::file: return true;
    case Kind::queue: return print_queue::ready(queue_);
    case Kind::device: return fd_ >= 0;
    default: return false;
  }
}

bool PrinterDevice::ready(const DosNames& names, std::string_view name) const {
  // A name that cannot be resolved has kind none and ends in the default branch as not ready.
  // Nothing is created for a file name.
  Resolved r = resolve(names, name);
  switch (r.kind) {
    case Kind::file: return true;
    case Kind::queue: return print_queue::ready(r.where);
    case Kind::device: {
      // A device that cannot be opened now (a printer switched off, a port not there) is not
      // ready; one that opens would take the bytes.
      int fd = ::open(r.where.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    }
    default: return false;
  }
}

void PrinterDevice::put(std::string_view bytes) {
  if (kind_ == Kind::queue) {
    job_ += bytes;
    return;
  }
  // Without a target the bytes are dropped, yet the callers still move the row and column.
  if (fd_ < 0) return;
  if (kind_ == Kind::file) {
    // A report puts a few bytes at a time; one system call each would cost more than the rest.
    file_block_ += bytes;
    if (file_block_.size() >= kFileBlock) {
      write_out(file_block_);
      file_block_.clear();
    }
    return;
  }
  write_out(bytes);
}

void PrinterDevice::write_out(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write() may take only part of the bytes, so the loop goes on from the first one not taken.
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a printer that stops taking output loses the rest, as a port does
    done += static_cast<std::size_t>(n);
  }
}

// LF changes only the row and CR only the column: from 0,0 "ab\r\n" leads to 1,0, but "ab\n" to
// 1,2.
void PrinterDevice::write(std::string_view bytes) {
  put(bytes);
  for (char c : bytes) {
    if (c == '\n') ++row_;
    else if (c == '\r') col_ = 0;
    else if (c == '\f') row_ = col_ = 0;
    else ++col_;
  }
}

// From 5,10 to 3,2 this sends FF CR, three CR LF and two blanks; from 5,10 to 5,4 it sends CR and
// four blanks. The string goes to put() and not write(), because the position is already updated
// here and would be counted twice.
void PrinterDevice::move_to(int row, int col) {
  std::string out;
  if (row < row_) {
    out += "\f\r";
    row_ = col_ = 0;
  }
  while (row_ < row) {
    out += "\r\n";
    ++row_;
    col_ = 0;
  }
  if (col < col_) {
    out += '\r';
    col_ = 0;
  }
  if (col > col_) {
    out.append(static_cast<std::size_t>(col - col_), ' ');
    col_ = col;
  }
  put(out);
}

// Each byte counts as one column, control characters included; bytes that hold CR, LF or FF belong
// in write().
void PrinterDevice::text(std::string_view bytes) {
  put(bytes);
  col_ += static_cast<int>(bytes.size());
}

}  // namespace kestrel::os

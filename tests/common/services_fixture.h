// A fresh runtime on the headless console with a virtual clock and the colour table built:
// what the screen tests of the common services start from.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <memory>
#include <string>

#include "common/obr.h"
#include "common/scrio.h"
#include "kestrel/core/core.h"
#include "kestrel/os/clock.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/term/session.h"
#include "kestrel/term/term.h"
#include "kestrel/term/keys.h"

namespace lodka::testing {

namespace term = kestrel::term;
namespace key = kestrel::key;

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() : device_(&session_.device()), clock_(session_.clock()) {
    kestrel::ctx().memvars.declare_public("CFGFILE");
    kestrel::ctx().memvars.assign("CFGFILE", kestrel::Value::string(""));
    COLOR();
  }

  // Keys for the next key reads.
  void keys(const term::KeyScript& script) { device_->add(script); }
  // The screen as the program drew it (UTF-8), one row.
  std::string row(int r) const { return term::screen_row_text(app_console().screen(), r); }
  std::string screen() const { return term::screen_text(app_console().screen()); }
  kestrel::term::Attr attr(int r, int c) const { return app_console().cell(r, c).attr; }

  kestrel::ContextScope context_;
  term::HeadlessSession session_;
  term::HeadlessBackend* device_;
  kestrel::os::VirtualClock& clock_;
};

// A temporary directory removed with its contents at the end of the test; its DOS name is on
// drive C, which maps to the host's root.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lodka-svc-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string dos(const std::string& name = {}) const { return "C:" + path_ + (name.empty() ? "" : "/" + name); }
  std::string host(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A "full disk" for the scope: no file may grow past `bytes` (RLIMIT_FSIZE), and a write
// past it fails with an error instead of the signal that would end the test.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action_);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct sigaction old_action_ {};
  rlimit saved_{};
};

// The services on a drive C of their own: C maps to a temporary directory, which is current.
class DriveCTest : public ServicesTest {
 protected:
  DriveCTest() {
    kestrel::os::DriveTable table;
    table.map('C', dir_.path());
    kestrel::os::file_service().names = kestrel::os::DosNames(table);
    kestrel::os::dos_names().change_dir("C:\\");
  }
  ~DriveCTest() override { kestrel::os::low_files().close_all(); }

  // Files below drive C's root, by host names relative to it.
  void write(const std::string& rel, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_.host(rel)).parent_path());
    std::ofstream(dir_.host(rel), std::ios::binary) << bytes;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(dir_.host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) const { return std::filesystem::exists(dir_.host(rel)); }

  TempDir dir_;
};

}  // namespace lodka::testing

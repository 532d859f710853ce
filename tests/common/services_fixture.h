// A fresh runtime on the headless console with a virtual clock and the colour table built:
// what the screen tests of the common services start from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/obr.h"
#include "common/scrio.h"
#include "kestrel/core/core.h"
#include "kestrel/os/clock.h"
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
  std::string row(int r) const { return term::screen_row_text(console().screen(), r); }
  std::string screen() const { return term::screen_text(console().screen()); }
  kestrel::term::Attr attr(int r, int c) const { return console().cell(r, c).attr; }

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

}  // namespace lodka::testing

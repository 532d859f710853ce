// A directory that stands for an office's shared data in end-to-end tests: a temporary
// directory with files copied from the sample application and the control files of the test
// written beside them; removed with the object.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "tools/lib/ctlsource.h"

namespace lodka::testing {

class Office {
 public:
  Office(const std::string& name, std::initializer_list<const char*> demo_files) {
    std::string tmpl = "/tmp/lodka-" + name + "-XXXXXX";
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
    std::string demo = std::string(LODKA_SOURCE_DIR) + "/examples/demo/";
    for (const char* f : demo_files) std::filesystem::copy_file(demo + f, path_ + "/" + f);
  }
  ~Office() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Office(const Office&) = delete;
  Office& operator=(const Office&) = delete;
  // control.<ext> and offset.<ext> from a source.
  bool program(const std::string& ext, const std::string& source) {
    std::string error;
    bool ok = lodka::ctl::write_control_pair(source, path_ + "/control." + ext, path_ + "/offset." + ext, error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The shell line of a tmux pane that runs lodka on the office's directory with the control
// files of `ext`, then shows its exit code.
inline std::string lodka_in(const Office& office, const std::string& ext) {
  return "cd " + office.path() + " && env TERM=tmux-256color LANG=C.UTF-8 " + std::string(LODKA_BINARY_DIR) +
         "/lodka ext=" + ext + " cpath=. spath=. cfg=flagco.txt; echo exit=\\$?; sleep 60";
}

}  // namespace lodka::testing

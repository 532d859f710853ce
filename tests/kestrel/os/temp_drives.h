// A fixture of two temporary drives: C and D map to fresh directories that go away after
// the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrel/os/dosname.h"

namespace kestrel::os::testing {

class TempDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrel-os-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    std::filesystem::create_directory(c_root());
    std::filesystem::create_directory(d_root());
    DriveTable table;
    table.map('C', c_root());
    table.map('D', d_root());
    names_.emplace(table);
  }
  void TearDown() override {
    std::error_code ec;
    // Read-only files made by a test must not stop the clean-up.
    for (auto& e : std::filesystem::recursive_directory_iterator(base_, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(base_, ec);
  }

  std::string c_root() const { return base_ + "/c"; }
  std::string d_root() const { return base_ + "/d"; }
  // Host paths below drive C, UTF-8.
  std::string host(const std::string& rel) const { return c_root() + "/" + rel; }
  void make_dir(const std::string& rel) const { std::filesystem::create_directories(host(rel)); }
  void make_file(const std::string& rel, const std::string& bytes = "x") const {
    std::ofstream(host(rel), std::ios::binary) << bytes;
  }
  std::string contents(const std::string& rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool host_exists(const std::string& rel) const { return std::filesystem::exists(host(rel)); }

  DosNames& names() { return *names_; }

 private:
  std::string base_;
  std::optional<DosNames> names_;
};

}  // namespace kestrel::os::testing

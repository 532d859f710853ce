// A fresh runtime context whose drive C is a temporary directory, with helpers that build
// control/offset pairs there and start an interpreter pass over them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/engine.h"
#include "common/main.h"
#include "common/obr.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/core/core.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/term/session.h"
#include "tools/lib/ctlsource.h"

namespace lodka::testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lodka-engine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    kestrel::os::DriveTable table;
    table.map('C', root_);
    kestrel::os::file_service().names = kestrel::os::DosNames(table);
  }
  void TearDown() override {
    kestrel::os::low_files().close_all();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string host(const std::string& rel) const { return root_ + "/" + rel; }
  void write_file(const std::string& rel, const std::string& bytes) const {
    std::ofstream(host(rel), std::ios::binary) << bytes;
  }
  std::string read_file(const std::string& rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // control.<ext> and offset.<ext> from a readable source.
  void build_pair(const std::string& source, const std::string& ext = "0") const {
    ctl::ControlPair pair = ctl::build_control(source);
    ASSERT_TRUE(pair.ok()) << pair.error;
    write_file("control." + ext, pair.control);
    write_file("offset." + ext, pair.offset);
  }
  // A pass over the pair in the root, up to the first step (what MAIN does before MANAGER).
  void start_pass(const std::string& ext = "0") {
    CommandLine cl;
    create_startup_settings(cl);
    create_pass_state(ext, "");
    load_first_step();
  }

  kestrel::Value& var(std::string_view name) {
    kestrel::Value* v = kestrel::ctx().memvars.find(name);
    if (!v) throw std::runtime_error("no variable " + std::string(name));
    return *v;
  }
  kestrel::Value& elem(std::string_view name, std::size_t i) { return var(name).array_ptr()->at1(i); }

  kestrel::ContextScope scope_;
  std::string root_;
};

// The same on the headless console with the settings the program runs with (MAIN's WRAP,
// EXACT, SOFTSEEK, DELETED), for screen tests of procedures run through the interpreter.
class ScreenEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    session_ = std::make_unique<kestrel::term::HeadlessSession>();
    kestrel::SetTable& s = kestrel::ctx().sets;
    for (kestrel::Set on : {kestrel::Set::Wrap, kestrel::Set::Exact, kestrel::Set::SoftSeek, kestrel::Set::Deleted})
      s.set_logical(on, true);
  }
  void TearDown() override {
    session_.reset();
    EngineTest::TearDown();
  }

  std::unique_ptr<kestrel::term::HeadlessSession> session_;
};

// With the colour table and the shared variables of LOADVAR as well: what the dialogs and
// search boxes of the procedures need. Tables left open are closed at the end.
class ProcedureScreenTest : public ScreenEngineTest {
 protected:
  void SetUp() override {
    ScreenEngineTest::SetUp();
    make_public("CFGFILE", kestrel::Value::string(""));
    COLOR();
    LOADVAR();
  }
  void TearDown() override {
    kestrel::rdd::Tables::get().close_all();
    ScreenEngineTest::TearDown();
  }
  // Expression text written here in UTF-8, evaluated as the CP866 it stands for.
  kestrel::Value eval(std::string_view utf8) { return kestrel::lang::evaluate(kestrel::utf8_to_cp866(utf8)); }
  // A numeric variable's value, -1 when it is missing or not a number.
  long number(std::string_view name) {
    kestrel::Value* v = kestrel::ctx().memvars.find(name);
    return v && v->is_numeric() ? static_cast<long>(v->as_int()) : -1;
  }
  const std::vector<std::string>& shots() const { return session_->device().shots; }
};

}  // namespace lodka::testing

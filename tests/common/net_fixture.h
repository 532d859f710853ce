// Tables on drive C of a temporary directory, the program's error handler, and a setup table
// that names them: what the tests of opening by logical name, locks and procedure f00 start
// from. Statements run through the runtime's own table functions.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/errorsys.h"
#include "common/main.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/sound.h"
#include "kestrel/rdd/rdd.h"
#include "tests/common/services_fixture.h"
#include "tools/lib/ctlsource.h"

namespace lodka::testing {

inline std::string cp(std::string_view utf8) { return kestrel::utf8_to_cp866(utf8); }

class NetTest : public ServicesTest {
 protected:
  NetTest() {
    kestrel::os::DriveTable drives;
    drives.map('C', dir_.path());
    kestrel::os::file_service().names = kestrel::os::DosNames(drives);
    ERRORSYS();
    make_public("SET_UP", kestrel::Value::string("Setup"));
    make_public("ISET_UP", kestrel::Value::string("Setup"));
    make_public("NETPATH", kestrel::Value::string(""));
    std::filesystem::create_directory(dir_.host("DATA"));
    kestrel::os::clear_tones();
  }
  ~NetTest() override {
    kestrel::rdd::Tables::get().close_all();
    kestrel::os::low_files().close_all();
  }

  // One xBase statement (UTF-8).
  kestrel::Value run(std::string_view statement) { return kestrel::lang::evaluate(cp(statement)); }

  // A table of kontr's shape with records KOD 1..n and an index on KOD (names as DOS names).
  void make_table(const std::string& name, int records, const std::string& index = {}) {
    run("DBCREATE('" + name + "', {{'KOD','N',5,0}, {'NAME','C',20,0}, {'P_U','N',1,0}})");
    run("DBUSEAREA(.T., , '" + name + "', 'MAKE', .F.)");
    for (int i = 1; i <= records; ++i)
      run("DBAPPEND(), FIELDPUT(1, " + std::to_string(i) + "), FIELDPUT(2, 'rec" + std::to_string(i) + "')");
    if (!index.empty()) run("DBCREATEINDEX('" + index + "', 'KOD')");
    run("DBCLOSEAREA()");
  }

  struct Row {
    std::string name, path;
    int mode;
    std::string base;
    int disabled = 0;
  };
  // The setup table with its index (disabled rows keyed by "").
  void make_setup(const std::vector<Row>& rows, bool with_index = true) {
    run("DBCREATE('Setup', {{'NAMEF','C',8,0}, {'PATH','C',40,0}, {'PRIZNAK','N',1,0}, {'BASE','C',12,0}, "
        "{'P_U','N',1,0}})");
    run("DBUSEAREA(.T., , 'Setup', 'MAKE', .F.)");
    for (const Row& r : rows)
      run("DBAPPEND(), FIELDPUT(1, '" + r.name + "'), FIELDPUT(2, '" + r.path + "'), FIELDPUT(3, " +
          std::to_string(r.mode) + "), FIELDPUT(4, '" + r.base + "'), FIELDPUT(5, " + std::to_string(r.disabled) + ")");
    if (with_index) run("DBCREATEINDEX('Setup', 'if(P_U=1,\"\",lower(NAMEF))')");
    run("DBCLOSEAREA()");
  }

  // The usual setup: kontr shared in DATA, tovar exclusive in DATA, klient naming kontr's file,
  // a disabled row, and a long logical name.
  void make_standard_setup() {
    make_table("DATA\\kontr", 3, "DATA\\kontr");
    make_table("DATA\\tovar", 2);
    make_table("kontr", 1);  // the current directory's kontr: a wrong look-up would open it
    make_setup({{"kontr", " DATA \\", 1, ""},
                {"tovar", "DATA", 0, ""},
                {"klient", "DATA", 1, "kontr"},
                {"old", "DATA", 1, "", 1},
                {"longname", "DATA", 1, "tovar"}});
  }

  // Runs a statement; true when it broke out with BREAK 1.
  bool breaks_out(const std::string& statement) {
    bool broke = false;
    kestrel::begin_sequence([&] { run(statement); },
                            [&](const kestrel::Value& v) { broke = v.is_numeric() && v.as_int() == 1; });
    return broke;
  }

  // Builds control.0/offset.0 from a readable source in the directory and runs the
  // interpreter from label 1 until its top step returns.
  void run_control(const std::string& source) {
    ctl::ControlPair pair = ctl::build_control(source);
    ASSERT_TRUE(pair.ok()) << pair.error;
    std::ofstream(dir_.host("control.0"), std::ios::binary) << pair.control;
    std::ofstream(dir_.host("offset.0"), std::ios::binary) << pair.offset;
    CommandLine cl;
    create_startup_settings(cl);
    create_pass_state("0", "");
    load_first_step();
    MANAGER(0);
  }

  kestrel::rdd::Tables& tables() { return kestrel::rdd::Tables::get(); }
  kestrel::rdd::WorkArea* area(int n) { return tables().area(n); }
  std::string netpath() { return std::string(kestrel::ctx().memvars.find("NETPATH")->str()); }
  // Tones of the given frequency played so far.
  static int tones(double frequency) {
    int n = 0;
    for (const auto& t : kestrel::os::tones_played())
      if (t.frequency == frequency) ++n;
    return n;
  }
  bool on_screen(std::string_view utf8) const { return screen().find(utf8) != std::string::npos; }
  static bool in_shot(const std::string& shot, std::string_view utf8) { return shot.find(utf8) != std::string::npos; }

  TempDir dir_;
};

}  // namespace lodka::testing

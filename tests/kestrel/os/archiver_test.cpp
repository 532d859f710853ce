// The DOS archiver's switches as zip and unzip options, and real archives written, listed by
// other zip readers, tested and extracted through the command interpreter.
#include "kestrel/os/archiver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/os/command.h"
#include "temp_drives.h"

namespace kestrel::os {
namespace {

using testing::TempDrives;

class ArchiverTest : public TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    names().change_drive('C');
    names().change_dir("C:\\");
    make_dir("DATA/SUB");
    make_file("DATA/CLIENT.DBF", "client table");
    make_file("DATA/CLIENT.NTX", "client index");
    make_file("DATA/NOTES.DBT", "memo");
    make_file("DATA/README.TXT", "not data");
    make_file("DATA/SUB/DEEP.DBF", "deep");
  }
  // The arguments with the host root of drive C written as "<C>".
  std::vector<std::string> shown(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::string a : args) {
      if (a.compare(0, c_root().size(), c_root()) == 0) a = "<C>" + a.substr(c_root().size());
      out.push_back(a);
    }
    return out;
  }
  CommandOutcome run(const std::string& line) {
    CommandInterpreter ci(names(), InterpreterSettings{});
    return ci.run_line(line);
  }
  // Output of a host program (argument vector, no shell).
  std::string output_of(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const auto& a : argv) cmd += "'" + a + "' ";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    return out;
  }
};

// One case per switch: what it becomes, given and left out.
TEST_F(ArchiverTest, EachSwitchBecomesItsHostOptions) {
  make_file("A.ZIP", "");
  struct Case {
    std::vector<std::string> words;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      // -add: zip, names stored alone (-j) without -path=specify
      {{"-add", "X.ZIP", "DATA\\CLIENT.DBF"}, "zip", {"-q", "-j", "<C>/X.ZIP", "<C>/DATA/CLIENT.DBF"}},
      // -path=specify: the paths from the current directory are stored
      {{"-add", "-path=specify", "X.ZIP", "DATA\\CLIENT.DBF"}, "zip", {"-q", "<C>/X.ZIP", "DATA/CLIENT.DBF"}},
      // -rec: the masks are matched in the sub-directories too
      {{"-add", "-rec", "X.ZIP", "DATA\\*.dbf"}, "zip", {"-q", "-j", "<C>/X.ZIP", "<C>/DATA/CLIENT.DBF", "<C>/DATA/SUB/DEEP.DBF"}},
      // -excl=: files matching the mask are left out
      {{"-add", "-excl=*.ntx", "X.ZIP", "DATA\\CLIENT.*"}, "zip", {"-q", "-j", "<C>/X.ZIP", "<C>/DATA/CLIENT.DBF"}},
      // -pass=: zip's and unzip's password option
      {{"-add", "-pass=Secret", "X.ZIP", "DATA\\NOTES.DBT"}, "zip", {"-q", "-j", "-P", "Secret", "<C>/X.ZIP", "<C>/DATA/NOTES.DBT"}},
      // -204 and -nofix change nothing
      {{"-add", "-204", "X.ZIP", "DATA\\NOTES.DBT"}, "zip", {"-q", "-j", "<C>/X.ZIP", "<C>/DATA/NOTES.DBT"}},
      {{"-test", "-nofix", "A.ZIP"}, "unzip", {"-qq", "-t", "<C>/A.ZIP"}},
      // -extr: unzip without the stored paths (-j) and never overwriting (-n) unless asked
      {{"-extr", "A.ZIP", "DATA\\"}, "unzip", {"-qq", "-j", "-n", "-C", "<C>/A.ZIP", "-d", "<C>/DATA"}},
      {{"-extr", "-dir", "A.ZIP", "DATA\\"}, "unzip", {"-qq", "-n", "-C", "<C>/A.ZIP", "-d", "<C>/DATA"}},
      {{"-extr", "-over=all", "A.ZIP", "DATA\\"}, "unzip", {"-qq", "-j", "-o", "-C", "<C>/A.ZIP", "-d", "<C>/DATA"}},
      {{"-extr", "-excl=*.ntx", "-pass=pw", "A.ZIP", "*.DBF", "DATA"},
       "unzip", {"-qq", "-j", "-n", "-P", "pw", "-C", "<C>/A.ZIP", "*.DBF", "-x", "*.ntx", "-d", "<C>/DATA"}},
  };
  for (const Case& c : cases) {
    ArchiverCall call = plan_archiver_call(names(), c.words);
    ASSERT_FALSE(call.refused()) << c.words[0] << " " << call.message;
    EXPECT_EQ(call.program, c.program) << c.words[1];
    EXPECT_EQ(shown(call.args), c.args) << c.words[1];
  }
  // Every switch of the table has its case above.
  for (const ArchiverSwitch& s : archiver_switches()) {
    bool used = false;
    for (const Case& c : cases)
      for (const auto& w : c.words) used = used || w.compare(0, s.dos.size(), s.dos) == 0;
    EXPECT_TRUE(used) << s.dos;
  }
}

TEST_F(ArchiverTest, ListFilesAndWhatCannotBeCarriedOut) {
  make_file("LIST.TXT", "DATA\\*.db?\r\n\r\n  DATA\\*.ntx  \r\n");
  ArchiverCall call = plan_archiver_call(names(), {"-add", "X.ZIP", "@LIST.TXT"});
  EXPECT_EQ(shown(call.args), (std::vector<std::string>{"-q", "-j", "<C>/X.ZIP", "<C>/DATA/CLIENT.DBF",
                                                         "<C>/DATA/CLIENT.NTX", "<C>/DATA/NOTES.DBT"}));
  struct Refusal {
    std::vector<std::string> words;
    int code;
  } refusals[] = {
      {{"-add", "-zzz", "X.ZIP", "DATA\\*.*"}, 16},      // unknown switch
      {{"X.ZIP", "DATA\\*.*"}, 16},                       // no action
      {{"-add", "-extr", "X.ZIP"}, 16},                   // two actions
      {{"-add"}, 16},                                     // no archive
      {{"-add", "X.ZIP", "DATA\\*.XYZ"}, 12},             // nothing to add
      {{"-add", "X.ZIP", "@MISSING.LST"}, 12},            // list file missing
      {{"-test", "NOWHERE.ZIP"}, 16},                     // archive missing
  };
  for (const Refusal& r : refusals) {
    ArchiverCall c = plan_archiver_call(names(), r.words);
    EXPECT_EQ(c.refusal, r.code) << r.words.back();
    EXPECT_FALSE(c.message.empty());
  }
}

TEST_F(ArchiverTest, RealArchivesThroughTheInterpreter) {
  make_dir("DEV");
  CommandOutcome add = run("pkzip32.exe -add -204  \"C:\\DEV\\COPY.ZIP\" \"C:\\DATA\\*.db?\" \"C:\\DATA\\*.ntx\" >nul");
  ASSERT_TRUE(add.ran);
  ASSERT_EQ(add.exit_code, 0);
  const std::string zip = host("DEV/COPY.ZIP");
  // Two other readers see the same three entries.
  const std::string listed = output_of({"unzip", "-Z1", zip});
  EXPECT_EQ(listed, "CLIENT.DBF\nCLIENT.NTX\nNOTES.DBT\n");
  const std::string py = output_of({"/usr/bin/python3", "-c",
                                    "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                    "print(z.testzip(), sorted(z.namelist()), z.read(\"CLIENT.DBF\").decode())",
                                    zip});
  EXPECT_EQ(py, "None ['CLIENT.DBF', 'CLIENT.NTX', 'NOTES.DBT'] client table\n");

  EXPECT_EQ(run("pkzip32.exe -test -nofix C:\\DEV\\COPY.ZIP >nul").exit_code, 0);
  make_dir("OUT");
  EXPECT_EQ(run("pkzip32 -extr -over=all -204 C:\\DEV\\COPY.ZIP  C:\\OUT\\ >nul").exit_code, 0);
  EXPECT_EQ(contents("OUT/CLIENT.DBF"), "client table");
  EXPECT_EQ(contents("OUT/NOTES.DBT"), "memo");

  // A damaged archive fails its test; a refused line is not a success either.
  make_file("DEV/BAD.ZIP", contents("DEV/COPY.ZIP").substr(0, 60));
  EXPECT_NE(run("pkzip32.exe -test -nofix C:\\DEV\\BAD.ZIP >nul 2>nul").exit_code, 0);
  EXPECT_EQ(run("pkzip32.exe -add C:\\DEV\\NONE.ZIP C:\\DATA\\*.XYZ 2>nul").exit_code, 12);
  EXPECT_FALSE(host_exists("DEV/NONE.ZIP"));
}

}  // namespace
}  // namespace kestrel::os

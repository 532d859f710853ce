// Field access by name across work areas, the whole-key seek, directories from the
// configuration table, and the structure functions, on real tables with real locks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/command_output.h"
#include "common/net.h"
#include "tests/common/net_fixture.h"

namespace lodka::testing {
namespace {

using kestrel::ctx;
using kestrel::Value;

// Reads in binary so that before-and-after comparisons are byte for byte. A file that cannot be
// opened gives an empty string, so both sides of such a comparison need a path that exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string run_command(const std::string& command) { return lodka::testing::command_output(command); }

// True only when the shell command exits with status 0. The checks by outside readers sit behind
// this, so a host without Python's dbf or Perl's XBase still runs the rest of the test.
bool have(const char* check) { return std::system(check) == 0; }

class FieldsTest : public NetTest {
 protected:
  // Converts the CP866 result to UTF-8 so that it compares with the literals here. A result of
  // another type becomes "<not text>", which keeps it apart from a genuine empty string.
  std::string text(std::string_view statement) {
    Value v = run(statement);
    return v.is_string() ? kestrel::cp866_to_utf8(std::string(v.str())) : std::string("<not text>");
  }
  bool yes(std::string_view statement) { return run(statement).as_bool(); }
};

TEST_F(FieldsTest, FieldsAreWrittenByNameOnlyUnderALock) {
  make_table("kontr", 2);
  // One table is open shared in areas 1 and 3, which play two stations with separate locks. Area 2
  // stays empty and is the caller's area, so a function that forgets to select it again is
  // noticed.
  run("DBSELECTAREA(1), DBUSEAREA(.F., , 'kontr', 'K', .T.)");
  run("DBSELECTAREA(3), DBUSEAREA(.F., , 'kontr', 'OTHER', .T.)");
  run("DBSELECTAREA(2)");

  // A free record: locked here, written, released again; the caller's area stays selected.
  EXPECT_TRUE(yes("PUTFIELD('K', 'NAME', 'first')"));
  EXPECT_EQ(tables().current(), 2);
  EXPECT_TRUE(area(1)->locked_records().empty());
  // Character fields come back padded with spaces to the field's width.
  EXPECT_EQ(text("GETFIELD('K', 'NAME')"), "first               ");

  // The caller's own lock is kept.
  run("DBSELECTAREA(1), DBRLOCK(1), DBSELECTAREA(2)");
  // The lower-case field name also shows that names are matched without regard to case.
  EXPECT_TRUE(yes("PUTFIELD('K', 'name', 'second')"));
  EXPECT_TRUE(area(1)->record_locked(1));
  // This lock has to go first, or area 3 could not lock the same record below.
  run("DBSELECTAREA(1), DBUNLOCK(), DBSELECTAREA(2)");

  // Another station holds the record: neither form writes, both say so.
  run("DBSELECTAREA(3), DBGOTO(1), DBRLOCK(1), DBSELECTAREA(2)");
  EXPECT_FALSE(yes("PUTFIELD('K', 'NAME', 'lost')"));
  EXPECT_FALSE(yes("PTFIELD(1, 'NAME', 'lost')"));
  EXPECT_EQ(text("GETFIELD('K', 'NAME')"), "second              ");

  // That station writes; GETFIELD reads the record again, GTFIELD takes the buffer as it is.
  run("DBSELECTAREA(3), FIELDPUT(2, 'theirs'), DBCOMMIT(), DBUNLOCK(), DBSELECTAREA(2)");
  // GTFIELD has to be asked before GETFIELD: the latter reads the record again, after which the
  // old "second" would be gone from the buffer of area 1.
  EXPECT_EQ(text("GTFIELD(1, 'NAME')"), "second              ");
  EXPECT_EQ(text("GETFIELD('K', 'NAME')"), "theirs              ");
  EXPECT_EQ(tables().current(), 2);
}

TEST_F(FieldsTest, TheWholeKeySeekWantsTheWholeKey) {
  // The key field is six wide, so "AB" is stored and indexed as "AB" and four spaces. That makes
  // "AB" a mere prefix of a key and "AB    " a whole one.
  run("DBCREATE('codes', {{'KOD','C',6,0}})");
  run("DBUSEAREA(.T., , 'codes', 'C', .F.)");
  for (const char* k : {"AB", "ABCDEF", "XYZ"}) run(std::string("DBAPPEND(), FIELDPUT(1, '") + k + "')");
  run("DBCREATEINDEX('codes', 'KOD'), DBSELECTAREA(2)");
  // "AB" and "ABC" both begin an existing key, so an ordinary partial seek would find them; here
  // only all six characters count.
  struct Case {
    std::string key;
    bool found;
  } const cases[] = {
      {"ABCDEF", true}, {"AB    ", true}, {"AB", false}, {"ABC", false}, {"XYZ   ", true}, {"", false}, {"QQ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(yes("DBSEEKK('C', '" + c.key + "')"), c.found);
    EXPECT_EQ(tables().current(), 2);
  }
  // Without a controlling index nothing is found.
  run("DBSELECTAREA(1), DBSETORDER(0)");
  // With the alias left out the seek works on the selected area, which is area 1 by now. The key
  // is in the table, so the missing order alone makes the answer false.
  EXPECT_FALSE(yes("DBSEEKK(, 'ABCDEF')"));
}

class CfgTest : public FieldsTest {
 protected:
  CfgTest() {
    // The two rows differ in how their parts are written: backslashes at both ends, at one end or
    // at none, spaces around the path, and directories left blank. The table is closed at the end
    // so that CFG_PATH has to open it by itself.
    run("DBCREATE('DATA\\CFG', {{'KOD','C',4,0}, {'PATH','C',30,0}, {'P_RUN','C',12,0}, {'P_CON','C',12,0}, "
        "{'P_SET','C',12,0}, {'P_PRV','C',12,0}})");
    run("DBUSEAREA(.T., , 'DATA\\CFG', 'MAKE', .F.)");
    run("DBAPPEND(), FIELDPUT(1, 'HP'), FIELDPUT(2, 'F:\\APPS\\'), FIELDPUT(3, '\\RUN\\'), FIELDPUT(5, 'SET')");
    run("DBAPPEND(), FIELDPUT(1, 'BUH'), FIELDPUT(2, ' F:\\BUH '), FIELDPUT(6, 'PRV\\')");
    run("DBCREATEINDEX('DATA\\CFG', 'KOD'), DBCLOSEAREA()");
    make_setup({{"cfg", "DATA", 1, ""}});
  }
};

TEST_F(CfgTest, DirectoriesOfAnApplication) {
  // For HP and 1, "F:\APPS\" and "\RUN\" join with a single backslash and lose the last one,
  // unless the third argument asks for it. A blank directory (2) or a number out of range (9)
  // gives the base path alone. "BU" only begins the key "BUH", so it counts as unknown, and an
  // unknown code gives an empty string even when a closing backslash is asked for.
  struct Case {
    std::string call, result;
  } const cases[] = {
      {"CFG_PATH('HP', 1)", "F:\\APPS\\RUN"},
      {"CFG_PATH('HP', 1, .T.)", "F:\\APPS\\RUN\\"},
      {"CFG_PATH('HP', 2)", "F:\\APPS"},
      {"CFG_PATH('HP', 3, .T.)", "F:\\APPS\\SET\\"},
      {"CFG_PATH('HP', 9)", "F:\\APPS"},
      {"CFG_PATH('BUH', 4)", "F:\\BUH\\PRV"},
      {"CFG_PATH('BU', 4)", ""},
      {"CFG_PATH('ZZ', 1, .T.)", ""},
  };
  run("DBSELECTAREA(7)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(text(c.call), c.result);
    // The table is closed again and the caller's empty area is selected.
    EXPECT_EQ(tables().current(), 7);
    EXPECT_EQ(tables().find_alias("CFG"), 0);
  }
}

TEST_F(CfgTest, AnOpenConfigurationTableStaysOpenAndTheCallersAreaSelected) {
  make_table("kontr", 1);
  // Opened beforehand in area 4, the table must be used where it is: the alias is still found
  // there after the call, unlike in the test above, where it is gone.
  run("DBSELECTAREA(4), NET_USE('CFG/CFG')");
  run("DBSELECTAREA(2)");
  run("DBUSEAREA(.F., , 'kontr', 'K', .T.)");
  EXPECT_EQ(text("CFG_PATH('HP', 1)"), "F:\\APPS\\RUN");
  EXPECT_EQ(tables().current(), 2);
  EXPECT_EQ(tables().find_alias("CFG"), 4);
  run("DBSELECTAREA(9)");
  EXPECT_EQ(text("CFG_PATH('nope', 1)"), "");
  EXPECT_EQ(tables().current(), 9);
}

// ---- Structures ---------------------------------------------------------------------------

constexpr const char* kPythonReader = R"(
import sys, dbf
t = dbf.Table(sys.argv[1], codepage='cp866')
t.open(dbf.READ_ONLY)
out = sys.stdout.buffer
out.write((';'.join(t.structure()) + '\n').encode('cp866'))
for r in t:
    out.write(('|'.join(str(v).rstrip() for v in r) + '\n').encode('cp866'))
)";

// XBase puts the deletion flag first in each record, so shift drops it before the fields are
// joined. Trailing spaces are cut as in the Python reader, which lets both outputs be searched for
// the same record text.
constexpr const char* kPerlReader = R"PL(
use XBase;
my $t = XBase->new($ARGV[0]) or die XBase->errstr;
my @n = $t->field_names; my @ty = $t->field_types; my @l = $t->field_lengths; my @d = $t->field_decimals;
print join(';', map { "$n[$_] $ty[$_]($l[$_],$d[$_])" } 0 .. $#n), "\n";
for my $i (0 .. $t->last_record) {
  my @r = $t->get_record($i); shift @r;
  print join('|', map { my $v = defined $_ ? $_ : ''; $v =~ s/ +$//; $v } @r), "\n";
}
)PL";

class StructureTest : public FieldsTest {
 protected:
  // NOTES with a memo: three records, the middle one deleted.
  void make_notes() {
    run("DBCREATE('DATA\\notes', {{'KOD','N',3,0}, {'NAME','C',5,0}, {'TEXT','M',10,0}})");
    run("DBUSEAREA(.T., , 'DATA\\notes', 'NOTES', .F.)");
    // Each memo is 6 * 200 = 1200 bytes, more than two 512-byte memo blocks, so a copy that stops
    // after one block would be caught.
    for (int i = 1; i <= 3; ++i)
      run("DBAPPEND(), FIELDPUT(1, " + std::to_string(i) + "), FIELDPUT(2, 'n" + std::to_string(i) +
          "'), FIELDPUT(3, REPLICATE('memo" + std::to_string(i) + " ', 200))");
    run("DBGOTO(2), DBDELETE(), DBCLOSEAREA()");
  }
  std::string python(const std::string& host) {
    // The unnamed stream is destroyed at the end of this statement, which writes the script out
    // before the interpreter starts. Error output is merged in the next line, so a reader that
    // fails shows its message in the mismatch.
    std::ofstream(dir_.host("read.py")) << kPythonReader;
    return run_command("/usr/bin/python3 " + dir_.host("read.py") + " " + host + " 2>&1");
  }
  std::string perl(const std::string& host) {
    std::ofstream(dir_.host("read.pl")) << kPerlReader;
    return run_command("perl " + dir_.host("read.pl") + " " + host + " 2>&1");
  }
  // Work files are recognised by a name beginning with "tmp" in DATA; an empty list means that
  // DBWIDE has cleared up after itself.
  std::vector<std::string> temporaries() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir_.host("DATA")))
      if (e.path().filename().string().rfind("tmp", 0) == 0) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(StructureTest, ACreatedTableComesFromItsDescriptionOnly) {
  make_notes();
  run("DBUSEAREA(.T., , 'DATA\\notes', 'N', .F.)");
  EXPECT_TRUE(yes("EXTCREATE('N', 'DATA\\desc')"));
  EXPECT_EQ(tables().current(), tables().find_alias("N"));  // the given area stays selected
  run("DBCLOSEALL(), DBSELECTAREA(1)");
  // After DBCLOSEALL area 5 holds no table, so there is no structure to describe: the call answers
  // false and must not create the file.
  EXPECT_FALSE(yes("EXTCREATE(5, 'DATA\\never')"));
  EXPECT_FALSE(std::filesystem::exists(dir_.host("DATA/never.dbf")));

  // A missing description leaves an existing target as it was.
  make_table("DATA\\target", 2);
  const std::string before = read_file(dir_.host("DATA/target.dbf"));
  EXPECT_FALSE(yes("DBFCREATE('DATA\\nosuch', 'DATA\\target')"));
  EXPECT_EQ(read_file(dir_.host("DATA/target.dbf")), before);

  // Names without extension are name.dbf; the old target is replaced.
  EXPECT_TRUE(yes("DBFCREATE('DATA\\desc', 'DATA\\target')"));
  run("DBUSEAREA(.T., , 'DATA\\target', 'T', .F.)");
  EXPECT_EQ(run("FCOUNT()").as_int(), 3);
  // The old target had two records; zero here shows that it was replaced and not merely
  // restructured.
  EXPECT_EQ(run("RECCOUNT()").as_int(), 0);
  EXPECT_EQ(text("FIELDTYPE(3)"), "M");
  run("DBCLOSEAREA()");
  if (have("/usr/bin/python3 -c 'import dbf' 2>/dev/null")) {
    EXPECT_EQ(python(dir_.host("DATA/target.dbf")), "kod N(3,0);name C(5);text M\n");
  }
  if (have("perl -MXBase -e 1 2>/dev/null")) {
    EXPECT_EQ(perl(dir_.host("DATA/target.dbf")), "KOD N(3,0);NAME C(5,0);TEXT M(10,0)\n");
  }
}

TEST_F(StructureTest, WideningKeepsRecordsMemosAndDeletionMarks) {
  make_notes();
  // Matching definitions change nothing and show nothing.
  const std::string before = read_file(dir_.host("DATA/notes.dbf"));
  // The definitions match although one name is in lower case, the file name carries its extension
  // and TEXT is not mentioned.
  run("DBSELECTAREA(3), DBWIDE('DATA\\notes.DBF', {{'kod', 'N', 3, 0}, {'NAME', 'C', 5, 0}})");
  EXPECT_EQ(read_file(dir_.host("DATA/notes.dbf")), before);
  EXPECT_FALSE(on_screen("Изменение структур"));

  // The definitions come in another order than the fields. KOD, NAME and TEXT keep their places,
  // the unlisted TEXT survives, and the new SUMMA goes to the end as field 4.
  run("DBWIDE('DATA\\notes', {{'NAME', 'C', 12, 0}, {'SUMMA', 'N', 8, 2}, {'KOD', 'N', 5, 0}})");
  EXPECT_EQ(tables().current(), 3);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_FALSE(on_screen("Изменение структур"));  // the screen is given back
  run("SET(11, .F.)");
  run("DBUSEAREA(.T., , 'DATA\\notes', 'N', .F.)");
  EXPECT_EQ(run("RECCOUNT()").as_int(), 3);
  EXPECT_EQ(run("FIELDLEN(2)").as_int(), 12);
  EXPECT_EQ(run("FIELDLEN(1)").as_int(), 5);
  EXPECT_EQ(run("FIELDPOS('SUMMA')").as_int(), 4);
  run("DBGOTO(2)");
  EXPECT_TRUE(yes("DELETED()"));
  run("DBGOTO(3)");
  // The whole memo of the last record is compared, so a memo pointer shifted by the deleted record
  // before it would show.
  EXPECT_EQ(text("N->TEXT"), kestrel::cp866_to_utf8(std::string(run("REPLICATE('memo3 ', 200)").str())));
  run("DBCLOSEAREA()");

  if (have("/usr/bin/python3 -c 'import dbf' 2>/dev/null")) {
    std::string out = python(dir_.host("DATA/notes.dbf"));
    EXPECT_EQ(out.substr(0, out.find('\n')), "kod N(5,0);name C(12);text M;summa N(8,2)");
    EXPECT_NE(out.find("3|n3|memo3 memo3"), std::string::npos) << out;
  }
  if (have("perl -MXBase -e 1 2>/dev/null")) {
    std::string out = perl(dir_.host("DATA/notes.dbf"));
    EXPECT_EQ(out.substr(0, out.find('\n')), "KOD N(5,0);NAME C(12,0);TEXT M(10,0);SUMMA N(8,2)");
    EXPECT_NE(out.find("3|n3|memo3 memo3"), std::string::npos) << out;
  }
}

TEST_F(StructureTest, AWideningThatFailsHalfWayLeavesTheTableAsItWas) {
  make_notes();
  const std::string dbf_before = read_file(dir_.host("DATA/notes.dbf"));
  const std::string dbt_before = read_file(dir_.host("DATA/notes.dbt"));
  // The new memo file cannot be written: its temporary name is taken by a directory.
  std::filesystem::create_directory(dir_.host("DATA/tmp00.dbt"));
  // The error block turns the runtime error into a BREAK, which the second function given to
  // begin_sequence receives. The flag proves that the widening really failed, since unchanged
  // files alone could also mean that nothing was tried.
  run("ERRORBLOCK({|e| BREAK(e)})");
  bool broke = false;
  kestrel::begin_sequence([&] { run("DBWIDE('DATA\\notes', {{'NAME', 'C', 40, 0}})"); },
                          [&](const Value&) { broke = true; });
  EXPECT_TRUE(broke);
  EXPECT_EQ(read_file(dir_.host("DATA/notes.dbf")), dbf_before);
  EXPECT_EQ(read_file(dir_.host("DATA/notes.dbt")), dbt_before);
  // The obstacle itself begins with "tmp" and would be listed, so it is removed before the check
  // for leftovers.
  std::filesystem::remove(dir_.host("DATA/tmp00.dbt"));
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(tables().find_alias("NOTES"), 0);
}

TEST_F(StructureTest, TheWideningWaitsForOtherUsersOfTheTable) {
  make_notes();
  // Another station has the table open: the exclusive open waits with the busy-file dialog,
  // and giving up there leaves the table untouched.
  run("DBSELECTAREA(5), DBUSEAREA(.F., , 'DATA\\notes', 'THEIRS', .T.)");
  const std::string before = read_file(dir_.host("DATA/notes.dbf"));
  // The keys are queued beforehand because DBWIDE does not return while its dialog waits: Right
  // moves to the choice that gives up, Enter takes it.
  keys(term::KeyScript().key(key::Right).key(key::Enter));
  run("DBSELECTAREA(1)");
  EXPECT_TRUE(breaks_out("DBWIDE('DATA\\notes', {{'NAME', 'C', 40, 0}})"));
  EXPECT_EQ(read_file(dir_.host("DATA/notes.dbf")), before);
  EXPECT_NE(area(5), nullptr);
}

TEST_F(StructureTest, RecordCopyLocksAnUnlockedSharedDestination) {
  // The shared fields stand in a different order and each table has one field of its own. A copy
  // by position would put KOD into NAME; a copy by name leaves MINE with its "own".
  run("DBCREATE('src', {{'KOD','N',3,0}, {'NAME','C',8,0}, {'ONLY','C',3,0}})");
  run("DBCREATE('dst', {{'NAME','C',8,0}, {'KOD','N',3,0}, {'MINE','C',3,0}})");
  run("DBUSEAREA(.T., , 'src', 'S', .T.), DBAPPEND(), FIELDPUT(1, 7), FIELDPUT(2, 'seven'), FIELDPUT(3, 'abc'), "
      "DBCOMMIT(), DBUNLOCK()");
  // DBAPPEND leaves the new record of a shared table locked. DBUNLOCK drops that lock, so RECCOPY
  // meets an unlocked destination and has to lock and release it itself.
  run("DBUSEAREA(.T., , 'dst', 'D', .T.), DBAPPEND(), FIELDPUT(3, 'own'), DBCOMMIT(), DBUNLOCK()");
  run("DBSELECTAREA(5)");
  run("RECCOPY('S', 'D')");
  EXPECT_EQ(tables().current(), 5);
  auto* d = area(tables().find_alias("D"));
  EXPECT_TRUE(d->locked_records().empty());
  EXPECT_EQ(text("D->NAME"), "seven   ");
  EXPECT_EQ(run("D->KOD").as_int(), 7);
  EXPECT_EQ(text("D->MINE"), "own");
  EXPECT_EQ(ctx().memvars.find("NEEDLOCK"), nullptr);  // private to the copy
}

}  // namespace
}  // namespace lodka::testing

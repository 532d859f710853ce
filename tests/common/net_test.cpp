// Opening by logical name through the setup table, the lock protocol, appends and the busy
// dialogs, on real tables with real locks (a second work area or a second process holds them).
#include "common/net.h"

#include <gtest/gtest.h>

#include "kestrel/term/tasks.h"
#include "tests/common/net_fixture.h"
#include "tests/kestrel/rdd/child.h"

namespace lodka::testing {
namespace {

using kestrel::ctx;
using kestrel::Value;

// Goes through unsigned char because std::tolower is undefined for negative values, which a plain
// char above 127 can give. It takes its argument by value, so the caller's path is left as it was.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Runs without a fixture, since splitting a spec needs neither tables nor variables. The name and
// the indexes are told apart by position, the alias and DELETE by their words, in either letter
// case.
TEST(OpenSpec, SplitsNameIndexesAndAlias) {
  struct Case {
    std::string spec, name;
    std::vector<std::string> indexes;
    std::string alias;
    bool empty_marked;
  };
  // In "MYALIASX/I1" the first piece holds ALIAS and loses its first five characters, MYALI, which
  // leaves the alias ASX; I1 then moves up to become the name. Pieces with "&" come back
  // unexpanded, because evaluating them is left to NET_USE.
  const Case cases[] = {
      {"CFG/CFG", "CFG", {"CFG"}, "", false},
      {"cust / i1 , i2 ; alias c", "cust", {"i1", "i2"}, "c", false},
      {"KLIENT/KLIENT1,KLIENT2;ALIASKL", "KLIENT", {"KLIENT1", "KLIENT2"}, "KL", false},
      {"KLIENT;KLIENT1,KLIENT2;ALIASKL", "KLIENT", {"KLIENT1", "KLIENT2"}, "KL", false},
      {"KLIENT;ALIASKL", "KLIENT", {}, "KL", false},
      {"KLIENT;I1,I2", "KLIENT", {"I1", "I2"}, "", false},
      {"&cName/&cInd", "&cName", {"&cInd"}, "", false},
      // Only an index item that is DELETE itself marks emptying and is dropped.
      {"KLIENT/I1,DELETE", "KLIENT", {"I1"}, "", true},
      {"KLIENT/delete", "KLIENT", {}, "", true},
      {"KLIENT/UNDELETED", "KLIENT", {"UNDELETED"}, "", false},
      {"UNDELETED/I1", "UNDELETED", {"I1"}, "", false},
      // A name that contains ALIAS becomes the alias; no table of that name can be named.
      {"MYALIASX/I1", "I1", {}, "ASX", false},
      // Without a name nothing takes its place.
      {"/I1", "", {"I1"}, "", false},
      {"", "", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    OpenSpec s = parse_open_spec(c.spec);
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.indexes, c.indexes);
    EXPECT_EQ(s.alias, c.alias);
    EXPECT_EQ(s.empty_marked, c.empty_marked);
  }
}

class NetOpenTest : public NetTest {};

// Covers the three things a look-up gives back: its result, the file name written through @n, and
// the directory left in NETPATH.
TEST_F(NetOpenTest, LooksNamesUpInTheSetupTable) {
  make_standard_setup();
  struct Case {
    std::string expr;  // NET_OPN call over the private n
    std::string name_in, name_out;
    Value result;
    std::string netpath;
  };
  // Without a second argument the result is the open mode: 1 shared, 0 exclusive, 2 when no name
  // was given. With .T. it is the directory with a closing backslash. NAMEF holds 8 characters, so
  // "longnamexyz" meets the row "longname", whose BASE turns n into tovar. The disabled row "old"
  // has an empty key, so it gives the same answer as the unknown "nosuch".
  const Case cases[] = {
      {"NET_OPN(@n)", "kontr", "kontr", Value::integer(1), "DATA"},
      {"NET_OPN(@n)", "KONTR", "KONTR", Value::integer(1), "DATA"},
      {"NET_OPN(@n)", "tovar", "tovar", Value::integer(0), "DATA"},
      {"NET_OPN(@n, .T.)", "tovar", "tovar", Value::string("DATA\\"), "DATA"},
      {"NET_OPN(@n)", "klient", "kontr", Value::integer(1), "DATA"},
      {"NET_OPN(@n)", "longnamexyz", "tovar", Value::integer(1), "DATA"},
      {"NET_OPN(@n)", "old", "old", Value::integer(1), ""},
      {"NET_OPN(@n)", "nosuch", "nosuch", Value::integer(1), ""},
      {"NET_OPN(@n, .T.)", "nosuch", "nosuch", Value::string(""), ""},
      {"NET_OPN(@n)", "", "", Value::integer(2), "unchanged"},
      {"NET_OPN()", "", "", Value::integer(2), "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr + " " + c.name_in);
    // The marker is set again before every case, so a look-up that stores an empty path can be
    // told from one that leaves NETPATH alone, as the cases without a name do.
    ctx().memvars.assign("NETPATH", Value::string("unchanged"));
    ctx().memvars.assign("N", Value::string(c.name_in));
    Value r = run(c.expr);
    // Two numbers are compared as integers and two strings by content when same() does not hold; a
    // number still cannot pass for a string.
    EXPECT_TRUE(r.same(c.result) || (r.is_numeric() && c.result.is_numeric() && r.as_int() == c.result.as_int()) ||
                (r.is_string() && c.result.is_string() && r.str() == c.result.str()))
        << kestrel::cp866_to_utf8(r.is_string() ? std::string(r.str()) : std::to_string(r.as_int()));
    EXPECT_EQ(ctx().memvars.find("N")->str(), c.name_out);
    EXPECT_EQ(netpath(), c.netpath);
  }
  // The look-up leaves no area behind and the caller's area selected.
  EXPECT_EQ(tables().current(), 1);
  // make_table and make_setup close the area they worked in, so an open area 1 here could only
  // come from the look-up.
  EXPECT_EQ(area(1), nullptr);
}

// The setup table exists here, but its index does not. The row asks for DATA and exclusive mode,
// so a result of 1 with an empty NETPATH shows that the row was not used.
TEST_F(NetOpenTest, WithoutASetupTableNamesResolveToTheCurrentDirectory) {
  make_table("kontr", 1);
  make_setup({{"kontr", "DATA", 0, ""}}, /*with_index=*/false);
  ctx().memvars.assign("N", Value::string("kontr"));
  EXPECT_EQ(run("NET_OPN(@n)").as_int(), 1);
  EXPECT_EQ(netpath(), "");
}

// SET2ARR copies the setup rows into ARR_SET. The test then makes table and copy disagree, which
// shows where an answer came from: "DATA\" means the cache, "ELSEWHERE\" the table.
TEST_F(NetOpenTest, TheCacheAnswersUntilForcedAndKeepsTheActualFileName) {
  make_standard_setup();
  run("SET2ARR()");
  // The table changes on disk; the cache still answers, a forced look-up reads the table.
  run("DBUSEAREA(.T., , 'Setup', 'S', .F.), DBGOTOP(), FIELDPUT(2, 'ELSEWHERE'), DBCLOSEAREA()");
  ctx().memvars.assign("N", Value::string("kontr"));
  EXPECT_EQ(run("NET_OPN(@n, .T.)").str(), "DATA\\");
  EXPECT_EQ(run("NET_OPN(@n, .T., .T.)").str(), "ELSEWHERE\\");
  // A cached name with a BASE opens that file, as the table would say.
  ctx().memvars.assign("N", Value::string("klient"));
  EXPECT_EQ(run("NET_OPN(@n)").as_int(), 1);
  EXPECT_EQ(ctx().memvars.find("N")->str(), "kontr");
  // Disabled rows are not cached.
  ctx().memvars.assign("N", Value::string("old"));
  EXPECT_EQ(run("NET_OPN(@n, .T.)").str(), "");
  Value arr = run("ARR_SET");
  ASSERT_TRUE(arr.is_array());
  // The outer size counts columns and the inner one rows, both 4 here. make_standard_setup writes
  // five rows, and the disabled one is left out.
  EXPECT_EQ(arr.array_ptr()->size(), 4u);
  EXPECT_EQ(arr.array_ptr()->at1(1).array_ptr()->size(), 4u);  // kontr tovar klient longname
}

TEST_F(NetOpenTest, NetUseOpensTheTableOfALogicalNameWithItsIndexesAndAlias) {
  make_standard_setup();
  run("NET_USE('kontr/kontr;ALIASK')");
  // NET_USE opens in the selected area. That is still area 1, because the fixture closes its
  // tables and selects no other.
  auto* a = area(1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->alias(), "K");
  EXPECT_TRUE(a->shared());
  EXPECT_EQ(a->order_count(), 1);
  EXPECT_EQ(a->record_count(), 3u);
  EXPECT_EQ(netpath(), "DATA");
  // The row's BASE names the file; the row's mode 0 opens exclusively.
  run("DBSELECTAREA(2), NET_USE('klient')");
  // The row klient has BASE kontr, so area 2 now has the same file open as area 1. Both opens
  // succeed because both rows have mode 1, shared.
  ASSERT_NE(area(2), nullptr);
  EXPECT_EQ(lower(area(2)->path()), lower(dir_.host("DATA/kontr.dbf")));
  run("DBSELECTAREA(3), NET_USE('tovar')");
  ASSERT_NE(area(3), nullptr);
  EXPECT_FALSE(area(3)->shared());
  // Blanks between the pieces do not count; "&" pieces are evaluated.
  run("DBCLOSEALL(), DBSELECTAREA(1)");
  // The piece "&cName" is replaced by the value of this variable, so the look-up gets "kontr".
  // DBCLOSEALL has emptied area 1 first, so the checks below see the new open.
  ctx().memvars.assign("CNAME", Value::string("kontr"));
  run("NET_USE(' &cName / kontr ; alias kk ')");
  ASSERT_NE(area(1), nullptr);
  EXPECT_EQ(area(1)->alias(), "KK");
  // No spec closes the area.
  run("NET_USE()");
  EXPECT_EQ(area(1), nullptr);
}

// "other" has no row of its own. The third argument makes the look-up use the row tovar, which
// supplies DATA and mode 0, while the file name still comes from the spec.
TEST_F(NetOpenTest, ASetupKeyGivesDirectoryAndModeWhileTheFileStaysTheSpecs) {
  make_standard_setup();
  make_table("DATA\\other", 1);
  run("NET_USE('other', , 'tovar')");
  ASSERT_NE(area(1), nullptr);
  EXPECT_EQ(lower(area(1)->path()), lower(dir_.host("DATA/other.dbf")));
  EXPECT_FALSE(area(1)->shared());
}

TEST_F(NetOpenTest, AnyModeArgumentOpensExclusively) {
  make_standard_setup();
  // The row kontr says shared, so an exclusive table can only result from the argument. Each pass
  // reopens the same file in area 1, which works because the exclusive open of the pass before is
  // closed first.
  for (const char* mode : {"1", ".T.", "'x'"}) {
    SCOPED_TRACE(mode);
    run(std::string("NET_USE('kontr', ") + mode + ")");
    ASSERT_NE(area(1), nullptr);
    EXPECT_FALSE(area(1)->shared());
  }
  // Zero, false and an empty string count as no mode argument, so the row's mode 1 applies again.
  for (const char* mode : {"0", ".F.", "''"}) {
    SCOPED_TRACE(mode);
    run(std::string("NET_USE('kontr', ") + mode + ")");
    ASSERT_NE(area(1), nullptr);
    EXPECT_TRUE(area(1)->shared());
  }
}

TEST_F(NetOpenTest, ASpecWithoutATableNameIsReported) {
  make_standard_setup();
  // Takes the place of the handler that ERRORSYS installed in the fixture's constructor, and keeps
  // the error object in SEEN so that it can be examined after the statement has ended.
  ctx().error_block = kestrel::make_block([](std::span<const Value> a) -> Value {
    kestrel::ctx().memvars.assign("SEEN", a[0]);
    return Value::logical(false);
  });
  // The first call fills area 1. Finding it empty afterwards shows that a spec without a name
  // still closes the table that was open there.
  run("NET_USE('kontr'), NET_USE('/kontr')");
  EXPECT_EQ(area(1), nullptr);
  Value e = run("SEEN");
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(kestrel::cp866_to_utf8(e.object_ptr()->slot(kestrel::ERR_DESCRIPTION).str()),
            "В описании открытия нет имени таблицы");
}

// ---- Busy-file dialog ----------------------------------------------------------------------

class BusyFileTest : public NetTest {
 protected:
  // The trailing .F. opens the table exclusively, so even a shared open of kontr from another area
  // fails while area 5 holds it.
  void SetUp() override {
    make_standard_setup();
    // Another user holds the table exclusively (a second area: its own lock owner).
    run("DBSELECTAREA(5), DBUSEAREA(, , 'DATA\\kontr', 'HOLD', .F.)");
    // Without this, NET_USE in a test would work in area 5 and replace the holder's own table
    // instead of meeting its lock.
    run("DBSELECTAREA(1)");
  }
};

// The keys are queued before the statement because the statement does not return until the dialog
// is answered. Right moves from the continue button to the one that gives up, and Enter presses
// it. The name klient is used so that the message can be seen to show the file, kontr.dbf, and not
// the logical name.
TEST_F(BusyFileTest, TheFirstFailureShowsTheDialogAtOnceAndGivingUpBreaks) {
  const double start = clock_.monotonic();
  keys(term::KeyScript().shot().key(key::Right).key(key::Enter));
  EXPECT_TRUE(breaks_out("NET_USE('klient')"));
  EXPECT_LT(clock_.monotonic() - start, 1.0);
  ASSERT_EQ(device_->shots.size(), 1u);
  const std::string& shot = device_->shots[0];
  // The message names the actual file of the row, centred in 47 columns from column 17.
  std::vector<std::string> rows;
  // Cuts the picture into screen rows counted from 0; text after the last newline would be
  // dropped. The size check that follows must stay ahead of the indexing, which reads up to
  // rows[14].
  for (std::size_t from = 0, at; (at = shot.find('\n', from)) != std::string::npos; from = at + 1)
    rows.push_back(shot.substr(from, at - from));
  ASSERT_GE(rows.size(), 17u);
  EXPECT_NE(rows[11].find("Файл kontr.dbf захвачен другим пользователем"), std::string::npos) << rows[11];
  EXPECT_NE(rows[12].find("Продолжать попытки ?"), std::string::npos);
  EXPECT_NE(rows[14].find(" Продолжать ... секунд(ы) "), std::string::npos);
  EXPECT_NE(rows[14].find("  Отказаться  "), std::string::npos);
  EXPECT_NE(rows[9].find("┌"), std::string::npos);
  // A showing of this dialog sounds two tones of 300, so the later tests count dialogs by tones: 4
  // for two showings, 6 for three.
  EXPECT_EQ(tones(300), 2);
  // The screen comes back; nothing is open in area 1.
  EXPECT_FALSE(on_screen("захвачен"));
  EXPECT_EQ(area(1), nullptr);
  EXPECT_EQ(tables().current(), 1);
}

// tovar itself is free, so setup.dbf is the busy file here. If a busy setup table were treated
// like an unusable one, the name would resolve to the current directory and the open would go to
// the wrong place.
TEST_F(BusyFileTest, ABusySetupTableIsWaitedForNotPassedOver) {
  run("DBSELECTAREA(6), DBUSEAREA(, , 'Setup', 'HOLDSET', .F.), DBSELECTAREA(1)");
  keys(term::KeyScript().shot().key(key::Right).key(key::Enter));
  EXPECT_TRUE(breaks_out("NET_USE('tovar')"));
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_TRUE(in_shot(device_->shots[0], "Файл setup.dbf захвачен другим пользователем"));
  EXPECT_EQ(area(1), nullptr);
  EXPECT_EQ(tables().current(), 1);
  // Once it is free the look-up answers from it.
  run("DBSELECTAREA(6), DBCLOSEAREA(), DBSELECTAREA(1), NET_USE('tovar')");
  ASSERT_NE(area(1), nullptr);
  EXPECT_EQ(lower(area(1)->path()), lower(dir_.host("DATA/tovar.dbf")));
}

// Esc leads to another attempt, which fails at once because area 5 still holds the file. Two
// showings of two tones give the 4 counted below.
TEST_F(BusyFileTest, EscTriesOnceMoreAndShowsTheDialogAgain) {
  keys(term::KeyScript().key(key::Esc).key(key::Right).key(key::Enter));
  EXPECT_TRUE(breaks_out("NET_USE('kontr')"));
  EXPECT_EQ(tones(300), 4);
}

// ---- Record and file locks ------------------------------------------------------------------

class LockTest : public NetTest {
 protected:
  // Area 3 stays empty and selected. It plays the caller's area, distinct from both tables, so the
  // tests can see whether a lock function selects it again.
  void SetUp() override {
    make_standard_setup();
    run("DBUSEAREA(.T., , 'DATA\\kontr', 'K1', .T.)");   // area 1: ours
    run("DBUSEAREA(.T., , 'DATA\\kontr', 'K2', .T.)");   // area 2: another user's
    run("DBSELECTAREA(3)");
  }
  // RLOCK takes the current record, so the move has to come first. Area 1 has its own record
  // pointer and is not moved; after opening it stands on record 1.
  void other_locks_record(int recno) {
    run("DBSELECTAREA(2), DBGOTO(" + std::to_string(recno) + "), RLOCK(), DBSELECTAREA(3)");
  }
};

// The first argument may be an area number or an alias, and the second is the number of seconds to
// keep trying. Both forms lock the current record of the named area.
TEST_F(LockTest, ALockWithZeroSecondsTriesOnceAndWaitsTheSecondsGivenOtherwise) {
  other_locks_record(1);
  double t0 = clock_.monotonic();
  EXPECT_FALSE(run("R_LOCK(1, 0)").as_bool());
  EXPECT_LT(clock_.monotonic() - t0, 0.05);
  t0 = clock_.monotonic();
  EXPECT_FALSE(run("R_LOCK('K1', 2)").as_bool());
  EXPECT_NEAR(clock_.monotonic() - t0, 2.0, 0.2);
  // One record locked by the other area is enough to refuse a lock on the whole file.
  EXPECT_FALSE(run("F_LOCK(1, 0)").as_bool());
  // The caller's area is selected again; a free record locks at once.
  EXPECT_EQ(tables().current(), 3);
  // Record 2 is free. The call below gives no seconds, which would mean an unlimited wait if the
  // lock were refused, so it must succeed on the first try.
  run("DBSELECTAREA(1), DBGOTO(2), DBSELECTAREA(3)");
  EXPECT_TRUE(run("R_LOCK(1)").as_bool());
  EXPECT_TRUE(area(1)->record_locked(2));
  run("UN_LOCK(1)");
  EXPECT_FALSE(area(1)->record_locked(2));
  EXPECT_EQ(tables().current(), 3);
}

TEST_F(LockTest, AWaitEndsWhenTheOtherUserReleases) {
  other_locks_record(1);
  // The other user lets go after 1.5 seconds of our wait.
  const double release_at = clock_.monotonic() + 1.5;
  // Everything runs in one thread, so the release can happen only if R_LOCK lets the console's
  // idle tasks run while it waits. The task stays registered after its work is done, hence the
  // test that area 2 is still open before it is used.
  app_console().tasks().add_idle([this, release_at] {
    if (clock_.monotonic() >= release_at && area(2)) area(2)->unlock_all();
  });
  // The release at 1.5 seconds falls inside the 5 allowed, so the wait ends with the lock taken.
  EXPECT_TRUE(run("R_LOCK(1, 5)").as_bool());
  EXPECT_TRUE(area(1)->record_locked(1));
}

TEST_F(LockTest, AnUnlimitedWaitAsksAfterAWhileAndGivingUpAbandonsTheStep) {
  other_locks_record(1);
  const double t0 = clock_.monotonic();
  // The script pauses for 10 seconds before typing, because a key that arrives during the
  // program's own pauses would cut them short.
  keys(term::KeyScript().wait(10).shot().key(key::Right).key(key::Enter));
  EXPECT_TRUE(breaks_out("R_LOCK(1)"));
  EXPECT_GE(clock_.monotonic() - t0, 5.0);
  ASSERT_EQ(device_->shots.size(), 1u);
  // The name in the message is built from the alias K1; the file itself is kontr.dbf.
  EXPECT_TRUE(in_shot(device_->shots[0], "Запись в файле k1.dbf захвачена другим пользователем"));
  // The caller's area has to be selected again even though the call was left through BREAK and did
  // not return normally.
  EXPECT_EQ(tables().current(), 3);
}

// An empty area is not a lock that may become free. If it were treated as one, R_LOCK(9), which
// gives no seconds, would keep waiting, and F_LOCK(9, 5) would use up its 5 seconds. Three calls
// raise three errors instead, with almost no time passing.
TEST_F(LockTest, ALockOrAppendInAnAreaWithoutATableIsAnErrorAndNoWait) {
  int errors = 0;
  ctx().error_block = kestrel::make_block([&](std::span<const Value>) -> Value {
    ++errors;
    return Value::logical(false);
  });
  const double t0 = clock_.monotonic();
  EXPECT_FALSE(run("R_LOCK(9)").as_bool());
  EXPECT_FALSE(run("F_LOCK(9, 5)").as_bool());
  EXPECT_FALSE(run("DBSELECTAREA(9), ADD_REC()").as_bool());
  EXPECT_EQ(errors, 3);
  EXPECT_LT(clock_.monotonic() - t0, 0.05);
}

TEST_F(LockTest, AskLockOnAnAreaWithoutATableSaysSo) {
  keys(term::KeyScript().shot().key(key::Enter));
  // Starts at 7 so that the 0 found afterwards proves that ASK_LOCK wrote through @v.
  ctx().memvars.assign("V", Value::integer(7));
  EXPECT_FALSE(run("ASK_LOCK(9, , , @v)").as_bool());
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_TRUE(in_shot(device_->shots[0], "Нет открытой базы в 9-й области"));
  EXPECT_EQ(run("V").as_int(), 0);
  EXPECT_EQ(tables().current(), 3);
}

// No keys are queued, so a dialog would find nobody to answer it. The lock lands on record 3,
// where area 1 was moved beforehand.
TEST_F(LockTest, AskLockTakesAFreeLockWithoutADialog) {
  run("DBSELECTAREA(1), DBGOTO(3), DBSELECTAREA(3)");
  EXPECT_TRUE(run("ASK_LOCK(1)").as_bool());
  EXPECT_TRUE(area(1)->record_locked(3));
  EXPECT_FALSE(on_screen("захвачена"));
}

TEST_F(LockTest, AskLockOffersTheChoiceAgainOnEscAndF10UntilGivenUp) {
  other_locks_record(1);
  run("DBSELECTAREA(1), DBGOTO(1), DBSELECTAREA(3)");
  // Three showings but two pictures: the first is taken before Esc, the second after Esc and F10
  // have each brought the choice back. Right and Enter then give up.
  keys(term::KeyScript().shot().key(key::Esc).key(key::F10).shot().key(key::Right).key(key::Enter));
  EXPECT_FALSE(run("ASK_LOCK(1)").as_bool());
  ASSERT_EQ(device_->shots.size(), 2u);
  for (const auto& shot : device_->shots) {
    EXPECT_TRUE(in_shot(shot, "Запись в файле k1.dbf захвачена другим пользователем"));
    EXPECT_TRUE(in_shot(shot, "  Отказаться  "));
  }
  EXPECT_FALSE(on_screen("захвачена"));
  // With the file flag the whole table is asked for.
  keys(term::KeyScript().shot().key(key::Right).key(key::Enter));
  // The fifth argument asks for a file lock. The record that area 2 still holds is enough to
  // refuse it, so the message now speaks of the file.
  EXPECT_FALSE(run("ASK_LOCK('K1', , , , .T.)").as_bool());
  EXPECT_TRUE(in_shot(device_->shots.back(), "Файл k1.dbf захвачен другим пользователем"));
}

// The file lock of area 2 blocks appending from area 1. ADD_REC(1) keeps trying for about a second
// and must leave the count at 3; after the unlock ADD_REC(0) needs a single try.
TEST_F(LockTest, AppendsRetryWhileTheTableIsLockedAndSucceedAfterwards) {
  run("DBSELECTAREA(2), FLOCK(), DBSELECTAREA(1)");
  const double t0 = clock_.monotonic();
  EXPECT_FALSE(run("ADD_REC(1)").as_bool());
  EXPECT_NEAR(clock_.monotonic() - t0, 1.0, 0.6);
  EXPECT_EQ(area(1)->record_count(), 3u);
  run("DBSELECTAREA(2), DBUNLOCK(), DBSELECTAREA(1)");
  EXPECT_TRUE(run("ADD_REC(0)").as_bool());
  EXPECT_EQ(area(1)->record_count(), 4u);
  // ADD_REC leaves the new record locked for its caller, who can fill it in before letting go with
  // ULOCKC.
  EXPECT_TRUE(area(1)->record_locked(4));
  // ULOCKC writes and lets go: the other user sees the new record's field.
  run("FIELDPUT(1, 99)");
  EXPECT_TRUE(run("ULOCKC()").as_bool());
  EXPECT_FALSE(area(1)->record_locked(4));
  // Reading through area 2 shows that the value has reached the shared table and is not merely
  // held by area 1.
  EXPECT_EQ(run("DBSELECTAREA(2), DBGOTO(4), FIELDGET(1)").as_int(), 99);
}

TEST_F(LockTest, ALockHeldByAnotherProcessIsMetAndReleasedOnItsSignal) {
  // The two processes keep in step with single bytes: 'L' says the lock is held, 'U' asks for its
  // release, 'u' confirms it, and a last byte lets the child end. Its return code tells the
  // failures apart: 1 for a refused lock, 2 for an unexpected byte.
  kestrel::testing::Child other([&](kestrel::testing::Child& ch) {
    kestrel::ContextScope scope;
    kestrel::os::DriveTable drives;
    drives.map('C', dir_.path());
    kestrel::os::file_service().names = kestrel::os::DosNames(drives);
    kestrel::lang::evaluate("DBUSEAREA(.T., , 'DATA\\kontr', 'K', .T.), DBGOTO(2)");
    if (!kestrel::lang::evaluate("RLOCK()").as_bool()) return 1;
    ch.send('L');
    if (ch.receive() != 'U') return 2;
    kestrel::lang::evaluate("DBUNLOCK()");
    ch.send('u');
    // Keeps the child alive with the table open until the parent has its lock, so the release must
    // come from DBUNLOCK and not from the process ending.
    ch.receive();
    return 0;
  });
  // Blocks until the child holds the lock; trying earlier could find record 2 still free.
  ASSERT_EQ(other.receive(), 'L');
  run("DBSELECTAREA(1), DBGOTO(2), DBSELECTAREA(3)");
  EXPECT_FALSE(run("R_LOCK(1, 0)").as_bool());
  bool told = false;
  // Idle tasks run again and again during the wait, so the flag limits this to one exchange. A
  // second 'U' would be taken by the child as its closing byte. Waiting for 'u' makes sure the
  // lock is gone before R_LOCK tries again.
  app_console().tasks().add_idle([&] {
    if (!told) {
      told = true;
      other.send('U');
      other.receive();
    }
  });
  EXPECT_TRUE(run("R_LOCK(1, 3)").as_bool());
  other.send('x');
  EXPECT_EQ(other.wait(), 0);
}


// ---- Waiting with a period the user types ------------------------------------------------

class PeriodTest : public BusyFileTest {
 protected:
  // The holder of area 5 lets go `after` seconds from now.
  void release_after(double after, const std::string& statement = "DBSELECTAREA(5), DBCLOSEAREA()") {
    const double at = clock_.monotonic() + after;
    // The task outlives this call, so it keeps its own copies of the time and the statement. The
    // done flag is set before the statement runs, so that an idle pass started from within it
    // could not run it twice.
    app_console().tasks().add_idle([this, at, statement, done = false]() mutable {
      if (done || clock_.monotonic() < at) return;
      done = true;
      // The task runs in the middle of a waiting NET_USE or ASK_LOCK, which relies on its own
      // selected area, so the selection is put back after the statement.
      int was = tables().current();
      run(statement);
      tables().select(was);
    });
  }
};

// Enter on the first button opens the input, and the second Enter starts the wait. The file comes
// free at 2 seconds of the 5 typed, so the open must follow then and not at the end of the period.
TEST_F(PeriodTest, ContinuingWaitsThePeriodTypedAndOpensOnceTheFileIsFree) {
  release_after(2.0);
  const double t0 = clock_.monotonic();
  keys(term::KeyScript().key(key::Enter).text("5").shot().key(key::Enter));
  run("NET_USE('kontr')");
  ASSERT_NE(area(1), nullptr);
  EXPECT_NEAR(clock_.monotonic() - t0, 2.0, 0.3);
  // The period is typed over the "..." of the first button.
  ASSERT_EQ(device_->shots.size(), 1u);
  const std::string& shot = device_->shots[0];
  const std::size_t at = shot.rfind(" Продолжать ");
  ASSERT_NE(at, std::string::npos);
  // The offset is counted in bytes, matching the UTF-8 text of the picture, where a Cyrillic
  // letter takes two. The three columns after the label are where the dots stood.
  EXPECT_NE(shot.substr(at + std::string(" Продолжать ").size(), 3).find('5'), std::string::npos) << shot;
}

// The first dialog starts a period of 2 seconds, the second repeats it after Esc, and the third is
// given up with Right and Enter. Three showings of two tones make the 6 counted at the end.
TEST_F(PeriodTest, APeriodThatEndsShowsTheDialogAgainWithTheLastPeriod) {
  const double t0 = clock_.monotonic();
  // Keys typed while the program waits end its pauses: the typist waits for each dialog.
  keys(term::KeyScript().key(key::Enter).text("2").key(key::Enter).wait(2.5).key(key::Enter).shot().key(key::Esc)
           .wait(2.5).key(key::Right).key(key::Enter));
  bool broke = breaks_out("NET_USE('kontr')");
  EXPECT_TRUE(broke);
  // Two periods of 2 seconds (the second kept its period when the input was left with Esc),
  // and the typist's pauses before the dialogs.
  EXPECT_GE(clock_.monotonic() - t0, 4.0);
  // The typist's two pauses of 2.5 seconds come to 5, which stays below this limit.
  EXPECT_LT(clock_.monotonic() - t0, 6.0);
  // The last period is offered as the default, set to the right in a field of three columns.
  EXPECT_TRUE(in_shot(device_->shots[0], "  2 секунд(ы)"));
  EXPECT_EQ(tones(300), 6);
}

TEST_F(PeriodTest, AskLockWaitsThePeriodAndSoundsTheOutcome) {
  // Area 5 holds kontr exclusively from SetUp, so it must be closed before areas 1 and 2 can open
  // the table shared.
  run("DBSELECTAREA(5), DBCLOSEAREA()");
  run("DBSELECTAREA(1), DBUSEAREA(, , 'DATA\\kontr', 'K1', .T.), DBGOTO(1)");
  run("DBSELECTAREA(2), DBUSEAREA(, , 'DATA\\kontr', 'K2', .T.), DBGOTO(1), RLOCK(), DBSELECTAREA(3)");
  // A period of 3 that runs out: two low tones and the choice again; then one that gets it.
  keys(term::KeyScript().key(key::Enter).text("3").key(key::Enter).wait(2.5).key(key::Enter).text("9").key(key::Enter));
  release_after(4.0, "DBSELECTAREA(2), DBUNLOCK()");
  const double t0 = clock_.monotonic();
  EXPECT_TRUE(run("ASK_LOCK(1)").as_bool());
  // The period of 3 runs out, then the one of 9 is cut short when the lock comes free at 4
  // seconds.
  EXPECT_NEAR(clock_.monotonic() - t0, 4.0, 0.3);
  // Unlike the dialog of NET_USE, the first showing here is silent. The two tones of 300 belong to
  // the period that ran out, the single tone of 200 to the lock that was obtained.
  EXPECT_EQ(tones(300), 2);
  EXPECT_EQ(tones(200), 1);
  EXPECT_TRUE(area(1)->record_locked(1));
  EXPECT_EQ(tables().current(), 3);
}

// The holder leaves after 0.25 seconds, well within the period of 2. The first attempt has failed
// by then, so NETERR must be false again at the end, or a caller would take the open for a
// failure.
TEST_F(PeriodTest, DbOpenContinuesWithinItsPeriodAndOpens) {
  release_after(0.25);
  keys(term::KeyScript().key(key::Enter).text("2").key(key::Enter));
  EXPECT_TRUE(run("DBOPEN(1, 'kontr', , 'K', , {'kontr'})").as_bool());
  ASSERT_NE(area(1), nullptr);
  EXPECT_EQ(area(1)->order_count(), 1);
  EXPECT_FALSE(run("NETERR()").as_bool());
}

// ---- DBOPEN --------------------------------------------------------------------------------

class DbOpenTest : public BusyFileTest {};

TEST_F(DbOpenTest, OnlyAnAreaClosesIt) {
  run("DBSELECTAREA(1), DBUSEAREA(, , 'DATA\\tovar', 'T', .T.), DBSELECTAREA(3)");
  EXPECT_TRUE(run("DBOPEN(1)").as_bool());
  EXPECT_EQ(area(1), nullptr);
  EXPECT_EQ(tables().current(), 3);
}

// E asks for exclusive and R for read-only. Every open goes to area 1 and replaces the table
// before it, so each check sees the latest call.
TEST_F(DbOpenTest, ModeLettersChooseShareAndReadOnly) {
  EXPECT_TRUE(run("DBOPEN(1, 'tovar', , 'T', 'ER')").as_bool());
  ASSERT_NE(area(1), nullptr);
  EXPECT_FALSE(area(1)->shared());
  EXPECT_TRUE(area(1)->read_only());
  EXPECT_EQ(lower(area(1)->path()), lower(dir_.host("DATA/tovar.dbf")));
  // Without "S" the setup row's mode decides (tovar: exclusive); the default is shared.
  EXPECT_TRUE(run("DBOPEN(1, 'tovar', , 'T', 'R')").as_bool());
  EXPECT_FALSE(area(1)->shared());
  EXPECT_TRUE(run("DBOPEN(1, 'tovar', , 'T')").as_bool());
  EXPECT_TRUE(area(1)->shared());
  // A setup key gives directory and mode (klient: shared); its BASE is not applied.
  EXPECT_TRUE(run("DBOPEN(1, 'tovar', 'klient', 'T', 'R')").as_bool());
  // Applying klient's BASE would have led to kontr, which area 5 holds exclusively, so this open
  // would have met a busy file.
  EXPECT_EQ(lower(area(1)->path()), lower(dir_.host("DATA/tovar.dbf")));
  EXPECT_TRUE(area(1)->shared());
}

// Q or W alone is enough to keep the dialog away, and S beside Q does not bring it back. The
// caller learns of the failure from the false result and from NETERR.
TEST_F(DbOpenTest, QuietModesFailSoftlyOnABusyFile) {
  for (const char* modes : {"Q", "W", "SQ"}) {
    SCOPED_TRACE(modes);
    EXPECT_FALSE(run(std::string("DBOPEN(1, 'kontr', , 'K', '") + modes + "')").as_bool());
    EXPECT_TRUE(run("NETERR()").as_bool());
    EXPECT_EQ(area(1), nullptr);
    EXPECT_TRUE(device_->script_done());
  }
}

// This dialog has three buttons: continue, skip and quit. One Right reaches skip, which ends in
// BREAK 1; two reach quit, which raises QuitException with code 5.
TEST_F(DbOpenTest, SkippingInTheDialogBreaksOutAndQuittingEndsWithCodeFive) {
  keys(term::KeyScript().shot().key(key::Right).key(key::Enter));
  EXPECT_TRUE(breaks_out("DBOPEN(1, 'kontr', , 'K')"));
  ASSERT_EQ(device_->shots.size(), 1u);
  const std::string& shot = device_->shots[0];
  EXPECT_TRUE(in_shot(shot, "Файл kontr.dbf захвачен другим пользователем"));
  EXPECT_TRUE(in_shot(shot, "Продолжать попытки открыть файл ?"));
  EXPECT_TRUE(in_shot(shot, "  Пропустить  "));
  EXPECT_TRUE(in_shot(shot, "  Завершить  "));
  EXPECT_FALSE(on_screen("захвачен"));
  // The handler in force before the open is back.
  Value handler = ctx().error_block;
  keys(term::KeyScript().key(key::Right).key(key::Right).key(key::Enter));
  int code = -1;
  try {
    run("DBOPEN(1, 'kontr', , 'K')");
  } catch (const kestrel::QuitException& q) {
    code = q.code;
  }
  EXPECT_EQ(code, 5);
  EXPECT_EQ(ctx().error_level, 5);
  // The open puts its own handler in place while it runs, and the earlier one must return even
  // when the exception leaves the call.
  EXPECT_TRUE(ctx().error_block.same(handler));
}


TEST_F(DbOpenTest, OpenErrorHandlersSayWhatTheFailureIsAndPassOnWhatIsNotTheirs) {
  // Retry and default start out allowed, so the checks further down can see a handler take them
  // away. The tries slot stands for how many times the open has already failed.
  auto open_error = [](int os_code, int tries) {
    kestrel::ErrorInfo info;
    info.gen_code = kestrel::EG_OPEN;
    info.os_code = os_code;
    info.filename = "C:\\DATA\\KONTR.DBF";
    info.can_retry = info.can_default = true;
    auto e = kestrel::make_error(info);
    e->slot(kestrel::ERR_TRIES) = Value::integer(tries);
    return Value::object(e);
  };
  // Stays empty unless a handler passes its error on to the previous one, which is how the test
  // tells handled errors from those passed on.
  Value seen;
  Value previous = kestrel::make_block([&](std::span<const Value> a) -> Value {
    seen = a[0];
    return Value::logical(false);
  });
  // Access denied is not another user's doing.
  OpenRetry retry;
  keys(term::KeyScript().shot().key(key::Right).key(key::Enter));
  // The same keys that make DBOPEN break out give a plain false here, with NETERR set.
  EXPECT_FALSE(OPENDBF(open_error(5, 1), previous, retry).as_bool());
  EXPECT_TRUE(in_shot(device_->shots.back(), "Нет доступа к файлу kontr.dbf"));
  EXPECT_FALSE(in_shot(device_->shots.back(), "другим пользователем"));
  EXPECT_TRUE(run("NETERR()").as_bool());
  // Inside the period the open is tried again without a dialog, midnight or not.
  clock_.set({2026, 12, 31}, 86399.5);
  retry.start = kestrel::os::clock().wall().seconds();
  retry.period = 10;
  EXPECT_TRUE(OPENDBF(open_error(32, 2), previous, retry).as_bool());
  clock_.advance(1.0);
  EXPECT_LT(kestrel::os::clock().wall().seconds(), 1.0);
  // The start is 86399.5 and the wall clock now shows 0.5. The plain difference is -86399; with
  // the 86400 seconds of a day added it is 1, still inside the period of 10, so the answer is to
  // retry.
  EXPECT_TRUE(OPENDBF(open_error(32, 3), previous, retry).as_bool());
  EXPECT_TRUE(device_->script_done());
  // A seventh launch, or another error, goes on without retry or default.
  for (Value e : {open_error(32, 7), open_error(2, 1)}) {
    // Emptied on every pass so that the object checked below must come from this error and not
    // from the one before.
    seen = Value();
    OPENDBF(e, previous, retry);
    ASSERT_TRUE(seen.is_object());
    EXPECT_FALSE(seen.object_ptr()->slot(kestrel::ERR_CANRETRY).as_bool());
    EXPECT_FALSE(seen.object_ptr()->slot(kestrel::ERR_CANDEFAULT).as_bool());
  }
  // The quiet handler fails softly on every busy code and passes the rest on.
  for (int code : {32, 33, 5, 65}) {
    // Cleared before each code, so that every one of the four has to set the flag itself.
    run("NETERR(.F.)");
    EXPECT_FALSE(OPENDBFQ(open_error(code, 1), previous).as_bool());
    EXPECT_TRUE(run("NETERR()").as_bool());
  }
  seen = Value();
  OPENDBFQ(open_error(3, 1), previous);
  EXPECT_TRUE(seen.is_object());
}

}  // namespace
}  // namespace lodka::testing

// Procedures s11 and n02 run by the interpreter from control files: posting rules, and record
// transfer from a source area into a target area by groups, with look-up areas, posting rules,
// the ";" form, and a target that another process holds locked.
#include "common/procn02.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/main.h"
#include "common/scrio.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/core/registry.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/keys.h"
#include "tests/kestrel/rdd/child.h"
#include "tests/support/command_output.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ProcedureScreenTest;
namespace key = kestrel::key;

namespace {

// The second station of the lost-lock test, told from an expression of the block to take a
// record of the target while the transfer has let the table go.
kestrel::testing::Child* other_station = nullptr;
KESTREL_FUNCTION(T_TAKE_RECORD) {
  if (other_station) {
    other_station->send('G');
    other_station->receive();
    other_station = nullptr;
  }
  return {};
}

class TransferTest : public ProcedureScreenTest {
 protected:
  // Area 1: OPER (DOC, KOD, SUMMA), the source, one record per document line in the order
  // given. Area 2: SALDO (DOC, SUMMA, CNT, NOTE), the target, with `saldo` records already
  // there and its index on DOC in control. Both shared when `shared`.
  void open_tables(const std::vector<std::pair<std::string, int>>& oper, const std::vector<std::string>& saldo = {},
                   bool shared = false) {
    const std::string sh = shared ? ".T." : ".F.";
    eval("DBCREATE(\"C:\\OPER.DBF\",{{\"DOC\",\"C\",3,0},{\"KOD\",\"N\",3,0},{\"SUMMA\",\"N\",8,2}})");
    eval("DBCREATE(\"C:\\SALDO.DBF\",{{\"DOC\",\"C\",3,0},{\"SUMMA\",\"N\",10,2},{\"CNT\",\"N\",3,0},"
         "{\"NOTE\",\"C\",5,0}})");
    eval("DBSELECTAREA(1), DBUSEAREA(.F.,,\"C:\\OPER.DBF\",\"OPER\"," + sh + ")");
    for (const auto& [doc, sum] : oper)
      eval("(DBAPPEND(), FIELDPUT(1,\"" + doc + "\"), FIELDPUT(2," + std::to_string(sum % 10) + "), FIELDPUT(3," +
           std::to_string(sum) + "), DBUNLOCK())");
    eval("DBSELECTAREA(2), DBUSEAREA(.F.,,\"C:\\SALDO.DBF\",\"SALDO\"," + sh + ")");
    for (const std::string& doc : saldo) eval("(DBAPPEND(), FIELDPUT(1,\"" + doc + "\"), FIELDPUT(2, 100), DBUNLOCK())");
    eval("DBCREATEINDEX(\"C:\\SALDO.NTX\",\"DOC\",{|| DOC})");
    eval("DBCOMMIT(), DBUNLOCK(), DBSELECTAREA(1), DBGOTOP()");
  }
  // Label 1 steps into the first procedure at label 2; `source` holds the labels from 2 on.
  void run(const std::string& source) {
    build_pair("@1\n" + source.substr(0, 6) + "\n" + source.substr(7));
    start_pass();
    MANAGER(0);
  }
  // "DOC:SUMMA:CNT:NOTE" of each target record in record order, "*" in front of deleted ones.
  std::vector<std::string> saldo() {
    std::vector<std::string> out;
    rdd::WorkArea* a = rdd::Tables::get().area(2);
    for (std::uint32_t r = 1; r <= a->record_count(); ++r) {
      a->go_to(r);
      out.push_back(std::string(a->deleted() ? "*" : "") + std::string(rtl::rtrim_view(a->get(0).str())) + ":" +
                    std::to_string(a->get(1).as_int()) + ":" + std::to_string(a->get(2).as_int()) + ":" +
                    std::string(rtl::rtrim_view(a->get(3).str())));
    }
    return out;
  }
  // The same records as python3-dbf reads the file ("" when it is missing).
  std::string peer_saldo() {
    if (std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) return "";
    rdd::Tables::get().close_all();
    const std::string cmd =
        "/usr/bin/python3 -c \"import dbf,sys; t=dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY); "
        "print(' '.join(('*' if dbf.is_deleted(r) else '') + '%s:%d:%d:%s' % (r['doc'].strip(), r['summa'] or 0, "
        "r['cnt'] or 0, r['note'].strip()) for r in t))\" " + host("SALDO.DBF");
    return lodka::testing::command_output(cmd);
  }
  // The same as Perl's XBase reads it ("" when it is missing).
  std::string perl_saldo() {
    if (std::system("perl -MXBase -e 1 2>/dev/null") != 0) return "";
    rdd::Tables::get().close_all();
    const std::string cmd =
        "perl -MXBase -e 'my $t = XBase->new($ARGV[0]) or die; my @o; for my $i (0 .. $t->last_record) { "
        "my ($d, $doc, $s, $c, $n) = $t->get_record($i); s/\\s+$// for $doc, $n; push @o, ($d ? \"*\" : \"\") . \"$doc:\" . ($s + 0) . "
        "\":\" . ($c + 0) . \":$n\" } print join(\" \", @o), \"\\n\"' " + host("SALDO.DBF");
    return lodka::testing::command_output(cmd);
  }
};

// ---- Posting rules ------------------------------------------------------------------------

TEST_F(TransferTest, PostingRulesComeInWholeTriplesAndEachRunReplacesThem) {
  run("s11002\n@2\n0000000  LOG TEXT\n02 DOC \n KOD>0 \n first\n05DOC+\"x\"\n.T.\nsecond\n07ignored\n");
  const Value& areas = var("OBLAST");
  ASSERT_EQ(areas.array_ptr()->size(), 2u);
  EXPECT_EQ(elem("OBLAST", 1).str(), "02");
  EXPECT_EQ(elem("POZIC", 1).str(), "DOC");
  EXPECT_EQ(elem("PROV_USL", 1).str(), "KOD>0");
  EXPECT_EQ(elem("TRANSP", 1).str(), "first");
  EXPECT_EQ(elem("OBLAST", 2).str(), "05");
  EXPECT_EQ(elem("POZIC", 2).str(), "DOC+\"x\"");
  EXPECT_EQ(var("LOGPROV").str(), "LOG TEXT");
  run("s11002\n@2\n0000000\n03KOD\n.F.\n@.\n");
  EXPECT_EQ(var("OBLAST").array_ptr()->size(), 1u);
  EXPECT_EQ(elem("OBLAST", 1).str(), "03");
}

// ---- Transfer -----------------------------------------------------------------------------

TEST_F(TransferTest, AGroupEndsWheneverItsValueChanges) {
  open_tables({{"A", 10}, {"A", 5}, {"B", 7}, {"A", 1}});
  make_public("KODER", Value::integer(0));
  run("n02002\n@2\n0000000010\n0102\n DOC\n\n0\nDOC/.T./OPER->DOC\nSUMMA/.T./SUMMA+OPER->SUMMA\nCNT/.T./CNT+1\n");
  EXPECT_EQ(saldo(), (std::vector<std::string>{"A:15:2:", "B:7:1:", "A:1:1:"}));
  EXPECT_EQ(number("KODER"), 1);
  EXPECT_EQ(peer_saldo(), "A:15:2: B:7:1: A:1:1:\n");
}

TEST_F(TransferTest, PostingRulesSeekTheTargetAndAppendOnlyWhereTheRuleAllows) {
  struct Case {
    std::string condition;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // B is there already; A and C are appended while the rule allows.
      {".T.", {"B:107:1:", "A:15:2:", "C:3:1:"}},
      // Nothing may be appended: A and C find no record, and their lines go nowhere.
      {".F.", {"B:107:1:"}},
      // Only documents before "B" may be.
      {"OPER->DOC<\"B\"", {"B:107:1:", "A:15:2:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    open_tables({{"A", 10}, {"A", 5}, {"B", 7}, {"C", 3}}, {"B"});
    run("s11002\n@2\n1n02003\n02OPER->DOC\n" + c.condition +
        "\n@.\n@3\n0000000110\n0102\n DOC\n\n0\nDOC/.T./OPER->DOC\nSUMMA/.T./SUMMA+OPER->SUMMA\nCNT/.T./CNT+1\n");
    EXPECT_EQ(saldo(), c.expected);
    rdd::Tables::get().close_all();
  }
}

TEST_F(TransferTest, PostingWithoutARuleForTheTargetEndsTheProgramBeforeAnyChange) {
  open_tables({{"A", 10}});
  session_->keys(term::KeyScript().shot().key(key::Enter));
  bool quit = false;
  try {
    run("s11002\n@2\n1n02003\n05DOC\n.T.\n@.\n@3\n0000000110\n0102\n DOC\n\n0\nSUMMA/.T./1\n");
  } catch (const QuitException&) {
    quit = true;
  }
  EXPECT_TRUE(quit);
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_NE(shots()[0].find("Настройте PROCS11 для рабочей области SALDO"), std::string::npos);
  EXPECT_EQ(rdd::Tables::get().area(2), nullptr);
  EXPECT_EQ(peer_saldo(), "\n");
}

TEST_F(TransferTest, ARecordWhoseLookUpFailsIsSkippedWhole) {
  open_tables({{"A", 11}, {"B", 12}, {"C", 11}, {"D", 13}});
  // Area 3: the clients of codes 1 and 3, found by the source's KOD; code 2 is missing.
  eval("DBCREATE(\"C:\\KLIENT.DBF\",{{\"KOD\",\"N\",3,0},{\"NAME\",\"C\",5,0}})");
  eval("DBSELECTAREA(3), DBUSEAREA(.F.,,\"C:\\KLIENT.DBF\",\"KLIENT\",.F.)");
  eval("(DBAPPEND(), FIELDPUT(1,1), FIELDPUT(2,\"one\")), (DBAPPEND(), FIELDPUT(1,3), FIELDPUT(2,\"three\"))");
  eval("DBCREATEINDEX(\"C:\\KLIENT.NTX\",\"KOD\",{|| KOD}), DBSELECTAREA(1)");
  elem("KVIR", 3) = Value::string("OPER->KOD");
  make_public("SEEN", Value::integer(0));
  run("n02002\n@2\n0000000010\n010203\n DOC\n\n0\nDOC/.T./OPER->DOC\nNOTE/.T./KLIENT->NAME\n"
      "SEEN/.T./STAR_KL[1]\n");
  EXPECT_EQ(number("SEEN"), 3);  // the key area 3 was last positioned on
  // C has the key A had, so its client is not sought again.
  EXPECT_EQ(saldo(), (std::vector<std::string>{"A:0:0:one", "C:0:0:one", "D:0:0:three"}));
}

TEST_F(TransferTest, TheProgressWindowShowsInModesZeroAndTwoOnly) {
  for (const char mode : {'0', '2', '1', '7'}) {
    SCOPED_TRACE(mode);
    open_tables({{"A", 10}});
    session_->keys(term::KeyScript());
    run(std::string("n02002\n@2\n00000000") + mode + "0\n0102\n DOC\n\n0\nSUMMA/.T./1\n");
    const bool shown = session_->screen().find("Обработка") != std::string::npos;
    EXPECT_EQ(shown, mode == '0' || mode == '2');
    rdd::Tables::get().close_all();
    eval("SCROLL()");
  }
}

TEST_F(TransferTest, TheSemicolonFormRunsHashLinesOnceAndAppliesOnlyItsReplacements) {
  open_tables({{"A", 10}, {"B", 7}}, {}, true);
  make_public("KODER", Value::integer(7));
  make_public("TOTAL", Value::integer(0));
  run("n02002\n@2\n0;000;1;0;1;0\n\"OPER\";\"SALDO\"\n;DOC\n\n0\n#;TOTAL:=100\nDOC;;OPER->DOC;TOTAL:=TOTAL+1\n#;TOTAL:=TOTAL*2\n"
      "TOTAL;OPER->SUMMA>8;TOTAL+OPER->SUMMA\nSALDO->NOTE;.t.;\"n\"+OPER->DOC\nSUMMA;.t.;TOTAL\n");
  // TOTAL: 100, *2 = 200; record A: +1, +10 = 211; record B: +1 = 212.
  EXPECT_EQ(number("TOTAL"), 212);
  EXPECT_EQ(number("KODER"), 7);
  // SALDO->NOTE names the target: written in the locked table like its own fields.
  EXPECT_EQ(saldo(), (std::vector<std::string>{"A:211:0:nA", "B:212:0:nB"}));
  EXPECT_EQ(perl_saldo(), "A:211:0:nA B:212:0:nB\n");
}

TEST_F(TransferTest, KoderIsZeroWhenNoReplacementFired) {
  open_tables({{"A", 10}});
  make_public("KODER", Value::integer(7));
  run("n02002\n@2\n0000000010\n0102\n DOC\n\n0\nSUMMA/.F./1\n");
  EXPECT_EQ(number("KODER"), 0);
}

// ---- Nothing half posted ------------------------------------------------------------------

// A second station holds a record of the target: the table lock is refused, the user gives
// up in the busy dialog, and the failure is told; nothing has been written.
TEST_F(TransferTest, ATargetHeldByAnotherStationPostsNothingAndSaysSo) {
  open_tables({{"A", 10}, {"B", 7}}, {"B"}, true);
  rdd::Tables::get().close_all();
  const std::string root = root_;
  kestrel::testing::Child other([root](kestrel::testing::Child& me) {
    kestrel::ContextScope scope;
    kestrel::os::DriveTable drives;
    drives.map('C', root);
    kestrel::os::file_service().names = kestrel::os::DosNames(drives);
    kestrel::lang::evaluate("DBUSEAREA(.T., , 'C:\\SALDO.DBF', 'S', .T.), DBGOTO(1)");
    if (!kestrel::lang::evaluate("RLOCK()").as_bool()) return 1;
    me.send('L');
    me.receive();
    return 0;
  });
  ASSERT_EQ(other.receive(), 'L');
  eval("DBSELECTAREA(1), DBUSEAREA(.F.,,\"C:\\OPER.DBF\",\"OPER\",.T.)");
  eval("DBSELECTAREA(2), DBUSEAREA(.F.,,\"C:\\SALDO.DBF\",\"SALDO\",.T.), DBSETINDEX(\"C:\\SALDO.NTX\"), DBSELECTAREA(1)");
  make_public("KODER", Value::integer(5));
  session_->keys(term::KeyScript().shot().key(key::Right).key(key::Enter).shot().key(key::Enter));
  bool broke = false;
  try {
    run("n02002\n@2\n0000000010\n0102\n DOC\n\n0\nDOC/.T./OPER->DOC\nSUMMA/.T./SUMMA+OPER->SUMMA\n");
  } catch (const BreakException& b) {
    broke = b.value.is_numeric() && b.value.as_int() == 1;
  }
  EXPECT_TRUE(broke);
  EXPECT_EQ(number("KODER"), 0);
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_NE(shots()[0].find("Файл saldo.dbf захвачен другим пользователем"), std::string::npos) << shots()[0];
  EXPECT_NE(shots()[1].find("Перенос в файл saldo.dbf не выполнен"), std::string::npos) << shots()[1];
  other.send('x');
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(perl_saldo(), "B:100:0:\n");
}

// The other station lets its record go while the user keeps trying: the whole run is posted.
TEST_F(TransferTest, ATargetFreedWhileTheUserKeepsTryingIsPostedWhole) {
  open_tables({{"A", 10}, {"B", 7}}, {"B"}, true);
  rdd::Tables::get().close_all();
  const std::string root = root_;
  kestrel::testing::Child other([root](kestrel::testing::Child& me) {
    kestrel::ContextScope scope;
    kestrel::os::DriveTable drives;
    drives.map('C', root);
    kestrel::os::file_service().names = kestrel::os::DosNames(drives);
    kestrel::lang::evaluate("DBUSEAREA(.T., , 'C:\\SALDO.DBF', 'S', .T.), DBGOTO(1)");
    if (!kestrel::lang::evaluate("RLOCK()").as_bool()) return 1;
    me.send('L');
    if (me.receive() != 'U') return 2;
    kestrel::lang::evaluate("DBUNLOCK()");
    me.send('u');
    me.receive();
    return 0;
  });
  ASSERT_EQ(other.receive(), 'L');
  bool told = false;
  app_console().tasks().add_idle([&] {
    if (!told) {
      told = true;
      other.send('U');
      other.receive();
    }
  });
  eval("DBSELECTAREA(1), DBUSEAREA(.F.,,\"C:\\OPER.DBF\",\"OPER\",.T.)");
  eval("DBSELECTAREA(2), DBUSEAREA(.F.,,\"C:\\SALDO.DBF\",\"SALDO\",.T.), DBSETINDEX(\"C:\\SALDO.NTX\")");
  eval("DBSELECTAREA(1)");
  // "Продолжать" with a period of 9 seconds.
  session_->keys(term::KeyScript().shot().key(key::Enter).text("9").key(key::Enter));
  run("n02002\n@2\n0000000010\n0102\n DOC\n\n0\nDOC/.T./OPER->DOC\nSUMMA/.T./SUMMA+OPER->SUMMA\n");
  EXPECT_TRUE(told);
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_NE(shots()[0].find("Файл saldo.dbf захвачен другим пользователем"), std::string::npos) << shots()[0];
  EXPECT_FALSE(rdd::Tables::get().area(2)->file_locked());
  other.send('x');
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(perl_saldo(), "B:100:0: A:10:0: B:7:0:\n");
}

// An expression of the block lets the table go and another station takes a record of it: the
// run cannot go on, waits for the table to take back what it wrote, and says so.
TEST_F(TransferTest, ATableLockLostHalfWayIsTakenBackAndTold) {
  open_tables({{"A", 10}, {"B", 7}}, {"B"}, true);
  rdd::Tables::get().close_all();
  const std::string root = root_;
  kestrel::testing::Child other([root](kestrel::testing::Child& me) {
    kestrel::ContextScope scope;
    kestrel::os::DriveTable drives;
    drives.map('C', root);
    kestrel::os::file_service().names = kestrel::os::DosNames(drives);
    kestrel::lang::evaluate("DBUSEAREA(.T., , 'C:\\SALDO.DBF', 'S', .T.), DBGOTO(1)");
    if (me.receive() != 'G') return 1;
    if (!kestrel::lang::evaluate("RLOCK()").as_bool()) return 2;
    me.send('L');
    if (me.receive() != 'U') return 3;
    kestrel::lang::evaluate("DBUNLOCK()");
    me.send('u');
    me.receive();
    return 0;
  });
  other_station = &other;
  // While the transfer waits for the table again, the other station lets its record go.
  bool told = false;
  app_console().tasks().add_idle([&] {
    if (!told && other_station == nullptr) {
      told = true;
      other.send('U');
      other.receive();
    }
  });
  eval("DBSELECTAREA(1), DBUSEAREA(.F.,,\"C:\\OPER.DBF\",\"OPER\",.T.)");
  eval("DBSELECTAREA(2), DBUSEAREA(.F.,,\"C:\\SALDO.DBF\",\"SALDO\",.T.), DBSETINDEX(\"C:\\SALDO.NTX\")");
  eval("DBSELECTAREA(1)");
  session_->keys(term::KeyScript().wait(2).shot().key(key::Enter));  // the alert comes after the wait
  bool broke = false;
  try {
    run("n02002\n@2\n0;000;1;0;1;0\n01;02\n;DOC\n\n0\nDOC;;OPER->DOC;(DBUNLOCK(), T_TAKE_RECORD())\n"
        "SUMMA;.t.;OPER->SUMMA\n");
  } catch (const BreakException& b) {
    broke = b.value.is_numeric() && b.value.as_int() == 1;
  }
  EXPECT_TRUE(broke);
  EXPECT_TRUE(told);
  EXPECT_EQ(number("KODER"), 0);
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_NE(shots()[0].find("Перенос в файл saldo.dbf не выполнен"), std::string::npos) << shots()[0];
  other.send('x');
  EXPECT_EQ(other.wait(), 0);
  // The record appended for A, written by the unlock, is blank and deleted again.
  EXPECT_EQ(perl_saldo(), "B:100:0: *:0:0:\n");
}

// An error given up half-way through (the third group's value is of the wrong type): the
// records already posted are taken back, appended ones blank and deleted, changed ones as
// they were.
TEST_F(TransferTest, AnAbandonedTransferLeavesTheTargetAsItWas) {
  open_tables({{"B", 10}, {"A", 5}, {"C", 7}}, {"B"}, true);
  ctx().error_block = make_block([](std::span<const Value>) -> Value { throw BreakException{Value::integer(2)}; });
  bool broke = false;
  try {
    run("s11002\n@2\n1n02003\n02OPER->DOC\n.T.\n@.\n@3\n0000000110\n0102\n DOC\n\n0\nDOC/.T./OPER->DOC\n"
        "SUMMA/.T./IF(OPER->DOC=\"C\",\"text\",SUMMA+OPER->SUMMA)\n");
  } catch (const BreakException&) {
    broke = true;
  }
  EXPECT_TRUE(broke);
  // B was found and changed to 110, A and C were appended.
  EXPECT_EQ(saldo(), (std::vector<std::string>{"B:100:0:", "*:0:0:", "*:0:0:"}));
  EXPECT_TRUE(rdd::Tables::get().area(2)->locked_records().empty());
  EXPECT_FALSE(rdd::Tables::get().area(2)->file_locked() && rdd::Tables::get().area(2)->shared());
  EXPECT_EQ(peer_saldo(), "B:100:0: *:0:0: *:0:0:\n");
}

}  // namespace

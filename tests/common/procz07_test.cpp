// Login with the one-login lock, password change and the lock screen, on a real users table
// with real record locks, driven by key scripts on the headless console.
#include "common/procz07.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/scrio.h"
#include "kestrel/term/headless.h"
#include "tests/common/net_fixture.h"

namespace lodka::testing {
namespace {

using kestrel::ctx;
using kestrel::Value;

// Both passwords have seven characters, so the entry shows seven asterisks and each needs three
// blanks to fill the ten-character field.
constexpr const char* kPassword = "tiger42";
constexpr const char* kNewPassword = "Zebra7x";

// Splits a shot at its line breaks, so index 0 is the top row.
std::vector<std::string> screen_rows(const std::string& shot) {
  std::vector<std::string> out(1);
  for (char c : shot) {
    if (c == '\n') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// Logs in against a real table named sly. A test makes the table, queues its keys with keys() and
// then starts the procedure through login(); the keys come first because the procedure reads them
// before it returns.
class LoginTest : public NetTest {
 protected:
  LoginTest() {
    // Environment settings belong to the whole process. They are cleared here and LODKA_MASTER
    // again in the destructor, which also runs after a failed ASSERT, so one test's master user
    // can't reach the next.
    unsetenv("LODKA_MASTER");
    unsetenv("LODKA_SECRET");
    make_public("KODER", Value::integer(0));
  }
  ~LoginTest() override { unsetenv("LODKA_MASTER"); }

  struct User {
    int code;
    std::string name, password;
    int disabled = 0;
  };
  // The users table "sly" of the current directory; `index`: a controlling index on the code.
  void make_users(const std::vector<User>& users, bool index = false) {
    run("DBCREATE('sly', {{'KOD_POLZ','N',3,0}, {'NAME_POLZ','C',20,0}, {'PAROLE','C',10,0}, {'KOD_DOST','N',2,0}, "
        "{'PR_DOL','N',2,0}, {'P_U','N',1,0}})");
    run("DBUSEAREA(.T., , 'sly', 'MAKE', .F.)");
    for (const User& u : users) {
      // SECRET() gets the password filled to the field width of ten, and the tests below encode
      // the same padded text to compare. No password is stored as ten plain blanks, not as encoded
      // blanks.
      std::string padded = u.password;
      padded.resize(10, ' ');
      const std::string stored = u.password.empty() ? std::string(10, ' ') : SECRET(padded);
      // Handed over as a variable, because a quote among the encoded characters would end a
      // literal in the expression.
      ctx().memvars.assign("CSTORED", Value::string(stored));
      run("DBAPPEND(), FIELDPUT(1, " + std::to_string(u.code) + "), FIELDPUT(2, '" + u.name +
          "'), FIELDPUT(3, cStored), FIELDPUT(4, " + std::to_string(u.code % 10) + "), FIELDPUT(5, 3), FIELDPUT(6, " +
          std::to_string(u.disabled) + ")");
    }
    if (index) run("DBCREATEINDEX('sly', 'KOD_POLZ')");
    run("DBCLOSEAREA()");
  }
  void standard_users(bool index = false) {
    // The order fixes the record numbers the lock checks use: code 5 is record 1, code 7 without a
    // password record 2, and the disabled code 9 record 3.
    make_users({{5, "Ivanova", kPassword}, {7, "Petrov", ""}, {9, "Old", "x", 1}}, index);
  }

  // Runs an expression; how it ended.
  enum class End { Returned, Quit, Restart };
  // A BREAK with the number 1 is a restart and a QuitException the end of the program. A normal
  // return counts as Returned, and so does a BREAK with another value, such as an error object.
  End login(const std::string& expr) {
    End end = End::Returned;
    try {
      kestrel::begin_sequence([&] { run(expr); }, [&](const Value& v) {
        end = v.is_numeric() && v.as_int() == 1 ? End::Restart : End::Returned;
      });
    } catch (const kestrel::QuitException&) {
      end = End::Quit;
    }
    return end;
  }
  term::KeyScript code_then(int code) {
    term::KeyScript s;
    // The first shot is taken before a key is typed, so it holds the code prompt, and a script's
    // own shots come after it.
    s.shot().text(std::to_string(code)).key(key::Enter);
    return s;
  }
  long num(std::string_view name) { return static_cast<long>(ctx().memvars.find(name)->as_int()); }
  std::string str(std::string_view name) { return std::string(ctx().memvars.find(name)->str()); }
  // An index past the end gives an empty string. That covers size() - 1 with no shots, which wraps
  // to the largest value, so the check fails with a message instead of reading outside the vector.
  std::string shot(std::size_t i) { return i < device_->shots.size() ? device_->shots[i] : std::string(); }
};

TEST_F(LoginTest, TheRightCodeAndPasswordLogTheUserInAndHoldTheLock) {
  standard_users();
  keys(code_then(5).shot().text(kPassword).shot().key(key::Enter));
  EXPECT_EQ(login("PROCZ07(3, 'sly', 'Вход в систему')"), End::Returned);
  EXPECT_EQ(num("KOD_ISP"), 5);
  EXPECT_EQ(str("NAME_ISP"), "Ivanova");
  EXPECT_EQ(num("KOD_DOSTUP"), 5);
  EXPECT_EQ(num("KOD_JOB"), 3);
  EXPECT_EQ(num("KODER"), 0);
  std::string padded(kPassword);
  padded.resize(10, ' ');
  // PASS_ISP keeps the encoded form without its trailing blanks, hence the cut before comparing.
  std::string stored = SECRET(padded);
  while (!stored.empty() && stored.back() == ' ') stored.pop_back();
  EXPECT_EQ(str("PASS_ISP"), stored);
  // The users table stays open in its area with the user's record locked.
  ASSERT_NE(area(3), nullptr);
  EXPECT_TRUE(area(3)->record_locked(1));
  EXPECT_EQ(tables().current(), 1);

  // The code prompt, the password prompt with its cells, and no password on any screen.
  ASSERT_EQ(device_->shots.size(), 3u);
  EXPECT_TRUE(in_shot(shot(0), "Вход в систему"));
  EXPECT_TRUE(in_shot(shot(0), "Введите код исполнителя:"));
  EXPECT_TRUE(in_shot(shot(0), "ESC - выход"));
  EXPECT_TRUE(in_shot(shot(1), "Введите пароль для доступа"));
  EXPECT_TRUE(in_shot(shot(1), "(отображение не выполняется)"));
  EXPECT_TRUE(in_shot(shot(2), "*******"));
  for (const auto& s : device_->shots) EXPECT_FALSE(in_shot(s, kPassword));
  // Window 40 wide, 7 lines: rows 9..15, columns 20..59; the code field right of the prompt.
  std::vector<std::string> rows = screen_rows(shot(0));
  ASSERT_GT(rows.size(), 15u);
  EXPECT_NE(rows[12].find("Введите код исполнителя:"), std::string::npos);
  EXPECT_NE(rows[15].find("ESC - выход"), std::string::npos);
}

TEST_F(LoginTest, AUserWithoutPasswordNeedsOnlyTheCode) {
  standard_users(/*index=*/true);
  keys(code_then(7));
  // The part after the slash names the index, so this login runs with a controlling index and
  // still has to lock record 2.
  EXPECT_EQ(login("PROCZ07(1, 'sly/sly', '')"), End::Returned);
  EXPECT_EQ(num("KOD_ISP"), 7);
  EXPECT_EQ(str("PASS_ISP"), std::string(10, ' '));
  EXPECT_TRUE(area(1)->record_locked(2));
}

TEST_F(LoginTest, RefusalsEndTheProgramWithTheirMessages) {
  struct Case {
    std::string name;
    bool index;
    term::KeyScript keys;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"wrong password", false, code_then(5).text("tiger43").key(key::Enter).shot().key(key::Enter),
                   "ПОПЫТКА НЕСАНКЦИОНИРОВАННОГО ДОСТУПА"});
  cases.push_back({"unknown code", false, code_then(6).shot().key(key::Enter), "Введен неверный код исполнителя:"});
  cases.push_back({"disabled code with an index", true, code_then(9).shot().key(key::Esc),
                   "Введен неверный код исполнителя:"});
  cases.push_back({"Esc at the code", false, term::KeyScript().shot().key(key::Esc), "Введите код исполнителя:"});
  // The last shot is taken before Esc, so the prompt is looked for here and not a refusal.
  cases.push_back({"Esc at the password", false, code_then(5).text("ti").shot().key(key::Esc), "Введите пароль"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tables are closed before their files are removed. The index goes too, so a case without one
    // does not meet the index of the case before it.
    tables().close_all();
    std::filesystem::remove(dir_.host("sly.dbf"));
    std::filesystem::remove(dir_.host("sly.ntx"));
    standard_users(c.index);
    device_->shots.clear();
    kestrel::os::clear_tones();
    keys(c.keys);
    EXPECT_EQ(login(c.index ? "PROCZ07(1, 'sly/sly')" : "PROCZ07(1, 'sly')"), End::Quit);
    EXPECT_TRUE(in_shot(shot(device_->shots.size() - 1), c.message)) << shot(device_->shots.size() - 1);
    EXPECT_EQ(area(1), nullptr);  // all tables closed
  }
}

TEST_F(LoginTest, ALoginWithoutATableToOpenEnds) {
  keys(term::KeyScript().shot().key(key::Enter));
  EXPECT_EQ(login("PROCZ07(1, '')"), End::Quit);
  EXPECT_TRUE(in_shot(shot(0), "Ошибка: в PROCZ07() не задан файл")) << shot(0);
  EXPECT_TRUE(in_shot(shot(0), "Выход"));
}

TEST_F(LoginTest, CodeZeroAsksAgainAndAnEmptyTableLogsNobodyIn) {
  standard_users();
  keys(code_then(0).text("5").key(key::Enter).text(kPassword).key(key::Enter));
  EXPECT_EQ(login("PROCZ07(1, 'sly')"), End::Returned);
  EXPECT_EQ(tones(440), 1);
  EXPECT_EQ(num("KOD_ISP"), 5);

  tables().close_all();
  std::filesystem::remove(dir_.host("sly.dbf"));
  // The only user is disabled. Unlike a wrong code in a table with valid users, this returns with
  // KODER 10 instead of ending, and KOD_ISP goes from the earlier 5 to 0.
  make_users({{5, "Ivanova", kPassword, 1}});
  keys(code_then(5));
  EXPECT_EQ(login("PROCZ07(1, 'sly')"), End::Returned);
  EXPECT_EQ(num("KODER"), 10);
  EXPECT_EQ(num("KOD_ISP"), 0);
  EXPECT_EQ(device_->shots.size(), 2u);  // no password question
}

TEST_F(LoginTest, TheSameCodeAtAnotherStationRestartsInsteadOfEnding) {
  standard_users();
  // Another station's login lock on user 5.
  run("DBSELECTAREA(9), DBUSEAREA(.F., , 'sly', 'THEIRS', .T.), DBGOTO(1), DBRLOCK(1), DBSELECTAREA(1)");
  keys(code_then(5).shot().key(key::Enter));
  EXPECT_EQ(login("PROCZ07(2, 'sly')"), End::Restart);
  // Shot 1 follows the code directly, so the refusal comes before a password is asked for.
  EXPECT_TRUE(in_shot(shot(1), "уже работает в сети"));
  EXPECT_TRUE(in_shot(shot(1), "Для повторения нажмите [Enter]"));
  EXPECT_EQ(area(2), nullptr);
  EXPECT_NE(area(9), nullptr);
}

TEST_F(LoginTest, TheMasterUserComesFromTheInstallationSettingOnly) {
  standard_users();
  // The value the README's openssl command gives for these inputs.
  EXPECT_EQ(master_hash("pepper", "4321", 10), "5b9abb5bf69f578f91af053ece502e5eecbc47f3b9aa8646df9a0b16e950b355");
  // The setting is four parts joined by colons: the user code, the third and the first argument of
  // master_hash(), and its result. The hash has to be made with the same two values that stand
  // beside it.
  setenv("LODKA_MASTER", ("42:10:pepper:" + master_hash("pepper", "4321", 10)).c_str(), 1);
  keys(code_then(42).text("4321").key(key::Enter));
  EXPECT_EQ(login("PROCZ07(1, 'sly')"), End::Returned);
  EXPECT_EQ(num("KOD_ISP"), 42);
  EXPECT_EQ(str("PASS_ISP"), "4321");
  EXPECT_EQ(str("NAME_ISP"), "");
  EXPECT_TRUE(area(1)->locked_records().empty());
  // z09 for the master user opens nothing.
  tables().close_all();
  EXPECT_EQ(login("PROCZ09(1, '')"), End::Returned);
  EXPECT_EQ(area(1), nullptr);

  // A wrong master password ends; without the setting the code is nobody's.
  tables().close_all();
  keys(code_then(42).text("4322").key(key::Enter).key(key::Enter));
  EXPECT_EQ(login("PROCZ07(1, 'sly')"), End::Quit);
  unsetenv("LODKA_MASTER");
  keys(code_then(42).key(key::Enter));
  EXPECT_EQ(login("PROCZ07(1, 'sly')"), End::Quit);
}

TEST_F(LoginTest, CloseAllTakesTheLoginLockAgain) {
  standard_users();
  keys(code_then(5).text(kPassword).key(key::Enter));
  ASSERT_EQ(login("PROCZ07(4, 'sly')"), End::Returned);
  // CLOSEALL() leaves the users table open in area 4 with its lock, without asking for the code
  // again: the script has no keys left for that.
  EXPECT_TRUE(run("CLOSEALL()").as_bool());
  ASSERT_NE(area(4), nullptr);
  EXPECT_TRUE(area(4)->record_locked(1));
  EXPECT_EQ(num("KOD_ISP"), 5);
  // With the user's record held elsewhere z09 restarts.
  tables().close_all();
  run("DBSELECTAREA(9), DBUSEAREA(.F., , 'sly', 'THEIRS', .T.), DBGOTO(1), DBRLOCK(1), DBSELECTAREA(1)");
  keys(term::KeyScript().key(key::Enter));
  // The name passed is empty, yet z09 meets the held record, so it works from what the login left
  // behind. The queued Enter answers its message.
  EXPECT_EQ(login("PROCZ09(4, '')"), End::Restart);
}

TEST_F(LoginTest, ThePasswordEntryKeepsTenCellsAndBackspaceCorrectsTheLast) {
  struct Case {
    std::string name;
    term::KeyScript keys;
    std::string buffer;
  };
  std::vector<Case> cases;
  // Ten cells are full after j; k and then l each overwrite the last one, leaving abcdefghil.
  cases.push_back({"twelve characters", term::KeyScript().text("abcdefghijkl").key(key::Enter), "abcdefghil"});
  // After Left the cursor is on the first cell, and Backspace there blanks that cell.
  cases.push_back({"backspace at 1", term::KeyScript().text("a").key(key::Left).key(key::Backspace).key(key::Enter),
                   "          "});
  cases.push_back({"ten, corrected", term::KeyScript().text("0123456789").key(key::Backspace).text("X").key(key::Enter),
                   "012345678X"});
  // After abc two steps left reach b; Del blanks it and does not pull c to the left.
  cases.push_back({"del and move", term::KeyScript().text("abc").keys({key::Left, key::Left, key::Del}).key(key::Enter),
                   "a c       "});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys(c.keys);
    EXPECT_EQ(run("PUTPASSW(5, 10)").str(), c.buffer);
  }
  // This is the row of the last case: the cells start at column 11, one right of the column
  // passed, and a blank cell shows no asterisk.
  EXPECT_EQ(row(5).substr(11, 3), "* *");
}

TEST_F(LoginTest, WindowsAndFullPaths) {
  Value w = run("OPWIND({'a', 'bb', 'c', 'd', 'e', 'f', 'g'}, , 40)");
  ASSERT_TRUE(w.is_array());
  // Centred on an 80 by 25 screen: seven lines leave 18 rows, so the top is 9, and width 40 leaves
  // 40 columns, so the left is 20.
  EXPECT_EQ(w.array_ptr()->at1(1).as_int(), 9);
  EXPECT_EQ(w.array_ptr()->at1(2).as_int(), 20);
  EXPECT_EQ(w.array_ptr()->at1(3).as_int(), 40);
  EXPECT_TRUE(run("OPWIND({})").is_nil());

  EXPECT_EQ(run("FULLPTH('', .F.)").str(), "C:\\");
  std::filesystem::create_directories(dir_.host("WORK/SUB"));
  run("ASM_CD('C:\\WORK\\SUB')");
  // Relative names are resolved against the directory set by ASM_CD: .. from C:\WORK\SUB gives
  // C:\WORK, and a doubled backslash becomes one. D:X and \ROOT, with a drive or a leading
  // backslash, come back unchanged.
  EXPECT_EQ(run("FULLPTH('..\\DATA')").str(), "C:\\WORK\\DATA");
  EXPECT_EQ(run("FULLPTH('.\\A\\\\B')").str(), "C:\\WORK\\SUB\\A\\B");
  run("ASM_CD('C:\\WORK')");
  EXPECT_EQ(run("FULLPTH('', .F.)").str(), "C:\\WORK\\");
  EXPECT_EQ(run("FULLPTH('D:X')").str(), "D:X");
  EXPECT_EQ(run("FULLPTH('\\ROOT')").str(), "\\ROOT");
  run("ASM_CD('C:\\')");
}

TEST_F(LoginTest, PasswordChangeAndTheLockScreen) {
  standard_users();
  keys(code_then(5).text(kPassword).key(key::Enter));
  ASSERT_EQ(login("PROCZ07(2, 'sly')"), End::Returned);
  device_->shots.clear();
  // Current, new, then "  Да  " (the menu starts on "  Нет  ").
  keys(term::KeyScript().shot().text(kPassword).key(key::Enter).shot().text(kNewPassword).key(key::Enter).shot()
           .key(key::Left).key(key::Enter));
  EXPECT_EQ(login("PROCZ08(2)"), End::Returned);
  ASSERT_EQ(device_->shots.size(), 3u);
  EXPECT_TRUE(in_shot(shot(0), "Введите текущий пароль"));
  EXPECT_TRUE(in_shot(shot(1), "Введите новое значение пароля"));
  EXPECT_TRUE(in_shot(shot(2), "Заменить пароль ?"));
  EXPECT_TRUE(in_shot(shot(2), "[  Да  ]           [  Нет  ]"));
  std::string padded(kNewPassword);
  padded.resize(10, ' ');
  EXPECT_EQ(run("SLY->PAROLE").str(), SECRET(padded));
  EXPECT_TRUE(area(2)->record_locked(1));  // still the login lock

  // The lock screen: a wrong password shows it again, the right one leaves it.
  device_->shots.clear();
  kestrel::os::clear_tones();
  // A key code is left as the last key so that the 0 checked below shows that PAUSE() cleared it.
  set_last_key(-5);
  // The first Enter leaves the pause picture for the password. The wrong one costs one tone and
  // needs that Enter again before the right one is typed.
  keys(term::KeyScript().shot().key(key::Enter).text("wrong").key(key::Enter).key(key::Enter).text(kNewPassword)
           .key(key::Enter));
  EXPECT_EQ(login("PAUSE()"), End::Returned);
  EXPECT_TRUE(in_shot(shot(0), "Пауза в работе"));
  EXPECT_TRUE(in_shot(shot(0), "Исполнитель:"));
  EXPECT_TRUE(in_shot(shot(0), "Ivanova"));
  EXPECT_TRUE(in_shot(shot(0), "▒▒▒▒"));
  EXPECT_EQ(tones(440), 1);
  EXPECT_EQ(num("FLAG_FUNC"), 0);
  EXPECT_EQ(last_key(), 0);

  // A wrong current password ends the program.
  keys(term::KeyScript().text(kPassword).key(key::Enter).shot().key(key::Enter));
  // The password typed here is the old one, which the change above has replaced.
  EXPECT_EQ(login("PROCZ08(2)"), End::Quit);
  EXPECT_TRUE(in_shot(shot(device_->shots.size() - 1), "несанкционированным пользователем"));
}

TEST_F(LoginTest, ABlankNewPasswordRemovesThePassword) {
  standard_users();
  keys(code_then(5).text(kPassword).key(key::Enter));
  ASSERT_EQ(login("PROCZ07(2, 'sly')"), End::Returned);
  keys(term::KeyScript().text(kPassword).key(key::Enter).key(key::Enter).key(key::Left).key(key::Enter));
  EXPECT_EQ(login("PROCZ08(2)"), End::Returned);
  // Ten plain blanks, not SECRET() of blanks: the same mark of no password that make_users writes.
  EXPECT_EQ(run("SLY->PAROLE").str(), std::string(10, ' '));
  EXPECT_EQ(str("PASS_ISP"), std::string(10, ' '));
  // PAUSE then needs only Enter; pressed again while it runs, it does nothing.
  ctx().memvars.assign("FLAG_FUNC", Value::integer(1));
  EXPECT_EQ(login("PAUSE()"), End::Returned);
  // With 1 left in the flag the next PAUSE() would do nothing as well, and the hot key check below
  // would prove nothing.
  ctx().memvars.assign("FLAG_FUNC", Value::integer(0));
  // The hot key that called it still calls it afterwards, and no other assignment is lost.
  run("SETKEY(-5, {|| PAUSE()}), SETKEY(-6, {|| .T.})");
  set_last_key(-5);
  keys(term::KeyScript().key(key::Enter));
  EXPECT_EQ(login("PAUSE()"), End::Returned);
  EXPECT_TRUE(run("SETKEY(-5)").is_block());
  EXPECT_TRUE(run("SETKEY(-6)").is_block());
}

TEST_F(LoginTest, NoTypedPasswordReachesAnyFileTheRunWrote) {
  standard_users();
  keys(code_then(5).text(kPassword).key(key::Enter));
  ASSERT_EQ(login("PROCZ07(2, 'sly')"), End::Returned);
  keys(term::KeyScript().text(kPassword).key(key::Enter).text(kNewPassword).key(key::Enter).key(key::Left)
           .key(key::Enter));
  ASSERT_EQ(login("PROCZ08(2)"), End::Returned);
  // An error report written while the user is logged in.
  run("ERRORBLOCK({|e| LOGERROR(e), BREAK(e)})");
  // The mismatched types raise an error; the block logs it and breaks with the error object, which
  // login() takes as Returned.
  login("1 / 'x'");
  tables().close_all();
  // Without this the scan could pass though no report had been written.
  EXPECT_TRUE(std::filesystem::exists(dir_.host("error.log")));
  // Walks the whole directory, the users table included, so the stored form of the passwords is
  // searched for the typed text too.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(bytes.find(kPassword), std::string::npos);
    EXPECT_EQ(bytes.find(kNewPassword), std::string::npos);
  }
}

}  // namespace
}  // namespace lodka::testing

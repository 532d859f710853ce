#include "kestrel/rtl/files.h"

#include <gtest/gtest.h>

#include "kestrel/core/core.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/doserr.h"
#include "kestrel/os/fileservice.h"
#include "tests/kestrel/os/temp_drives.h"

namespace kestrel::rtl {
namespace {

using namespace kestrel::literals;

class FilesTest : public os::testing::TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    scope_.emplace();
    os::dos_names() = names();
  }
  void TearDown() override {
    scope_.reset();  // closes what a test left open
    TempDrives::TearDown();
  }

  Value call(std::string_view fn, std::vector<Value> args = {}) { return ctx().call(fn, args); }
  static Value s(std::string_view text) { return Value::string(text); }
  static Value n(std::int64_t v) { return Value::integer(v); }
  int ferror() { return static_cast<int>(call("FERROR").as_int()); }

  std::optional<ContextScope> scope_;
};

TEST_F(FilesTest, ReadAndSeekThroughCrLfLines) {
  make_dir("Data");
  make_file("Data/lines.txt", "AB\r\nCD\r\nEF");
  int h = static_cast<int>(call("FOPEN", {s("c:\\data\\LINES.TXT")}).as_int());
  ASSERT_GE(h, 0);
  EXPECT_EQ(call("FSEEK", {n(h), n(0), n(2)}).as_int(), 10);
  EXPECT_EQ(call("FSEEK", {n(h), n(0)}).as_int(), 0);

  auto cell = make_ref<VarCell>();
  cell->value = s("......");
  Value buffer = Value::reference(cell);
  EXPECT_EQ(call("FREAD", {n(h), buffer, n(4)}).as_int(), 4);
  EXPECT_EQ(cell->value.str(), "AB\r\n..");  // the rest of the buffer stays
  EXPECT_EQ(call("FSEEK", {n(h), n(-2), n(1)}).as_int(), 2);
  EXPECT_EQ(call("FREAD", {n(h), buffer, n(99)}).as_int(), 6);  // at most the buffer's length
  EXPECT_EQ(cell->value.str(), "\r\nCD\r\n");
  EXPECT_EQ(call("FREADSTR", {n(h), n(10)}).str(), "EF");  // short: the end of the file
  EXPECT_EQ(ferror(), 0);
  EXPECT_EQ(call("FREAD", {n(h), buffer, n(4)}).as_int(), 0);
  EXPECT_EQ(ferror(), 0);
  EXPECT_TRUE(call("FCLOSE", {n(h)}).as_bool());
  EXPECT_FALSE(call("FCLOSE", {n(h)}).as_bool());
  EXPECT_EQ(ferror(), os::kDosInvalidHandle);
}

TEST_F(FilesTest, CreateWriteAndTheDosCodesOfFailures) {
  make_dir("Upd");
  int h = static_cast<int>(call("FCREATE", {s("\\UPD\\upd.tmp")}).as_int());
  ASSERT_GE(h, 0);
  EXPECT_EQ(call("FWRITE", {n(h), s("@echo off\r\nexit\r\n")}).as_int(), 17);
  EXPECT_EQ(call("FWRITE", {n(h), s("abcdef"), n(3)}).as_int(), 3);
  EXPECT_TRUE(call("FCLOSE", {n(h)}).as_bool());
  EXPECT_EQ(contents("Upd/upd.tmp"), "@echo off\r\nexit\r\nabc");

  struct Case {
    const char* name;
    int mode;
    int code;
  } cases[] = {
      {"\\UPD\\NONE.TMP", 0, os::kDosFileNotFound},
      {"\\NODIR\\UPD.TMP", 0, os::kDosPathNotFound},
      {"Q:\\UPD.TMP", 0, os::kDosInvalidDrive},
      {"\\UPD", 0, os::kDosAccessDenied},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("FOPEN", {s(c.name), n(c.mode)}).as_int(), -1) << c.name;
    EXPECT_EQ(ferror(), c.code) << c.name;
  }
  EXPECT_EQ(call("FCREATE", {s("\\NODIR\\X.TMP")}).as_int(), -1);
  EXPECT_EQ(ferror(), os::kDosPathNotFound);

  int excl = static_cast<int>(call("FOPEN", {s("\\UPD\\UPD.TMP"), n(os::kOpenRead + os::kShareExclusive)}).as_int());
  ASSERT_GE(excl, 0);
  EXPECT_EQ(call("FOPEN", {s("\\UPD\\UPD.TMP"), n(os::kOpenReadWrite + os::kShareDenyNone)}).as_int(), -1);
  EXPECT_EQ(ferror(), os::kDosSharingViolation);
  call("FCLOSE", {n(excl)});

  EXPECT_EQ(call("FRENAME", {s("\\UPD\\UPD.TMP"), s("\\UPD\\update.bat")}).as_int(), 0);
  EXPECT_EQ(call("FERASE", {s("\\UPD\\UPD.TMP")}).as_int(), -1);
  EXPECT_EQ(ferror(), os::kDosFileNotFound);
  EXPECT_EQ(call("FERASE", {s("\\upd\\UPDATE.BAT")}).as_int(), 0);
  EXPECT_FALSE(host_exists("Upd/update.bat"));
}

TEST_F(FilesTest, BadArgumentsRaiseBaseArgumentErrors) {
  struct Case {
    const char* fn;
    std::vector<Value> args;
  } cases[] = {
      {"FOPEN", {n(1)}},          {"FOPEN", {s("x"), s("r")}},   {"FCREATE", {}},
      {"FREAD", {n(5), s("buffer not by reference"), n(3)}},     {"FREAD", {s("5")}},
      {"FREADSTR", {n(5)}},       {"FWRITE", {n(5), n(1)}},      {"FSEEK", {n(5), s("0")}},
      {"FCLOSE", {}},             {"FERASE", {Value::logical(true)}}, {"FRENAME", {s("a")}},
      {"FILE", {}},               {"DIRECTORY", {n(1)}},         {"MEMOREAD", {}},
      {"MEMOWRIT", {s("a")}},     {"DIRCHANGE", {}},             {"MAKEDIR", {n(1)}},
      {"DIRMAKE", {}},            {"DISKCHANGE", {n(3)}},        {"__COPYFILE", {s("a")}},
      {"SETFDATI", {s("a"), s("2020")}},                         {"DISKSPACE", {Value::logical(true)}},
  };
  for (auto& c : cases) {
    try {
      call(c.fn, c.args);
      ADD_FAILURE() << c.fn << " raised nothing";
    } catch (const ErrorException& e) {
      Object& err = *e.error();
      EXPECT_EQ(err.slot(ERR_SUBSYSTEM).str(), "BASE") << c.fn;
      EXPECT_EQ(err.slot(ERR_GENCODE).as_int(), EG_ARG) << c.fn;
      EXPECT_EQ(err.slot(ERR_OPERATION).str(), c.fn);
    }
  }
  // The error block's substitute is the function's result.
  ctx().error_block = make_block([](std::span<const Value>) { return Value::integer(-7); });
  EXPECT_EQ(call("FOPEN", {n(1)}).as_int(), -7);
}

TEST_F(FilesTest, DirectoryListsEntriesWithMasksAndCaseInsensitiveDirectories) {
  make_dir("Data/Sub");
  make_file("Data/Setup.DBF", "12345");
  make_file("Data/setup.ntx", "12");
  make_file("Data/Отчёт.txt", "");
  ASSERT_EQ(os::set_file_stamp(names(), "\\DATA\\SETUP.DBF", {2024, 2, 29, 13, 5, 9}), 0);

  Value list = call("DIRECTORY", {s("C:\\DATA\\*.DBF")});
  ASSERT_EQ(list.array_ptr()->size(), 1u);
  Array& row = *list.array_ptr()->at1(1).array_ptr();
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(row.at1(1).str(), "Setup.DBF");
  EXPECT_EQ(row.at1(2).as_int(), 5);
  EXPECT_EQ(row.at1(3).as_date(), Date::from_ymd(2024, 2, 29));
  EXPECT_EQ(row.at1(4).str(), "13:05:09");
  EXPECT_EQ(row.at1(5).str(), "A");

  auto names_of = [](const Value& v) {
    std::vector<std::string> out;
    for (auto& r : v.array_ptr()->items) out.emplace_back(r.array_ptr()->at1(1).str());
    return out;
  };
  EXPECT_EQ(names_of(call("DIRECTORY", {s("\\data\\*.*")})),
            (std::vector<std::string>{"Setup.DBF", "setup.ntx", std::string("Отчёт.txt"_cp)}));
  Value with_dirs = call("DIRECTORY", {s("\\DATA\\"), s("D")});
  EXPECT_EQ(names_of(with_dirs),
            (std::vector<std::string>{".", "..", "Setup.DBF", "setup.ntx", "Sub", std::string("Отчёт.txt"_cp)}));
  EXPECT_EQ(with_dirs.array_ptr()->at1(5).array_ptr()->at1(5).str().substr(0, 1), "D");
  EXPECT_EQ(call("DIRECTORY", {s("\\NODIR\\*.*")}).array_ptr()->size(), 0u);

  EXPECT_TRUE(call("FILE", {s("\\DATA\\SETUP.DBF")}).as_bool());
  EXPECT_TRUE(call("FILE", {s("\\DATA\\*.NTX")}).as_bool());
  EXPECT_TRUE(call("FILE", {s("\\ДАННЫЕ\\..\\DATA\\ОТЧЁТ.TXT"_cp)}).as_bool());
  EXPECT_FALSE(call("FILE", {s("\\DATA\\*.DBT")}).as_bool());
  EXPECT_FALSE(call("FILE", {s("\\DATA\\SUB")}).as_bool());
}

TEST_F(FilesTest, MemoReadAndWriteKeepTheWholeText) {
  std::string text = "COLOR=1\r\ni20_Printer=LPT1\r\n";
  EXPECT_TRUE(call("MEMOWRIT", {s("flagco.txt"), s(text)}).as_bool());
  EXPECT_EQ(contents("flagco.txt"), text + "\x1A");
  EXPECT_EQ(call("MEMOREAD", {s("FLAGCO.TXT")}).str(), text);
  make_file("plain.txt", "no mark");
  EXPECT_EQ(call("MEMOREAD", {s("plain.txt")}).str(), "no mark");
  EXPECT_EQ(call("MEMOREAD", {s("missing.txt")}).str(), "");
  EXPECT_EQ(ferror(), os::kDosFileNotFound);
  EXPECT_FALSE(call("MEMOWRIT", {s("\\NODIR\\x.txt"), s("x")}).as_bool());
  EXPECT_EQ(ferror(), os::kDosPathNotFound);
}

TEST_F(FilesTest, DrivesAndDirectoriesSpeakDosNames) {
  make_dir("Data/Sub");
  std::filesystem::create_directories(d_root() + "/Arc");
  EXPECT_EQ(call("DISKNAME").str(), "C");
  EXPECT_EQ(call("CURDIR").str(), "");
  EXPECT_EQ(call("DIRCHANGE", {s("\\DATA\\SUB")}).as_int(), 0);
  EXPECT_EQ(std::string(call("DISKNAME").str()) + ":\\" + std::string(call("CURDIR").str()), "C:\\DATA\\SUB");
  EXPECT_EQ(call("DIRCHANGE", {s("..")}).as_int(), 0);
  EXPECT_EQ(call("CURDIR", {s("C:")}).str(), "DATA");
  EXPECT_EQ(call("DIRCHANGE", {s("\\MISSING")}).as_int(), os::kDosPathNotFound);
  EXPECT_EQ(ferror(), os::kDosPathNotFound);
  EXPECT_EQ(call("DIRCHANGE", {s("Q:\\")}).as_int(), os::kDosInvalidDrive);

  EXPECT_EQ(call("DIRCHANGE", {s("D:\\ARC")}).as_int(), 0);
  EXPECT_EQ(call("DISKNAME").str(), "C");
  EXPECT_TRUE(call("DISKCHANGE", {s("d:")}).as_bool());
  EXPECT_EQ(call("CURDRIVE").str(), "D");
  EXPECT_EQ(call("CURDIR").str(), "ARC");
  EXPECT_EQ(call("CURDIR", {s("C")}).str(), "DATA");
  EXPECT_FALSE(call("DISKCHANGE", {s("Q")}).as_bool());
  EXPECT_EQ(call("CURDIR", {s("Q")}).str(), "");

  EXPECT_EQ(call("MAKEDIR", {s("C:\\DATA\\NEW")}).as_int(), 0);
  EXPECT_TRUE(host_exists("Data/NEW"));
  EXPECT_EQ(call("DIRMAKE", {s("C:\\data\\new")}).as_int(), os::kDosAccessDenied);
  EXPECT_EQ(call("DIRMAKE", {s("C:\\NODIR\\NEW")}).as_int(), os::kDosPathNotFound);
  EXPECT_EQ(call("DIRREMOVE", {s("C:\\DATA\\NEW")}).as_int(), 0);
  EXPECT_FALSE(host_exists("Data/NEW"));

  EXPECT_GT(call("DISKSPACE").as_int(), 0);
  // Drive 3 and "C" are one disk; other tests write to it meanwhile, so the two readings
  // agree only roughly.
  double by_number = call("DISKSPACE", {n(3)}).as_double();
  double by_letter = call("DISKSPACE", {s("C")}).as_double();
  EXPECT_NEAR(by_number, by_letter, by_letter / 100 + 64.0 * 1024 * 1024);
  EXPECT_EQ(call("DISKSPACE", {n(17)}).as_int(), 0);  // Q: is not mapped
}

TEST_F(FilesTest, FileTimesReadAndSet) {
  make_file("a.txt", "a");
  EXPECT_TRUE(call("SETFDATI", {s("A.TXT"), Value::date(Date::from_ymd(2021, 12, 31)), s("23:59:58")}).as_bool());
  EXPECT_EQ(call("FILEDATE", {s("a.txt")}).as_date(), Date::from_ymd(2021, 12, 31));
  EXPECT_EQ(call("FILETIME", {s("a.txt")}).str(), "23:59:58");
  EXPECT_FALSE(call("SETFDATI", {s("A.TXT"), Value::nil(), s("25:00")}).as_bool());
  EXPECT_FALSE(call("SETFDATI", {s("none.txt")}).as_bool());
  EXPECT_TRUE(call("FILEDATE", {s("none.txt")}).as_date().empty());
  EXPECT_EQ(call("FILETIME", {s("none.txt")}).str(), "");
}

TEST_F(FilesTest, CopyFileFailuresAreRunTimeErrorsThatCanBeRetried) {
  make_file("src.dbf", std::string(10000, 's'));
  call("__COPYFILE", {s("SRC.DBF"), s("copy.dbf")});
  EXPECT_EQ(contents("copy.dbf"), std::string(10000, 's'));

  try {
    call("__COPYFILE", {s("none.dbf"), s("copy.dbf")});
    ADD_FAILURE() << "no error";
  } catch (const ErrorException& e) {
    Object& err = *e.error();
    EXPECT_EQ(err.slot(ERR_GENCODE).as_int(), EG_OPEN);
    EXPECT_EQ(err.slot(ERR_OSCODE).as_int(), os::kDosFileNotFound);
    EXPECT_EQ(err.slot(ERR_FILENAME).str(), "none.dbf");
    EXPECT_EQ(err.slot(ERR_SUBSYSTEM).str(), "BASE");
  }

  // The handler makes the missing directory and asks for a retry: the copy then succeeds.
  int launches = 0;
  std::string dir = host("Out");
  ctx().error_block = make_block([&](std::span<const Value> a) {
    ++launches;
    EXPECT_EQ(a[0].object_ptr()->slot(ERR_GENCODE).as_int(), EG_CREATE);
    std::filesystem::create_directory(dir);
    return Value::logical(true);
  });
  call("__COPYFILE", {s("SRC.DBF"), s("\\OUT\\copy.dbf")});
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(contents("Out/copy.dbf"), std::string(10000, 's'));

  // A default answer gives up quietly.
  ctx().error_block = make_block([](std::span<const Value>) { return Value::logical(false); });
  EXPECT_TRUE(call("__COPYFILE", {s("none.dbf"), s("x.dbf")}).is_nil());
  EXPECT_FALSE(host_exists("x.dbf"));
}

}  // namespace
}  // namespace kestrel::rtl

// TableError: what the file layers of the table runtime throw when a file is missing, damaged
// or refuses an operation. The work-area functions turn it into a run-time error for the error
// block (generic code, sub-code, DOS code, file name).
#pragma once

#include <stdexcept>
#include <string>

namespace kestrel::rdd {

// Sub-codes of the table runtime's errors; a layer that names none gets the one of its
// generic code (table_sub_code).
enum TableSubCode : int {
  kSubOpen = 1001, kSubCreate = 1004, kSubRead = 1010, kSubWrite = 1011, kSubCorruption = 1012,
  kSubDataType = 1020, kSubDataWidth = 1021, kSubUnlocked = 1022, kSubExclusive = 1023,
  kSubAppendLock = 1024, kSubReadOnly = 1025, kSubLock = 1038, kSubNoOrder = 1201,
};

class TableError : public std::runtime_error {
 public:
  TableError(int gen_code, int os_code, std::string file, const std::string& what, int sub_code = 0)
      : std::runtime_error(what), gen_code(gen_code), os_code(os_code), sub_code(sub_code), file(std::move(file)) {}
  int gen_code;  // kestrel::GenCode
  int os_code;   // DOS code, 0 when none
  int sub_code;  // 0: the generic code's own
  std::string file;
};

}  // namespace kestrel::rdd

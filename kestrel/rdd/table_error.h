// TableError: what the file layers of the table runtime throw when a file is missing, damaged
// or refuses an operation. The work-area functions turn it into a run-time error for the error
// block (generic code, DOS code, file name).
#pragma once

#include <stdexcept>
#include <string>

namespace kestrel::rdd {

class TableError : public std::runtime_error {
 public:
  TableError(int gen_code, int os_code, std::string file, const std::string& what)
      : std::runtime_error(what), gen_code(gen_code), os_code(os_code), file(std::move(file)) {}
  int gen_code;  // kestrel::GenCode
  int os_code;   // DOS code, 0 when none
  std::string file;
};

}  // namespace kestrel::rdd

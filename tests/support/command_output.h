// What a command line writes on its standard output, for tests that check files with an
// independent reader (python3-dbf, Perl's XBase).
#pragma once

#include <cstdio>
#include <string>

namespace lodka::testing {

inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace lodka::testing

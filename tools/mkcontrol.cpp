// mkcontrol SOURCE CONTROL OFFSET: builds a control/offset file pair from its readable source
// (the form is described in tools/lib/ctlsource.h).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/lib/ctlsource.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: mkcontrol SOURCE CONTROL OFFSET\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "mkcontrol: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string error;
  if (!lodka::ctl::write_control_pair(text.str(), argv[2], argv[3], error)) {
    std::cerr << "mkcontrol: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  return 0;
}

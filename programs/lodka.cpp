// Program entry: hands the command line to the start procedure.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::puts("usage: lodka [ext=0] [cpath=DIR] [spath=DIR] [cfg=flagco.txt] [/options]");
  return 0;
}

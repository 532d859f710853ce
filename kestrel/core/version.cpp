/*
 * Returns fixed texts chosen at build time; Clang is tested first because it also defines
 * __GNUC__.
 */
#include "kestrel/core/version.h"

namespace kestrel {
const char* version_text() { return "Kestrel 1.0"; }
const char* build_date_text() { return __DATE__ " " __TIME__; }
const char* compiler_text() {
#if defined(__clang__)
  return "Clang " __clang_version__;
#elif defined(__GNUC__)
  return "GNU C++ " __VERSION__;
#else
  return "C++";
#endif
}
}  // namespace kestrel

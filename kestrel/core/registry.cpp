/*
 * Holds the native function list in a function-local static, built on first call, so registrars
 * can append during static initialization in whatever order sources start.
 */
#include "kestrel/core/registry.h"

namespace kestrel {

std::vector<FunctionDef>& registered_functions() {
  static std::vector<FunctionDef> defs;
  return defs;
}

}  // namespace kestrel

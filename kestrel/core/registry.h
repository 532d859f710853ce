// Self-registration of native functions: a library source defines a function with
// KESTREL_FUNCTION(NAME) and every context created afterwards knows it by that name.
#pragma once

#include <vector>

#include "kestrel/core/args.h"
#include "kestrel/core/context.h"

namespace kestrel {

std::vector<FunctionDef>& registered_functions();

struct FunctionRegistrar {
  FunctionRegistrar(const char* name, NativeFn fn) { registered_functions().push_back({name, fn}); }
};

}  // namespace kestrel

#define KESTREL_FUNCTION(NAME)                                                       \
  static ::kestrel::Value kestrel_fn_##NAME(::kestrel::Args& args);                  \
  static const ::kestrel::FunctionRegistrar kestrel_reg_##NAME(#NAME, &kestrel_fn_##NAME); \
  static ::kestrel::Value kestrel_fn_##NAME([[maybe_unused]] ::kestrel::Args& args)

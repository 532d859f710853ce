#include "kestrel/core/context.h"

#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"

namespace kestrel {

namespace detail {
Context* current_context = nullptr;

Context& process_context() {
  static Context process;
  current_context = &process;
  return process;
}
}  // namespace detail

namespace {
Context*& current() { return detail::current_context; }
}  // namespace

Context::Context() {
  for (const auto& def : registered_functions()) register_function(def.name, def.fn);
}

Context::~Context() {
  // Layers are torn down in the reverse order of their creation.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) services_[*it].reset();
}

std::size_t Context::next_service_id() {
  static std::size_t next = 0;
  return next++;
}

void Context::register_function(std::string_view name, NativeFn fn) { symbols.intern(name).function = fn; }

NativeFn Context::find_function(std::string_view name) const {
  Symbol* s = symbols.find(name);
  return s ? s->function : nullptr;
}

Value Context::call(std::string_view name, std::span<Value> args) {
  NativeFn fn = find_function(name);
  if (!fn) {
    return raise_substitutable({.gen_code = EG_NOFUNC,
                                .sub_code = 1001,
                                .description = "Undefined function",
                                .operation = upper_name(name)});
  }
  Args a(args);
  return fn(a);
}

ContextScope::ContextScope() : previous_(current()) {
  // The previous context stays current while the new one is built (its constructor may
  // touch ctx()), then the new one takes over.
  ctx_ = std::make_unique<Context>();
  current() = ctx_.get();
}

ContextScope::~ContextScope() {
  current() = ctx_.get();
  ctx_.reset();
  current() = previous_;
}

void register_functions(Context& c, std::span<const FunctionDef> defs) {
  for (const auto& d : defs) c.register_function(d.name, d.fn);
}

}  // namespace kestrel

// The runtime context: the one object that holds the runtime's state (symbols and memory
// variables, the SET table, classes, the error block, call frames, the exit code) and the
// state of each layer above the core (tables, console, ...) as services created on first use.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrel/core/frame.h"
#include "kestrel/core/memvar.h"
#include "kestrel/core/object.h"
#include "kestrel/core/set.h"
#include "kestrel/core/symbol.h"
#include "kestrel/core/value.h"

namespace kestrel {

// What the expression compiler needs of the table runtime: fields of work areas by name and
// aliases. The table runtime installs its implementation; without one there are no fields.
class FieldAccess {
 public:
  virtual ~FieldAccess() = default;
  virtual int current_area() = 0;                          // selected area number
  virtual int area_of_alias(std::string_view alias) = 0;   // 0 when no area has the alias
  virtual std::uint64_t area_serial(int area) = 0;         // changes with every open/close; 0 = unused
  virtual int field_pos(int area, std::string_view name) = 0;  // 1-based, 0 = no such field
  virtual Value field_get(int area, int pos) = 0;
  virtual void field_put(int area, int pos, const Value& v) = 0;
  virtual int select_area(int area) = 0;                   // returns the previous area
  // The selected area and its serial in one call: the evaluator asks this for every name it
  // reads, so an implementation may answer it faster than the two calls.
  virtual std::uint64_t current_serial(int& area) {
    area = current_area();
    return area_serial(area);
  }
};

class Service {
 public:
  virtual ~Service() = default;
};

class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  SymbolTable symbols;
  Memvars memvars{symbols};
  SetTable sets;
  ClassRegistry classes;
  std::vector<Frame> frames;
  Value error_block;       // NIL: errors throw ErrorException
  int error_level = 0;     // ERRORLEVEL: the process exit code
  FieldAccess* fields = nullptr;

  // Functions: one case-insensitive registry for the library and the application.
  void register_function(std::string_view name, NativeFn fn);
  NativeFn find_function(std::string_view name) const;
  bool function_exists(std::string_view name) const { return find_function(name) != nullptr; }
  // Calls a registered function by name; an unknown name raises EG_NOFUNC.
  Value call(std::string_view name, std::span<Value> args = {});

  // Per-layer state: one instance of T (derived from Service) per context. Layers ask for it
  // on hot paths, so a lookup is an index into a vector.
  template <class T>
  T& service() {
    std::size_t id = service_id<T>();
    if (id >= services_.size()) services_.resize(id + 1);
    if (!services_[id]) {
      services_[id] = std::make_unique<T>();
      order_.push_back(id);
    }
    return static_cast<T&>(*services_[id]);
  }

 private:
  static std::size_t next_service_id();
  template <class T>
  static std::size_t service_id() {
    static const std::size_t id = next_service_id();
    return id;
  }

  std::vector<std::unique_ptr<Service>> services_;  // by service id
  std::vector<std::size_t> order_;                  // ids in the order of creation
};

namespace detail {
extern Context* current_context;
Context& process_context();
}  // namespace detail

// The current context. A process has one; tests make their own with ContextScope.
inline Context& ctx() {
  Context* c = detail::current_context;
  return c ? *c : detail::process_context();
}

// Makes a fresh context current for its lifetime (tests), restoring the previous one after.
class ContextScope {
 public:
  ContextScope();
  ~ContextScope();
  Context& context() { return *ctx_; }

 private:
  std::unique_ptr<Context> ctx_;
  Context* previous_;
};

// Registration of library functions at start-up: each area of the library has one
// registration function; `register_all` in the library's face header calls them.
struct FunctionDef {
  const char* name;
  NativeFn fn;
};
void register_functions(Context& c, std::span<const FunctionDef> defs);

}  // namespace kestrel

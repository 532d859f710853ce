// Shared part of the table drivers: a scratch directory of this process, files written into
// it, the table functions called by name, and an error block that answers "default" and
// insists that every table error names its file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace fuzz {

inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string d = "/tmp/lodka-fuzz-" + std::to_string(::getpid());
    std::string cmd = "mkdir -p " + d;
    if (std::system(cmd.c_str()) != 0) std::abort();
    return d;
  }();
  return dir;
}

inline std::string scratch_file(const std::string& name) { return scratch_dir() + "/" + name; }

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline kestrel::Value call(std::string_view name, std::initializer_list<kestrel::Value> args = {}) {
  std::vector<kestrel::Value> v(args);
  return kestrel::ctx().call(name, v);
}

inline kestrel::Value str(std::string_view s) { return kestrel::Value::string(s); }
inline kestrel::Value num(std::int64_t n) { return kestrel::Value::integer(n); }

// Errors of files (open, read, write, corruption) must say which file.
inline kestrel::Value checking_default_block() {
  using namespace kestrel;
  return make_block([](std::span<const Value> a) -> Value {
    if (!a.empty())
      if (Object* o = a[0].object_ptr()) {
        auto gen = o->slot(ERR_GENCODE).as_int();
        bool file_error = gen == EG_OPEN || gen == EG_READ || gen == EG_CORRUPTION;
        if (file_error && o->slot(ERR_FILENAME).str().empty()) {
          std::fprintf(stderr, "table error without a file name: %s\n",
                       std::string(o->slot(ERR_DESCRIPTION).str()).c_str());
          std::abort();
        }
      }
    return Value::logical(false);
  });
}

template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const kestrel::ErrorException&) {
  } catch (const kestrel::BreakException&) {
  }
}

// Reads every field of up to `limit` records in the current order, forwards and backwards.
inline void walk_area(int limit) {
  using namespace kestrel;
  std::int64_t fields = call("FCOUNT").as_int();
  auto read_all = [&] {
    for (std::int64_t i = 1; i <= fields; ++i) call("FIELDGET", {num(i)});
  };
  call("DBGOTOP");
  for (int n = 0; n < limit && !call("EOF").as_bool(); ++n) {
    read_all();
    call("DBSKIP", {num(1)});
  }
  call("DBGOBOTTOM");
  for (int n = 0; n < limit && !call("BOF").as_bool(); ++n) {
    read_all();
    call("DBSKIP", {num(-1)});
  }
  std::int64_t last = call("LASTREC").as_int();
  call("DBGOTO", {num(last)});
  read_all();
  call("DBGOTO", {num(last + 3)});
  read_all();
  call("DBSKIP", {num(0)});
}

}  // namespace fuzz

// A runtime context with its own tables and a temporary directory, calls of the table
// functions by name, and an error block that records each error and answers as told.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kestrel/core/core.h"
#include "kestrel/rdd/rdd.h"
#include "tests/kestrel/rdd/tempdir.h"

namespace kestrel::testing {

// Holds copies of the slots, so an entry stays as it was at that launch even if the error object
// changes later.
struct SeenError {
  int gen_code = 0;
  int sub_code = 0;
  int os_code = 0;
  int tries = 0;
  std::string filename;
  std::string description;
};

// Tests call table functions by name through call() and then look at errors. A test that needs
// another reaction either changes answer or replaces the block, and after replacing it errors is
// no longer filled.
class RddTest : public ::testing::Test {
 protected:
  RddTest() {
    ctx().error_block = make_block([this](std::span<const Value> a) -> Value {
      SeenError e;
      if (!a.empty())
        if (Object* o = a[0].object_ptr()) {
          e.gen_code = static_cast<int>(o->slot(ERR_GENCODE).as_int());
          e.sub_code = static_cast<int>(o->slot(ERR_SUBCODE).as_int());
          e.os_code = static_cast<int>(o->slot(ERR_OSCODE).as_int());
          e.tries = static_cast<int>(o->slot(ERR_TRIES).as_int());
          e.filename = std::string(o->slot(ERR_FILENAME).str());
          e.description = std::string(o->slot(ERR_DESCRIPTION).str());
        }
      // An argument without an object is still recorded, with zero codes, so the size of errors
      // counts launches. A retried error adds an entry for each launch.
      errors.push_back(e);
      return answer;
    });
  }

  Value call(std::string_view name, std::initializer_list<Value> args = {}) {
    std::vector<Value> v(args);
    return ctx().call(name, v);
  }
  std::string file(const std::string& name) const { return dir.file(name); }
  Value str(std::string_view s) const { return Value::string(s); }
  Value num(double d) const { return Value::number(d); }
  // Separate from the double form so that an int argument becomes an integer value.
  Value num(int i) const { return Value::integer(i); }
  Value yes() const { return Value::logical(true); }
  Value no() const { return Value::logical(false); }
  Value nil() const { return {}; }
  // Dereferences without a check: a table must be open in the selected area.
  rdd::WorkArea& area() { return *rdd::Tables::get().selected(); }

  // DBCREATE of name with { {name, type, len, dec}, ... }.
  void create(const std::string& name, std::vector<std::tuple<const char*, char, int, int>> fields) {
    // The one-letter type becomes a string, so {"AGE", 'N', 3, 0} is passed as the row {"AGE",
    // "N", 3, 0}. The table still has to be opened with use().
    std::vector<Value> rows;
    for (auto& [n, t, l, d] : fields)
      rows.push_back(Value::array({str(n), str(std::string(1, t)), num(l), num(d)}));
    call("DBCREATE", {str(file(name)), Value::array(std::move(rows))});
  }
  // By default the open is exclusive and takes the selected area; without an alias the file's name
  // serves. Read-only use can't be asked for here, so tests that need it call DBUSEAREA
  // themselves.
  void use(const std::string& name, bool shared = false, bool new_area = false, const char* alias = nullptr) {
    call("DBUSEAREA", {Value::logical(new_area), nil(), str(file(name)), alias ? str(alias) : nil(),
                       Value::logical(shared), no()});
  }

  // Must stay the first member: the constructor body needs the context, and members are destroyed
  // in reverse, so it outlives the directory, the recorded errors and the answer.
  ContextScope scope;
  TempDir dir;
  std::vector<SeenError> errors;
  Value answer = Value::logical(false);  // the error block's answer: default
};

}  // namespace kestrel::testing

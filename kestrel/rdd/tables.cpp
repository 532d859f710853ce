/*
 * Keeps one runtime context's work areas in a vector indexed by area number, with slot 0 unused
 * and a parallel vector of serials. A closed area object stays in its slot for reuse, so code that
 * needs a table in use goes through area(), which treats a closed one as absent. A successful open
 * stamps a fresh serial and closing resets it to 0, which lets one opening be told from the next.
 * Field positions are 1-based here and 0-based in the area.
 */
#include "kestrel/rdd/tables.h"

#include "kestrel/core/error.h"
#include "kestrel/rdd/errors.h"
#include "kestrel/rdd/table_error.h"

namespace kestrel::rdd {

Tables::Tables() = default;

Tables::~Tables() {
  try {
    close_all();
  } catch (...) {
  }
  // Cleared only after the areas close, since writing their pending records can evaluate key
  // expressions that reach fields through this pointer.
  if (ctx().fields == this) ctx().fields = nullptr;
}

Tables& Tables::get() {
  Context& c = ctx();
  Tables& t = c.service<Tables>();
  if (c.fields == nullptr) c.fields = &t;
  return t;
}

WorkArea* Tables::area(int n) const {
  if (n < 1 || n >= static_cast<int>(areas_.size())) return nullptr;
  WorkArea* a = areas_[static_cast<std::size_t>(n)].get();
  return a && a->dbf().is_open() ? a : nullptr;
}

int Tables::select(int n) {
  int previous = current_;
  if (n == 0) n = lowest_unused();
  // With a number out of range, or 0 when every area is in use, the selection stays as it was.
  if (n >= 1 && n <= kMaxAreas) current_ = n;
  return previous;
}

int Tables::lowest_unused() const {
  for (int n = 1; n <= kMaxAreas; ++n)
    if (!area(n)) return n;
  return 0;
}

int Tables::find_alias(std::string_view alias) const {
  for (std::size_t n = 1; n < areas_.size(); ++n) {
    WorkArea* a = areas_[n].get();
    if (!a || !a->dbf().is_open()) continue;
    const std::string& s = a->alias();
    if (s.size() != alias.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < s.size() && same; ++i) {
      char c = alias[i];
      // Only the argument is upper-cased, so "cust" finds a stored "CUST"; the stored alias must
      // already be in upper case to match.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      same = s[i] == c;
    }
    if (same) return static_cast<int>(n);
  }
  return 0;
}

WorkArea& Tables::open(int n, const OpenOptions& options) {
  if (n < 1 || n > kMaxAreas) throw TableError(EG_LIMIT, 0, options.path, "no such work area");
  if (static_cast<std::size_t>(n) >= areas_.size()) {
    areas_.resize(static_cast<std::size_t>(n) + 1);
    serials_.resize(static_cast<std::size_t>(n) + 1, 0);
  }
  auto& slot = areas_[static_cast<std::size_t>(n)];
  close(n);
  if (!slot) slot = std::make_unique<WorkArea>(*this, n);
  slot->open(options);
  // Reached only when the open succeeds; if it throws, the serial stays at the 0 that close()
  // left.
  serials_[static_cast<std::size_t>(n)] = next_serial_++;
  return *slot;
}

void Tables::close(int n) {
  if (n < 1 || n >= static_cast<int>(areas_.size())) return;
  // The area keeps its serial while it closes: writing the pending record takes its keys,
  // and their expressions find the area's fields through it.
  struct Forget {
    std::uint64_t& serial;
    // A destructor does this so that the serial is reset even when closing the area throws.
    ~Forget() { serial = 0; }
  } forget{serials_[static_cast<std::size_t>(n)]};
  if (auto& slot = areas_[static_cast<std::size_t>(n)]) slot->close();
}

void Tables::close_all() {
  // Every area is closed even when one of them fails to write; the first failure is reported.
  std::exception_ptr first;
  for (std::size_t n = 1; n < areas_.size(); ++n) {
    try {
      close(static_cast<int>(n));
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  current_ = 1;
  if (first) std::rethrow_exception(first);
}

void Tables::commit_all() {
  for (std::size_t n = 1; n < areas_.size(); ++n)
    if (WorkArea* a = area(static_cast<int>(n))) a->commit(ctx().sets.logical(Set::HardCommit));
}

std::uint64_t Tables::area_serial(int n) {
  if (!area(n)) return 0;
  return serials_[static_cast<std::size_t>(n)];
}

int Tables::field_pos(int n, std::string_view name) {
  WorkArea* a = area(n);
  return a ? a->field_index(name) + 1 : 0;
}

Value Tables::field_get(int n, int pos) {
  WorkArea* a = area(n);
  if (!a || pos < 1 || pos > a->field_count()) return raise_no_area_or_field(a, pos, "FIELDGET");
  return guarded_get(*a, pos - 1);
}

void Tables::field_put(int n, int pos, const Value& v) {
  WorkArea* a = area(n);
  if (!a || pos < 1 || pos > a->field_count()) {
    raise_no_area_or_field(a, pos, "FIELDPUT");
    return;
  }
  guarded_put(*a, pos - 1, v);
}

}  // namespace kestrel::rdd

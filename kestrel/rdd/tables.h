// Tables: the work areas of one runtime context, the selected area, NETERR, and the field
// access the expression compiler uses (fields by name, alias->field).
//
// Areas are numbered 1..kMaxAreas; selecting an unused number is allowed (the area is then
// simply not in use), and 0 means "the lowest unused area".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/context.h"
#include "kestrel/rdd/workarea.h"

namespace kestrel::rdd {

class Tables final : public Service, public FieldAccess {
 public:
  static constexpr int kMaxAreas = 65534;

  Tables();
  ~Tables() override;

  // The context's tables; installs them as its field access on first use.
  static Tables& get();

  int current() const { return current_; }
  WorkArea* area(int n) const;
  WorkArea* selected() const { return area(current_); }
  // Selects area n (0: the lowest unused); returns the previous area.
  int select(int n);
  int lowest_unused() const;
  int find_alias(std::string_view alias) const;  // 0 when no area in use has it

  // Opens a table in area n (closing what is open there); the area becomes current only
  // when the caller selects it. Throws TableError; the area is unused after a failure.
  WorkArea& open(int n, const OpenOptions& options);
  void close(int n);
  void close_all();
  template <class F>
  void for_each_open(F f) const {
    for (std::size_t n = 1; n < areas_.size(); ++n)
      if (WorkArea* a = area(static_cast<int>(n))) f(*a);
  }
  void commit_all();

  // The network-error flag (NETERR()).
  bool net_error = false;
  // The driver name and settings the program sets (RDDSETDEFAULT, RDDINFO). There is one
  // driver, DBF tables with NTX indexes and DBT memos, whatever is set.
  std::string default_driver = "DBFNTX";
  std::map<std::int64_t, Value> driver_settings;

  // FieldAccess.
  int current_area() override { return current_; }
  int area_of_alias(std::string_view alias) override { return find_alias(alias); }
  std::uint64_t area_serial(int n) override;
  int field_pos(int n, std::string_view name) override;
  Value field_get(int n, int pos) override;
  void field_put(int n, int pos, const Value& v) override;
  int select_area(int n) override { return select(n); }
  std::uint64_t current_serial(int& n) override {
    n = current_;
    return static_cast<std::size_t>(n) < serials_.size() ? serials_[static_cast<std::size_t>(n)] : 0;
  }

 private:
  std::vector<std::unique_ptr<WorkArea>> areas_;  // index = area number
  std::vector<std::uint64_t> serials_;
  std::uint64_t next_serial_ = 1;
  int current_ = 1;
};

// Selects an area for its lifetime and restores the previous selection afterwards.
class AreaSelection {
 public:
  AreaSelection(Tables& tables, int area) : tables_(tables), previous_(tables.select(area)) {}
  ~AreaSelection() { tables_.select(previous_); }
  AreaSelection(const AreaSelection&) = delete;
  AreaSelection& operator=(const AreaSelection&) = delete;

 private:
  Tables& tables_;
  int previous_;
};

}  // namespace kestrel::rdd

// Work area: one open table (DBF with its DBT) with a record pointer, filter, relations,
// orders and locks, as xBase code sees it through the table functions.
//
// What it promises:
// - Positioning follows xBase: BOF/EOF and the phantom record after the last (a blank record
//   numbered count + 1), moves in the controlling order when one is set, SET DELETED and the
//   filter honoured by GO TOP / GO BOTTOM / SKIP / SEEK, and every move carries the child areas
//   of its relations along.
// - Field writes go to a record buffer that is written to the table before the pointer moves
//   and before COMMIT, UNLOCK and close; orders are kept current at that point (order.h).
// - In shared use a write needs the record (or the file) locked; RLOCK keeps one record lock
//   per area, releasing the previous one; a lock re-reads the record and the record count, and
//   an unlock writes first, so other stations see committed changes.
// - Errors are TableError exceptions (the table functions hand them to the error block).
//
// States of an area and the calls that move between them:
//   closed    no table; open() -> on a record (the first) or on the phantom (an empty table)
//   on record recno() names a record of the table; its bytes are read in place (rec_ points
//             into the read window or record_), nothing to write.
//             put(), delete_record(), recall() -> changed; go_to/skip/seek/go_top/go_bottom
//             -> on record or on the phantom (EOF); append() -> appended
//   phantom   EOF: the blank record count + 1; puts change nothing. Moves as above.
//   changed   record_ holds an edited copy ("hot"), the orders still hold the old keys.
//             flush_record() (before every move, commit, unlock and close) writes it and
//             updates the keys -> on record
//   appended  a new record not yet in the orders: like changed, but flush_record() adds its
//             keys instead of replacing them -> on record
//   close() flushes and ends in closed from any state; pack()/zap() flush and end on the
//   first record (or the phantom). Locks (shared use) are apart from these: an area may be
//   in any state with or without them, and a write needs them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"
#include "kestrel/rdd/dbf.h"
#include "kestrel/rdd/dbt.h"
#include "kestrel/rdd/order.h"
#include "kestrel/rdd/record_test.h"
#include "kestrel/rdd/table_error.h"

namespace kestrel::rdd {

class Tables;

struct OpenOptions {
  std::string path;    // host path of the .DBF
  std::string alias;   // upper case, already checked
  bool shared = false;
  bool read_only = false;
};

class WorkArea {
 public:
  WorkArea(Tables& tables, int number);
  ~WorkArea();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  // Opens the table (and its memo file); the pointer goes to the first record.
  void open(const OpenOptions& options);
  void close();

  int number() const { return number_; }
  const std::string& alias() const { return alias_; }
  const std::string& path() const { return dbf_.path(); }
  // The memo file's path; empty for a table without one.
  std::string memo_path() const { return dbt_.is_open() ? dbt_.path() : std::string(); }
  bool shared() const { return shared_; }
  bool read_only() const { return read_only_; }
  DbfFile& dbf() { return dbf_; }

  // Position.
  std::uint32_t recno() const { return recno_; }
  bool bof() const { return bof_; }
  bool eof() const { return eof_; }
  bool found() const { return found_; }
  void set_found(bool f) { found_ = f; }
  std::uint32_t record_count();  // re-read in shared use
  void go_to(std::uint32_t recno);
  void go_top();
  void go_bottom();
  void skip(std::int64_t n);
  // Seek in the controlling order (TableError EG_NOORDER without one).
  bool seek(const Value& key, bool soft, bool find_last = false);
  // Whether the current record passes SET DELETED and the filter.
  bool visible();

  // Fields (0-based indexes; the table functions take 1-based numbers).
  const std::vector<Field>& fields() const { return dbf_.fields(); }
  int field_count() const { return static_cast<int>(dbf_.fields().size()); }
  int field_index(std::string_view name) const { return dbf_.layout().field_index(name); }
  Value get(int index);
  // Throws TableError: EG_READONLY, EG_UNLOCKED, EG_DATATYPE, EG_DATAWIDTH.
  void put(int index, const Value& v);
  // The raw bytes of a field in the current record (no copy).
  std::string_view raw(int index) const;
  // The bytes of the current record as the fields are read from (the edited copy once it
  // changed, blanks on the phantom).
  const char* record_bytes() const { return rec_; }

  // Records.
  bool deleted() const { return rec_[0] == kDeleted; }
  void delete_record();
  void recall();
  // Appends a blank record, locks it (in shared use) and stands on it. release_locks: drop the
  // area's other record locks first. False when the append lock was refused (EG_APPENDLOCK).
  bool append(bool release_locks = true);
  // Writes the record buffer and buffered appends; hard: also to the disk.
  void commit(bool hard = false);
  // Writes the current record's buffer if it changed.
  void flush_record();

  // Locks. In exclusive use every lock succeeds at once.
  bool lock_record(std::uint32_t recno, bool release_others);
  bool lock_current() { return lock_record(recno_, true); }
  bool lock_file();
  void unlock_record(std::uint32_t recno);
  void unlock_all();
  bool file_locked() const { return file_locked_ || !shared_; }
  bool record_locked(std::uint32_t recno) const;
  std::vector<std::uint32_t> locked_records() const { return {locks_.begin(), locks_.end()}; }

  // Filter.
  void set_filter(Value block, std::string text);
  void clear_filter();
  const std::string& filter_text() const { return filter_text_; }
  const Value& filter_block() const { return filter_; }

  // Relations: each move of this area positions the child by evaluating the key here: a
  // child with a controlling order seeks the key; one without goes to the record number.
  struct Relation {
    int child;
    Value key;
    std::string text;
  };
  void add_relation(Relation r);
  void clear_relations() { relations_.clear(); }
  const std::vector<Relation>& relations() const { return relations_; }

  // Orders (1-based numbers; 0 = natural order).
  void add_order(std::unique_ptr<Order> order);
  void set_order(int n);
  int order_number() const { return order_; }
  int order_count() const { return static_cast<int>(orders_.size()); }
  Order* order(int n) const { return n >= 1 && n <= order_count() ? orders_[n - 1].get() : nullptr; }
  Order* controlling() const { return order(order_); }
  void clear_orders();
  void rebuild_orders();
  // A cheap look for an index that does not match the table: the last records must have
  // their keys in order n, and its first and last entries must name records of the table.
  // The table is written ahead of its indexes, so the records a crash leaves without keys
  // are the last ones; after a PACK or ZAP killed before an index took its new file, opening
  // the index for exclusive use takes the new one, but a shared open keeps the old. In shared
  // use a record another station holds locked is passed over (its change is under way).
  // Throws TableError (EG_CORRUPTION, naming the index) when the order does not match.
  void check_order(int n);

  // PACK removes the records marked deleted (and those `drop` answers true for, given the
  // record's bytes), ZAP every record; both need exclusive use (TableError EG_SHARED).
  // compact_memo: the memos of the kept records move to a new memo
  // file, which holds nothing else (a dBASE IV memo file is kept as it is). The new table
  // and memo file are written under temporary names beside the old ones, the orders are
  // built from the new table into new files beside theirs, and then the new files take the
  // old names, the table first: a failure or a kill before that leaves the old files whole,
  // and after it the next open puts in place what a kill left beside (the memo file when the
  // table opens, an index when it opens and its new file matches the table).
  using RecordDrop = std::function<bool(std::string_view record)>;
  void pack(bool compact_memo = false, const RecordDrop& drop = {});
  void zap();
  // Reads through the window cache during a bulk scan (shared use reads fresh otherwise).
  class ScanWindow {
   public:
    explicit ScanWindow(WorkArea& a) : a_(a), was_(a.dbf_.windowed()) {
      if (!was_) a_.dbf_.set_windowed(true);
    }
    ~ScanWindow() {
      if (!was_) a_.dbf_.set_windowed(false);
    }
    ScanWindow(const ScanWindow&) = delete;
    ScanWindow& operator=(const ScanWindow&) = delete;

   private:
    WorkArea& a_;
    bool was_;
  };

 private:
  void replace_table(bool keep_records, bool new_memo, const RecordDrop& drop = {});
  void read_current();
  void stand_on(std::uint32_t recno);
  void stand_on_phantom();
  // After every move: the children of the relations follow.
  void moved() {
    if (!relations_.empty()) move_children();
  }
  void move_children();
  void make_hot();
  void require_writable();
  std::uint32_t next_in_order(bool forward);
  std::uint32_t first_in_order(bool top);
  void skip_invisible(bool forward);
  void update_orders();
  [[noreturn]] void fail(int gen_code, int sub_code, const std::string& what, int os_code = 0);
  // Runs fn with this area selected (defined in workarea.cpp, its only user).
  template <class F>
  decltype(auto) in_this_area(F&& fn);

  Tables& tables_;
  int number_;
  std::string alias_;
  OpenOptions options_;
  bool shared_ = false;
  bool read_only_ = false;
  DbfFile dbf_;
  DbtFile dbt_;

  std::uint32_t recno_ = 0;
  bool bof_ = false;
  bool eof_ = true;
  bool found_ = false;
  // The current record: rec_ points into the table's read window while the record is only
  // read (a scan copies nothing), and at record_ once it is changed, for the phantom and for
  // reads that bypass the window.
  const char* rec_ = nullptr;
  std::string record_;
  bool hot_ = false;      // record_ differs from the table
  bool appended_ = false; // the current record is new: its keys are not in the orders yet
  std::vector<std::string> old_keys_;

  Value filter_;
  std::unique_ptr<rdd::RecordTest> filter_test_;  // filter_ read from the record bytes
  std::string filter_text_;
  std::vector<Relation> relations_;
  bool relating_ = false;
  std::vector<std::unique_ptr<Order>> orders_;
  int order_ = 0;

  std::set<std::uint32_t> locks_;
  bool file_locked_ = false;
};

}  // namespace kestrel::rdd

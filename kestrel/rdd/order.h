// Order: an index attached to a work area, seen from the work area.
//
// The work area owns its orders (WorkArea::add_order, set_order, clear_orders), moves through
// the controlling one for GO TOP / GO BOTTOM / SKIP / SEEK, and keeps every open order up to
// date. The index file format, its page cache and its update lock live behind this interface.
//
// Keys are the bytes the index stores (already encoded: padded character keys, the numeric
// encoding, DTOS text, T/F). Record numbers are 1-based; 0 means "no record" (a move ran past
// either end, or the order is empty).
//
// How the work area keeps orders current:
// - Before the first change to a record's buffer (a field write, a delete or recall), it takes
//   current_key() of every order and remembers it as the record's old key.
// - When the changed record is written to the table (on a move, COMMIT, UNLOCK or close), it
//   takes current_key() again and calls key_replace(old, new, recno) for each order whose key
//   changed. For an appended record it calls key_add(new, recno) at that point instead.
// - The table is written ahead of its orders: an order writes to its file only after the
//   work area's gathered records are on the disk (OrderHost::before_index_write), so a crash
//   leaves at most records without keys, and those are the last ones.
// - PACK and ZAP build every order aside from the new table (build_aside), then the new files
//   take the old names (take_aside), the table before the indexes; COMMIT, UNLOCK and close
//   call flush().
// - Deleted records stay in every order (the work area skips them when SET DELETED is on), and
//   filtering is the work area's job: an order lists every record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel::rdd {

class Order {
 public:
  virtual ~Order() = default;

  // The order's name (the index file's base name, upper case), its file, its key text as it was
  // given or stored, its FOR condition text (empty: none) and whether keys are unique.
  virtual std::string_view name() const = 0;
  virtual std::string_view file_name() const = 0;
  virtual std::string_view key_text() const = 0;
  virtual std::string_view for_text() const { return {}; }
  virtual bool unique() const = 0;

  // The encoded key of the work area's current record, from its buffer as it stands now
  // (changes not yet written included). The work area stands on the record when it calls.
  virtual std::string current_key() = 0;

  // The key to seek for a value given to SEEK, encoded as the index stores keys. A character
  // value is not padded: a shorter text is a partial key. Throws kestrel::ErrorException (or
  // raises through the error block) when the value's type does not fit the key.
  virtual std::string key_of(const Value& value) = 0;

  // First and last entries of the order.
  virtual std::uint32_t first() = 0;
  virtual std::uint32_t last() = 0;
  // The entry after / before the entry (key, recno), which the work area stands on. The order
  // may answer from its own cursor when that cursor still stands on the same entry.
  virtual std::uint32_t next(std::string_view key, std::uint32_t recno) = 0;
  virtual std::uint32_t prior(std::string_view key, std::uint32_t recno) = 0;

  // The first entry whose key, compared over key.size() bytes, is >= key (find_last: the last
  // entry whose key begins with key). found tells whether that entry's key begins with key.
  // recno 0 with found false: every key is smaller (a soft seek ends at the end of file).
  struct SeekResult {
    std::uint32_t recno = 0;
    bool found = false;
  };
  virtual SeekResult seek(std::string_view key, bool find_last = false) = 0;

  // Maintenance. The work area calls these in the order above; the order guards each change
  // with its file's update lock so that other stations see a consistent index.
  virtual void key_add(std::string_view key, std::uint32_t recno) = 0;
  virtual void key_del(std::string_view key, std::uint32_t recno) = 0;
  virtual void key_replace(std::string_view old_key, std::string_view new_key, std::uint32_t recno) {
    key_del(old_key, recno);
    key_add(new_key, recno);
  }
  virtual std::uint32_t key_count() = 0;
  // Whether the entry (key, recno) is in the order (a unique order: whether key is).
  virtual bool contains(std::string_view key, std::uint32_t recno) = 0;
  // Builds the order again from every record of the work area (deleted ones included).
  virtual void rebuild() = 0;
  // Writes buffered changes to the index file.
  virtual void flush() = 0;
  // Called before the table gets a record whose key this order will change: an order that
  // holds its changes back until flush() marks that it is changing, so that a program killed
  // before the flush leaves a mark that the next open reports.
  virtual void before_key_change() {}
  // Whether a change of this order was cut short (its mark is still there).
  virtual bool change_cut_short() const { return false; }
  // Builds the order again from every record of the work area into a new file beside its
  // own, which stays as it is; take_aside() gives the new file the old one's name and uses
  // it from then on; drop_aside() removes it (after a failure).
  virtual void build_aside() = 0;
  virtual void take_aside() = 0;
  virtual void drop_aside() = 0;
};

}  // namespace kestrel::rdd

// NTX orders: index files whose keys are xBase expressions, kept by a work area.
//
// NtxOrder is the Order (kestrel/rdd/order.h) of one NTX file. It evaluates the key block at
// the work area's record, encodes the result as the file stores keys (kestrel/rdd/ntx/key.h)
// and moves through the file (kestrel/rdd/ntx/index.h). What it needs from the work area is
// in OrderHost. Everything that fails throws TableError: NtxError for the file itself (the
// message names it), a plain TableError for a key of the wrong type or size.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kestrel/core/value.h"
#include "kestrel/os/hostfile.h"
#include "kestrel/rdd/ntx/index.h"
#include "kestrel/rdd/ntx/key.h"
#include "kestrel/rdd/order.h"

namespace kestrel::rdd {

// What an order asks of the work area that owns it.
struct OrderHost {
  // Compiles key text into a block (for an index opened from its file).
  std::function<Value(const std::string& text)> compile;
  // Runs fn standing on the blank record past the last one (every field empty), then goes
  // back. The key's type and size come from there, so that a key such as
  // IF(P_U=1,"",LOWER(NAMEF)) gets its full width. Unset: the current record is used.
  std::function<void(const std::function<void()>& fn)> at_blank_record;
  // Runs visit(recno) standing on every record in turn, deleted and filtered ones included,
  // then goes back to where the work area stood.
  std::function<void(const std::function<void(std::uint32_t)>& visit)> each_record;
  // Writes the table's gathered records; called before the order writes to its file.
  std::function<void()> before_index_write;
};

struct NtxCreateOptions {
  bool unique = false;
  // How the finished file stays open (the build itself holds it exclusively, so that an index
  // another station has open is refused with DOS code 32 rather than emptied under it).
  os::Share share = os::Share::DenyNone;
  ntx::BuildOptions build;
  // Called after each record's key is taken (a progress window may advance).
  std::function<void(std::uint32_t recno)> on_key;
};

class NtxOrder final : public Order {
 public:
  // INDEX ON / DBCREATEINDEX: creates (or replaces) the file and builds it over every record.
  // The build goes to a file beside it (name + "~") that takes the name when it is complete.
  static std::unique_ptr<NtxOrder> create(const std::string& path, const std::string& key_text,
                                          Value key_block, OrderHost host,
                                          const NtxCreateOptions& options = {});
  // SET INDEX / ORDLISTADD: opens an existing file and compiles its key through the host.
  // Opened for exclusive writing, it settles what a PACK or ZAP killed half way left beside
  // the file: a new file that lists every record of the table under its key takes the old
  // one's place, anything else is removed.
  static std::unique_ptr<NtxOrder> open(const std::string& path, OrderHost host,
                                        os::Access access = os::Access::ReadWrite,
                                        os::Share share = os::Share::DenyNone);

  ~NtxOrder() override;

  std::string_view name() const override { return name_; }
  std::string_view file_name() const override { return path_; }
  std::string_view key_text() const override { return index_->header().expression; }
  bool unique() const override { return index_->header().unique; }

  std::string current_key() override;
  // The key to seek for a SEEK value: a character value is cut to the key size but not
  // padded (a shorter text is a partial key).
  std::string key_of(const Value& value);

  std::uint32_t first() override;
  std::uint32_t last() override;
  std::uint32_t next(std::string_view key, std::uint32_t recno) override;
  std::uint32_t prior(std::string_view key, std::uint32_t recno) override;
  SeekResult seek(std::string_view key, bool find_last = false) override;

  void key_add(std::string_view key, std::uint32_t recno) override;
  void key_del(std::string_view key, std::uint32_t recno) override;
  void key_replace(std::string_view old_key, std::string_view new_key, std::uint32_t recno) override;
  std::uint32_t key_count() override;
  bool contains(std::string_view key, std::uint32_t recno) override;
  void rebuild() override;
  void flush() override;
  void before_key_change() override;
  bool change_cut_short() const override;
  void build_aside() override;
  void take_aside() override;
  void drop_aside() override;

  const ntx::KeyFormat& key_format() const { return format_; }
  ntx::Index& index() { return *index_; }

 private:
  NtxOrder(std::string path, std::unique_ptr<ntx::Index> index, Value block, OrderHost host,
           ntx::KeyFormat format);
  void stand_on(std::string_view key, std::uint32_t recno);
  void settle_aside();
  // Whether the index lists every record of the table once under its key and nothing else
  // (a unique one: one record of each key).
  bool matches_table(ntx::Index& index);
  // The record the cursor stands on; 0 when it stands nowhere.
  std::uint32_t here(bool ok) const;

  void clear_change_mark();

  std::string path_;
  std::string name_;
  bool change_marked_ = false;
  std::unique_ptr<ntx::Index> index_;
  std::unique_ptr<ntx::Index> aside_;
  Value block_;
  OrderHost host_;
  ntx::KeyFormat format_;
  ntx::Cursor cursor_;
};

class WorkArea;
// The host an NTX order of this area uses: keys compiled by the expression compiler and
// evaluated with the area selected; builds walk every record through the area.
OrderHost ntx_host_for(WorkArea& area);

// The key format a key value calls for (type, size, decimals); throws TableError for a
// value no index can hold (NIL, arrays, an empty or too long text ...).
ntx::KeyFormat ntx_key_format(const Value& v, const std::string& file);

}  // namespace kestrel::rdd

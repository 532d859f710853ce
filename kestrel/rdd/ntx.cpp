#include "kestrel/rdd/ntx.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "kestrel/core/error.h"
#include "kestrel/os/doserr.h"
#include "kestrel/os/hostfile.h"
#include "kestrel/rdd/dbf.h"

namespace kestrel::rdd {

namespace {

// A key of a type or size no index can hold: a table error for the error block.
[[noreturn]] void key_error(int gen, const std::string& file, const std::string& what) {
  throw TableError(gen, 0, file, what);
}

std::string file_part(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string base_name(const std::string& path) {
  std::string name = file_part(path);
  auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

Value evaluate_key(const Value& block) { return eval_block(block); }

Value key_at_blank_record(const Value& block, const OrderHost& host) {
  Value v;
  if (host.at_blank_record)
    host.at_blank_record([&] { v = evaluate_key(block); });
  else
    v = evaluate_key(block);
  return v;
}

bool fits_type(const Value& x, ntx::KeyType t) {
  switch (t) {
    case ntx::KeyType::kCharacter: return x.is_string();
    case ntx::KeyType::kNumeric: return x.is_numeric();
    case ntx::KeyType::kDate: return x.is_date();
    case ntx::KeyType::kLogical: return x.is_logical();
  }
  return false;
}

std::string encode_key(const Value& v, const ntx::KeyFormat& f, const std::string& file) {
  const Value& x = v.deref();
  if (!fits_type(x, f.type)) key_error(EG_DATATYPE, file, "Key expression changed its type");
  switch (f.type) {
    case ntx::KeyType::kCharacter: return ntx::encode_character_key(x.str(), f.size);
    case ntx::KeyType::kNumeric: return ntx::encode_numeric_key(x.as_double(), f.size, f.decimals);
    case ntx::KeyType::kDate: return ntx::encode_date_key(x.as_date().jd);
    case ntx::KeyType::kLogical: return ntx::encode_logical_key(x.as_bool());
  }
  return {};
}

}  // namespace

ntx::KeyFormat ntx_key_format(const Value& v, const std::string& file) {
  ntx::KeyFormat f;
  switch (v.type()) {
    case Type::Character:
      f.type = ntx::KeyType::kCharacter;
      f.size = static_cast<int>(v.str().size());
      if (f.size == 0 || f.size > ntx::kMaxKeySize)
        key_error(EG_DATAWIDTH, file, "Key expression gives a key of no usable length");
      break;
    case Type::Numeric:
      f.type = ntx::KeyType::kNumeric;
      f.decimals = v.decimals();
      f.size = v.width() ? v.width() : 10 + (f.decimals ? f.decimals + 1 : 0);
      break;
    case Type::Date:
      f.type = ntx::KeyType::kDate;
      f.size = 8;
      break;
    case Type::Logical:
      f.type = ntx::KeyType::kLogical;
      f.size = 1;
      break;
    default:
      key_error(EG_DATATYPE, file, "Key expression of a type no index can hold");
  }
  return f;
}

NtxOrder::NtxOrder(std::string path, std::unique_ptr<ntx::Index> index, Value block, OrderHost host,
                   ntx::KeyFormat format)
    : path_(std::move(path)),
      name_(base_name(path_)),
      index_(std::move(index)),
      block_(std::move(block)),
      host_(std::move(host)),
      format_(format) {
  index_->set_before_write(host_.before_index_write);
}

// The change mark is a file beside the index ("TID.NTX.changing"): the formats have no room
// for one, and other programs pass it by. It stands from before the table gets the first
// record whose key changes until the index has written its changes, and only for an index
// held for exclusive use: a shared one writes every change at once.
static std::string change_mark_path(const std::string& index_path) { return index_path + ".changing"; }

NtxOrder::~NtxOrder() { drop_aside(); }

std::unique_ptr<NtxOrder> NtxOrder::create(const std::string& path, const std::string& key_text,
                                           Value key_block, OrderHost host,
                                           const NtxCreateOptions& options) {
  ntx::KeyFormat format = ntx_key_format(key_at_blank_record(key_block, host), path);
  ntx::Header header = ntx::Header::for_key(format.size, format.decimals, key_text, options.unique);
  auto fill = [&](ntx::Builder& b) {
    if (!host.each_record) return;
    host.each_record([&](std::uint32_t recno) {
      b.add(encode_key(evaluate_key(key_block), format, path), recno);
      if (options.on_key) options.on_key(recno);
    });
  };
  // The new index is built beside the file it replaces and takes its name only when it is
  // complete, so that a crash part-way leaves the old index (or none), never a half-written
  // one whose key nobody could read back. The old file is held exclusively meanwhile: a build
  // refused because another station has it open changes nothing.
  os::HostFile old;
  if (int rc = old.open(path, os::Access::ReadWrite, os::Share::DenyAll); rc != 0 && rc != os::kDosFileNotFound)
    throw ntx::NtxError(file_part(path), "cannot create the index (DOS error " + std::to_string(rc) + ")",
                        EG_CREATE, rc);
  const std::string tmp = aside_path(path);
  std::unique_ptr<ntx::Index> index;
  try {
    index = ntx::Index::create(tmp, os::Share::DenyAll, header, fill, options.build);
  } catch (...) {
    index.reset();
    std::remove(tmp.c_str());
    throw;
  }
  if (int rc = index->rename_to(path); rc != 0) {
    index.reset();
    std::remove(tmp.c_str());
    throw ntx::NtxError(file_part(path), "cannot replace the index (DOS error " + std::to_string(rc) + ")",
                        EG_WRITE, rc);
  }
  old.close();
  std::remove(change_mark_path(path).c_str());  // the old index's mark, if a crash left one
  if (options.share != os::Share::DenyAll) {
    index.reset();
    index = ntx::Index::open(path, os::Access::ReadWrite, options.share);
  }
  return std::unique_ptr<NtxOrder>(new NtxOrder(path, std::move(index), std::move(key_block),
                                                std::move(host), format));
}

std::unique_ptr<NtxOrder> NtxOrder::open(const std::string& path, OrderHost host, os::Access access,
                                         os::Share share) {
  auto index = ntx::Index::open(path, access, share);
  const ntx::Header& h = index->header();
  if (!host.compile)
    throw ntx::NtxError(file_part(path), "no way to compile the index key", EG_UNSUPPORTED);
  Value block = host.compile(h.expression);
  ntx::KeyFormat format = ntx_key_format(key_at_blank_record(block, host), path);
  // The file fixes the size; the expression must fit it.
  bool fits = format.type == ntx::KeyType::kCharacter || format.type == ntx::KeyType::kNumeric ||
              format.size == h.key_size;
  if (!fits)
    throw ntx::NtxError(file_part(path), "index does not fit its key expression (key length " +
                                             std::to_string(h.key_size) + ", the expression gives " +
                                             std::to_string(format.size) + ")");
  format.size = h.key_size;
  format.decimals = h.decimals;
  std::unique_ptr<NtxOrder> order(new NtxOrder(path, std::move(index), std::move(block), std::move(host), format));
  // Nobody else can be building a file beside it while this one holds it for exclusive use.
  if (share == os::Share::DenyAll && access != os::Access::Read) order->settle_aside();
  return order;
}

void NtxOrder::settle_aside() {
  const std::string tmp = aside_path(path_);
  if (::access(tmp.c_str(), F_OK) != 0) return;
  std::unique_ptr<ntx::Index> fresh;
  try {
    fresh = ntx::Index::open(tmp, os::Access::ReadWrite, os::Share::DenyAll);
  } catch (const TableError&) {
    // Left half written: the old file is the index.
  }
  const ntx::Header& h = index_->header();
  bool same_key = fresh && fresh->header().key_size == h.key_size && fresh->header().unique == h.unique &&
                  fresh->header().expression == h.expression;
  if (same_key && matches_table(*fresh) && fresh->rename_to(path_) == 0) {
    index_ = std::move(fresh);
    index_->set_before_write(host_.before_index_write);
    cursor_ = {};
    return;
  }
  fresh.reset();
  std::remove(tmp.c_str());
}

bool NtxOrder::matches_table(ntx::Index& index) {
  if (!host_.each_record) return false;
  std::vector<std::string> keys(1);  // keys[recno]
  host_.each_record([&](std::uint32_t) { keys.push_back(current_key()); });
  std::vector<char> seen(keys.size(), 0);
  std::size_t entries = 0;
  ntx::Cursor c;
  for (bool ok = index.first(c); ok; ok = index.next(c)) {
    if (c.recno == 0 || c.recno >= keys.size() || seen[c.recno] || keys[c.recno] != c.key) return false;
    seen[c.recno] = 1;
    ++entries;
  }
  if (!index.header().unique) return entries == keys.size() - 1;
  std::sort(keys.begin() + 1, keys.end());
  return entries == static_cast<std::size_t>(std::unique(keys.begin() + 1, keys.end()) - (keys.begin() + 1));
}

std::string NtxOrder::current_key() { return encode_key(evaluate_key(block_), format_, path_); }

std::string NtxOrder::key_of(const Value& value) {
  const Value& x = value.deref();
  if (!fits_type(x, format_.type)) key_error(EG_DATATYPE, path_, "Data type error");
  if (format_.type == ntx::KeyType::kCharacter)
    return std::string(x.str().substr(0, static_cast<std::size_t>(format_.size)));
  return encode_key(x, format_, path_);
}

void NtxOrder::stand_on(std::string_view key, std::uint32_t recno) {
  // While the index is unchanged since the cursor came to this record, the cursor stays on
  // the record's entry even when the record's key now differs from it (the table was changed
  // without the index): found again by that key, a walk could come back to records it has
  // passed and never end.
  if (cursor_.valid && cursor_.recno == recno &&
      (cursor_.key == key || cursor_.generation == index_->generation()))
    return;
  // Not where the cursor was: let the index find the entry again from the key.
  cursor_.key.assign(key);
  cursor_.recno = recno;
  cursor_.valid = true;
  cursor_.generation = 0;
}

std::uint32_t NtxOrder::here(bool ok) const {
  if (!ok) return 0;
  // 0 answers "no record": an entry carrying it would end a walk early without a word.
  if (cursor_.recno == 0) throw ntx::NtxError(file_part(path_), "damaged index (an entry names record 0)");
  return cursor_.recno;
}

std::uint32_t NtxOrder::first() { return here(index_->first(cursor_)); }
std::uint32_t NtxOrder::last() { return here(index_->last(cursor_)); }

std::uint32_t NtxOrder::next(std::string_view key, std::uint32_t recno) {
  stand_on(key, recno);
  return here(index_->next(cursor_));
}

std::uint32_t NtxOrder::prior(std::string_view key, std::uint32_t recno) {
  stand_on(key, recno);
  return here(index_->prev(cursor_));
}

Order::SeekResult NtxOrder::seek(std::string_view key, bool find_last) {
  SeekResult r;
  if (find_last) {
    r.found = index_->seek_last(cursor_, key);
    r.recno = here(cursor_.valid);
    return r;
  }
  bool ok = index_->seek(cursor_, key);
  r.recno = here(ok);
  r.found = ok && cursor_.key.compare(0, key.size(), key) == 0;
  return r;
}

void NtxOrder::key_add(std::string_view key, std::uint32_t recno) { index_->insert(key, recno); }
void NtxOrder::key_del(std::string_view key, std::uint32_t recno) { index_->remove(key, recno); }
void NtxOrder::key_replace(std::string_view old_key, std::string_view new_key, std::uint32_t recno) {
  if (old_key == new_key) return;
  index_->replace(old_key, new_key, recno);
}

std::uint32_t NtxOrder::key_count() { return static_cast<std::uint32_t>(index_->count_keys()); }

void NtxOrder::rebuild() {
  index_->rebuild([&](ntx::Builder& b) {
    if (!host_.each_record) return;
    host_.each_record([&](std::uint32_t recno) { b.add(current_key(), recno); });
  });
  cursor_ = {};
  std::remove(change_mark_path(path_).c_str());  // whole again, whatever a crash left
  change_marked_ = false;
}

void NtxOrder::flush() {
  index_->flush();
  clear_change_mark();
}

void NtxOrder::before_key_change() {
  if (change_marked_ || index_->shared()) return;
  const int fd = ::open(change_mark_path(path_).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
  change_marked_ = true;
}

bool NtxOrder::change_cut_short() const { return !change_marked_ && ::access(change_mark_path(path_).c_str(), F_OK) == 0; }

void NtxOrder::clear_change_mark() {
  if (!change_marked_) return;
  std::remove(change_mark_path(path_).c_str());
  change_marked_ = false;
}

bool NtxOrder::contains(std::string_view key, std::uint32_t recno) { return index_->contains(key, recno); }

void NtxOrder::build_aside() {
  drop_aside();
  std::string tmp = aside_path(path_);
  aside_ = ntx::Index::create(tmp, os::Share::DenyAll, index_->header(), [&](ntx::Builder& b) {
    if (!host_.each_record) return;
    host_.each_record([&](std::uint32_t recno) { b.add(current_key(), recno); });
  });
}

void NtxOrder::take_aside() {
  if (!aside_) return;
  if (int rc = aside_->rename_to(path_); rc != 0)
    throw ntx::NtxError(file_part(path_), "cannot replace the index (DOS error " + std::to_string(rc) + ")",
                        EG_WRITE, rc);
  index_ = std::move(aside_);
  index_->set_before_write(host_.before_index_write);
  cursor_ = {};
  std::remove(change_mark_path(path_).c_str());  // built whole from the table
  change_marked_ = false;
}

void NtxOrder::drop_aside() {
  if (!aside_) return;
  std::string tmp = aside_->path();
  aside_.reset();
  std::remove(tmp.c_str());
}

}  // namespace kestrel::rdd

#include "kestrel/rdd/workarea.h"

#include <unistd.h>

#include <chrono>
#include <utility>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/os/doserr.h"
#include "kestrel/rdd/table_error.h"
#include "kestrel/rdd/tables.h"

namespace kestrel::rdd {
namespace {

// The append lock is held by another station only while it writes one record; wait for it
// this long before the append counts as refused.
constexpr int kAppendLockTries = 250;
constexpr auto kAppendLockPause = std::chrono::milliseconds(1);

std::string memo_path_for(const std::string& dbf_path) {
  auto slash = dbf_path.find_last_of('/');
  auto dot = dbf_path.find_last_of('.');
  std::string base = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                         ? dbf_path
                         : dbf_path.substr(0, dot);
  bool lower = dot != std::string::npos && dot + 1 < dbf_path.size() && dbf_path[dot + 1] >= 'a' &&
               dbf_path[dot + 1] <= 'z';
  return base + (lower ? ".dbt" : ".DBT");
}

std::string other_case_extension(const std::string& path) {
  std::string p = path;
  for (std::size_t i = p.size() - 3; i < p.size(); ++i)
    p[i] = (p[i] >= 'a' && p[i] <= 'z') ? static_cast<char>(p[i] - 32) : static_cast<char>(p[i] + 32);
  return p;
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A PACK or ZAP killed after the table took its new file, before the memo file took its own,
// left the new memo file beside the old one: the table's memo pointers are into the new one,
// so it takes its place before anything reads a memo. While the new table was being written
// its file beside existed too, and then the old files are the whole ones. Nobody is replacing
// the table now: the replacement holds the table for exclusive use until it ends, and this
// area has just opened it.
void settle_replaced_memo(const std::string& dbf_path, const std::string& memo_path) {
  if (file_exists(aside_path(dbf_path))) return;
  for (const std::string& memo : {memo_path, other_case_extension(memo_path)}) {
    std::string fresh = aside_path(memo);
    // Two stations may settle at once: the one that renames second finds nothing to rename.
    if (file_exists(fresh)) std::rename(fresh.c_str(), memo.c_str());
  }
}


}  // namespace

// Key, filter and relation expressions name fields without an alias: they are evaluated with
// this area selected, and the caller's selection comes back after (also on an error).
template <class F>
decltype(auto) WorkArea::in_this_area(F&& fn) {
  AreaSelection sel(tables_, number_);
  return fn();
}

WorkArea::WorkArea(Tables& tables, int number)
    : tables_(tables), number_(number), record_(1, ' ') {
  rec_ = record_.data();
}

WorkArea::~WorkArea() {
  try {
    close();
  } catch (...) {
    // nothing can be reported from here; close() explicitly to see errors
  }
}

void WorkArea::fail(int gen_code, int sub_code, const std::string& what, int os_code) {
  throw TableError(gen_code, os_code, dbf_.path(), what, sub_code);
}

void WorkArea::open(const OpenOptions& options) {
  close();
  os::Access access = options.read_only ? os::Access::Read : os::Access::ReadWrite;
  os::Share share = options.shared ? os::Share::DenyNone : os::Share::DenyAll;
  dbf_.open(options.path, access, share);
  if (dbf_.layout().has_memo()) {
    std::string memo = memo_path_for(options.path);
    if (!options.read_only) settle_replaced_memo(dbf_.path(), memo);
    std::uint8_t v = dbf_.layout().header.version;
    bool dbase4 = v == 0x8B || v == 0xCB || v == 0x8E;
    try {
      try {
        dbt_.open(memo, access, share, dbase4);
      } catch (const TableError& e) {
        if (e.os_code != os::kDosFileNotFound) throw;
        dbt_.open(other_case_extension(memo), access, share, dbase4);
      }
    } catch (const TableError& e) {
      dbf_.close();
      throw TableError(e.gen_code, e.os_code, memo, e.what());
    }
  }
  if (!options.shared && !options.read_only) {
    // What a PACK or ZAP killed before the table took its new file left (settle_replaced_memo
    // has put a memo file it finished in place); nobody else can be building them now.
    std::remove(aside_path(dbf_.path()).c_str());
    if (dbt_.is_open()) std::remove(aside_path(dbt_.path()).c_str());
  }
  options_ = options;
  alias_ = options.alias;
  shared_ = options.shared;
  read_only_ = options.read_only;
  record_.assign(dbf_.record_length(), ' ');
  go_top();
}

void WorkArea::close() {
  if (!dbf_.is_open()) return;
  struct Closer {
    WorkArea& a;
    ~Closer() {
      a.orders_.clear();
      a.order_ = 0;
      a.dbt_.close();
      a.locks_.clear();
      a.file_locked_ = false;
      a.relations_.clear();
      a.filter_ = Value();
      a.filter_test_.reset();
      a.filter_text_.clear();
      a.recno_ = 0;
      a.eof_ = true;
      a.record_.assign(1, ' ');
      a.rec_ = a.record_.data();
      a.bof_ = a.found_ = a.hot_ = a.appended_ = false;
      try {
        a.dbf_.close();
      } catch (...) {
      }
    }
  } closer{*this};
  // The table ahead of its indexes (order.h).
  flush_record();
  dbf_.flush();
  for (auto& o : orders_) o->flush();
}

void WorkArea::pack(bool compact_memo, const RecordDrop& drop) {
  replace_table(true, compact_memo && dbt_.is_open() && !dbt_.dbase4(), drop);
}
void WorkArea::zap() { replace_table(false, dbt_.is_open()); }

void WorkArea::replace_table(bool keep_records, bool new_memo, const RecordDrop& drop) {
  if (read_only_) fail(EG_READONLY, kSubReadOnly, "table is read-only");
  if (shared_) fail(EG_SHARED, kSubExclusive, "exclusive use required");
  flush_record();
  dbf_.flush();
  for (auto& o : orders_) o->flush();
  std::string path = dbf_.path();
  std::string tmp = aside_path(path);
  std::string memo_tmp;
  struct Cleanup {
    WorkArea& a;
    std::string table, memo;
    bool armed = true;
    ~Cleanup() {
      if (!armed) return;
      for (auto& o : a.orders_) o->drop_aside();
      if (!table.empty()) std::remove(table.c_str());
      if (!memo.empty()) std::remove(memo.c_str());
    }
  } cleanup{*this, tmp, ""};

  // The new table's file is made first and the new memo file after it: while the table's
  // exists beside, the old files are the whole ones (settle_replaced_memo).
  DbfLayout layout = dbf_.layout();
  layout.header.count = 0;
  DbfFile::create(tmp, layout);
  DbfFile fresh;
  fresh.open(tmp, os::Access::ReadWrite, os::Share::DenyAll);
  DbtFile fresh_memo;
  if (new_memo) {
    memo_tmp = aside_path(dbt_.path());
    cleanup.memo = memo_tmp;
    DbtFile::create(memo_tmp);
    fresh_memo.open(memo_tmp, os::Access::ReadWrite, os::Share::DenyAll);
  }
  if (keep_records) {
    // Compacting, each kept record's memos move to the new memo file in record order.
    std::vector<std::uint32_t> memo_offsets;
    if (new_memo)
      for (const Field& f : dbf_.fields())
        if (f.type == 'M') memo_offsets.push_back(f.offset);
    std::string rec(dbf_.record_length(), ' ');
    dbf_.set_windowed(true);
    for (std::uint32_t r = 1; r <= dbf_.count(); ++r) {
      dbf_.read_record(r, rec.data());
      if (rec[0] == kDeleted || (drop && drop(rec))) continue;
      for (std::uint32_t at : memo_offsets) {
        std::uint32_t block = 0;
        if (!decode_memo_block(std::string_view(rec.data() + at, 10), block))
          throw TableError(EG_CORRUPTION, 0, path,
                           "damaged memo field in record " + std::to_string(r) + ": the table is left as it was");
        encode_memo_block(block == 0 ? 0 : fresh_memo.append_exclusive(dbt_.read(block)), rec.data() + at);
      }
      fresh.append_record(rec.data());
    }
  }
  fresh.flush();
  if (fresh_memo.is_open()) fresh_memo.end_appends();

  // The orders are built from the new table: the area reads it meanwhile.
  DbfFile old;
  old.take(dbf_);
  dbf_.take(fresh);
  locks_.clear();
  file_locked_ = false;
  hot_ = appended_ = false;
  auto back_to_old = [&] {
    fresh.take(dbf_);
    dbf_.take(old);
    stand_on_phantom();
  };
  try {
    stand_on_phantom();
    for (auto& o : orders_) o->build_aside();
  } catch (...) {
    back_to_old();
    throw;
  }

  // The table takes its name first: up to here a kill or a failure leaves the old files
  // whole. From here on the new memo file and indexes are complete beside the old ones, and a
  // kill before they have taken their names leaves them for the next open to put in place
  // (settle_replaced_memo; an index takes a file beside it that matches the table). The new
  // files are held open (exclusively) while they take the old names.
  if (int rc = dbf_.host().rename_to(path); rc != 0) {
    back_to_old();
    throw TableError(EG_WRITE, rc, path, "cannot replace table");
  }
  cleanup.armed = false;
  old.close();
  record_.assign(dbf_.record_length(), ' ');
  std::string failed;
  if (fresh_memo.is_open()) {
    std::string memo_path = dbt_.path();
    dbt_.close();
    if (int rc = fresh_memo.host().rename_to(memo_path); rc != 0) failed = memo_path;
    dbt_.take(fresh_memo);
  }
  try {
    for (auto& o : orders_) o->take_aside();
  } catch (const TableError& e) {
    // The indexes that kept their old files are built again in place from the new table.
    failed = e.file;
    rebuild_orders();
    for (auto& o : orders_) o->drop_aside();
  }
  go_top();
  if (!failed.empty()) throw TableError(EG_WRITE, 0, failed, "cannot replace file: the new one is beside it");
}

// ---------------------------------------------------------------------------------------
// Position

std::uint32_t WorkArea::record_count() {
  if (shared_) dbf_.refresh_count();
  return dbf_.count();
}

void WorkArea::read_current() {
  if (const char* p = dbf_.window_record(recno_)) {
    rec_ = p;
    return;
  }
  dbf_.read_record(recno_, record_.data());
  rec_ = record_.data();
}

void WorkArea::stand_on(std::uint32_t recno) {
  // An order may name a record another station appended after this one read the count.
  if (recno > dbf_.count() && shared_) dbf_.refresh_count();
  // Only an order names a record past the end: its index does not match the table.
  if (recno > dbf_.count()) {
    Order* o = controlling();
    throw TableError(EG_CORRUPTION, 0, o ? std::string(o->file_name()) : dbf_.path(),
                     "damaged index: it names record " + std::to_string(recno) + " of a table of " +
                         std::to_string(dbf_.count()));
  }
  recno_ = recno;
  eof_ = false;
  read_current();
}

void WorkArea::stand_on_phantom() {
  recno_ = dbf_.count() + 1;
  eof_ = true;
  std::memset(record_.data(), ' ', record_.size());
  rec_ = record_.data();
}

void WorkArea::move_children() {
  if (relating_) return;
  // A circle of relations (A to B to A) stops where it started.
  relating_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{relating_};
  for (const Relation& r : relations_) {
    WorkArea* child = tables_.area(r.child);
    if (!child || child == this) continue;
    Value key = in_this_area([&] { return eval_block(r.key); });
    if (eof_) {
      child->go_to(0);  // the parent's phantom relates to the child's
    } else if (child->controlling()) {
      child->seek(key, false);
    } else {
      child->go_to(static_cast<std::uint32_t>(key.is_numeric() ? key.as_int() : 0));
    }
  }
}

void WorkArea::go_to(std::uint32_t recno) {
  flush_record();
  found_ = bof_ = false;
  if (recno > dbf_.count() && shared_) dbf_.refresh_count();
  if (recno >= 1 && recno <= dbf_.count()) stand_on(recno);
  else stand_on_phantom();
  moved();
}

bool WorkArea::visible() {
  if (eof_) return false;
  if (deleted() && ctx().sets.logical(Set::Deleted)) return false;
  if (filter_.is_block()) {
    if (!relations_.empty()) moved();
    if (filter_test_) {
      int r = filter_test_->test(rec_);
      if (r != rdd::RecordTest::kEvaluate) return r == rdd::RecordTest::kTrue;
    }
    return in_this_area([&] { return eval_block(filter_).as_bool(); });
  }
  return true;
}

std::uint32_t WorkArea::first_in_order(bool top) {
  if (Order* o = controlling()) {
    return in_this_area([&] { return top ? o->first() : o->last(); });
  }
  if (shared_) dbf_.refresh_count();
  std::uint32_t n = dbf_.count();
  return n == 0 ? 0 : (top ? 1 : n);
}

std::uint32_t WorkArea::next_in_order(bool forward) {
  if (eof_) return forward ? 0 : first_in_order(false);
  if (Order* o = controlling()) {
    return in_this_area([&] {
      std::string key = o->current_key();
      return forward ? o->next(key, recno_) : o->prior(key, recno_);
    });
  }
  if (!forward) return recno_ > 1 ? recno_ - 1 : 0;
  if (recno_ >= dbf_.count() && shared_) dbf_.refresh_count();
  return recno_ < dbf_.count() ? recno_ + 1 : 0;
}

// From the record the area stands on, walks in the order's direction to the first visible
// record; ends on the phantom when there is none.
void WorkArea::skip_invisible(bool forward) {
  while (!eof_ && !visible()) {
    std::uint32_t r = next_in_order(forward);
    if (r == 0) {
      stand_on_phantom();
      return;
    }
    stand_on(r);
  }
}

void WorkArea::go_top() {
  flush_record();
  found_ = false;
  std::uint32_t r = first_in_order(true);
  if (r == 0) stand_on_phantom();
  else stand_on(r);
  skip_invisible(true);
  bof_ = eof_;
  moved();
}

void WorkArea::go_bottom() {
  flush_record();
  found_ = false;
  std::uint32_t r = first_in_order(false);
  if (r == 0) stand_on_phantom();
  else stand_on(r);
  skip_invisible(false);
  bof_ = eof_;
  moved();
}

void WorkArea::skip(std::int64_t n) {
  flush_record();
  found_ = false;
  if (n == 0) {
    // Re-read the record from the table (another station may have changed it).
    if (!eof_) {
      if (dbf_.windowed()) dbf_.invalidate_cache();
      read_current();
    } else if (shared_) {
      dbf_.refresh_count();
      stand_on_phantom();
    }
    moved();
    return;
  }
  bof_ = false;
  bool forward = n > 0;
  std::uint64_t steps = forward ? static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(-n);
  for (std::uint64_t i = 0; i < steps; ++i) {
    if (forward && eof_) break;
    std::uint32_t r = next_in_order(forward);
    bool found_visible = false;
    while (r != 0) {
      stand_on(r);
      if (visible()) {
        found_visible = true;
        break;
      }
      r = next_in_order(forward);
    }
    if (!found_visible) {
      if (forward) {
        stand_on_phantom();
      } else {
        // Ran off the top: stand on the first visible record with BOF set.
        std::uint32_t top = first_in_order(true);
        if (top == 0) stand_on_phantom();
        else stand_on(top);
        skip_invisible(true);
        bof_ = true;
      }
      break;
    }
  }
  moved();
}

bool WorkArea::seek(const Value& key, bool soft, bool find_last) {
  Order* o = controlling();
  if (!o) fail(EG_NOORDER, kSubNoOrder, "no controlling order");
  flush_record();
  bof_ = false;
  const auto [k, res] = in_this_area([&] {
    std::string text = o->key_of(key);
    Order::SeekResult r = o->seek(text, find_last);
    return std::pair{std::move(text), r};
  });
  bool found = false;
  if (res.recno != 0) {
    stand_on(res.recno);
    skip_invisible(!find_last);
    if (!eof_) found = in_this_area([&] { return o->current_key(); }).compare(0, k.size(), k) == 0;
  } else {
    stand_on_phantom();
  }
  if (!found && !soft) stand_on_phantom();
  found_ = found;
  moved();
  return found;
}

// ---------------------------------------------------------------------------------------
// Fields

std::string_view WorkArea::raw(int index) const {
  const Field& f = dbf_.fields()[static_cast<std::size_t>(index)];
  return std::string_view(rec_ + f.offset, f.length);
}

Value WorkArea::get(int index) {
  const Field& f = dbf_.fields()[static_cast<std::size_t>(index)];
  std::string_view bytes(rec_ + f.offset, f.length);
  switch (f.type) {
    case 'N': {
      NumericText n = read_numeric(bytes);
      if (n.integral && f.decimals == 0 && n.valid) return Value::integer(n.i, f.length);
      return Value::number(n.valid ? n.d : 0, f.length, f.decimals);
    }
    case 'D': return Value::date(Date::from_dtos(bytes));
    case 'L': return Value::logical(decode_logical(bytes[0]));
    case 'M': {
      std::uint32_t block = 0;
      if (!decode_memo_block(bytes, block))
        throw TableError(EG_CORRUPTION, 0, dbf_.path(),
                         "damaged memo pointer in field " + f.name + " of record " + std::to_string(recno_));
      if (block == 0 || !dbt_.is_open()) return Value::string(std::string(), true);
      return Value::string(dbt_.read(block), true);
    }
    default: return Value::string(std::string(bytes));
  }
}

void WorkArea::require_writable() {
  if (read_only_) fail(EG_READONLY, kSubReadOnly, "table is read-only");
  if (shared_ && !file_locked_ && !locks_.count(recno_))
    fail(EG_UNLOCKED, kSubUnlocked, "record " + std::to_string(recno_) + " is not locked");
}

void WorkArea::make_hot() {
  if (hot_) return;
  if (rec_ != record_.data()) {
    std::memcpy(record_.data(), rec_, record_.size());
    rec_ = record_.data();
  }
  if (!appended_ && !orders_.empty()) {
    old_keys_.resize(orders_.size());
    in_this_area([&] {
      for (std::size_t i = 0; i < orders_.size(); ++i) old_keys_[i] = orders_[i]->current_key();
    });
  }
  hot_ = true;
}

void WorkArea::put(int index, const Value& v0) {
  if (eof_) return;  // writes to the phantom record change nothing, as in xBase
  require_writable();
  const Field& f = dbf_.fields()[static_cast<std::size_t>(index)];
  const Value& v = v0.deref();
  char buf[32];
  auto type_error = [&]() {
    throw TableError(EG_DATATYPE, 0, dbf_.path(), "value does not fit the type of field " + f.name);
  };
  switch (f.type) {
    case 'C': {
      if (!v.is_string()) type_error();
      std::string_view s = v.str();
      make_hot();
      std::size_t n = std::min<std::size_t>(s.size(), f.length);
      std::memcpy(record_.data() + f.offset, s.data(), n);
      std::memset(record_.data() + f.offset + n, ' ', f.length - n);
      return;
    }
    case 'N': {
      if (!v.is_numeric()) type_error();
      if (!encode_numeric(v.as_double(), f.length, f.decimals, buf))
        throw TableError(EG_DATAWIDTH, 0, dbf_.path(), "value too wide for field " + f.name);
      make_hot();
      std::memcpy(record_.data() + f.offset, buf, f.length);
      return;
    }
    case 'D': {
      if (!v.is_date()) type_error();
      std::string s = v.as_date().dtos();
      make_hot();
      std::memcpy(record_.data() + f.offset, s.data(), 8);
      return;
    }
    case 'L': {
      if (!v.is_logical()) type_error();
      make_hot();
      record_[f.offset] = v.as_bool() ? 'T' : 'F';
      return;
    }
    case 'M': {
      if (!v.is_string()) type_error();
      std::uint32_t old = 0;
      if (!decode_memo_block(raw(index), old)) old = 0;  // a damaged pointer is replaced
      if (!dbt_.is_open()) fail(EG_WRITE, kSubWrite, "memo file is not open");
      std::uint32_t block = dbt_.write(v.str(), old);
      make_hot();
      encode_memo_block(block, record_.data() + f.offset);
      return;
    }
    default: type_error();
  }
}

void WorkArea::delete_record() {
  if (eof_) return;
  require_writable();
  make_hot();
  record_[0] = kDeleted;
}

void WorkArea::recall() {
  if (eof_) return;
  require_writable();
  make_hot();
  record_[0] = kActive;
}

void WorkArea::update_orders() {
  if (orders_.empty()) return;
  in_this_area([&] {
    for (std::size_t i = 0; i < orders_.size(); ++i) {
      std::string key = orders_[i]->current_key();
      if (appended_) {
        orders_[i]->key_add(key, recno_);
      } else if (i < old_keys_.size() && key != old_keys_[i]) {
        orders_[i]->before_key_change();
        dbf_.flush_rewrites();  // the table gets the record before the index its new key
        orders_[i]->key_replace(old_keys_[i], key, recno_);
      }
    }
  });
}

void WorkArea::flush_record() {
  if (!hot_) return;
  hot_ = false;
  dbf_.write_record(recno_, record_.data());
  update_orders();
  appended_ = false;
  old_keys_.clear();
}

bool WorkArea::append(bool release_locks) {
  if (read_only_) fail(EG_READONLY, kSubReadOnly, "table is read-only");
  flush_record();
  found_ = bof_ = false;
  bool need_locks = shared_ && !file_locked_;
  if (need_locks) {
    int rc = 0;
    for (int tries = 0; tries < kAppendLockTries; ++tries) {
      rc = dbf_.lock_append();
      if (rc != os::kDosLockViolation) break;
      std::this_thread::sleep_for(kAppendLockPause);
    }
    if (rc != 0) return false;
  }
  struct AppendLock {
    DbfFile& f;
    bool held;
    ~AppendLock() { if (held) f.unlock_append(); }
  } guard{dbf_, need_locks};

  if (shared_) dbf_.refresh_count();
  std::uint32_t n = dbf_.count() + 1;
  if (need_locks) {
    if (release_locks) {
      for (std::uint32_t r : locks_) dbf_.unlock_record(r);
      locks_.clear();
    }
    if (dbf_.lock_record(n) != 0) return false;
    locks_.insert(n);
  }
  std::memset(record_.data(), ' ', record_.size());
  rec_ = record_.data();
  try {
    if (shared_) {
      // In shared use the record goes to the file at once, to claim its number. It goes there
      // marked deleted until its fields are written, so that a station stopped in between
      // leaves no blank record that reports and browses show: SET DELETED hides it and PACK
      // removes it.
      std::string claim(record_.size(), ' ');
      claim[0] = kDeleted;
      dbf_.append_record(claim.data());
    } else {
      dbf_.append_record(record_.data());
    }
  } catch (...) {
    if (need_locks) {
      dbf_.unlock_record(n);
      locks_.erase(n);
    }
    stand_on_phantom();
    throw;
  }
  recno_ = n;
  eof_ = bof_ = false;
  hot_ = true;
  appended_ = true;
  moved();
  return true;
}

void WorkArea::commit(bool hard) {
  flush_record();
  dbf_.flush(hard);
  for (auto& o : orders_) o->flush();
  if (hard && dbt_.is_open()) dbt_.sync();
}

// ---------------------------------------------------------------------------------------
// Locks

bool WorkArea::record_locked(std::uint32_t recno) const {
  return !shared_ || file_locked_ || locks_.count(recno) != 0;
}

bool WorkArea::lock_record(std::uint32_t recno, bool release_others) {
  if (!shared_ || file_locked_) return true;
  flush_record();
  if (release_others) {
    for (auto it = locks_.begin(); it != locks_.end();) {
      if (*it == recno) {
        ++it;
        continue;
      }
      dbf_.unlock_record(*it);
      it = locks_.erase(it);
    }
  }
  if (locks_.count(recno)) return true;
  if (recno > dbf_.count()) dbf_.refresh_count();
  if (recno == 0 || recno > dbf_.count()) return false;
  if (dbf_.lock_record(recno) != 0) return false;
  locks_.insert(recno);
  dbf_.refresh_count();
  dbf_.invalidate_cache();
  if (recno == recno_ && !eof_) {
    read_current();  // what the last holder of the lock wrote
    moved();
  }
  return true;
}

bool WorkArea::lock_file() {
  if (!shared_ || file_locked_) return true;
  flush_record();
  for (std::uint32_t r : locks_) dbf_.unlock_record(r);
  locks_.clear();
  if (dbf_.lock_file() != 0) return false;
  file_locked_ = true;
  dbf_.refresh_count();
  dbf_.invalidate_cache();
  if (!eof_) {
    read_current();
    moved();
  }
  return true;
}

void WorkArea::unlock_record(std::uint32_t recno) {
  if (!locks_.count(recno)) return;
  if (recno == recno_) flush_record();
  dbf_.flush();
  for (auto& o : orders_) o->flush();
  dbf_.unlock_record(recno);
  locks_.erase(recno);
}

void WorkArea::unlock_all() {
  if (!dbf_.is_open()) return;
  flush_record();
  dbf_.flush();
  for (auto& o : orders_) o->flush();
  for (std::uint32_t r : locks_) dbf_.unlock_record(r);
  locks_.clear();
  if (file_locked_) dbf_.unlock_file();
  file_locked_ = false;
}

// ---------------------------------------------------------------------------------------
// Filter, relations, orders

void WorkArea::set_filter(Value block, std::string text) {
  filter_ = std::move(block);
  filter_test_ = rdd::RecordTest::compile(filter_, dbf_.layout());
  filter_text_ = std::move(text);
}

void WorkArea::clear_filter() {
  filter_ = Value();
  filter_test_.reset();
  filter_text_.clear();
}

void WorkArea::add_relation(Relation r) {
  relations_.push_back(std::move(r));
  moved();
}

void WorkArea::add_order(std::unique_ptr<Order> order) {
  flush_record();
  orders_.push_back(std::move(order));
  if (order_ == 0) order_ = 1;
}

void WorkArea::set_order(int n) {
  flush_record();
  order_ = (n >= 0 && n <= order_count()) ? n : order_;
}

void WorkArea::clear_orders() {
  flush_record();
  for (auto& o : orders_) o->flush();
  orders_.clear();
  order_ = 0;
}

void WorkArea::check_order(int n) {
  Order* o = order(n);
  if (!o) return;
  flush_record();
  if (shared_) dbf_.refresh_count();
  std::uint32_t count = dbf_.count();
  auto mismatch = [&](const std::string& what) {
    throw TableError(EG_CORRUPTION, 0, std::string(o->file_name()),
                     "index does not match its table: " + what + " (rebuild it)");
  };
  if (o->change_cut_short()) mismatch("a change of its keys was cut short");
  {
    AreaSelection sel(tables_, number_);
    for (std::uint32_t r : {o->first(), o->last()})
      if (r > count && !(shared_ && r <= dbf_.refresh_count()))
        mismatch("it names record " + std::to_string(r) + " of a table of " + std::to_string(count));
  }
  constexpr std::uint32_t kLastRecords = 8;
  std::uint32_t keep = eof_ ? 0 : recno_;
  struct Back {
    WorkArea& a;
    std::uint32_t recno;
    ~Back() {
      try {
        if (recno != 0 && recno <= a.dbf_.count()) a.stand_on(recno);
        else a.stand_on_phantom();
      } catch (...) {
        a.stand_on_phantom();
      }
    }
  } back{*this, keep};
  for (std::uint32_t r = count; r >= 1 && r + kLastRecords > count; --r) {
    bool own = !shared_ || file_locked_ || locks_.count(r) != 0;
    if (!own && dbf_.lock_record(r) != 0) continue;
    struct Unlock {
      DbfFile& f;
      std::uint32_t r;
      bool held;
      ~Unlock() {
        if (held) f.unlock_record(r);
      }
    } unlock{dbf_, r, !own};
    stand_on(r);
    AreaSelection sel(tables_, number_);
    if (!o->contains(o->current_key(), r)) mismatch("record " + std::to_string(r) + " has no key in it");
  }
}

void WorkArea::rebuild_orders() {
  flush_record();
  in_this_area([&] {
    for (auto& o : orders_) o->rebuild();
  });
}

}  // namespace kestrel::rdd

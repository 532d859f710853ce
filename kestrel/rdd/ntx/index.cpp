/*
 * Runs tree operations on an index file under the rules for sharing it. Reading steps pass through
 * reading(), which tries the held pages first and repeats the step under a shared lock if they
 * prove stale. Single-key changes pass through changing(), which locks, refreshes, changes and,
 * for a shared file, writes before unlocking. Creating and rebuilding bypass the tree: a Builder
 * writes the whole file, and a new tree is then opened over it.
 */
#include "kestrel/rdd/ntx/index.h"

#include "kestrel/os/doserr.h"

namespace kestrel::rdd::ntx {

namespace {

constexpr int kGenCreate = 20, kGenOpen = 21, kGenReadonly = 39;

std::string display_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Holds the update lock for one step when others share the file.
class LockScope {
 public:
  LockScope(FileStore& store, std::uint64_t offset, bool exclusive)
      : store_(store), offset_(offset), held_(store.shared()) {
    // If this throws, the destructor does not run, so a lock that was not obtained is not
    // released.
    if (held_) store_.lock(offset_, exclusive);
  }
  ~LockScope() {
    if (held_) store_.unlock(offset_);
  }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  FileStore& store_;
  std::uint64_t offset_;
  bool held_;
};

}  // namespace

Index::Index(std::string path, std::unique_ptr<FileStore> store, std::size_t cache_pages)
    : path_(std::move(path)), store_(std::move(store)), cache_pages_(cache_pages) {
  // The first look at the header happens under the lock too: a writer may be half way.
  std::uint64_t offset = kIndexLockOffset;
  // The lock's place depends on a signature bit, but no header is decoded yet, so the two
  // signature bytes are read raw. If they cannot be read, the ordinary offset stands.
  std::array<std::uint8_t, kPageSize> raw{};
  if (store_->file().read_at(raw.data(), 2, 0) == 2 && (get_u16(raw.data()) & kSigHighLock))
    offset = kIndexLockOffsetHigh;
  LockScope lock(*store_, offset, false);
  tree_ = std::make_unique<Tree>(*store_, cache_pages_);
}

Index::~Index() {
  try {
    // An exception leaving a destructor would end the program, hence the catch-all around the last
    // write.
    if (tree_ && writable()) flush();
  } catch (...) {
  }
}

std::unique_ptr<Index> Index::open(const std::string& path, os::Access access, os::Share share,
                                   std::size_t cache_pages) {
  os::HostFile file;
  std::string name = display_name(path);
  if (int rc = file.open(path, access, share); rc != 0)
    throw NtxError(name, "cannot open the index (DOS error " + std::to_string(rc) + ")", kGenOpen, rc);
  auto store = std::make_unique<FileStore>(std::move(file), name);
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<Index>(new Index(path, std::move(store), cache_pages));
}

std::unique_ptr<Index> Index::create(const std::string& path, os::Share share, const Header& header,
                                     const std::function<void(Builder&)>& fill,
                                     BuildOptions options, std::size_t cache_pages) {
  os::HostFile file;
  std::string name = display_name(path);
  if (int rc = file.create(path, share); rc != 0)
    throw NtxError(name, "cannot create the index (DOS error " + std::to_string(rc) + ")", kGenCreate, rc);
  auto store = std::make_unique<FileStore>(std::move(file), name);
  {
    // This scope must close before the Index is made: its constructor takes the lock again, in
    // shared mode, to read the header.
    LockScope lock(*store, header.lock_offset(), true);
    Builder b(header, std::move(options));
    fill(b);
    b.finish(*store);
  }
  return std::unique_ptr<Index>(new Index(path, std::move(store), cache_pages));
}

// In shared use a step first runs on the held pages without the lock: while the header shows
// no change since they were read, they are a sound picture of the index. The lock is taken
// only when the step needs a page from the file; a change seen then makes the step run again.
template <class F>
auto Index::reading(Cursor* c, F&& f) {
  if (!store_->shared()) return f();
  const std::uint64_t at = tree_->header().lock_offset();
  // Takes the shared lock at most once, when first needed, and releases it on every way out, after
  // the step's result is ready.
  struct Held {
    FileStore& store;
    std::uint64_t at;
    bool locked = false;
    void take() {
      if (!locked) store.lock(at, false);
      locked = true;
    }
    ~Held() {
      if (locked) store.unlock(at);
    }
  } held{*store_, at};
  if (tree_->header_unchanged()) {
    std::optional<Cursor> saved;
    // A step broken off by a cache miss may have moved the cursor part way; the rerun must start
    // from where the caller left it. As f can run twice, it must change nothing else that matters.
    if (c) saved = *c;
    // Leaves cache-only mode before the rerun below, which has to be free to read pages.
    struct Mode {
      Tree& t;
      ~Mode() { t.end_cache_only(); }
    } mode{*tree_};
    // Called when a page is missing. The header is compared again after locking, because another
    // station may have written between the first look and the lock.
    tree_->set_cache_only([&] {
      held.take();
      return tree_->header_unchanged();
    });
    try {
      return f();
    } catch (const Tree::CacheMiss&) {
      if (c) *c = std::move(*saved);
    }
  }
  // The lock may already be held from the failed attempt; take() then does nothing, and no writer
  // can slip in between.
  held.take();
  tree_->refresh();
  return f();
}

template <class F>
auto Index::changing(F&& f) {
  // Refused before the lock is taken, so a read-only user does not hold up other stations.
  if (!writable())
    throw NtxError(store_->name(), "the index is open for reading only", kGenReadonly,
                   os::kDosAccessDenied);
  LockScope lock(*store_, tree_->header().lock_offset(), true);
  try {
    // Another station may have changed the file since the last step, so the change must start from
    // its current pages.
    if (store_->shared()) tree_->refresh();
    auto result = f();
    // Shared changes must be in the file before the lock goes; in exclusive use they can stay in
    // memory until the cache fills.
    if (store_->shared() || tree_->cache_full()) {
      if (before_write_) before_write_();
      tree_->flush();
    }
    return result;
  } catch (...) {
    // Drops the half-made change, still under the lock, so that a later flush cannot write it.
    tree_->forget();
    throw;
  }
}

bool Index::seek(Cursor& c, std::string_view value) {
  return reading(&c, [&] { return tree_->seek(c, value); });
}
bool Index::seek_last(Cursor& c, std::string_view value) {
  return reading(&c, [&] { return tree_->seek_last(c, value); });
}
bool Index::first(Cursor& c) {
  return reading(&c, [&] { return tree_->first(c); });
}
bool Index::last(Cursor& c) {
  return reading(&c, [&] { return tree_->last(c); });
}
bool Index::next(Cursor& c) {
  return reading(&c, [&] { return tree_->next(c); });
}
bool Index::prev(Cursor& c) {
  return reading(&c, [&] { return tree_->prev(c); });
}
std::uint64_t Index::count_keys() {
  return reading(nullptr, [&] { return tree_->count_keys(); });
}
void Index::check() {
  reading(nullptr, [&] {
    tree_->check();
    return 0;
  });
}
bool Index::contains(std::string_view key, std::uint32_t recno) {
  Cursor c;
  // A unique index ignores recno: with key "A" stored for record 5, asking for "A" with record 9
  // gives true here, but false in an ordinary index. Comparing c.key demands the whole key, not
  // just a matching start.
  if (header().unique) return reading(&c, [&] { return tree_->seek(c, key); }) && c.key == key;
  return reading(&c, [&] { return tree_->seek_entry(c, key, recno); }) && c.key == key && c.recno == recno;
}

bool Index::insert(std::string_view key, std::uint32_t recno) {
  return changing([&] { return tree_->insert(key, recno); });
}
bool Index::remove(std::string_view key, std::uint32_t recno) {
  return changing([&] { return tree_->remove(key, recno); });
}
void Index::replace(std::string_view old_key, std::string_view new_key, std::uint32_t recno) {
  // Both halves share one lock and one flush, so other stations do not find the record without a
  // key between them. The lambda returns a value because changing() stores its result.
  changing([&] {
    tree_->remove(old_key, recno);
    tree_->insert(new_key, recno);
    return 0;
  });
}

void Index::flush() {
  if (!tree_->dirty()) return;
  if (before_write_) before_write_();
  LockScope lock(*store_, tree_->header().lock_offset(), true);
  tree_->flush();
}

void Index::rebuild(const std::function<void(Builder&)>& fill, BuildOptions options) {
  if (!writable())
    throw NtxError(store_->name(), "the index is open for reading only", kGenReadonly,
                   os::kDosAccessDenied);
  // A copy, since the tree is emptied and replaced below while the builder and the lock still need
  // these values.
  Header h = tree_->header();
  // The keys are gathered and sorted before the lock is taken: other stations go on using
  // the old index meanwhile and wait only while the new pages are written.
  Builder b(h, std::move(options));
  fill(b);
  {
    LockScope lock(*store_, h.lock_offset(), true);
    tree_->forget();  // nothing of the old tree is written after this
    if (before_write_) before_write_();
    // The counter has 16 bits: 65535 + 1 becomes 0, which still differs from the old value.
    b.finish(*store_, static_cast<std::uint16_t>(tree_->header().version + 1));
  }
  tree_ = std::make_unique<Tree>(*store_, cache_pages_);
}

int Index::rename_to(const std::string& path) {
  if (int rc = store_->file().rename_to(path); rc != 0) return rc;
  // Reached only on success, so after a failed rename path() still gives the old name.
  path_ = path;
  return 0;
}

}  // namespace kestrel::rdd::ntx

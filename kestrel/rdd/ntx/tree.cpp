/*
 * Searches and changes a B-tree of NTX key pages held in a page store. Key pages are read through
 * fetch, which takes them from the cache or loads and checks them. A search leaves its path of
 * page and index frames in a Cursor; next and prev move along that path, while insert and remove
 * change a leaf and work back up it. Changes stay in dirty cached pages and in header_ until flush
 * writes them. end_step closes a step and lets the cache reuse its pages, so page views must not
 * be used after it.
 */
#include "kestrel/rdd/ntx/tree.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace kestrel::rdd::ntx {

namespace {
// Deeper than any real index can be (a million keys need four levels); a deeper walk
// means a page refers back to an ancestor.
constexpr std::size_t kMaxDepth = 40;

// A step that fails half way (a damaged page) leaves the cursor's path half built: the
// cursor no longer stands anywhere, so that the next step does not follow that path.
struct StepGuard {
  Cursor& c;
  // The count on entry is the baseline: only an exception thrown during this step resets the
  // cursor, not one already unwinding when the step began.
  int pending = std::uncaught_exceptions();
  ~StepGuard() {
    if (std::uncaught_exceptions() > pending) {
      c.valid = false;
      c.path.clear();
    }
  }
};
}  // namespace

// Leaves two pages in the store, the header at 0 and an empty root at 1024. The caller's root and
// free_page are overridden because the pages they name are truncated away.
void Tree::format(PageStore& store, const Header& header) {
  std::array<std::uint8_t, 2 * kPageSize> pages{};
  Header h = header;
  h.root = kPageSize;
  h.free_page = 0;
  h.encode(pages.data());
  PageView(pages.data() + kPageSize, h).init();
  store.truncate(0);
  store.write(0, pages.data(), 2);
}

// The cache gets at least 16 pages whatever is asked. The header is read straight from the store,
// since fetch refuses offsets below the first key page.
Tree::Tree(PageStore& store, std::size_t cache_pages)
    : store_(store), cache_(std::max<std::size_t>(cache_pages, 16)) {
  std::array<std::uint8_t, kPageSize> raw;
  store_.read(0, raw.data());
  header_ = Header::decode(raw.data(), store_.name());
  end_ = store_.end();
  if (header_.root >= end_) damaged("root page past the end of the file");
}

void Tree::damaged(const std::string& what) const {
  throw NtxError(store_.name(), "damaged index (" + what + ")");
}

// Compares the first 12 bytes: signature, version, root and free page. flush raises the version
// each time it writes, so a flush made through another Tree shows here. A short read counts as
// changed, which leaves it to the full read in refresh to report the error.
bool Tree::header_unchanged() {
  std::array<std::uint8_t, 12> raw;
  try {
    store_.read_bytes(0, raw.data(), raw.size());
  } catch (const NtxError&) {
    return false;
  }
  return get_u16(raw.data()) == header_.signature && get_u16(raw.data() + 2) == header_.version &&
         get_u32(raw.data() + 4) == header_.root && get_u32(raw.data() + 8) == header_.free_page;
}

bool Tree::refresh() {
  if (header_unchanged()) return false;
  std::array<std::uint8_t, kPageSize> raw;
  store_.read(0, raw.data());
  Header h = Header::decode(raw.data(), store_.name());
  std::uint32_t end = store_.end();
  bool changed = h.version != header_.version || h.root != header_.root ||
                 h.free_page != header_.free_page || end != end_;
  if (h.key_size != header_.key_size) damaged("key size changed under the open index");
  if (!changed) return false;
  header_ = h;
  end_ = end;
  // Pages cached from the earlier state must not mix with newly read ones. Dirty pages are
  // discarded too, so local changes have to be flushed before a refresh. The new generation makes
  // next and prev search again by key instead of following their old path.
  cache_.clear();
  ++generation_;
  if (header_.root >= end_) damaged("root page past the end of the file");
  return true;
}

// Returns the page pinned for the current step. key_page is false for a page on the free list,
// which starts with a link to the next free page instead of a key count and so is not checked as a
// key page.
CachedPage& Tree::fetch(std::uint32_t offset, bool key_page) {
  if (CachedPage* cp = cache_.find(offset, step_)) return *cp;
  if (offset < kPageSize || offset % kPageSize != 0 || offset >= end_)
    damaged("bad page reference " + std::to_string(offset));
  if (on_miss_) {
    // The hook is moved out before it runs, so it fires once per setting and a fetch made inside
    // it does not call it again. A refusal throws before a frame is taken, so the cache stays as
    // it was; a cursor step under way is reset by its StepGuard.
    auto ask = std::move(on_miss_);
    on_miss_ = nullptr;
    if (!ask()) throw CacheMiss{};
  }
  CachedPage& cp = cache_.add(offset, step_);
  try {
    store_.read(offset, cp.bytes.data());
  } catch (...) {
    // The frame is already registered under this offset. Left there, the next find would return
    // bytes that were never properly read; the failed check below drops it for the same reason.
    cache_.drop(offset);
    throw;
  }
  if (key_page && !PageView(cp.bytes.data(), header_).well_formed()) {
    cache_.drop(offset);
    damaged("bad page at " + std::to_string(offset));
  }
  return cp;
}

// Advancing the step unpins the pages the last one used. A view kept past this point may come to
// show another page once the clock hand reuses its frame.
void Tree::end_step() { ++step_; }

PageView Tree::page(std::uint32_t offset) { return PageView(fetch(offset).bytes.data(), header_); }

// The page is marked dirty before the caller alters it, which keeps its frame from being reused
// until write_pages has written it. Views taken earlier in the step look at the same bytes and see
// the change.
PageView Tree::page_for_write(std::uint32_t offset) {
  CachedPage& cp = fetch(offset);
  cp.dirty = true;
  touched();
  return PageView(cp.bytes.data(), header_);
}

// Takes the head of the free list if there is one, else extends the index by a page: with end_ at
// 5120 the new page is 5120 and end_ becomes 6144. The page comes back initialized and dirty.
std::uint32_t Tree::allocate_page() {
  std::uint32_t offset;
  if (header_.free_page != 0) {
    offset = header_.free_page;
    if (offset >= end_) damaged("broken free page list");
    // Besides reading the link, this puts the page in the cache, so page_for_write below finds it
    // there and does not check it as a key page.
    std::uint32_t next = get_u32(fetch(offset, false).bytes.data());
    if (next % kPageSize != 0 || (next != 0 && next >= end_)) damaged("broken free page list");
    header_.free_page = next;
  } else {
    offset = end_;
    end_ += kPageSize;
    // The store has no such page before a flush, so a read would fail; adding the frame here lets
    // page_for_write find it in the cache.
    cache_.add(offset, step_);
  }
  header_dirty_ = true;
  page_for_write(offset).init();
  return offset;
}

// Pushes the page on the front of the free list. With 3072 at the head, freeing 5120 stores 3072
// in its first four bytes and makes 5120 the head. Its entries are wiped, so anything still needed
// from them must be read before the call.
void Tree::free_page(std::uint32_t offset) {
  CachedPage& cp = fetch(offset);
  cp.bytes.fill(0);
  put_u32(cp.bytes.data(), header_.free_page);
  cp.dirty = true;
  header_.free_page = offset;
  header_dirty_ = true;
  touched();
}

void Tree::flush() {
  if (!changed_ && !header_dirty_) return;
  // The pages of the latest entries (those still in the tree; a later change may have taken
  // one out again).
  std::vector<std::uint32_t> last;
  // Each entry is searched again because splits and merges may have moved it to another page since
  // it was inserted. Only an exact match counts, as descend may stop on a later entry.
  for (const auto& [key, recno] : latest_) {
    Cursor c;
    if (descend(c, key, recno) && c.key == key && c.recno == recno) last.push_back(c.path.back().page);
  }
  latest_.clear();
  auto written_last = [&](const CachedPage* cp) { return std::find(last.begin(), last.end(), cp->offset) != last.end(); };
  std::vector<CachedPage*> pages, pages_last;
  cache_.for_each([&](CachedPage& cp) {
    if (cp.dirty) (written_last(&cp) ? pages_last : pages).push_back(&cp);
  });
  // The order is fixed: other dirty pages first, then the header with its raised version, then the
  // pages holding the latest entries.
  write_pages(pages);
  ++header_.version;
  std::array<std::uint8_t, kPageSize> raw;
  header_.encode(raw.data());
  store_.write(0, raw.data());
  write_pages(pages_last);
  changed_ = false;
  header_dirty_ = false;
  end_step();
}

// Writes the pages in file order; runs of neighbouring pages go out in one write.
void Tree::write_pages(std::vector<CachedPage*>& pages) {
  std::sort(pages.begin(), pages.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
  std::vector<std::uint8_t> run;
  std::size_t i = 0;
  while (i < pages.size()) {
    std::size_t j = i;
    run.clear();
    // Offsets 2048, 3072 and 5120 give two writes, one of two pages at 2048 and one of a single
    // page at 5120.
    while (j < pages.size() && pages[j]->offset == pages[i]->offset + (j - i) * kPageSize) {
      run.insert(run.end(), pages[j]->bytes.begin(), pages[j]->bytes.end());
      pages[j]->dirty = false;
      ++j;
    }
    store_.write(pages[i]->offset, run.data(), j - i);
    i = j;
  }
}

// Copies the entries out, keys included, so that they can be moved between pages while those pages
// are rewritten. One spare place is reserved for the item insert_at adds to a full page. right is
// 0 for a leaf.
Tree::Node Tree::decode(std::uint32_t offset) {
  PageView p = page(offset);
  Node node;
  int n = p.count();
  node.items.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i < n; ++i) node.items.push_back({p.child(i), p.recno(i), std::string(p.key(i))});
  node.right = p.child(n);
  return node;
}

// init lays the slots out afresh, so entries can be written in order whatever the page held
// before. The node must have no more than max_items entries and each key must have exactly
// key_size bytes, because that many are copied.
void Tree::encode(std::uint32_t offset, const Node& node) {
  PageView p = page_for_write(offset);
  p.init();
  int n = static_cast<int>(node.items.size());
  for (int i = 0; i < n; ++i) {
    std::uint8_t* it = p.item(i);
    put_u32(it, node.items[i].child);
    put_u32(it + 4, node.items[i].recno);
    std::memcpy(it + 8, node.items[i].key.data(), header_.key_size);
  }
  put_u32(p.item(n), node.right);
  p.set_count(n);
}
// ---- search -------------------------------------------------------------------------

// First entry on the page not below (value, recno). A value shorter than the key compares
// as a prefix, and then every entry carrying that prefix counts as above it.
int Tree::lower_bound(const PageView& p, std::string_view value, std::uint32_t recno,
                      bool past_prefix) const {
  // Binary search in which entries before lo are below the target and entries from hi on are not.
  // With keys AB1, AB2, AC0 and value AB the result is 0, or 2 with past_prefix. For a full key
  // held by records 3 and 9, asking for record 7 gives the index of 9.
  int lo = 0, hi = p.count();
  bool partial = value.size() < header_.key_size;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    // Compares value.size() bytes, so the value must not be longer than a key; descend cuts it to
    // fit.
    int c = std::memcmp(p.key(mid).data(), value.data(), value.size());
    bool below;
    if (c != 0)
      below = c < 0;
    else
      below = past_prefix || (!partial && p.recno(mid) < recno);
    if (below)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Needs a non-empty path whose last index names a real entry. Key and record number are copied so
// that they outlive the page's stay in the cache and let reposition find the place again.
void Tree::load_entry(Cursor& c) {
  const Cursor::Frame& f = c.path.back();
  PageView p = page(f.page);
  c.key.assign(p.key(f.index));
  c.recno = p.recno(f.index);
  c.valid = true;
  c.generation = generation_;
}

// Stands the cursor on the first entry not below the target, or returns false past the end. The
// walk goes down to a leaf even when the match is in a branch: it then ends behind the last entry
// of the match's left subtree, and settling climbs back to the match.
bool Tree::descend(Cursor& c, std::string_view value, std::uint32_t recno, bool past_prefix) {
  StepGuard guard{c};
  if (value.size() > header_.key_size) value = value.substr(0, header_.key_size);
  c.path.clear();
  std::uint32_t off = header_.root;
  for (;;) {
    if (c.path.size() > kMaxDepth) damaged("page loop");
    PageView p = page(off);
    int i = lower_bound(p, value, recno, past_prefix);
    c.path.push_back({off, i});
    if (p.is_leaf()) break;
    // When i equals the count, this is the rightmost child.
    off = p.child(i);
  }
  return settle_after_descent(c);
}

// After a descent that ended past the last entry of a leaf, the next entry is the first
// ancestor entry to the right of the path.
bool Tree::settle_after_descent(Cursor& c) {
  // In a branch frame, index i means the path went through child i, which lies left of entry i.
  // Once that child is used up, entry i is therefore the next one. An emptied path means the end
  // of the index.
  while (!c.path.empty()) {
    Cursor::Frame& f = c.path.back();
    if (f.index < page(f.page).count()) {
      load_entry(c);
      return true;
    }
    c.path.pop_back();
  }
  c.valid = false;
  c.generation = generation_;
  return false;
}

// True means only that some entry at or after value exists; the caller has to compare the key.
// Record number 0 sorts before the real ones, so the first of several equal keys is found.
bool Tree::seek(Cursor& c, std::string_view value) {
  bool ok = descend(c, value, 0);
  end_step();
  return ok;
}

bool Tree::seek_last(Cursor& c, std::string_view value) {
  if (value.size() > header_.key_size) value = value.substr(0, header_.key_size);
  // Past every entry with the prefix, then one back.
  bool after = descend(c, value, 0, true);
  // The step back runs on a copy, so a miss leaves c where the descent put it: on the first entry
  // above the prefix, or invalid past the end. With AB1, AB2, AC0 and value AB the descent reaches
  // AC0 and prev gives AB2.
  Cursor back = c;
  bool found = after ? prev(back) : last(back);
  if (found && back.key.compare(0, value.size(), value) == 0) {
    c = std::move(back);
    end_step();
    return true;
  }
  end_step();
  return false;
}

// Throws away unflushed changes and starts again from what the store holds. Unlike refresh it does
// so without comparing headers, and open cursors have to search again.
void Tree::forget() {
  cache_.clear();
  latest_.clear();
  changed_ = false;
  header_dirty_ = false;
  ++generation_;
  std::array<std::uint8_t, kPageSize> raw;
  store_.read(0, raw.data());
  header_ = Header::decode(raw.data(), store_.name());
  end_ = store_.end();
}

bool Tree::seek_entry(Cursor& c, std::string_view key, std::uint32_t recno) {
  bool ok = descend(c, key, recno);
  end_step();
  return ok;
}

bool Tree::first(Cursor& c) {
  StepGuard guard{c};
  c.path.clear();
  std::uint32_t off = header_.root;
  for (;;) {
    if (c.path.size() > kMaxDepth) damaged("page loop");
    PageView p = page(off);
    c.path.push_back({off, 0});
    if (p.is_leaf()) break;
    off = p.child(0);
  }
  // In an empty index the root leaf has no entry 0; settling then empties the path and reports
  // false.
  bool ok = settle_after_descent(c);
  end_step();
  return ok;
}

bool Tree::last(Cursor& c) {
  StepGuard guard{c};
  c.path.clear();
  std::uint32_t off = header_.root;
  for (;;) {
    if (c.path.size() > kMaxDepth) damaged("page loop");
    PageView p = page(off);
    if (p.is_leaf()) {
      c.path.push_back({off, p.count() - 1});
      break;
    }
    // A branch frame records the child taken, here the rightmost, whose index equals the count.
    // The leaf frame names an entry instead, hence count - 1, which is -1 for an empty root.
    c.path.push_back({off, p.count()});
    off = p.child(p.count());
  }
  bool ok = c.path.back().index >= 0;
  if (ok)
    load_entry(c);
  else {
    c.valid = false;
    c.generation = generation_;
  }
  end_step();
  return ok;
}

// Makes the path valid again after the tree changed under the cursor. The entry the cursor
// stood on may be gone: then it stands on the one after it, and `exact` tells.
bool Tree::reposition(Cursor& c) {
  // descend overwrites c.key and c.recno with what it finds, and the comparison below needs the
  // old values.
  std::string key = c.key;
  std::uint32_t recno = c.recno;
  if (!descend(c, key, recno)) return false;
  return c.key == key && c.recno == recno;
}

bool Tree::next(Cursor& c) {
  StepGuard guard{c};
  if (c.generation != generation_) {
    if (!c.valid) return false;
    bool exact = reposition(c);
    if (!c.valid) return false;
    if (!exact) {  // already on the entry after the vanished one
      end_step();
      return true;
    }
  }
  if (!c.valid || c.path.empty()) return false;
  Cursor::Frame& f = c.path.back();
  PageView p = page(f.page);
  if (!p.is_leaf()) {
    // The successor of a branch entry is the first entry of the leaf at the far left of the child
    // after it. The index is raised first because push_back may move the frames and leave f
    // dangling.
    std::uint32_t off = p.child(++f.index);
    for (;;) {
      if (c.path.size() > kMaxDepth) damaged("page loop");
      PageView q = page(off);
      c.path.push_back({off, 0});
      if (q.is_leaf()) break;
      off = q.child(0);
    }
    if (page(c.path.back().page).count() == 0) damaged("empty page inside the tree");
    load_entry(c);
  } else if (f.index + 1 < p.count()) {
    ++f.index;
    load_entry(c);
  } else {
    // The leaf is used up. The parent's index already names the entry after this child, so
    // settling finds the successor without a search.
    c.path.pop_back();
    settle_after_descent(c);
  }
  end_step();
  return c.valid;
}

bool Tree::prev(Cursor& c) {
  StepGuard guard{c};
  if (c.generation != generation_) {
    if (!c.valid) return false;
    reposition(c);  // on the entry itself or the one after it: either way step back
    if (!c.valid) {
      // The vanished entry was the greatest, so its predecessor is now the last one. With A, B, C
      // and the cursor on a removed C, this gives B.
      bool ok = last(c);
      return ok;
    }
  }
  if (!c.valid || c.path.empty()) return false;
  Cursor::Frame& f = c.path.back();
  PageView p = page(f.page);
  if (!p.is_leaf()) {
    // The predecessor of a branch entry is the last entry of the leaf at the far right of its own
    // left child.
    std::uint32_t off = p.child(f.index);
    for (;;) {
      if (c.path.size() > kMaxDepth) damaged("page loop");
      PageView q = page(off);
      if (q.is_leaf()) {
        if (q.count() == 0) damaged("empty page inside the tree");
        c.path.push_back({off, q.count() - 1});
        break;
      }
      c.path.push_back({off, q.count()});
      off = q.child(q.count());
    }
    load_entry(c);
  } else if (f.index > 0) {
    --f.index;
    load_entry(c);
  } else {
    c.path.pop_back();
    for (;;) {
      if (c.path.empty()) {
        c.valid = false;
        break;
      }
      Cursor::Frame& up = c.path.back();
      // A path that went through child 2 has entry 1 just before it; one that went through child 0
      // has nothing smaller on this page, so the climb goes on.
      if (up.index > 0) {
        --up.index;
        load_entry(c);
        break;
      }
      c.path.pop_back();
    }
  }
  end_step();
  return c.valid;
}

// ---- changes ------------------------------------------------------------------------

bool Tree::insert(std::string_view key, std::uint32_t recno) {
  if (key.size() != header_.key_size) damaged("key of the wrong length");
  Cursor c;
  if (header_.unique) {
    if (descend(c, key, 0) && c.key == key) return false;
  }
  // Walks down again without descend, which would settle on an ancestor entry when the place is
  // behind a leaf's last one. New entries always go into a leaf, so the unsettled path is needed.
  c.path.clear();
  std::uint32_t off = header_.root;
  for (;;) {
    if (c.path.size() > kMaxDepth) damaged("page loop");
    PageView p = page(off);
    int i = lower_bound(p, key, recno);
    if (i < p.count() && p.recno(i) == recno && p.key(i) == key) {
      end_step();
      return false;
    }
    c.path.push_back({off, i});
    if (p.is_leaf()) break;
    off = p.child(i);
  }
  int at = c.path.back().index;
  insert_at(c.path, c.path.size() - 1, at, Item{0, recno, std::string(key)});
  // Keeps just the newest kLatestEntries insertions, oldest first, for flush to order its writes
  // by.
  if (latest_.size() == kLatestEntries) latest_.erase(latest_.begin());
  latest_.emplace_back(key, recno);
  end_step();
  return true;
}

// Puts `item` at `index` of the page at path[level]; the page's child at `index` stays on
// the item's right, item.child on its left. A full page splits: its lower half moves to a
// new page and the middle item goes up with that page as its left child.
void Tree::insert_at(std::vector<Cursor::Frame>& path, std::size_t level, int index, Item item) {
  std::uint32_t off = path[level].page;
  {
    PageView p = page(off);
    if (p.has_room()) {
      if (!p.slot_usable(p.count() + 1)) damaged("bad free slot in page " + std::to_string(off));
      page_for_write(off).insert(index, item.child, item.recno, item.key);
      return;
    }
  }
  // With max_items 4, the fifth item makes mid 2: items 0 and 1 go to the new lower page, item 2
  // goes up, and items 3 and 4 stay.
  Node node = decode(off);
  node.items.insert(node.items.begin() + index, std::move(item));
  std::size_t mid = node.items.size() / 2;
  Node lower;
  lower.items.assign(std::make_move_iterator(node.items.begin()),
                     std::make_move_iterator(node.items.begin() + static_cast<long>(mid)));
  Item middle = std::move(node.items[mid]);
  // The middle item's left child holds keys between the lower half and the middle item, so it
  // becomes the lower page's rightmost child.
  lower.right = middle.child;
  Node upper;
  upper.items.assign(std::make_move_iterator(node.items.begin() + static_cast<long>(mid) + 1),
                     std::make_move_iterator(node.items.end()));
  upper.right = node.right;
  std::uint32_t lower_off = allocate_page();
  encode(lower_off, lower);
  // The upper half keeps the old offset, so the parent's existing pointer remains right and the
  // parent gains just one item, with the lower page on its left.
  encode(off, upper);
  middle.child = lower_off;
  // A split root gets a new root above it with one item and two children. All leaves move one
  // level down together, which keeps their depths equal.
  if (level == 0) {
    Node root;
    root.right = off;
    root.items.push_back(std::move(middle));
    std::uint32_t root_off = allocate_page();
    encode(root_off, root);
    header_.root = root_off;
    header_dirty_ = true;
    return;
  }
  insert_at(path, level - 1, path[level - 1].index, std::move(middle));
}

bool Tree::remove(std::string_view key, std::uint32_t recno) {
  // A key of another length cannot be in the index, so it counts as not found, whereas insert
  // raises an error for it.
  if (key.size() != header_.key_size) return false;
  Cursor c;
  bool found = descend(c, key, recno) && c.key == key && c.recno == recno;
  if (!found) {
    // An index written elsewhere may not keep equal keys in record order: look through
    // all entries with this key.
    for (bool ok = descend(c, key, 0); ok && c.key == key; ok = next(c))
      if (c.recno == recno) {
        found = true;
        break;
      }
  }
  if (found) remove_at(c);
  end_step();
  return found;
}

void Tree::remove_at(Cursor& c) {
  std::vector<Cursor::Frame>& path = c.path;
  // A copy, because the push_back calls below may move the frames.
  Cursor::Frame f = path.back();
  PageView p = page(f.page);
  if (!p.is_leaf()) {
    // Replace the entry by its predecessor, the last entry of the leaf at the end of its
    // left subtree, and take that one out of its leaf instead.
    std::uint32_t off = p.child(f.index);
    for (;;) {
      if (path.size() > kMaxDepth) damaged("page loop");
      PageView q = page(off);
      if (q.is_leaf()) {
        if (q.count() == 0) damaged("empty page inside the tree");
        path.push_back({off, q.count() - 1});
        break;
      }
      path.push_back({off, q.count()});
      off = q.child(q.count());
    }
    PageView leaf = page(path.back().page);
    int li = path.back().index;
    std::string pred_key(leaf.key(li));
    std::uint32_t pred_recno = leaf.recno(li);
    page_for_write(f.page).set_entry(f.index, pred_recno, pred_key);
  }
  // The path now ends in a leaf in either case, so entries are taken only from leaves and
  // rebalancing starts at the bottom.
  Cursor::Frame leaf = path.back();
  page_for_write(leaf.page).remove(leaf.index);
  rebalance(path, path.size() - 1);
  // Rebalancing may have moved entries between pages, so the path no longer describes a position.
  c.valid = false;
}

// Restores the half-page minimum of path[level] after a removal: borrow through the parent
// from a sibling that can spare an entry, else merge with a sibling and fix the parent.
void Tree::rebalance(std::vector<Cursor::Frame>& path, std::size_t level) {
  std::uint32_t off = path[level].page;
  PageView p = page(off);
  // The root has no minimum. A branch root emptied by a merge gives way to its one remaining
  // child, and the tree loses a level; an empty leaf root stays. The child must be read before
  // free_page wipes the page.
  if (level == 0) {
    if (p.count() == 0 && !p.is_leaf()) {
      header_.root = p.child(0);
      header_dirty_ = true;
      free_page(off);
    }
    return;
  }
  if (p.count() >= header_.half_page) return;

  std::uint32_t parent_off = path[level - 1].page;
  int at = path[level - 1].index;
  Node parent = decode(parent_off);
  Node node = decode(off);
  int parent_n = static_cast<int>(parent.items.size());
  auto child_of = [&](int i) { return i < parent_n ? parent.items[i].child : parent.right; };

  if (at > 0) {
    std::uint32_t left_off = child_of(at - 1);
    Node left = decode(left_off);
    if (left.items.size() > header_.half_page) {
      // The separator comes down to the front of this node and the left sibling's last item
      // replaces it. With half_page 2, left A B C, separator D and node E become A B, C and D E.
      // The left page's old rightmost child goes along as the left child of D.
      Item& sep = parent.items[at - 1];
      node.items.insert(node.items.begin(), Item{left.right, sep.recno, sep.key});
      Item moved = std::move(left.items.back());
      left.items.pop_back();
      left.right = moved.child;
      sep.recno = moved.recno;
      sep.key = std::move(moved.key);
      encode(left_off, left);
      encode(off, node);
      encode(parent_off, parent);
      return;
    }
  }
  if (at < parent_n) {
    std::uint32_t right_off = child_of(at + 1);
    Node right = decode(right_off);
    if (right.items.size() > header_.half_page) {
      // The mirror case: node A, separator B and right C D E become A B, C and D E. The child in
      // front of the moved item becomes this node's rightmost.
      Item& sep = parent.items[at];
      node.items.push_back(Item{node.right, sep.recno, sep.key});
      Item moved = std::move(right.items.front());
      right.items.erase(right.items.begin());
      node.right = moved.child;
      sep.recno = moved.recno;
      sep.key = std::move(moved.key);
      encode(right_off, right);
      encode(off, node);
      encode(parent_off, parent);
      return;
    }
  }
  // Merge: the left page's entries, the separator, the right page's entries go into the
  // right page (the one the parent's next pointer already names); the left page is freed.
  int sep_index = at > 0 ? at - 1 : at;
  std::uint32_t left_off = child_of(sep_index);
  std::uint32_t right_off = child_of(sep_index + 1);
  Node left = at > 0 ? decode(left_off) : std::move(node);
  Node right = at > 0 ? std::move(node) : decode(right_off);
  Item& sep = parent.items[sep_index];
  Node merged;
  merged.items = std::move(left.items);
  merged.items.push_back(Item{left.right, sep.recno, sep.key});
  for (Item& it : right.items) merged.items.push_back(std::move(it));
  merged.right = right.right;
  // Neither sibling could spare an entry, so the sum is at most half_page + (half_page - 1) + 1,
  // or twice half_page. The check matters when a header's half_page is more than half of
  // max_items.
  if (merged.items.size() > header_.max_items) damaged("page overflow while merging");
  encode(right_off, merged);
  // The erased item carried the pointer to the left page, so separator and pointer go together,
  // and the pointer to the merged page moves into their place.
  parent.items.erase(parent.items.begin() + sep_index);
  encode(parent_off, parent);
  free_page(left_off);
  path[level - 1].index = sep_index;
  // The parent has lost an entry and may now be below the minimum itself, so the repair can climb
  // as far as the root.
  rebalance(path, level - 1);
}

// ---- whole-tree walks ---------------------------------------------------------------

std::uint64_t Tree::count_keys() {
  std::uint64_t total = 0;
  std::vector<std::pair<std::uint32_t, std::size_t>> stack{{header_.root, 0}};
  // A page named twice (a loop, or children shared) would be counted over and over.
  std::vector<bool> seen(end_ / kPageSize, false);
  while (!stack.empty()) {
    auto [off, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxDepth) damaged("page loop");
    // An offset beyond the table is let through here, since page() rejects it with its own
    // message.
    if (off / kPageSize < seen.size()) {
      if (seen[off / kPageSize]) damaged("page " + std::to_string(off) + " used twice");
      seen[off / kPageSize] = true;
    }
    PageView p = page(off);
    total += static_cast<std::uint64_t>(p.count());
    if (!p.is_leaf())
      for (int i = 0; i <= p.count(); ++i) stack.push_back({p.child(i), depth + 1});
    // Ending the step after each page lets the cache reuse frames, so counting a large index does
    // not hold all its pages at once.
    end_step();
  }
  return total;
}

// Returns normally only if the whole tree passes; the first fault found is thrown. strict adds two
// demands: pages other than the root at least half full, and equal keys in rising record order.
void Tree::check(bool strict) {
  strict_ = strict;
  int leaf_depth = -1;
  std::string last_key;
  std::uint32_t last_recno = 0;
  bool any = false;
  std::vector<bool> seen(end_ / kPageSize, false);
  check_page(header_.root, 0, leaf_depth, last_key, last_recno, any, seen);
  end_step();
}

// Visits entries in key order: each left child, then its item, and at the end the rightmost child.
// last_key and last_recno carry over from page to page, so comparing with the previous entry alone
// checks the order across the whole tree.
void Tree::check_page(std::uint32_t offset, int depth, int& leaf_depth, std::string& last_key,
                      std::uint32_t& last_recno, bool& any, std::vector<bool>& seen) {
  if (offset / kPageSize >= seen.size() || offset < kPageSize || offset % kPageSize)
    damaged("bad page reference " + std::to_string(offset));
  if (seen[offset / kPageSize]) damaged("page " + std::to_string(offset) + " used twice");
  seen[offset / kPageSize] = true;
  Node node = decode(offset);
  bool leaf = node.items.empty() ? node.right == 0 : node.items[0].child == 0;
  if (leaf) {
    // The first leaf reached sets the depth that the other leaves must match.
    if (leaf_depth < 0) leaf_depth = depth;
    if (leaf_depth != depth) damaged("leaves at different depths");
    if (node.items.empty() && depth > 0) damaged("empty page inside the tree");
  }
  if (!leaf && (node.items.empty() || node.right == 0))
    damaged("page " + std::to_string(offset) + " has a missing child");
  if (strict_ && depth > 0 && node.items.size() < header_.half_page)
    damaged("page " + std::to_string(offset) + " less than half full");
  auto visit = [&](const Item& it) {
    if (it.recno == 0) damaged("record number 0 in page " + std::to_string(offset));
    if (any) {
      // std::string compares bytes as unsigned, the same order memcmp gives in lower_bound.
      int c = it.key.compare(last_key);
      if (c < 0 || (c == 0 && (header_.unique || (strict_ && it.recno <= last_recno))))
        damaged("keys out of order in page " + std::to_string(offset));
    }
    any = true;
    last_key = it.key;
    last_recno = it.recno;
  };
  for (const Item& it : node.items) {
    if (leaf != (it.child == 0)) damaged("page " + std::to_string(offset) + " mixes leaf and branch");
    if (!leaf) check_page(it.child, depth + 1, leaf_depth, last_key, last_recno, any, seen);
    visit(it);
  }
  if (!leaf) check_page(node.right, depth + 1, leaf_depth, last_key, last_recno, any, seen);
}

}  // namespace kestrel::rdd::ntx

// The NTX B-tree over a page store: every key once (interior entries are real entries),
// all leaves at one depth, non-root pages at least half full, freed pages chained LIFO from
// the header. Equal keys are ordered by record number, so (key, record) names one entry.
//
// The tree caches pages and writes them back on flush(); it takes no locks itself (the
// index above it does). refresh() drops the cache when the header shows another process's
// change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/rdd/ntx/page.h"
#include "kestrel/rdd/ntx/page_cache.h"
#include "kestrel/rdd/ntx/store.h"

namespace kestrel::rdd::ntx {

// A place in the key order. While `generation` matches the tree's, `path` is valid;
// otherwise the tree finds the place again from `key` and `recno`.
struct Cursor {
  struct Frame {
    std::uint32_t page;
    int index;  // entry index on the last frame, child index on the ones above it
  };
  std::vector<Frame> path;
  std::uint64_t generation = 0;
  bool valid = false;  // false: before the first or after the last entry
  std::string key;
  std::uint32_t recno = 0;
};

class Tree {
 public:
  // Writes an empty index (header and an empty root page) into an empty store.
  static void format(PageStore& store, const Header& header);

  Tree(PageStore& store, std::size_t cache_pages = 4096);
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const Header& header() const { return header_; }
  PageStore& store() { return store_; }
  const std::string& name() const { return store_.name(); }
  std::uint64_t generation() const { return generation_; }

  // Cache-only mode: a reading step that runs without the update lock. Held pages are a
  // consistent picture of the file as the header last showed it; when the step needs a page
  // not held, `on_miss` is asked to take the lock and tell whether the header still shows the
  // same state; if so the step goes on reading the file, else it throws CacheMiss (and must be
  // run again after refresh()).
  struct CacheMiss {};
  void set_cache_only(std::function<bool()> on_miss) { on_miss_ = std::move(on_miss); }
  void end_cache_only() { on_miss_ = nullptr; }
  // Whether the header on disk still shows what the held pages belong to.
  bool header_unchanged();

  // Re-reads the header; when another writer changed the file, forgets every cached page.
  // Returns true on such a change.
  bool refresh();

  // Adds (key, recno); false when it is there already, or the index is unique and has the key.
  bool insert(std::string_view key, std::uint32_t recno);
  // Takes (key, recno) out; false when it is not there.
  bool remove(std::string_view key, std::uint32_t recno);
  // Writes changed pages and the header with its update counter advanced. The pages that
  // hold the latest entries added since the last flush go last, after the header: a kill
  // part-way through leaves at least one of those entries out of the file, which a look for
  // the keys of the last records finds, instead of leaving entries missing only elsewhere.
  void flush();
  // How many of the latest added entries flush() writes last.
  static constexpr std::size_t kLatestEntries = 8;
  // Drops every cached page and unwritten change and reads the header again (after a
  // failure in the middle of a change, so that half a change is never written).
  void forget();
  bool dirty() const { return changed_ || header_dirty_; }
  // More pages held than the cache should keep (changed pages stay until flushed).
  bool cache_full() const { return cache_.full(); }

  // Positions on the first entry whose key begins with at least `value` in byte order
  // (a value shorter than the key compares as a prefix). False: past the last entry.
  bool seek(Cursor& c, std::string_view value);
  // Positions on the last entry whose key begins with `value`; when there is none, where
  // seek() would. Returns whether an entry beginning with `value` was found.
  bool seek_last(Cursor& c, std::string_view value);
  // Positions on (key, recno) itself or the entry after where it would be.
  bool seek_entry(Cursor& c, std::string_view key, std::uint32_t recno);
  bool first(Cursor& c);
  bool last(Cursor& c);
  bool next(Cursor& c);
  bool prev(Cursor& c);

  std::uint64_t count_keys();
  // Walks the whole tree and throws NtxError at the first structural fault. Strict also
  // asks for the half-full pages this tree keeps (other writers need not).
  void check(bool strict = false);

 private:
  struct Item {
    std::uint32_t child;
    std::uint32_t recno;
    std::string key;
  };
  struct Node {
    std::vector<Item> items;
    std::uint32_t right = 0;
  };

  PageView page(std::uint32_t offset);        // read-only use
  PageView page_for_write(std::uint32_t offset);
  CachedPage& fetch(std::uint32_t offset, bool key_page = true);
  void end_step();  // a public step is over: its pages may be given up again
  void write_pages(std::vector<CachedPage*>& pages);
  std::uint32_t allocate_page();
  void free_page(std::uint32_t offset);
  Node decode(std::uint32_t offset);
  void encode(std::uint32_t offset, const Node& node);
  [[noreturn]] void damaged(const std::string& what) const;

  int lower_bound(const PageView& p, std::string_view value, std::uint32_t recno,
                  bool past_prefix = false) const;
  bool descend(Cursor& c, std::string_view value, std::uint32_t recno, bool past_prefix = false);
  bool settle_after_descent(Cursor& c);
  void load_entry(Cursor& c);
  bool reposition(Cursor& c);
  void insert_at(std::vector<Cursor::Frame>& path, std::size_t level, int index, Item item);
  void remove_at(Cursor& c);
  void rebalance(std::vector<Cursor::Frame>& path, std::size_t level);
  void check_page(std::uint32_t offset, int depth, int& leaf_depth, std::string& last_key,
                  std::uint32_t& last_recno, bool& any, std::vector<bool>& seen);
  void touched() { ++generation_; changed_ = true; }

  PageStore& store_;
  Header header_;
  std::uint32_t end_ = 0;  // next never-used page offset
  PageCache cache_;
  std::uint64_t step_ = 1;  // advances when a public step ends
  std::uint64_t generation_ = 1;
  bool changed_ = false;
  bool header_dirty_ = false;
  bool strict_ = false;
  std::function<bool()> on_miss_;
  // The entries added since the last flush, the latest kLatestEntries of them.
  std::vector<std::pair<std::string, std::uint32_t>> latest_;
};

}  // namespace kestrel::rdd::ntx

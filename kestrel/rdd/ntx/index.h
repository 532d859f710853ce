// An open NTX index file: the tree over its file, used the way stations sharing the file
// must use it. In shared use every change takes the update lock exclusively, and a reading
// step takes it shared whenever it must read a page from the file; the header's update
// counter tells whether another station changed the file (then the cached pages go). Changes
// are written before the lock is let go. In exclusive use nothing is locked and changes are
// written on flush() (or when the page cache fills).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/os/hostfile.h"
#include "kestrel/rdd/ntx/build.h"
#include "kestrel/rdd/ntx/file_store.h"
#include "kestrel/rdd/ntx/tree.h"

namespace kestrel::rdd::ntx {

class Index {
 public:
  // Opens an existing index file; throws NtxError (naming the file) when it cannot be opened
  // or is not a sound index (DOS code 32 on a share conflict).
  static std::unique_ptr<Index> open(const std::string& path, os::Access access, os::Share share,
                                     std::size_t cache_pages = 4096);
  // Creates the file (or empties an existing one) and builds it: `fill` adds every record's
  // key to the builder it is given.
  static std::unique_ptr<Index> create(const std::string& path, os::Share share, const Header& header,
                                       const std::function<void(Builder&)>& fill,
                                       BuildOptions options = {}, std::size_t cache_pages = 4096);

  // Writes what is still held (a failure here can no longer be reported).
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  const std::string& path() const { return path_; }
  const Header& header() const { return tree_->header(); }
  // Advances whenever the tree changes or is read again after another station's change.
  std::uint64_t generation() const { return tree_->generation(); }
  bool shared() const { return store_->shared(); }
  bool writable() const { return store_->file().access() != os::Access::Read; }

  // Reading steps (see Tree for what each one does).
  bool seek(Cursor& c, std::string_view value);
  bool seek_last(Cursor& c, std::string_view value);
  bool first(Cursor& c);
  bool last(Cursor& c);
  bool next(Cursor& c);
  bool prev(Cursor& c);
  std::uint64_t count_keys();
  void check();
  // Whether the entry (key, recno) is there; in a unique index, whether the key is.
  bool contains(std::string_view key, std::uint32_t recno);

  // Changes.
  bool insert(std::string_view key, std::uint32_t recno);
  bool remove(std::string_view key, std::uint32_t recno);
  void replace(std::string_view old_key, std::string_view new_key, std::uint32_t recno);
  // Builds the whole index again from `fill`, keeping its header (key, unique flag).
  void rebuild(const std::function<void(Builder&)>& fill, BuildOptions options = {});
  void flush();

  // Called before any page of this index goes to the file, so that the records its entries
  // name reach the table first (the work area writes its gathered appends).
  void set_before_write(std::function<void()> f) { before_write_ = std::move(f); }
  // Gives the open file another name, replacing a file of that name; the index stays open.
  // Returns 0 or a DOS code.
  int rename_to(const std::string& path);

 private:
  Index(std::string path, std::unique_ptr<FileStore> store, std::size_t cache_pages);

  template <class F>
  auto reading(Cursor* c, F&& f);
  template <class F>
  auto changing(F&& f);

  std::string path_;
  std::unique_ptr<FileStore> store_;
  std::unique_ptr<Tree> tree_;
  std::size_t cache_pages_;
  std::function<void()> before_write_;
};

}  // namespace kestrel::rdd::ntx

/*
 * Turns keys that arrive in any order into a finished index file by sorting them and then laying
 * out whole tree pages, with no insertion into an existing tree. Entries gather in memory as they
 * are added, and each full batch is sorted and written to a scratch file as a run. Finishing reads
 * them back in order through a Source, either the sorted buffer or a merge of the runs, and the
 * tree writer pulls the number of entries counted beforehand. All adding must come before
 * finishing, which sorts the buffer or gives it up to make room for the merge.
 */
#include "kestrel/rdd/ntx/build.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <queue>
#include <system_error>

namespace kestrel::rdd::ntx {

namespace {

// Packs up to eight bytes with the first one highest, so comparing two numbers compares the bytes
// in order. Shorter input is filled with zeros at the low end, which cannot upset the order
// because all entries of one build have the same size.
std::uint64_t load_prefix(const std::uint8_t* e, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | (i < size ? e[i] : 0);
  return v;
}

// Eight bytes as a big-endian word: words compare as their bytes do.
std::uint64_t load_word(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Entries in byte order, a word at a time: keys with a long common beginning (codes such as
// "item 000123") would otherwise spend the sort in memcmp calls.
bool entry_less(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = load_word(a + i), y = load_word(b + i);
    if (x != y) return x < y;
  }
  // Fewer than eight bytes remain here; reading them as a word would run past the entry.
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

void write_all(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(off));
    // A signal before any byte was written is no failure, so the same write is tried again. A
    // partial write moves all three positions on and the loop sends the rest.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw std::system_error(errno ? errno : EIO, std::generic_category(), "index build scratch file");
    p += w;
    n -= static_cast<std::size_t>(w);
    off += static_cast<std::uint64_t>(w);
  }
}

void read_all(int fd, std::uint8_t* p, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    // Zero bytes means the scratch file ended before the run did. That throws as well, since
    // asking again would never finish the loop.
    if (r <= 0) throw std::system_error(errno ? errno : EIO, std::generic_category(), "index build scratch file");
    p += r;
    n -= static_cast<std::size_t>(r);
    off += static_cast<std::uint64_t>(r);
  }
}

// The tallest tree of height h holds (max+1)^h - 1 keys.
std::uint64_t capacity(int max_items, int height) {
  std::uint64_t c = 1;
  for (int i = 0; i < height; ++i) {
    // Stops before the product can overflow 64 bits. The answer is then 2^63 - 1, more than any
    // real key count, and leaves the caller room to add to it. In the ordinary case, 4 items a
    // page and height 2 give 5 * 5 - 1 = 24.
    if (c > (std::uint64_t{1} << 40)) return ~std::uint64_t{0} >> 1;
    c *= static_cast<std::uint64_t>(max_items) + 1;
  }
  return c - 1;
}

}  // namespace

// Sorted entries (key bytes, then the record number big-endian), one at a time.
class Builder::Source {
 public:
  virtual ~Source() = default;
  virtual const std::uint8_t* next() = 0;
};

// Walks the sorted refs and hands out pointers straight into the builder's buffer, so the buffer
// must stay as it is while this source is in use.
class Builder::MemorySource final : public Builder::Source {
 public:
  MemorySource(const Builder& b) : b_(b) {}
  const std::uint8_t* next() override {
    while (i_ < b_.refs_.size()) {
      const std::uint8_t* e = b_.buffer_.data() + std::size_t{b_.refs_[i_++].index} * b_.entry_size_;
      // The record number is part of the sort, so the entry kept for a repeated key in a unique
      // index is the one with the lowest record number.
      if (b_.header_.unique && last_ && std::memcmp(last_, e, b_.header_.key_size) == 0) continue;
      last_ = e;
      return e;
    }
    return nullptr;
  }

 private:
  const Builder& b_;
  std::size_t i_ = 0;
  const std::uint8_t* last_ = nullptr;
};

// Merges the sorted runs through a heap of run numbers, ordered by the entry each run stands on.
// The pointer it returns is to its own copy and holds until the following call.
class Builder::MergeSource final : public Builder::Source {
 public:
  MergeSource(const Builder& b) : b_(b), current_(b.entry_size_), last_(b.entry_size_) {
    // Half the memory limit is shared among the runs: with 64 MiB and 4 runs each reads 8 MiB at a
    // time. The floor of 256 entries keeps reads from becoming tiny when there are many runs, even
    // if that exceeds the share.
    std::size_t per_run = b.options_.memory_limit / (2 * std::max<std::size_t>(b.runs_.size(), 1));
    std::size_t entries = std::max<std::size_t>(per_run / b.entry_size_, 256);
    for (const Run& r : b.runs_) {
      Reader rd;
      rd.next_offset = r.offset;
      rd.left = r.count;
      rd.chunk = entries;
      readers_.push_back(std::move(rd));
    }
    // A run must have its first chunk loaded before it enters the heap, because the heap compares
    // the buffered entries themselves.
    for (std::size_t i = 0; i < readers_.size(); ++i)
      if (refill(readers_[i])) heap_.push(i);
  }
  const std::uint8_t* next() override {
    while (!heap_.empty()) {
      std::size_t i = heap_.top();
      // The run leaves the heap before its position moves, as changing the entry of a run still
      // inside would break the heap's order.
      heap_.pop();
      Reader& rd = readers_[i];
      // Copied out first, since the refill below may overwrite the buffer the entry lies in.
      std::memcpy(current_.data(), rd.buf.data() + rd.pos, b_.entry_size_);
      rd.pos += b_.entry_size_;
      if (rd.pos < rd.buf.size() || refill(rd)) heap_.push(i);
      if (b_.header_.unique && have_last_ &&
          std::memcmp(last_.data(), current_.data(), b_.header_.key_size) == 0)
        continue;
      last_ = current_;
      have_last_ = true;
      return current_.data();
    }
    return nullptr;
  }

 private:
  struct Reader {
    std::vector<std::uint8_t> buf;
    std::size_t pos = 0;
    std::uint64_t next_offset = 0;
    std::uint64_t left = 0;
    std::size_t chunk = 0;
  };
  // Loads the run's following chunk; false means the run is used up, and its buffer is released
  // and it stays out of the heap.
  bool refill(Reader& rd) {
    if (rd.left == 0) {
      rd.buf.clear();
      rd.buf.shrink_to_fit();
      return false;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rd.left, rd.chunk));
    rd.buf.resize(n * b_.entry_size_);
    read_all(b_.scratch_fd_, rd.buf.data(), rd.buf.size(), rd.next_offset);
    rd.next_offset += rd.buf.size();
    rd.left -= n;
    rd.pos = 0;
    return true;
  }
  // The standard queue keeps its largest element on top, so the comparison is reversed to bring up
  // the smallest entry.
  struct Greater {
    const MergeSource* m;
    bool operator()(std::size_t a, std::size_t b) const {
      const Reader& ra = m->readers_[a];
      const Reader& rb = m->readers_[b];
      return std::memcmp(ra.buf.data() + ra.pos, rb.buf.data() + rb.pos, m->b_.entry_size_) > 0;
    }
  };
  const Builder& b_;
  std::vector<Reader> readers_;
  // The comparator holds this object's address, so a MergeSource has to stay where it was
  // constructed.
  std::priority_queue<std::size_t, std::vector<std::size_t>, Greater> heap_{Greater{this}};
  std::vector<std::uint8_t> current_, last_;
  bool have_last_ = false;
};

Builder::Builder(const Header& header, BuildOptions options)
    : header_(header), options_(std::move(options)), entry_size_(header.key_size + 4u) {
  std::size_t per_entry = entry_size_ + sizeof(SortRef);
  // Three quarters of the limit goes to entries and their sort refs together, but a run holds at
  // least 1024 entries however small the limit is.
  run_capacity_ = std::max<std::size_t>(options_.memory_limit * 3 / 4 / per_entry, 1024);
}

Builder::~Builder() {
  if (scratch_fd_ >= 0) ::close(scratch_fd_);
}

// Stores the key at exactly the header's key size, cut or padded with spaces, followed by the
// record number. A full buffer is spilled first, so the new entry starts the next run.
void Builder::add(std::string_view key, std::uint32_t recno) {
  if (refs_.size() >= run_capacity_) spill();
  std::size_t at = buffer_.size();
  if (buffer_.capacity() == 0) {
    // Grow in steps, but never past one run.
    buffer_.reserve(std::min(run_capacity_, std::size_t{1} << 16) * entry_size_);
  } else if (at + entry_size_ > buffer_.capacity()) {
    buffer_.reserve(std::min(buffer_.capacity() * 2, run_capacity_ * entry_size_));
  }
  buffer_.resize(at + entry_size_);
  std::uint8_t* e = buffer_.data() + at;
  std::size_t n = std::min<std::size_t>(key.size(), header_.key_size);
  std::memcpy(e, key.data(), n);
  std::memset(e + n, ' ', header_.key_size - n);
  std::uint8_t* r = e + header_.key_size;
  // High byte first, so that a plain byte comparison puts equal keys in record order: record 258
  // is stored as 0, 0, 1, 2.
  r[0] = static_cast<std::uint8_t>(recno >> 24);
  r[1] = static_cast<std::uint8_t>(recno >> 16);
  r[2] = static_cast<std::uint8_t>(recno >> 8);
  r[3] = static_cast<std::uint8_t>(recno);
  // The first sixteen bytes travel with the ref, so most comparisons need not touch the buffer.
  // The index is taken before the push and is therefore this entry's place in the buffer.
  refs_.push_back({load_prefix(e, entry_size_), entry_size_ > 8 ? load_prefix(e + 8, entry_size_ - 8) : 0,
                   static_cast<std::uint32_t>(refs_.size())});
  ++added_;
  peak_ = std::max(peak_, buffer_.capacity() + refs_.capacity() * sizeof(SortRef));
}

void Builder::sort_buffer() {
  const std::uint8_t* base = buffer_.data();
  std::size_t size = entry_size_;
  std::sort(refs_.begin(), refs_.end(), [base, size](const SortRef& a, const SortRef& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.second != b.second) return a.second < b.second;
    // The two words already cover the whole entry here. An 8-byte date key, for example, makes a
    // 12-byte entry: the key in the first word, the record number in the second.
    if (size <= 16) return false;
    return entry_less(base + std::size_t{a.index} * size + 16, base + std::size_t{b.index} * size + 16, size - 16);
  });
}

void Builder::spill() {
  if (refs_.empty()) return;
  sort_buffer();
  if (scratch_fd_ < 0) {
    std::string dir = options_.scratch_dir.empty() ? std::filesystem::temp_directory_path().string()
                                                   : options_.scratch_dir;
    // The scratch file has no name, so it disappears when its descriptor closes. Where such a file
    // cannot be opened, a named one is made and unlinked at once to the same effect.
    scratch_fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (scratch_fd_ < 0) {
      std::string tmpl = dir + "/ntxbuildXXXXXX";
      scratch_fd_ = ::mkstemp(tmpl.data());
      if (scratch_fd_ < 0) throw std::system_error(errno, std::generic_category(), "index build scratch file");
      ::unlink(tmpl.c_str());
    }
  }
  // Notes where the run begins before the writes below move the end of the file.
  Run run{scratch_end_, refs_.size()};
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{1} << 20);
  for (const SortRef& r : refs_) {
    const std::uint8_t* e = buffer_.data() + std::size_t{r.index} * entry_size_;
    out.insert(out.end(), e, e + entry_size_);
    if (out.size() >= (std::size_t{1} << 20)) {
      write_all(scratch_fd_, out.data(), out.size(), scratch_end_);
      scratch_end_ += out.size();
      out.clear();
    }
  }
  write_all(scratch_fd_, out.data(), out.size(), scratch_end_);
  scratch_end_ += out.size();
  runs_.push_back(run);
  // Clearing keeps the allocated capacity for the next run.
  buffer_.clear();
  refs_.clear();
}

// The tree's shape is worked out from the number of entries, so that number must be known before
// the first page is laid. For a unique index this takes a separate pass over the source to count
// the distinct keys.
void Builder::finish(PageStore& store, std::uint16_t version) {
  if (runs_.empty()) {
    sort_buffer();
    std::uint64_t n = 0;
    if (header_.unique) {
      MemorySource counter(*this);
      while (counter.next()) ++n;
    } else {
      n = refs_.size();
    }
    MemorySource src(*this);
    write_tree(store, src, n, version);
    return;
  }
  spill();
  // Swapping with empty vectors really frees the memory, which the merge buffers are about to use.
  std::vector<std::uint8_t>().swap(buffer_);
  std::vector<SortRef>().swap(refs_);
  std::uint64_t n = 0;
  if (header_.unique) {
    MergeSource counter(*this);
    while (counter.next()) ++n;
  } else {
    for (const Run& r : runs_) n += r.count;
  }
  MergeSource src(*this);
  write_tree(store, src, n, version);
}

// Lays n sorted entries into a tree of the least height that holds them. Each subtree gets
// as few children as can carry its share, and the share is spread evenly over them, so no
// page but the root falls under half full. Pages go out in the order they are finished.
std::uint64_t Builder::write_tree(PageStore& store, Source& src, std::uint64_t n,
                                  std::uint16_t version) {
  const int max = header_.max_items;
  int height = 1;
  while (capacity(max, height) < n) ++height;

  // One page buffer per level is enough, because the tree is written depth first and has a single
  // unfinished page at each level.
  std::vector<std::vector<std::uint8_t>> pages(static_cast<std::size_t>(height),
                                               std::vector<std::uint8_t>(kPageSize));
  std::vector<std::uint8_t> out;
  const std::size_t out_pages = 256;
  out.reserve(out_pages * kPageSize);
  // The first page is left for the header, so tree pages start one page in.
  std::uint32_t out_start = kPageSize;
  std::uint32_t next_offset = kPageSize;
  store.truncate(0);

  auto emit = [&](const std::uint8_t* page) {
    if (out.size() == out_pages * kPageSize) {
      store.write(out_start, out.data(), out_pages);
      out_start += static_cast<std::uint32_t>(out.size());
      out.clear();
    }
    out.insert(out.end(), page, page + kPageSize);
    std::uint32_t at = next_offset;
    next_offset += kPageSize;
    return at;
  };
  // Takes the next entry from the source, so the calls must come in key order across the whole
  // tree.
  auto put_entry = [&](PageView& p, int i, std::uint32_t child) {
    const std::uint8_t* e = src.next();
    if (!e) throw NtxError(store.name(), "index build lost keys");
    std::uint8_t* it = p.item(i);
    put_u32(it, child);
    const std::uint8_t* r = e + header_.key_size;
    put_u32(it + 4, (std::uint32_t{r[0]} << 24) | (std::uint32_t{r[1]} << 16) |
                        (std::uint32_t{r[2]} << 8) | r[3]);
    std::memcpy(it + 8, e, header_.key_size);
  };

  auto fill = [&](auto& self, int h, std::uint64_t count) -> std::uint32_t {
    std::uint8_t* buf = pages[static_cast<std::size_t>(h - 1)].data();
    PageView p(buf, header_);
    p.init();
    if (h == 1) {
      for (int i = 0; i < static_cast<int>(count); ++i) put_entry(p, i, 0);
      p.set_count(static_cast<int>(count));
      return emit(buf);
    }
    std::uint64_t below = capacity(max, h - 1);
    // Each child but the last is followed by one key kept in this page, hence the division by
    // below + 1, rounded up. With 4 items a page and 10 keys: 3 children, 2 keys here, and the
    // other 8 spread as 3, 3 and 2.
    std::uint64_t children = (count + 1 + below) / (below + 1);
    std::uint64_t spread = count - (children - 1);
    std::uint64_t base = spread / children, extra = spread % children;
    for (std::uint64_t c = 0; c < children; ++c) {
      // The subtree comes before its separating key: it must draw its smaller keys from the source
      // first, and its page offset is known only once it is emitted.
      std::uint32_t child = self(self, h - 1, base + (c < extra ? 1 : 0));
      p = PageView(buf, header_);  // the page buffer of this level is untouched below
      if (c + 1 < children)
        put_entry(p, static_cast<int>(c), child);
      else
        p.set_child(static_cast<int>(c), child);
    }
    p.set_count(static_cast<int>(children - 1));
    return emit(buf);
  };
  std::uint32_t root = fill(fill, height, n);
  if (!out.empty()) store.write(out_start, out.data(), out.size() / kPageSize);

  // Written last, as the root is the final page to be emitted and its offset is not known earlier.
  Header h = header_;
  h.root = root;
  h.free_page = 0;
  h.version = version;
  std::vector<std::uint8_t> head(kPageSize);
  h.encode(head.data());
  store.write(0, head.data());
  return n;
}

}  // namespace kestrel::rdd::ntx

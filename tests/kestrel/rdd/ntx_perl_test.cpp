// Indexes written here, read by an independent reader (Perl's XBase::Index): it must list
// them in the order of an independent sort of the values, and seek the first key not below
// a value, for character, numeric (negatives too), date and compound keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "kestrel/rdd/ntx/build.h"
#include "kestrel/rdd/ntx/key.h"
#include "kestrel/rdd/ntx/tree.h"

namespace ntx = kestrel::rdd::ntx;
namespace fs = std::filesystem;

namespace {

// Writes the same keys into two in-memory indexes, one built in bulk and one by shuffled inserts,
// saves each to disk and has a Perl script read it. The script prints one record number a line in
// index order, then a line starting with "seek" for each value looked up. The C++ side works out
// the same list from the original values, so keys encoded wrongly or put in the wrong order show
// up as a difference. The tests supply values, their keys and the seeks, and expect_listing does
// the rest.
const char* kLister = R"(
use strict; use XBase::Index;
my ($file, $type, @seeks) = @ARGV;
my $idx = XBase::Index->new($file, type => $type) or die XBase::Index->errstr;
$idx->prepare_select;
while (my ($k, $v) = $idx->fetch) { print "$v\n"; }
for my $s (@seeks) {
  $idx->prepare_select_eq($s);
  my ($k, $v) = $idx->fetch;
  print "seek ", (defined $v ? $v : 0), "\n";
}
)";

class PerlReader : public ::testing::Test {
 public:
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs, so it has to cope
    // with a directory that was never made.
    if (std::system("perl -MXBase::Index -e 1 2>/dev/null") != 0)
      GTEST_SKIP() << "Perl XBase::Index is not installed (scripts/setup.sh installs it)";
    std::string tmpl = (fs::path(::testing::TempDir()) / "ntxperlXXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "list.pl") << kLister;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Writes the store as a file and returns what Perl lists: the record numbers in index
  // order, then the record number each seek lands on (0 at the end).
  std::vector<std::uint32_t> perl_list(ntx::MemoryPageStore& store, const std::string& type,
                                       const std::vector<std::string>& seeks = {}) {
    fs::path file = dir_ / "T.ntx";
    // The stream is a temporary that closes at the end of the statement, so the whole file is
    // written before Perl opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(store.bytes().data()),
               static_cast<std::streamsize>(store.bytes().size()));
    std::string cmd = "perl " + (dir_ / "list.pl").string() + " " + file.string() + " " + type;
    // The quotes keep blanks within a compound value together as one argument. A seek value must
    // not itself contain a single quote.
    for (const std::string& s : seeks) cmd += " '" + s + "'";
    std::vector<std::uint32_t> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[256];
    while (p && std::fgets(line, sizeof line, p)) {
      std::string l = line;
      // Both kinds of line give a plain number: "seek 17" and "17" each add 17. The conversion
      // stops at the newline.
      out.push_back(static_cast<std::uint32_t>(std::stoul(l.rfind("seek ", 0) == 0 ? l.substr(5) : l)));
    }
    // A script that dies gives a nonzero status, so a listing cut short is reported as such. A
    // pipe that did not open counts as a failure too.
    EXPECT_EQ(p ? ::pclose(p) : -1, 0) << cmd;
    return out;
  }

  fs::path dir_;
};

// Record numbers ordered by value, equal values by record number.
template <class V>
std::vector<std::uint32_t> sorted_recnos(const std::vector<V>& values) {
  std::vector<std::uint32_t> r(values.size());
  for (std::uint32_t i = 0; i < r.size(); ++i) r[i] = i + 1;
  std::stable_sort(r.begin(), r.end(), [&](auto a, auto b) { return values[a - 1] < values[b - 1]; });
  return r;
}

// The index built both ways: in one bulk pass, and by inserts in shuffled order (which
// splits pages as it goes).
void build_both(const ntx::Header& h, const std::vector<std::string>& keys, ntx::MemoryPageStore& bulk,
                ntx::MemoryPageStore& inserted) {
  ntx::Builder b(h);
  for (std::uint32_t i = 0; i < keys.size(); ++i) b.add(keys[i], i + 1);
  b.finish(bulk);
  // The store must hold a header and an empty tree before a Tree can be opened on it.
  ntx::Tree::format(inserted, h);
  ntx::Tree t(inserted);
  std::vector<std::uint32_t> order(keys.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i + 1;
  // The fixed seed gives the same order of inserts, and so the same page splits, on each run.
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (std::uint32_t r : order) ASSERT_TRUE(t.insert(keys[r - 1], r));
  // Perl is given the store's bytes, so changes still held by the tree have to be written first.
  t.flush();
}

// Where our own seek lands, as a record number (0 at the end).
std::uint32_t our_seek(ntx::MemoryPageStore& store, const std::string& value) {
  ntx::Tree t(store);
  ntx::Cursor c;
  return t.seek(c, value) ? c.recno : 0;
}

template <class V>
std::uint32_t first_not_below(const std::vector<V>& values, const V& v) {
  // Among equal values the lowest record number comes first, which is also where a seek has to
  // land.
  for (std::uint32_t r : sorted_recnos(values))
    if (!(values[r - 1] < v)) return r;
  return 0;
}

template <class V>
void expect_listing(PerlReader& t, const ntx::Header& h, const std::vector<std::string>& keys,
                    const std::vector<V>& values, const std::string& type,
                    const std::vector<std::pair<std::string, V>>& seeks) {
  ntx::MemoryPageStore bulk("bulk"), inserted("inserted");
  build_both(h, keys, bulk, inserted);
  std::vector<std::uint32_t> want = sorted_recnos(values);
  std::vector<std::string> perl_seeks;
  for (const auto& s : seeks) {
    perl_seeks.push_back(s.first);
    // The expected seek results follow the listing, in the order in which the script prints them.
    want.push_back(first_not_below(values, s.second));
  }
  for (ntx::MemoryPageStore* store : {&bulk, &inserted}) {
    EXPECT_EQ(t.perl_list(*store, type, perl_seeks), want) << store->name();
  }
}

}  // namespace

TEST_F(PerlReader, CharacterKeys) {
  std::mt19937 rng(1);
  // Bytes from 0x80 up check that keys compare as unsigned bytes; as signed characters they would
  // sort below the letters.
  const char* syll[] = {"ab", "AB", "\x80\xA0", "\xE0\xE1", "\xF0", "zz", "Mo", "\x9F"};
  std::vector<std::string> values, keys;
  for (int i = 0; i < 3000; ++i) {
    std::string v;
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) v += syll[rng() % 8];
    // The encoded key serves as the value as well, so the expected order is the plain byte order
    // of the padded text.
    values.push_back(ntx::encode_character_key(v, 12));
    keys.push_back(values.back());
  }
  ntx::Header h = ntx::Header::for_key(12, 0, "NAME", false);
  std::vector<std::pair<std::string, std::string>> seeks;
  for (std::string v : {"AB", "Mo\x80", "\xE0", "zzzzzzzzzzzz"}) seeks.emplace_back(v, v);
  expect_listing(*this, h, keys, values, "C", seeks);
}

TEST_F(PerlReader, NumericKeysWithNegatives) {
  std::mt19937 rng(2);
  std::vector<double> values;
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) {
    // The cast to int comes before the subtraction, which would wrap around in unsigned
    // arithmetic. Values run from -2000.00 to 1999.99.
    double v = static_cast<double>(static_cast<int>(rng() % 400000) - 200000) / 100;
    // At least 60 zeros give a run of equal keys in the middle of the range.
    if (i % 50 == 0) v = 0;
    values.push_back(v);
    keys.push_back(ntx::encode_numeric_key(v, 8, 2));
  }
  ntx::Header h = ntx::Header::for_key(8, 2, "AMOUNT", false);
  // Each seek is given twice: as the text handed to Perl and as the number used to work out the
  // expected record.
  std::vector<std::pair<std::string, double>> seeks = {{"-1234.5", -1234.5}, {"0", 0}, {"17.25", 17.25}};
  // Perl compares numbers; ours are the encoded keys of the same values.
  ntx::MemoryPageStore bulk("bulk"), inserted("inserted");
  build_both(h, keys, bulk, inserted);
  // Our own seek is tried first, with encoded keys, so a fault in the encoding can be told from a
  // difference in how Perl looks numbers up.
  for (const auto& [text, v] : seeks)
    EXPECT_EQ(our_seek(bulk, ntx::encode_numeric_key(v, 8, 2)), first_not_below(values, v)) << v;
  expect_listing(*this, h, keys, values, "N", seeks);
}

TEST_F(PerlReader, DateKeys) {
  std::mt19937 rng(3);
  std::vector<std::int32_t> values;
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) {
    // Every fortieth date is empty. Its day number 0 sorts first among the values, as its blank
    // key must in the index.
    std::int32_t jd = i % 40 == 0 ? 0 : 2415021 + static_cast<std::int32_t>(rng() % 60000);
    values.push_back(jd);
    keys.push_back(ntx::encode_date_key(jd));
  }
  ntx::Header h = ntx::Header::for_key(8, 0, "DATE", false);
  std::vector<std::pair<std::string, std::int32_t>> seeks = {{"19700101", 2440588}, {"20261221", 2461396}};
  expect_listing(*this, h, keys, values, "D", seeks);
}

TEST_F(PerlReader, CompoundKeys) {
  // UPPER(NAME)+DTOS(DATE): a character key whose order is (name, date).
  std::mt19937 rng(4);
  std::vector<std::tuple<std::string, std::string>> values;
  std::vector<std::string> keys;
  for (int i = 0; i < 2500; ++i) {
    // There are only 35 different names for 2500 records, so the date often decides the order.
    std::string name = ntx::encode_character_key(std::string(1, static_cast<char>('A' + rng() % 5)) +
                                                     std::to_string(rng() % 7), 10);
    std::string date = ntx::encode_date_key(2451545 + static_cast<std::int32_t>(rng() % 900));
    values.emplace_back(name, date);
    // The name is padded to 10 characters before the date is joined on, so dates line up and the
    // bytes compare as name first, then date. The key is 18 long.
    keys.push_back(name + date);
  }
  ntx::Header h = ntx::Header::for_key(18, 0, "UPPER(NAME)+DTOS(DATE)", false);
  // The value ends in the middle of the date. "2001" sorts below "20010101", so the seek lands on
  // the first C3 entry dated 2001 or later, or on the next name if there is none.
  std::vector<std::pair<std::string, std::tuple<std::string, std::string>>> seeks = {
      {"C3        2001", {ntx::encode_character_key("C3", 10), "2001"}}};
  expect_listing(*this, h, keys, values, "C", seeks);
}

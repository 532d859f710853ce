/*
 * Checks the bytes of table and memo files against literal texts, offsets and block numbers worked
 * out by hand. The number, memo pointer and header tests stay in memory: they call an encoder or
 * decoder, or edit an encoded header and parse it again. The file tests write through DbfFile or
 * DbtFile in a temporary directory, take the raw bytes with slurp, and in some cases put edited
 * bytes back with spit and open the file again. The table tests share sample_layout, and their
 * byte offsets and sizes follow from its field order and widths, so a change to it shifts them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "kestrel/core/error.h"
#include "kestrel/rdd/dbf.h"
#include "kestrel/rdd/dbt.h"
#include "kestrel/rdd/table_error.h"
#include "tests/kestrel/rdd/tempdir.h"

namespace kestrel::rdd {
namespace {

using testing::TempDir;

using testing::slurp;
// Replaces the whole file, and the temporary stream closes at the end of the statement, so the
// bytes can be read by the next open. Binary mode keeps line-end bytes as they are.
void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A star in `text` also says that encode_numeric must answer false for the value.
struct NumCase {
  double v;
  int len, dec;
  const char* text;
};

TEST(DbfFormat, NumericFieldTextBothWays) {
  // Halves round away from zero (-99.5 gives -100), and 1.005 gives 1.01 although the nearest
  // double lies just below it. A negative that rounds to zero loses its sign. 1000 with two
  // decimals needs seven characters, so a width of six is starred with the point kept in its
  // place.
  const NumCase cases[] = {
      {12.5, 10, 2, "     12.50"}, {-3.25, 10, 2, "     -3.25"}, {0, 10, 2, "      0.00"},
      {1.005, 6, 2, "  1.01"},     {-0.001, 6, 2, "  0.00"},    {123456, 6, 0, "123456"},
      {1234567, 6, 0, "******"},   {1000, 6, 2, "***.**"},      {-99.5, 5, 0, " -100"},
      {0.5, 3, 1, "0.5"},          {7, 1, 0, "7"},              {1234567890123456.0, 20, 0, "    1234567890123456"},
  };
  for (const NumCase& c : cases) {
    char out[32] = {};
    bool fits = encode_numeric(c.v, c.len, c.dec, out);
    // The text is taken by width, so encode_numeric need not end it with a zero byte.
    EXPECT_EQ(std::string(out, c.len), c.text) << c.v;
    EXPECT_EQ(fits, std::strchr(c.text, '*') == nullptr) << c.v;
  }
  // A blank field is valid and counts as zero, unlike text that is no number. `integral` turns
  // false only for valid numbers with a decimal point; refused texts keep it true, even "***.**".
  struct DecCase {
    const char* text;
    bool empty, valid, integral;
    double d;
  } decs[] = {
      {"     12.50", false, true, false, 12.5}, {"    -3.25 ", false, true, false, -3.25},
      {"          ", true, true, true, 0},      {"  00042", false, true, true, 42},
      {" - 7", false, true, true, -7},          {"  1x2", false, false, true, 0},
      {"***.**", false, false, true, 0},        {"    .5", false, true, false, 0.5},
  };
  for (const auto& c : decs) {
    NumericText n = decode_numeric(c.text);
    EXPECT_EQ(n.empty, c.empty) << c.text;
    EXPECT_EQ(n.valid, c.valid) << c.text;
    EXPECT_EQ(n.integral, c.integral) << c.text;
    EXPECT_DOUBLE_EQ(n.d, c.d) << c.text;
  }
  EXPECT_EQ(decode_numeric("  -12").i, -12);
}

TEST(DbfFormat, MemoBlockNumbers) {
  std::uint32_t b = 99;
  EXPECT_TRUE(decode_memo_block("         1", b));
  EXPECT_EQ(b, 1u);
  EXPECT_TRUE(decode_memo_block("0000000012", b));
  EXPECT_EQ(b, 12u);
  EXPECT_TRUE(decode_memo_block("          ", b));
  EXPECT_EQ(b, 0u);
  EXPECT_FALSE(decode_memo_block("   12ab   ", b));
  // Eleven nines are more than 32 bits can hold, so the number is refused, not wrapped.
  EXPECT_FALSE(decode_memo_block("99999999999", b));
  char out[10];
  encode_memo_block(4321, out);
  EXPECT_EQ(std::string(out, 10), "      4321");
}

// D, L and M are given without widths; make_dbf_layout fills in 8, 1 and 10. With the flag byte a
// record takes 50 bytes, and the header takes 193.
DbfLayout sample_layout() {
  return make_dbf_layout({{"NAME", 'C', 20}, {"SUM", 'N', 10, 2}, {"D", 'D'}, {"OK", 'L'}, {"TEXT", 'M'}});
}

TEST(DbfFormat, LayoutOfANewTable) {
  DbfLayout l = sample_layout();
  EXPECT_EQ(l.header.version, 0x83);
  EXPECT_EQ(l.header.header_length, 32 + 5 * 32 + 1);
  EXPECT_EQ(l.header.record_length, 1 + 20 + 10 + 8 + 1 + 10);
  // D comes after the flag byte, NAME and SUM: 1 + 20 + 10.
  EXPECT_EQ(l.fields[2].offset, 31u);
  EXPECT_EQ(l.field_index("sum"), 1);
  EXPECT_EQ(l.field_index("none"), -1);
  // In turn: no fields, a leading digit, a blank in the name, eleven characters, an unknown type,
  // a number too wide, N(3,2) with no room for a digit before the point, zero width, and two names
  // that differ only in case.
  for (auto bad : std::vector<std::vector<Field>>{
           {}, {{"1A", 'C', 1}}, {{"A B", 'C', 1}}, {{"ELEVENCHARS", 'C', 1}}, {{"A", 'X', 1}},
           {{"A", 'N', 21}}, {{"A", 'N', 3, 2}}, {{"A", 'C', 0}}, {{"A", 'C', 1}, {"a", 'N', 1}}}) {
    EXPECT_THROW(make_dbf_layout(bad), TableError);
  }
  // 300 is 1 * 256 + 44, more than one length byte holds, so both parts must survive the round
  // trip.
  DbfLayout wide = make_dbf_layout({{"LONG", 'C', 300}});
  DbfLayout back = parse_dbf_header(encode_dbf_header(wide), "t");
  EXPECT_EQ(back.fields[0].length, 300) << "long character fields keep their high byte";
}

// Header variants of other writers, as byte edits on a header we write.
TEST(DbfFormat, HeaderVariantsOfOtherWriters) {
  DbfLayout l = sample_layout();
  l.header.count = 0;
  std::string h = encode_dbf_header(l);
  h[1] = 0x1A;  // year mod 100
  EXPECT_EQ(parse_dbf_header(h, "t").header.year, 2026);
  h[1] = 0x7E;  // year - 1900
  EXPECT_EQ(parse_dbf_header(h, "t").header.year, 2026);
  h[1] = 0x5F;
  EXPECT_EQ(parse_dbf_header(h, "t").header.year, 1995);

  std::string extra = h;  // one more byte after the descriptor end
  extra.push_back('\0');
  // The header length is stored low byte first. It must grow with the string, or the added byte
  // would not belong to the header.
  extra[8] = static_cast<char>(extra.size() & 0xFF);
  extra[9] = static_cast<char>(extra.size() >> 8);
  DbfLayout e = parse_dbf_header(extra, "t");
  EXPECT_EQ(e.fields.size(), 5u);
  EXPECT_EQ(e.header.header_length, h.size() + 1);

  std::string foreign = h;
  foreign[32 + 11] = 'c';  // lower-case type letter
  foreign[32] = 'n';       // lower-case name: "nAME"
  EXPECT_EQ(parse_dbf_header(foreign, "t").fields[0].name, "NAME");
}

TEST(DbfFormat, DamagedHeadersAreRefusedWithAReason) {
  std::string good = encode_dbf_header(sample_layout());
  // Each edit starts from a fresh copy of the good header, so every case carries a single kind of
  // damage.
  auto edit = [&](auto f) {
    std::string h = good;
    f(h);
    return h;
  };
  const std::string cases[] = {
      good.substr(0, 20),
      good.substr(0, 100),
      edit([](std::string& h) { h[0] = 0x42; }),
      edit([](std::string& h) { h[8] = 10; h[9] = 0; }),
      edit([](std::string& h) { h[10] = 5; h[11] = 0; }),
      edit([](std::string& h) { h[32 + 11] = 'Q'; }),
      edit([](std::string& h) { h[64 + 32 + 16] = 7; }),   // date field width 7
      edit([](std::string& h) { h[32 + 32 + 17] = 9; }),   // N(10,9)
      edit([](std::string& h) { h[32] = 0; }),             // unnamed field
      edit([](std::string& h) { h[32] = 0x0D; }),          // no fields
      edit([](std::string& h) { h.back() = 'x'; }),        // no descriptor end
  };
  for (const std::string& c : cases) {
    try {
      parse_dbf_header(c, "T.DBF");
      ADD_FAILURE() << "accepted a damaged header";
    } catch (const TableError& e) {
      EXPECT_EQ(e.gen_code, EG_CORRUPTION);
      EXPECT_EQ(e.file, "T.DBF");
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos);
    }
  }
}

// Fits sample_layout only: byte 0 stays blank as the flag of a live record, and NAME starts at
// byte 1. The cut at 20 keeps a long name out of SUM.
std::string record_of(const DbfLayout& l, const std::string& name) {
  std::string r(l.header.record_length, ' ');
  std::memcpy(r.data() + 1, name.data(), std::min<std::size_t>(name.size(), 20));
  return r;
}

TEST(DbfFormat, AppendsKeepFileAndHeaderConsistentAtEveryStep) {
  TempDir dir;
  std::string path = dir.file("T.DBF");
  DbfLayout l = sample_layout();
  DbfFile::create(path, l);
  for (os::Share share : {os::Share::DenyNone, os::Share::DenyAll}) {
    DbfFile f;
    f.open(path, os::Access::ReadWrite, share);
    // The second pass opens the file the first one left, so it starts at 3 and ends at 6.
    std::uint32_t start = f.count();
    for (int i = 0; i < 3; ++i) {
      std::uint32_t n = f.append_record(record_of(l, "row" + std::to_string(start + i)).data());
      EXPECT_EQ(n, start + i + 1);
      if (share == os::Share::DenyNone) {
        // Shared: every append is on the disk at once, header and end mark included.
        std::string bytes = slurp(path);
        EXPECT_EQ(bytes.size(), l.header.header_length + n * l.header.record_length + 1u);
        EXPECT_EQ(bytes.back(), kEndMark);
        EXPECT_EQ(parse_dbf_header(bytes, path).header.count, n);
      }
    }
    std::string rec(l.header.record_length, '\0');
    // Records count from 1 but the row texts from 0: record start + 3 holds "row" with start + 2.
    f.read_record(start + 3, rec.data());
    EXPECT_EQ(rec.substr(1, 4), "row" + std::to_string(start + 2));
    rec[0] = kDeleted;
    f.write_record(start + 3, rec.data());
    f.close();
  }
  std::string bytes = slurp(path);
  EXPECT_EQ(bytes.size(), l.header.header_length + 6u * l.header.record_length + 1);
  EXPECT_EQ(parse_dbf_header(bytes, path).header.count, 6u);
  // The flag of record 6 lies after the header and five records: 193 + 5 * 50 = 443.
  EXPECT_EQ(bytes[l.header.header_length + 5 * l.header.record_length], kDeleted);
}

TEST(DbfFormat, TablesCutShortOrWithoutEndMark) {
  TempDir dir;
  std::string path = dir.file("T.DBF");
  DbfLayout l = sample_layout();
  DbfFile::create(path, l);
  {
    // The block ends the life of this DbfFile before the raw bytes are read below.
    DbfFile f;
    f.open(path, os::Access::ReadWrite, os::Share::DenyAll);
    for (int i = 0; i < 2; ++i) f.append_record(record_of(l, "r").data());
  }
  std::string bytes = slurp(path);
  spit(path, bytes.substr(0, bytes.size() - 1));  // no end mark
  DbfFile f;
  f.open(path, os::Access::Read, os::Share::DenyNone);
  EXPECT_EQ(f.count(), 2u);
  f.close();
  // The full file has 193 + 2 * 50 + 1 = 294 bytes; without the last five, record 2 lacks four of
  // its own.
  spit(path, bytes.substr(0, bytes.size() - 5));  // last record cut short
  try {
    f.open(path, os::Access::Read, os::Share::DenyNone);
    ADD_FAILURE() << "opened a table shorter than its count";
  } catch (const TableError& e) {
    EXPECT_EQ(e.gen_code, EG_CORRUPTION);
  }
  // The failed open must leave the object closed, as the same one is opened again next.
  EXPECT_FALSE(f.is_open());
  try {
    f.open(dir.file("NONE.DBF"), os::Access::Read, os::Share::DenyNone);
  } catch (const TableError& e) {
    EXPECT_EQ(e.gen_code, EG_OPEN);
    EXPECT_EQ(e.os_code, 2);
  }
}

TEST(DbtFormat, MemoChainsAndOtherWritersEnds) {
  TempDir dir;
  std::string path = dir.file("T.DBT");
  DbtFile::create(path);
  std::string longtext(1500, 'x');
  // Puts bytes from 0x80 to 0xBF into the text, so the round trip also covers characters above
  // ASCII.
  for (int i = 0; i < 1500; i += 7) longtext[i] = static_cast<char>(0x80 + i % 64);
  {
    DbtFile m;
    m.open(path, os::Access::ReadWrite, os::Share::DenyNone);
    // An empty text takes no block and answers 0, so the next memo still gets block 1, the first
    // after the header.
    EXPECT_EQ(m.write("", 0), 0u);
    EXPECT_EQ(m.write("short", 0), 1u);
    EXPECT_EQ(m.write(longtext, 0), 2u);
    EXPECT_EQ(m.write("after", 0), 5u) << "1500 + 2 bytes take three blocks";
    EXPECT_EQ(m.read(2), longtext);
    EXPECT_EQ(m.read(1), "short");
    EXPECT_EQ(m.write("changed", 1), 6u) << "shared use: a changed memo goes to a new chain";
    EXPECT_EQ(m.read(1), "short");
  }
  {
    DbtFile m;
    m.open(path, os::Access::ReadWrite, os::Share::DenyAll);
    EXPECT_EQ(m.write("in place", 2), 2u) << "exclusive use: a text that fits stays";
    EXPECT_EQ(m.read(2), "in place");
    // 600 + 2 bytes need two blocks and the chain at 1 has one, so the text goes to 7 and 8, which
    // leaves 9 as the next free block.
    EXPECT_EQ(m.write(std::string(600, 'y'), 1), 7u) << "longer than its chain";
  }
  std::string bytes = slurp(path);
  EXPECT_EQ(bytes[0], 9) << "next free block";
  // A single end mark, no end mark at the end of the file, a dBASE IV block.
  bytes.resize(8 * 512);
  std::memcpy(bytes.data() + 512, "one\x1Ajunk", 8);
  // The length in the block, 0x0B, counts its own eight leading bytes as well: 8 + 3 for "abc".
  // The explicit 8 keeps the zero bytes in the string.
  std::string d4 = std::string("\xFF\xFF\x08\x00\x0B\x00\x00\x00", 8) + "abc";
  bytes += std::string(512, '\0');
  std::memcpy(bytes.data() + 8 * 512, d4.data(), d4.size());
  bytes += "tail without end";
  // Block 9 holds just these 16 bytes, so the read has to stop at the end of the file.
  std::size_t tail = 9;
  bytes.resize(tail * 512 + 16);
  std::memcpy(bytes.data() + tail * 512, "tail without end", 16);
  spit(path, bytes);
  DbtFile m;
  m.open(path, os::Access::Read, os::Share::DenyNone);
  EXPECT_EQ(m.read(1), "one");
  EXPECT_EQ(m.read(8), "abc");
  EXPECT_EQ(m.read(9), "tail without end");
  // Block 40 would start at byte 20480, far past the 4624 bytes of the file.
  EXPECT_THROW(m.read(40), TableError);
}

TEST(DbtFormat, DbaseFourMemoFilesReadWithTheirBlockSizeAndRefuseWrites) {
  TempDir dir;
  std::string path = dir.file("T.DBT");
  // Three blocks of 64 bytes: with blocks of 512, block 1 would start past the end of this file.
  std::string bytes(64 * 3, '\0');
  bytes[0] = 3;   // next free block
  bytes[20] = 64;  // block size
  std::string block = std::string("\xFF\xFF\x08\x00\x0D\x00\x00\x00", 8) + "hello";
  std::memcpy(bytes.data() + 64, block.data(), block.size());
  spit(path, bytes);
  DbtFile m;
  m.open(path, os::Access::ReadWrite, os::Share::DenyNone, true);
  EXPECT_EQ(m.read(1), "hello");
  // The file was opened for writing, so the refusal comes from its format and not from the access
  // mode.
  EXPECT_THROW(m.write("new", 1), TableError);
}

}  // namespace
}  // namespace kestrel::rdd

// Key encodings: the stored bytes, and byte order agreeing with value order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kestrel/rdd/ntx/key.h"

namespace ntx = kestrel::rdd::ntx;

namespace {

// Checks numeric, date, logical and character keys against exact bytes, and numeric keys also
// against the order of their values. The helper builds the negative form by taking each byte from
// 0x5C: '0' becomes ',', '9' becomes '#' and '.' stays as it is. Larger digits thus give smaller
// bytes, and all of them lie below '0', so negatives sort first and in the right order.
std::string negate_text(std::string s) {
  for (char& c : s) c = static_cast<char>(0x5C - static_cast<unsigned char>(c));
  return s;
}

TEST(NtxKey, NumericBytes) {
  struct Case {
    double value;
    int width, decimals;
    std::string want;
  } cases[] = {
      {12.5, 8, 2, "00012.50"},
      {-3.25, 8, 2, negate_text("00003.25")},
      {-3.25, 8, 2, ",,,,).*'"},
      {0, 5, 0, "00000"},
      {-0.001, 8, 2, "00000.00"},  // rounds to zero: no negative form
      {2.675, 6, 2, "002.68"},
      {-99999.99, 8, 2, "#####.##"},
      {123456, 5, 0, "*****"},
      {7, 3, 0, "007"},
      {-7, 3, 0, negate_text("007")},
      {4.5e15, 17, 0, "04500000000000000"},  // whole numbers: integer digits
      {1e19, 20, 0, "10000000000000000000"},  // beyond 64 bits: the float's digits
      {12345678.9, 12, 1, "0012345678.9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ntx::encode_numeric_key(c.value, c.width, c.decimals), c.want) << c.value;
  // Decoding must undo both forms, the negative one being told by its bytes alone since there is
  // no minus sign.
  EXPECT_DOUBLE_EQ(ntx::decode_numeric_key(",,,,).*'"), -3.25);
  EXPECT_DOUBLE_EQ(ntx::decode_numeric_key("00012.50"), 12.5);
}

TEST(NtxKey, NumericByteOrderIsNumericOrder) {
  std::mt19937 rng(5);
  // Both zeros are in the list: they compare equal, so they must give the same key. The random
  // values are rounded to two decimals, as many as the key keeps, so different values cannot share
  // a key.
  std::vector<double> values{0, -0.0, 0.01, -0.01, 9999.99, -9999.99, 1, -1, 10, -10};
  for (int i = 0; i < 2000; ++i)
    values.push_back(std::round(std::uniform_real_distribution<>(-20000, 20000)(rng)) / 100);
  std::sort(values.begin(), values.end());
  for (std::size_t i = 1; i < values.size(); ++i) {
    std::string a = ntx::encode_numeric_key(values[i - 1], 10, 2);
    std::string b = ntx::encode_numeric_key(values[i], 10, 2);
    if (values[i - 1] == values[i])
      EXPECT_EQ(a, b);
    else
      EXPECT_LT(a, b) << values[i - 1] << " " << values[i];
  }
}

TEST(NtxKey, OtherTypes) {
  EXPECT_EQ(ntx::encode_date_key(2440588), "19700101");
  EXPECT_EQ(ntx::encode_date_key(2461396), "20261221");
  EXPECT_EQ(ntx::encode_date_key(0), "        ");
  // A blank sorts below any digit, so empty dates come before the earliest real one.
  EXPECT_LT(ntx::encode_date_key(0), ntx::encode_date_key(1721426));  // 0001-01-01
  EXPECT_EQ(ntx::encode_logical_key(true), "T");
  EXPECT_EQ(ntx::encode_logical_key(false), "F");
  EXPECT_EQ(ntx::encode_character_key("AB", 4), "AB  ");
  // Short text is padded with blanks and long text is cut, so the key always has the asked length.
  EXPECT_EQ(ntx::encode_character_key("ABCDEF", 4), "ABCD");
}

}  // namespace

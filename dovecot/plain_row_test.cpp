#include "dovecot/plain_row.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mailtally::dovecot {
namespace {

constexpr CellFormat kFormats[] = {CellFormat::number, CellFormat::secondsAndMicroseconds};

std::uint64_t bitsOf(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

// Every cell the one-pass conversion takes gets the bits the general conversion gives it, and
// the plain cells of Dovecot's tables are taken: a slip in either direction fails here.
TEST(ConvertPlainRow, GivesEveryCellItTakesTheGeneralConversionsValue) {
  struct Case {
    std::string cell;
    bool asNumber;    // taken in a number column
    bool asDuration;  // taken in a column of seconds and microseconds
  };
  const std::vector<Case> cases = {
      {"0", true, true},
      {"7", true, true},
      {"007", true, true},
      {"123456789012345", true, true},
      {"9007199254740992", true, true},     // 2^53, 16 digits
      {"9007199254740993", false, false},   // beyond: rounding to decide
      {"12345678901234567", false, false},  // 17 digits
      {"1797900000.000123", true, false},   // a last_update timestamp
      {"0.5", true, true},
      {"0.000001", true, true},
      {"1.5", true, true},  // five microseconds as a duration
      {"12.345678", true, true},
      {"0.1234567", true, false},     // seven digits of a fraction are no microseconds
      {"1234567890.1", true, false},  // seconds of ten digits
      {"", false, false},
      {".5", false, false},
      {"5.", false, false},
      {"1.2.3", false, false},
      {"-1", false, false},
      {"+1", false, false},
      {"1e5", false, false},
      {"0x10", false, false},
      {"1_000", false, false},
      {"inf", false, false},
      {" 1", false, false},
      {"1 ", false, false},
  };
  for (const Case& c : cases) {
    for (const CellFormat format : kFormats) {
      const std::string line = "user\t" + c.cell + "\n";
      double value = 0;
      PlainRow row;
      const bool taken = convertPlainRow(line, std::span(&format, 1), &value, row);
      EXPECT_EQ(taken, format == CellFormat::number ? c.asNumber : c.asDuration)
          << c.cell << " format " << static_cast<int>(format);
      if (taken) {
        const auto general = convertCell(c.cell, format);
        ASSERT_TRUE(general.ok()) << c.cell;
        EXPECT_EQ(bitsOf(value), bitsOf(general.value())) << c.cell;
        EXPECT_EQ(row.entity, "user");
        EXPECT_EQ(row.next, line.size());
      }
    }
  }
}

// Random plain cells of every length and both formats, against the general conversion.
TEST(ConvertPlainRow, AgreesWithTheGeneralConversionOnRandomCells) {
  std::mt19937_64 random(20270101);
  for (int i = 0; i < 200'000; ++i) {
    const int wholeDigits = 1 + static_cast<int>(random() % 16);
    const int fractionDigits = static_cast<int>(random() % (17 - wholeDigits));
    std::string cell;
    for (int d = 0; d < wholeDigits; ++d) {
      cell += static_cast<char>('0' + random() % 10);
    }
    if (fractionDigits > 0) {
      cell += '.';
      for (int d = 0; d < fractionDigits; ++d) {
        cell += static_cast<char>('0' + random() % 10);
      }
    }
    for (const CellFormat format : kFormats) {
      const std::string line = "u\t" + cell;
      double value = 0;
      PlainRow row;
      if (convertPlainRow(line, std::span(&format, 1), &value, row)) {
        const auto general = convertCell(cell, format);
        ASSERT_TRUE(general.ok()) << cell;
        ASSERT_EQ(bitsOf(value), bitsOf(general.value())) << cell;
      }
    }
  }
}

TEST(ConvertPlainRow, TakesOnlyALineWithExactlyItsFields) {
  const std::vector<CellFormat> formats(3, CellFormat::number);
  struct Case {
    std::string text;
    bool taken;
    std::string entity;
    std::size_t next;
  };
  const std::vector<Case> cases = {
      {"a@b\t1\t2\t3\nnext\t4\t5\t6\n", true, "a@b", 10},
      {"a\t1\t2\t3\r\n", true, "a", 9},
      {"a\t1\t2\t3", true, "a", 7},  // the last line of a block
      {"\t1\t2\t3\n", true, "", 7},  // an empty entity: the caller names it
      {"a\t1\t2\n", false, "", 0},   // a field short
      {"a\t1\t2\t3\t4\n", false, "", 0},
      {"a\t1\t2\t3\r\r\n", false, "", 0},
      {"a\t1\t\t3\n", false, "", 0},
      {"a\n\t1\t2\t3\n", false, "", 0},  // the tab is on the next line
      {"a", false, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<double> values(formats.size());
    PlainRow row;
    ASSERT_EQ(convertPlainRow(c.text, formats, values.data(), row), c.taken) << c.text;
    if (c.taken) {
      EXPECT_EQ(row.entity, c.entity) << c.text;
      EXPECT_EQ(row.next, c.next) << c.text;
      EXPECT_EQ(values, (std::vector<double>{1, 2, 3})) << c.text;
    }
  }
}

}  // namespace
}  // namespace mailtally::dovecot

/*
 * Runs literal cells through parseNumber and convertCell and compares either the resulting double,
 * down to its bits, or the complete error message. Accepted forms, syntax errors and range errors
 * have a table each, so a new form belongs in the table of the outcome it should have. The last
 * test goes through convertCell instead, with the format chosen from a column name, and shows
 * which cells that format reads differently from parseNumber.
 */
#include "dovecot/number_conversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dovecot/cell_conversion.h"
#include "platform/base/text.h"

namespace mailtally::dovecot {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Equal to 2^-1074, about 4.94e-324. Half of it, about 2.47e-324, is where rounding turns to zero:
// "3e-324" lies above and gives this value, "2e-324" lies below and gives 0.
constexpr double kMinDenormal = std::numeric_limits<double>::denorm_min();
// About 1.7976931348623157e308. "1.7976931348623158e308" still rounds down to it, while
// "1.7976931348623159e308" is past the halfway point to 2^1024 and has to be a range error.
constexpr double kMaxDouble = std::numeric_limits<double>::max();

// Bit for bit, so that -0 differs from 0; every NaN counts as equal.
void expectSameDouble(double actual, double expected, std::string_view cell) {
  // NaN has many bit patterns, so this branch must come before the comparison of bits, which would
  // accept just one of them.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << cell;
    return;
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(actual), std::bit_cast<std::uint64_t>(expected))
      << cell << ": got " << actual << ", want " << expected;
}

// The cells take different routes through parseNumber. "9007199254740992" is 2^53, the last
// integer plainDecimal takes, and 1e-22 has the 22 fraction digits it still divides exactly; one
// more in either direction goes to from_chars. The ties check even rounding: 9007199254740993 lies
// midway between ...992 and ...994 and goes down, 9007199254740995 goes up to ...996. "-1e-400"
// underflows to 0 before the sign is applied, hence -0.0.
TEST(ParseNumber, ConvertsEveryAcceptedForm) {
  const struct {
    std::string_view cell;
    double value;
  } cases[] = {
      // Decimal.
      {"12", 12},
      {"-3.5", -3.5},
      {"+7", 7},
      {".5", 0.5},
      {"5.", 5},
      {"000012", 12},
      {"123.456", 123.456},
      {"0.3", 0.3},
      {"9007199254740992", 9007199254740992.0},
      {"0.0000000000000000000001", 1e-22},
      {"0.00000000000000000000001", 1e-23},
      {"1.0000000000000000000001", 1.0},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"25e-2", 0.25},
      {"-0", -0.0},
      {"0e99999999999999999999", 0},
      // Hexadecimal with its mandatory binary exponent.
      {"0x1p4", 16},
      {"0X1P-2", 0.25},
      {"0x1.8p1", 3},
      {"0x.8p1", 1},
      {"0x1.p1", 2},
      {"-0xABCp0", -2748},
      // Underscores between digits, or right after "0x".
      {"1_000", 1000},
      {"1_0.2_5", 10.25},
      {"1e1_0", 1e10},
      {"0x_1p0", 1},
      {"0x1_0p0", 16},
      {"0xa_bp0", 171},
      // Words, in any case.
      {"inf", kInfinity},
      {"+Inf", kInfinity},
      {"-Infinity", -kInfinity},
      {"INFINITY", kInfinity},
      {"NaN", std::numeric_limits<double>::quiet_NaN()},
      {"nAn", std::numeric_limits<double>::quiet_NaN()},
      // Nearest double, ties to even.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"1.7976931348623158e308", kMaxDouble},
      {"0x1.00000000000008p0", 1.0},
      {"0x1.00000000000018p0", 1.0000000000000004},
      // Denormals, and underflow to zero, are no range errors.
      {"1e-320", 1e-320},
      {"3e-324", kMinDenormal},
      {"2e-324", 0},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"0x1p-1075", 0},
      {"0x1.8p-1075", kMinDenormal},
      {"1e-99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    const auto result = parseNumber(c.cell);
    // A rejected cell has no value to read, so the test stops here. The streamed error is
    // evaluated only when the assertion fails, which is when there is an error to read.
    ASSERT_TRUE(result.ok()) << c.cell << ": " << result.error().message();
    expectSameDouble(result.value(), c.value, c.cell);
  }
}

// Cells fail at different steps. "+nan" is no special value because of its sign, and then has no
// digit. In "0x1e5" the e is a hex digit, so the required p exponent is absent. "0x" is too short
// to count as a hex prefix: its 0 is read as a decimal digit and the x is left over. "1_e5" gets
// through the scan of digits and exponent and is refused by underscoresAreSeparators.
TEST(ParseNumber, RejectsMalformedCellsAsSyntaxErrors) {
  const std::string_view cells[] = {
      "",
      " 1",
      "1 ",
      "\t1",
      "1,5",
      "1.2.3",
      ".",
      "-",
      "+",
      "--1",
      "+-1",
      "12abc",
      "1d",
      // Words: only these, and nan without a sign.
      "+nan",
      "-nan",
      "infx",
      "in",
      "infinityy",
      "nan(1)",
      // Underscores anywhere but between digits.
      "_1",
      "1_",
      "1__0",
      "1_.5",
      "1._5",
      "1_e5",
      "1e_5",
      "1e5_",
      "0x1_p0",
      "_0x1p0",
      // Exponents.
      "1e",
      "1e+",
      "1p4",
      "0x10",
      "0x1.8",
      "0x1e5",
      "0xp1",
      "0x.p1",
      "0x1p",
      "0x1p+",
      "0x1p_1",
      // Other bases and digits.
      "0x",
      "0b101",
      "0o17",
      "\xd9\xa1",
  };
  for (const std::string_view cell : cells) {
    const auto result = parseNumber(cell);
    ASSERT_FALSE(result.ok()) << cell;
    // quote() escapes the cell in the expected text, so this checks which cell is named and not
    // how it is escaped; QuotesTheCellInItsError checks that against literals.
    EXPECT_EQ(result.error().message(),
              "strconv.ParseFloat: parsing " + quote(cell) + ": invalid syntax");
  }
}

// from_chars gives one status for overflow and underflow, and a positive order marks these as
// overflow. The twenty-nines exponent shows why digits stop counting at the cap: it grows to
// 9999999999 and stays there instead of overflowing long long, so the order keeps its sign.
TEST(ParseNumber, ReportsOverflowAsRangeError) {
  const std::string_view cells[] = {"1e400",       "-1e400",    "1.7976931348623159e308",
                                    "0x1p1024",    "-0x1p1024", "1e99999999999999999999",
                                    "0x1p99999999"};
  for (const std::string_view cell : cells) {
    const auto result = parseNumber(cell);
    ASSERT_FALSE(result.ok()) << cell;
    EXPECT_EQ(result.error().message(),
              "strconv.ParseFloat: parsing " + quote(cell) + ": value out of range");
  }
}

// The expected texts are written out by hand, because building them with quote() would compare the
// escaping with itself. Quote, backslash, line feed and a byte that is not valid UTF-8 are
// covered.
TEST(ParseNumber, QuotesTheCellInItsError) {
  EXPECT_EQ(parseNumber("a\"b\\\n").error().message(),
            R"(strconv.ParseFloat: parsing "a\"b\\\n": invalid syntax)");
  EXPECT_EQ(parseNumber("\xff").error().message(),
            R"(strconv.ParseFloat: parsing "\xff": invalid syntax)");
}

// In these columns the digits after the point are a count of microseconds, not a decimal fraction:
// "12.5" is 12 s and 5 us, so 12.000005, and "0.8944" is 8944 us, so 0.008944. With six digits, as
// in "3.999999", both readings agree. Seven digits, a sign, an exponent, an underscore or a
// missing side of the point lead back to the ordinary reading.
TEST(ConvertCell, ReadsDovecotTimesAsSecondsAndMicroseconds) {
  const struct {
    std::string_view column;
    std::string_view cell;
    double value;
  } cases[] = {
      {"user_cpu", "0.8944", 0.008944},
      {"sys_cpu", "0.008944", 0.008944},
      {"clock_time", "12.5", 12.000005},
      {"clock_time", "3.999999", 3.999999},
      {"clock_time", "12345678901.5", 12345678901.000005},
      // Other forms of these cells are ordinary numbers.
      {"user_cpu", "7", 7},
      {"user_cpu", "0.1234567", 0.1234567},
      {"user_cpu", ".5", 0.5},
      {"user_cpu", "5.", 5},
      {"user_cpu", "-0.5", -0.5},
      {"user_cpu", "+0.5", 0.5},
      {"user_cpu", "1_0.5", 10.5},
      {"user_cpu", "1.5e1", 15},
      // Other columns, even with similar names, take the ordinary conversion.
      {"num_logins", "0.8944", 0.8944},
      {"User_cpu", "0.8944", 0.8944},
      {"user_cpu_total", "0.8944", 0.8944},
  };
  for (const auto& c : cases) {
    // The format depends on the exact column name, case included, so "User_cpu" and
    // "user_cpu_total" keep 0.8944 as it is.
    const auto result = convertCell(c.cell, cellFormatOfColumn(c.column));
    ASSERT_TRUE(result.ok()) << c.column << " " << c.cell << ": " << result.error().message();
    expectSameDouble(result.value(), c.value, c.cell);
  }
  // The message has to quote the whole cell, not just the part after the point that could not be
  // read.
  EXPECT_EQ(convertCell("0.x", CellFormat::secondsAndMicroseconds).error().message(),
            R"(strconv.ParseFloat: parsing "0.x": invalid syntax)");
  // 400 nines are far beyond the largest double, about 1.8e308, though the cell has the shape of
  // seconds and microseconds. It must end as a range error that quotes the cell in full.
  const std::string huge = std::string(400, '9') + ".5";
  EXPECT_EQ(convertCell(huge, CellFormat::secondsAndMicroseconds).error().message(),
            "strconv.ParseFloat: parsing \"" + huge + "\": value out of range");
}

}  // namespace
}  // namespace mailtally::dovecot

/*
 * Pins the exact output of the two number forms, special values included, by appending to an empty
 * string and comparing.
 */
#include "metrics/number_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace mailtally::metrics {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pairs 100000 and 1000000, and 0.0001 and 0.00001, sit on either side of the two switches
// between plain and scientific layout. 5e-324 is the smallest positive double and has a
// three-digit exponent.
TEST(NumberFormat, TextRule) {
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {1, "1"},
      {0, "0"},
      {-0.0, "0"},
      {-1, "-1"},
      {kNaN, "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
      {100000, "100000"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {123456.7, "123456.7"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1, "0.1"},
      {1e100, "1e+100"},
      {-2.5, "-2.5"},
      {1600000123.45, "1.60000012345e+09"},
      {4096000, "4.096e+06"},
      {0.16836, "0.16836"},
      {1797902409.530932, "1.797902409530932e+09"},
      {5e-324, "5e-324"},
      {120, "120"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendTextNumber(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

// Unlike the text rule, this one keeps the sign of negative zero and writes positive infinity
// without a plus.
TEST(NumberFormat, ProtobufTextRule) {
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {1, "1"}, {-0.0, "-0"}, {kNaN, "nan"}, {kInf, "inf"}, {-kInf, "-inf"}, {1e6, "1e+06"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendProtoTextDouble(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

}  // namespace
}  // namespace mailtally::metrics

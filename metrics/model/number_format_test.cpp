/*
 * Table tests that pin the exact text of formatted doubles, one table for the exposition form and
 * one for the protobuf form. Each case appends to a fresh string and compares text rather than
 * numbers, which also lets NaN be checked although it equals nothing.
 */
#include "metrics/model/number_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace mailtally::metrics {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cases sit on both sides of each switch in layout or digit method: 999999 has exponent 5 and
// stays plain while 1000000 turns scientific, and 0.0001 stays plain while 0.00001 becomes 1e-05.
// The last value lies above 2^32, so it goes through the general digit search.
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
      // Whole numbers take a way of their own below 2^53.
      {999999, "999999"},
      {-1234567, "-1.234567e+06"},
      {1699730021, "1.699730021e+09"},
      {1e15, "1e+15"},
      {120000000000, "1.2e+11"},
      {9007199254740991, "9.007199254740991e+15"},
      {9007199254740992, "9.007199254740992e+15"},
      {18014398509481984, "1.8014398509481984e+16"},
      // So do values of whole microseconds below 2^32, where no shorter digits read back.
      {0.010108, "0.010108"},
      {1e-06, "1e-06"},
      {-0.5, "-0.5"},
      {1699911265.50336, "1.69991126550336e+09"},
      {8674714572.6080208, "8.67471457260802e+09"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendTextNumber(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

// Negative zero is the case that differs from the text rule.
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

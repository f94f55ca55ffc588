/*
 * Checks the number formatter in two ways. Two tables pin hand-written spellings for the
 * exposition form and the protobuf form, edge values included. A sweep then formats many generated
 * doubles with appendTextNumber and compares each with shortestDigitsText, a slow and plain layout
 * of the digits from std::to_chars. The reference shares no code with the formatter's header, so a
 * formatter shortcut that goes wrong shows up as a difference in text.
 */
#include "metrics/model/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace mailtally::metrics {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
    // The formatter appends, so each case needs an empty string of its own.
    std::string out;
    appendTextNumber(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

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

// The number rule from to_chars' shortest scientific digits, laid out plainly: what every faster
// way of the formatter must agree with, byte for byte.
std::string shortestDigitsText(double value) {
  // The longest shortest-form double, such as -1.7976931348623157e+308, has 24 characters, so
  // to_chars cannot run out of room and its error code needs no check.
  char text[64];
  const char* const end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char* cursor = text;
  std::string out;
  if (*cursor == '-') {
    out += '-';
    ++cursor;
  }
  std::string digits;
  for (; *cursor != 'e'; ++cursor) {
    if (*cursor != '.') {
      digits += *cursor;
    }
  }
  // The cursor stands on the 'e', and what follows is a signed exponent such as +06 or -05, which
  // stoi reads with its sign.
  const int exponent = std::stoi(std::string(cursor + 1, end));
  // The exponent is that of the first digit: 100000 has 5 and stays plain, 1000000 has 6 and
  // becomes 1e+06; 0.0001 has -4 and stays plain, 0.00001 has -5 and becomes 1e-05.
  if (exponent < -4 || exponent >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.' + digits.substr(1);
    }
    const int size = std::abs(exponent);
    return out + (exponent < 0 ? "e-" : "e+") + (size < 10 ? "0" : "") + std::to_string(size);
  }
  if (exponent < 0) {
    // With exponent -4 and the digit 1, three zeros go between the point and the digit: 0.0001.
    return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  // Counts the digits before the point. 120 arrives as 1.2e+02, so two digits fill three places
  // and one zero is added; 123456.7 has seven digits for six places, so the last goes behind the
  // point.
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    return out + digits + std::string(whole - digits.size(), '0');
  }
  return out + digits.substr(0, whole) + '.' + digits.substr(whole);
}

TEST(NumberFormat, EveryWayAgreesWithTheShortestDigits) {
  // A fixed seed repeats the same values on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937_64 random(20270101);
  const auto below = [&](std::uint64_t limit) {
    return std::uniform_int_distribution<std::uint64_t>(0, limit - 1)(random);
  };
  // Whole numbers and whole microseconds of every length, around powers of ten, and any double.
  std::vector<double> values;
  // The last power used is 10^18. The final multiplication gives 10^19, which still fits 64
  // unsigned bits, so the loop ends without wrapping round.
  for (std::uint64_t power = 10; power <= 10000000000000000000u / 10; power *= 10) {
    for (int i = 0; i < 2000; ++i) {
      // For power 1000 this draws from 100 to 999, so each pass covers exactly one length of whole
      // number.
      values.push_back(static_cast<double>(power / 10 + below(power - power / 10)));
      values.push_back(static_cast<double>(power / 10 + below(power - power / 10)) / 1e6);
    }
    for (const std::uint64_t near : {power - 1, power, power + 1}) {
      values.push_back(static_cast<double>(near));
      values.push_back(static_cast<double>(near) / 1e6);
    }
  }
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns reach the whole exponent range, very small and very large values alike;
    // those that happen to be infinities or NaN are left out below.
    const auto bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) {
      values.push_back(value);
    }
  }
  for (const double value : values) {
    for (const double signedValue : {value, -value}) {
      // Negative zero must be skipped because this form writes 0 where the reference would give
      // -0.
      if (signedValue == 0 || std::fabs(signedValue) == 1) {
        continue;  // the rule's own spellings
      }
      std::string out;
      appendTextNumber(out, signedValue);
      // Stops at the first difference, unlike the tables above, which report each failing case.
      ASSERT_EQ(out, shortestDigitsText(signedValue)) << signedValue;
    }
  }
}

}  // namespace
}  // namespace mailtally::metrics

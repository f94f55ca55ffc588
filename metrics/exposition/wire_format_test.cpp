/*
 * Compares the hand-written protobuf encoding with byte sequences spelled out in the tests, so
 * that field order, tags and nested lengths are all fixed. Most cases build a family with the
 * fixtures, encode it through delimited and compare the whole string, starting with the length
 * prefix. The last test calls appendVarint on its own.
 */
#include "metrics/exposition/wire_format.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "metrics/exposition/testdata/families.h"

namespace mailtally::metrics {
namespace {

using namespace fixtures;

// Takes ints because values above 127, such as 0xF0, would be a narrowing error in a list of
// signed chars.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) {
    out += static_cast<char>(value);
  }
  return out;
}

std::string delimited(const MetricFamily& family) {
  std::string out;
  EXPECT_TRUE(appendDelimitedFamily(out, family));
  return out;
}

TEST(WireFormat, HealthGaugeBytes) {
  // The double 1.0, low byte first. The lengths add up from the inside: the label is 7 + 6 = 13,
  // the metric 15 + 11 = 26, and the family 12 + 52 + 2 + 28 = 94.
  const std::string one = bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  const std::string expected = bytes({94}) + bytes({0x0A, 10}) + "dovecot_up" + bytes({0x12, 50}) +
                               "Whether scraping Dovecot's metrics was successful." +
                               bytes({0x18, 1}) + bytes({0x22, 26}) + bytes({0x0A, 13, 0x0A, 5}) +
                               "scope" + bytes({0x12, 4}) + "user" + bytes({0x12, 9, 0x09}) + one;
  EXPECT_EQ(delimited(dovecotUpFamily()), expected);
}

TEST(WireFormat, TimestampPrecedesHistogramAndUnsetFieldsAreLeftOut) {
  // The histogram body is 2 bytes of count, 2 for the empty bucket and 4 for the other, so 8; with
  // its own tag and length and the timestamp the metric has 12, the family 14.
  HistogramValue histogram;
  histogram.sampleCount = 1;
  histogram.bucket = {Bucket{}, Bucket{3, std::nullopt}};
  // Metric: timestamp_ms (6) = 5, then histogram (7) with sample_count and two buckets, the
  // first empty. No name, help or type: the family holds the one metric.
  EXPECT_EQ(delimited(family(std::nullopt, std::nullopt, std::nullopt,
                             metrics(withTimestamp(histogramMetric(std::move(histogram)), 5)))),
            bytes({14, 0x22, 12, 0x30, 5, 0x3A, 8, 0x08, 1, 0x1A, 0, 0x1A, 2, 0x08, 3}));
}

TEST(WireFormat, NegativeAndUnnamedNumbersAreSignExtendedVarints) {
  // Sixty-four set bits at seven per byte: nine full bytes and a last one holding a single bit.
  const std::string minusOne = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  EXPECT_EQ(delimited(family(std::nullopt, std::nullopt, static_cast<MetricType>(-1),
                             metrics(withTimestamp(Metric{}, -1)))),
            bytes({24, 0x18}) + minusOne + bytes({0x22, 11, 0x30}) + minusOne);
  EXPECT_EQ(delimited(family(std::nullopt, std::nullopt, static_cast<MetricType>(9))),
            bytes({2, 0x18, 9}));
}

// Set but empty strings keep their tag and a zero length, while a family with nothing set is just
// the prefix 0.
TEST(WireFormat, EmptyStringsAndFamiliesWithoutMetricsAreWritten) {
  EXPECT_EQ(delimited(family("", "", MetricType::COUNTER)), bytes({6, 0x0A, 0, 0x12, 0, 0x18, 0}));
  EXPECT_EQ(delimited(MetricFamily{}), bytes({0}));
}

TEST(WireFormat, LengthPrefixIsAVarint) {
  // A family of only a help text of n bytes has a body of 1 + varint(n) + n bytes.
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {125, bytes({0x7F})},        // 127-byte body
      {126, bytes({0x80, 0x01})},  // 128-byte body
      {297, bytes({0xAC, 0x02})},  // 300-byte body
  };
  for (const auto& [helpSize, prefix] : cases) {
    SCOPED_TRACE(helpSize);
    const std::string out =
        delimited(family(std::nullopt, std::string(helpSize, 'h'), std::nullopt));
    EXPECT_EQ(out.substr(0, prefix.size()), prefix);
    // The inner length of the help also grows to two bytes at 128, so 297 gives a body of 1 + 2 +
    // 297 = 300.
    EXPECT_EQ(out.size(), prefix.size() + 1 + (helpSize < 128 ? 1 : 2) + helpSize);
  }
}

// Each pair of neighbours such as 127 and 128 straddles a change in length.
TEST(WireFormat, VarintBoundaries) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, bytes({0})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {16384, bytes({0x80, 0x80, 0x01})},
      {~0ULL, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const auto& [value, expected] : cases) {
    std::string out;
    appendVarint(out, value);
    EXPECT_EQ(out, expected) << value;
  }
}

}  // namespace
}  // namespace mailtally::metrics

/*
 * Checks how samples are built and written out. Construction gets a bad descriptor, a wrong number
 * of label values or bytes that are not UTF-8 and must return the matching error, while good input
 * must give label pairs sorted by name. The later tests pass the sample through writeTo into an
 * empty Metric and compare its compact protobuf text, so they depend on that text encoder as well.
 */
#include "metrics/model/sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {
namespace {

using Values = std::vector<std::string>;

// newMetricDescriptor hands back a descriptor even for the bad name a-b; its construction error
// surfaces when a sample is made from it. The table can therefore hold the descriptors directly.
TEST(NewConstSample, ChecksDescriptorCardinalityAndUtf8) {
  const auto invalid = newMetricDescriptor("a-b", "h", {});
  const auto user = newMetricDescriptor("m", "h", {"user"});
  const struct {
    DescriptorPtr descriptor;
    Values values;
    std::string error;
  } cases[] = {
      {invalid, {}, R"("a-b" is not a valid metric name)"},
      {user,
       {"a", "b"},
       R"(inconsistent label cardinality: expected 1 label values but got 2 in ["a", "b"])"},
      {user, {}, "inconsistent label cardinality: expected 1 label values but got 0 in []"},
      {user, {"\xff"}, R"(label value "\xff" is not valid UTF-8)"},
  };
  for (const auto& c : cases) {
    const auto sample = newConstSample(c.descriptor, MetricKind::untyped, 1, c.values);
    ASSERT_FALSE(sample.ok()) << c.error;
    EXPECT_EQ(sample.error().message(), c.error);
  }
}

TEST(NewConstSample, SortsVariableAndConstantPairsByName) {
  const auto descriptor = newMetricDescriptor("m", "h", {"user"}, {{"host", "mx1"}});
  const auto sample = newConstSample(descriptor, MetricKind::gauge, 2, Values{"alice"});
  ASSERT_TRUE(sample.ok());
  ASSERT_EQ(sample->labels().size(), 2u);
  // The host pair comes from the descriptor and the user pair from the call, yet the order depends
  // on the names alone.
  EXPECT_EQ(sample->labels()[0], (LabelPair{"host", "mx1"}));
  EXPECT_EQ(sample->labels()[1], (LabelPair{"user", "alice"}));
}

TEST(NewConstSample, SharesConstantPairsWhenThereAreNoVariableLabels) {
  const auto descriptor = newMetricDescriptor("m", "h", {}, {{"host", "mx1"}});
  const auto sample = newConstSample(descriptor, MetricKind::gauge, 2, Values{});
  ASSERT_TRUE(sample.ok());
  // With no variable pairs to merge in, the labels must share the descriptor's constant pairs; an
  // equal copy would pass a comparison of values but fail here.
  EXPECT_TRUE(sample->labels().sharesPairsWith(descriptor->constLabelPairs()));
  const auto bare =
      newConstSample(newMetricDescriptor("n", "h", {}), MetricKind::gauge, 1, Values{});
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->labels().empty());
}

TEST(MetricSample, WritesItsKindIntoTheRecord) {
  const auto descriptor = newMetricDescriptor("m", "h", {"scope"});
  const struct {
    MetricKind kind;
    double value;
    std::string text;
  } cases[] = {
      {MetricKind::counter, 3, R"(label:<name:"scope" value:"user" > counter:<value:3 > )"},
      {MetricKind::gauge, 1, R"(label:<name:"scope" value:"user" > gauge:<value:1 > )"},
      {MetricKind::untyped, std::numeric_limits<double>::quiet_NaN(),
       R"(label:<name:"scope" value:"user" > untyped:<value:nan > )"},
      {MetricKind::untyped, -std::numeric_limits<double>::infinity(),
       R"(label:<name:"scope" value:"user" > untyped:<value:-inf > )"},
  };
  for (const auto& c : cases) {
    auto sample = newConstSample(descriptor, c.kind, c.value, Values{"user"});
    ASSERT_TRUE(sample.ok());
    Metric metric;
    ASSERT_TRUE(sample->writeTo(metric).ok());
    EXPECT_EQ(compactText(metric), c.text);
  }
  // MetricKind has int as its fixed underlying type, so 7 is representable although no enumerator
  // has it. Construction accepts such a kind, and the error appears when the sample is written.
  auto unknown = newConstSample(descriptor, static_cast<MetricKind>(7), 1, Values{"user"});
  ASSERT_TRUE(unknown.ok());
  Metric metric;
  const auto status = unknown->writeTo(metric);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "encountered unknown type 7");
}

TEST(NewConstSummary, WritesQuantilesInAscendingOrder) {
  const auto descriptor = newMetricDescriptor("pause", "h", {});
  // The map orders the quantiles by key, so the listed 0.5, 0, 1, 0.25 are written as 0, 0.25,
  // 0.5, 1.
  auto sample =
      newConstSummary(descriptor, 4, 1.5, {{0.5, 3}, {0, 1}, {1, 9}, {0.25, 2}}, Values{});
  ASSERT_TRUE(sample.ok());
  Metric metric;
  ASSERT_TRUE(sample->writeTo(metric).ok());
  EXPECT_EQ(compactText(metric),
            "summary:<sample_count:4 sample_sum:1.5 quantile:<quantile:0 value:1 > "
            "quantile:<quantile:0.25 value:2 > quantile:<quantile:0.5 value:3 > "
            "quantile:<quantile:1 value:9 > > ");
}

}  // namespace
}  // namespace mailtally::metrics

/*
 * Checks what a whole gathering accepts and rejects: hand-made samples go through one collector
 * into gatherFrom, and the tests compare the error text, the surviving families and the records
 * that come out. The rejection cases sit in one table and each runs in a gathering of its own, so
 * no family carries over to the next. Within a case the order of samples matters, because the
 * first accepted one fixes its family's help and type and later ones are judged against it. Two
 * smaller tests cover the order of labels and the choice of family type.
 */
#include <gtest/gtest.h>

#include "metrics/gathering/gathering.h"
#include "metrics/gathering/test_collectors.h"
#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {
namespace {

using testing::FixedCollector;
using testing::sample;
using testing::sampleWithPairs;

// A single collector keeps the outcome definite: batches of two collectors could arrive in either
// order, and which sample fixes the family would then vary.
GatheringResult gatherSamples(std::vector<MetricSample> samples) {
  const std::vector<std::shared_ptr<MetricCollector>> collectors = {
      std::make_shared<FixedCollector>(std::vector<DescriptorPtr>{}, std::move(samples))};
  return gatherFrom(collectors, testing::serialScrape());
}

// The families as "name:count" items, to show what survived the checks.
std::string survivors(const GatheringResult& gathered) {
  std::string text;
  for (const auto& family : gathered.families) {
    // Families come sorted by name, so an expected text lists them in byte order, as in "s:1
    // s_sum:1"; it stays empty when no sample passed.
    text += (text.empty() ? "" : " ") + *family.name + ":" + std::to_string(family.metric.size());
  }
  return text;
}

MetricSample summarySample(const DescriptorPtr& descriptor,
                           const std::vector<std::string>& labelValues = {}) {
  // Count 1 and sum 2 without quantiles, which the expected texts print as sample_count:1 and
  // sample_sum:2.
  return newConstSummary(descriptor, 1, 2, {}, labelValues).value();
}

// One collector sends the samples in order; the last one is rejected with the error.
TEST(GatheringChecks, EachRejectionHasItsMessageAndDropsOnlyTheSample) {
  const auto m = newMetricDescriptor("m", "h", {});
  // Shares its name with m, so its samples meet the family that m's sample has already fixed with
  // help "h".
  const auto mOtherHelp = newMetricDescriptor("m", "other", {});
  const auto up = newMetricDescriptor("dovecot_up", "h", {"scope"});
  const auto s = newMetricDescriptor("s", "h", {});
  // A summary called s lays claim to s_count and s_sum as well; the cases try the clash from both
  // sides, with the summary first and with it last.
  const auto sCount = newMetricDescriptor("s_count", "h", {});
  const auto sSum = newMetricDescriptor("s_sum", "h", {});
  const auto q = newMetricDescriptor("q", "h", {"quantile"});
  const auto qUntyped = newMetricDescriptor("q_untyped", "h", {"quantile"});
  // Made from q but given to a sample of qUntyped, which fits because both declare the single
  // label "quantile".
  const auto quantileLabels = newLabelSet(*q, std::vector<std::string>{"0.5"}).value();
  // A hyphen is not allowed in a metric name. The descriptor is created all the same, and its
  // error comes out when a sample using it is gathered.
  const auto invalid = newMetricDescriptor("a-b", "h", {});
  // An empty error means the gathering must succeed; survivors is written in the format of the
  // function of that name.
  struct Case {
    const char* what;
    std::vector<MetricSample> samples;
    std::string error;
    std::string survivors;
  };
  // In the pairs for m the first sample has value 1 and the second value 2, so value:2 in an
  // expected text shows that the later one was rejected.
  const Case cases[] = {
      {"descriptor with a construction error",
       {MetricSample::live(invalid, MetricSample::Form::liveGauge, {}, nullptr)},
       R"("a-b" is not a valid metric name)",
       ""},
      {"write error",
       {sample(m, static_cast<MetricKind>(7), 1)},
       "error collecting metric " + m->toString() + ": encountered unknown type 7",
       ""},
      {"help differs",
       {sample(m, MetricKind::untyped, 1), sample(mOtherHelp, MetricKind::untyped, 2)},
       R"(collected metric m untyped:<value:2 >  has help "other" but should have "h")",
       "m:1"},
      {"help and type differ: help reported",
       {sample(m, MetricKind::untyped, 1), sample(mOtherHelp, MetricKind::gauge, 2)},
       R"(collected metric m gauge:<value:2 >  has help "other" but should have "h")",
       "m:1"},
      {"gauge in an untyped family",
       {sample(m, MetricKind::untyped, 1), sample(m, MetricKind::gauge, 2)},
       "collected metric m gauge:<value:2 >  should be Untyped",
       "m:1"},
      {"untyped in a gauge family",
       {sample(m, MetricKind::gauge, 1), sample(m, MetricKind::untyped, 2)},
       "collected metric m untyped:<value:2 >  should be a Gauge",
       "m:1"},
      {"gauge in a counter family",
       {sample(m, MetricKind::counter, 1), sample(m, MetricKind::gauge, 2)},
       "collected metric m gauge:<value:2 >  should be a Counter",
       "m:1"},
      {"gauge in a summary family",
       {summarySample(s), sample(s, MetricKind::gauge, 2)},
       "collected metric s gauge:<value:2 >  should be a Summary",
       "s:1"},
      {"name_count after summary name",
       {summarySample(s), sample(sCount, MetricKind::untyped, 2)},
       R"(collected metric named "s_count" collides with previously collected summary named "s")",
       "s:1"},
      {"summary name after name_sum",
       {sample(sSum, MetricKind::untyped, 2), summarySample(s)},
       R"(collected histogram or summary named "s" collides with previously collected metric )"
       R"(named "s_sum")",
       "s_sum:1"},
      {"name_sum after a non-summary name is fine",
       {sample(s, MetricKind::gauge, 1), sample(sSum, MetricKind::untyped, 2)},
       "",
       "s:1 s_sum:1"},
      {"repeated label name",
       {sampleWithPairs(m, 1, {{"a", "1"}, {"a", "2"}})},
       R"(collected metric "m" { label:<name:"a" value:"1" > label:<name:"a" value:"2" > )"
       R"(untyped:<value:1 > } has two or more labels with the same name: a)",
       ""},
      {"repeated label name apart in an unsorted list",
       {sampleWithPairs(m, 1, {{"a", "1"}, {"b", "2"}, {"a", "3"}})},
       R"(collected metric "m" { label:<name:"a" value:"1" > label:<name:"b" value:"2" > )"
       R"(label:<name:"a" value:"3" > untyped:<value:1 > } has two or more labels with the )"
       "same name: a",
       ""},
      {"invalid label name",
       {sampleWithPairs(m, 1, {{"__x", "1"}})},
       R"(collected metric "m" { label:<name:"__x" value:"1" > untyped:<value:1 > } has a )"
       "label with an invalid name: __x",
       ""},
      {"explicit quantile on a summary",
       {summarySample(q, {"0.5"})},
       R"(collected metric "q" { label:<name:"quantile" value:"0.5" > summary:<sample_count:1 )"
       R"(sample_sum:2 > } must not have an explicit "quantile" label)",
       ""},
      {"quantile label is fine on an untyped sample, not on a summary sharing its labels",
       {newConstSample(qUntyped, MetricKind::untyped, 1, quantileLabels).value(),
        newConstSummary(q, 1, 2, {}, std::vector<std::string>{"0.5"}).value()},
       R"(collected metric "q" { label:<name:"quantile" value:"0.5" > summary:<sample_count:1 )"
       R"(sample_sum:2 > } must not have an explicit "quantile" label)",
       "q_untyped:1"},
      {"label value not UTF-8",
       {sampleWithPairs(m, 1, {{"a", "\xff"}})},
       R"(collected metric "m" { label:<name:"a" value:"\377" > untyped:<value:1 > } has a )"
       R"(label named "a" whose value is not utf8: "\xff")",
       ""},
      {"same name and label values twice",
       {sample(up, MetricKind::gauge, 1, {"user"}), sample(up, MetricKind::gauge, 0, {"user"})},
       R"(collected metric "dovecot_up" { label:<name:"scope" value:"user" > gauge:<value:0 > } )"
       "was collected before with the same name and label values",
       "dovecot_up:1"},
      {"same labels in an unsorted list are the same labels",
       {sampleWithPairs(m, 1, {{"a", "1"}, {"b", "2"}}),
        sampleWithPairs(m, 2, {{"b", "2"}, {"a", "1"}})},
       R"(collected metric "m" { label:<name:"a" value:"1" > label:<name:"b" value:"2" > )"
       R"(untyped:<value:2 > } was collected before with the same name and label values)",
       "m:1"},
  };
  for (const auto& c : cases) {
    const auto gathered = gatherSamples(c.samples);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, that is when there is an
      // error, so reading its message here is sound.
      EXPECT_FALSE(gathered.error) << c.what << ": " << gathered.error->message();
    } else {
      // Must be an ASSERT, since the next line reads the error. A failure here ends the test and
      // leaves the remaining cases unrun.
      ASSERT_TRUE(gathered.error) << c.what;
      // Comparing the whole text also shows that this was the only error: two or more would give a
      // combined message.
      EXPECT_EQ(gathered.error->message(), c.error) << c.what;
    }
    EXPECT_EQ(survivors(gathered), c.survivors) << c.what;
  }
}

TEST(GatheringChecks, UnsortedLabelsAreSortedInTheRecordOnly) {
  const auto m = newMetricDescriptor("m", "h", {});
  // Kept in a variable so that its labels can be looked at again after the gathering.
  const auto unsorted = sampleWithPairs(m, 1, {{"b", "2"}, {"a", "1"}});
  const auto gathered = gatherSamples({unsorted});
  ASSERT_FALSE(gathered.error);
  ASSERT_EQ(gathered.families.size(), 1u);
  // The record has a before b although the sample was given b first.
  EXPECT_EQ(compactText(gathered.families[0].metric[0]),
            R"(label:<name:"a" value:"1" > label:<name:"b" value:"2" > untyped:<value:1 > )");
  // Sorting must not reach back into the sample that the caller still holds: b is still its first
  // label.
  EXPECT_EQ(unsorted.labels()[0].name, "b");
}

// Each case gathers one sample alone, so that sample fixes the family, and both the type and the
// help must follow from it.
TEST(GatheringChecks, FamilyTypeComesFromTheValueRecord) {
  const struct {
    MetricSample sample;
    MetricType type;
  } cases[] = {
      {sample(newMetricDescriptor("c", "h", {}), MetricKind::counter, 1), MetricType::COUNTER},
      {sample(newMetricDescriptor("g", "h", {}), MetricKind::gauge, 1), MetricType::GAUGE},
      {summarySample(newMetricDescriptor("s", "h", {})), MetricType::SUMMARY},
      {sample(newMetricDescriptor("u", "h", {}), MetricKind::untyped, 1), MetricType::UNTYPED},
  };
  for (const auto& c : cases) {
    const auto gathered = gatherSamples({c.sample});
    // Stops before families[0] is read from an empty result.
    ASSERT_EQ(gathered.families.size(), 1u);
    EXPECT_EQ(*gathered.families[0].type, c.type) << *gathered.families[0].name;
    EXPECT_EQ(*gathered.families[0].help, "h");
  }
}

}  // namespace
}  // namespace mailtally::metrics

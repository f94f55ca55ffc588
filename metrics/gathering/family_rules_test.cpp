/*
 * Tests the family rules as plain functions, without running a gathering. The label name test
 * holds the table's check against the per-sample check, so a change to one that the other lacks
 * fails here. The other two cover name collisions with summaries and the comparison of label lists
 * whose hashes are equal.
 */
#include "metrics/gathering/family_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace mailtally::metrics {
namespace {

// A table takes label names exactly when the per-sample checks would pass them unchanged.
TEST(FamilyRules, TableLabelNamesPassWhereTheSampleChecksNeitherRejectNorSort) {
  // The lists fail in different ways: user, domain is valid but comes back as a sorted copy, while
  // b, a, b is refused only once sorting has put the two b side by side. "quantile" passes because
  // the record is untyped.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"user"},
      {"domain", "user"},
      {"user", "domain"},
      {"a", "a"},
      {"__reserved"},
      {"a-b"},
      {"quantile"},
      {"a", "b_c"},
      {"b", "a", "b"},
      {""},
      {"user", "zone", "zone"},
  };
  for (const auto& names : cases) {
    Metric metric;
    metric.valueKind = ValueKind::untyped;
    std::vector<LabelPair> pairs;
    for (const auto& name : names) {
      pairs.push_back({name, "v"});
    }
    metric.label = LabelSet(pairs);
    const auto checked = checkedSortedLabels("m", metric);
    // An error and a sorted copy both count as changed; only the record's own set shares its
    // pairs.
    const bool unchanged = checked && checked->sharesPairsWith(metric.label);
    EXPECT_EQ(labelNamesPassInOrder(names), unchanged) << ::testing::PrintToString(names);
  }
}

TEST(FamilyRules, NewFamilyNamesAreCheckedAgainstSummariesInOrder) {
  struct Case {
    std::map<std::string, MetricType> existing;
    std::string name;
    MetricType type;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {{{"x", MetricType::SUMMARY}},
       "x_count",
       MetricType::UNTYPED,
       R"(collected metric named "x_count" collides with previously collected summary named "x")"},
      {{{"x", MetricType::GAUGE}}, "x_count", MetricType::UNTYPED, ""},
      {{{"x_sum", MetricType::UNTYPED}},
       "x",
       MetricType::SUMMARY,
       R"(collected histogram or summary named "x" collides with previously collected metric )"
       R"(named "x_sum")"},
      {{{"x_sum", MetricType::UNTYPED}}, "x", MetricType::GAUGE, ""},
      // The summary a name belongs to is reported before the names it reserves itself.
      {{{"x", MetricType::SUMMARY}, {"x_sum_count", MetricType::UNTYPED}},
       "x_sum",
       MetricType::SUMMARY,
       R"(collected metric named "x_sum" collides with previously collected summary named "x")"},
  };
  for (const Case& c : cases) {
    // Stands in for the families already gathered. In the last case "x_sum" is first stripped to
    // "x", a summary, and that error keeps the later match on "x_sum_count" from being reported.
    const auto error =
        newFamilyNameError(c.name, c.type, [&](std::string_view name) -> std::optional<MetricType> {
          const auto found = c.existing.find(std::string(name));
          return found == c.existing.end() ? std::nullopt : std::optional(found->second);
        });
    EXPECT_EQ(error ? error->message() : "", c.error) << c.name;
  }
}

TEST(FamilyRules, LabelsOfEqualHashAreStillDifferentLabels) {
  const auto one = [](std::string name, std::string value) {
    return LabelSet(std::vector<LabelPair>{{std::move(name), std::move(value)}});
  };
  const LabelSet a = one("user", "uE7b4oxy0PJa");
  // The remaining checks mean something only while these two values collide, so the test stops
  // here if the hash changes; a new colliding pair is then needed.
  ASSERT_EQ(labelsHash(a), labelsHash(one("user", "uK14_D2pP5lm")));
  EXPECT_FALSE(sameLabels(a, one("user", "uK14_D2pP5lm")));
  EXPECT_TRUE(sameLabels(a, one("user", "uE7b4oxy0PJa")));
  EXPECT_FALSE(sameLabels(a, one("name", "uE7b4oxy0PJa")));
}

}  // namespace
}  // namespace mailtally::metrics

/*
 * Pins down the naming rules and what a descriptor derives from its parts: the first construction
 * error, the identity, the dimension signature and the text form. Hashes are only compared with
 * each other, never with fixed numbers, so the tests fix which inputs count and not the hash
 * values.
 */
#include "metrics/model/descriptor.h"

#include <gtest/gtest.h>

#include "metrics/model/names.h"

namespace mailtally::metrics {
namespace {

TEST(BuildMetricName, JoinsTheNonEmptyParts) {
  EXPECT_EQ(buildMetricName("dovecot", "user", "x"), "dovecot_user_x");
  EXPECT_EQ(buildMetricName("dovecot", "", "up"), "dovecot_up");
  EXPECT_EQ(buildMetricName("", "", "x"), "x");
  EXPECT_EQ(buildMetricName("", "s", "x"), "s_x");
  // Without a last part the whole name is empty, whatever the other parts hold.
  EXPECT_EQ(buildMetricName("dovecot", "user", ""), "");
}

// A colon or a leading double underscore is fine in a metric name but not in a label name; a digit
// is refused only in first place, and the non-ASCII bytes of the last letter in "caf\xc3\xa9" are
// refused in both.
TEST(Names, MetricAndLabelRules) {
  const struct {
    std::string_view name;
    bool metric;
    bool label;
  } cases[] = {
      {"dovecot_up", true, true}, {"a:b", true, false},  {"1abc", false, false},
      {"a1", true, true},         {"", false, false},    {"__x", true, false},
      {"_", true, true},          {"a-b", false, false}, {"caf\xc3\xa9", false, false},
      {":x", true, false},        {"A_Z", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidMetricName(c.name), c.metric) << c.name;
    EXPECT_EQ(isValidLabelName(c.name), c.label) << c.name;
  }
}

// Each row breaks a single rule, so the expected message can come from one check only. The raw
// strings expect the invalid byte spelled out as the four characters \xff.
TEST(NewMetricDescriptor, RecordsTheFirstFailedCheck) {
  const struct {
    std::string name;
    std::vector<std::string> variable;
    std::map<std::string, std::string> constant;
    std::string error;
  } cases[] = {
      {"", {}, {}, R"("" is not a valid metric name)"},
      {"dovecot_user_a-b", {"user"}, {}, R"("dovecot_user_a-b" is not a valid metric name)"},
      {"m", {"a:b"}, {}, R"("a:b" is not a valid label name for metric "m")"},
      {"m", {"__x"}, {}, R"("__x" is not a valid label name for metric "m")"},
      {"m", {}, {{"1x", "v"}}, R"("1x" is not a valid label name for metric "m")"},
      {"m", {}, {{"host", "\xff"}}, R"(label value "\xff" is not valid UTF-8)"},
      {"m", {"user", "user"}, {}, "duplicate label names"},
      {"m", {"host"}, {{"host", "a"}}, "duplicate label names"},
  };
  for (const auto& c : cases) {
    const auto descriptor = newMetricDescriptor(c.name, "help", c.variable, c.constant);
    // Asserted rather than expected, because the next line dereferences the error.
    ASSERT_TRUE(descriptor->constructionError().has_value()) << c.name;
    EXPECT_EQ(descriptor->constructionError()->message(), c.error);
  }
  // One underscore alone passes, unlike the "__x" above.
  EXPECT_FALSE(newMetricDescriptor("m", "h", {"_"})->constructionError());
}

// The first two differ in help, variable label and constant label name but share "m" and the value
// "x"; the third changes only that value to "y".
TEST(NewMetricDescriptor, IdentityFollowsNameAndConstantValuesOnly) {
  const auto a = newMetricDescriptor("m", "one help", {"user"}, {{"host", "x"}});
  const auto b = newMetricDescriptor("m", "other help", {"domain"}, {{"region", "x"}});
  const auto c = newMetricDescriptor("m", "one help", {"user"}, {{"host", "y"}});
  EXPECT_EQ(a->identity(), b->identity());
  EXPECT_NE(a->identity(), c->identity());
}

// Every comparison changes one thing against the base: the metric name leaves the signature alone,
// while help or a label name alters it.
TEST(NewMetricDescriptor, SignatureFollowsHelpAndLabelNames) {
  const auto base = newMetricDescriptor("m", "h", {"user"});
  EXPECT_EQ(base->dimensionSignature(),
            newMetricDescriptor("x", "h", {"user"})->dimensionSignature());
  EXPECT_NE(base->dimensionSignature(),
            newMetricDescriptor("m", "h2", {"user"})->dimensionSignature());
  EXPECT_NE(base->dimensionSignature(),
            newMetricDescriptor("m", "h", {"ip"})->dimensionSignature());
  // A constant label differs from a variable label of the same name.
  EXPECT_NE(base->dimensionSignature(),
            newMetricDescriptor("m", "h", {}, {{"user", "v"}})->dimensionSignature());
  // Label order does not matter.
  EXPECT_EQ(newMetricDescriptor("m", "h", {"a", "b"})->dimensionSignature(),
            newMetricDescriptor("m", "h", {"b", "a"})->dimensionSignature());
}

// The constant labels are given as b, a and expected as a, b, the order of the map. Quotes inside
// the help text come out escaped.
TEST(MetricDescriptor, TextFormShowsNameHelpAndLabels) {
  const auto descriptor =
      newMetricDescriptor("dovecot_up", "Up \"or\" not", {"scope"}, {{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(descriptor->toString(),
            R"(Desc{fqName: "dovecot_up", help: "Up \"or\" not", constLabels: {a="1",b="2"}, )"
            R"(variableLabels: [scope]})");
}

}  // namespace
}  // namespace mailtally::metrics

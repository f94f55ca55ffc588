/*
 * Registers small fixed collectors in a MetricRegistry and checks which are accepted, the exact
 * error text of those refused, and what a later gathering returns. The helpers build a new object
 * on each call, so a test that needs the very same collector keeps its pointer. Each test has a
 * registry of its own. The order of registrations within a test matters, because what is
 * registered first decides what the next one clashes with.
 */
#include "metrics/gathering/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "metrics/gathering/test_collectors.h"

namespace mailtally::metrics {
namespace {

using testing::FixedCollector;
using testing::FunctionCollector;
using testing::sample;

constexpr const char* kUpHelp = "Whether scraping Dovecot's metrics was successful.";

// Two calls give separate but equal descriptors; the duplicate and conflict cases rely on the
// registry comparing their content, not their address.
DescriptorPtr upDesc(const std::string& help = kUpHelp) {
  return newMetricDescriptor("dovecot_up", help, {"scope"});
}

std::shared_ptr<MetricCollector> collectorOf(std::vector<DescriptorPtr> descriptors,
                                             std::vector<MetricSample> samples = {}) {
  return std::make_shared<FixedCollector>(std::move(descriptors), std::move(samples));
}

// Gives an empty string on success, so that accepted and refused registrations are compared alike
// and a failed check prints the unexpected message.
std::string registrationError(MetricRegistry& registry, std::shared_ptr<MetricCollector> c) {
  const auto result = registry.registerCollector(std::move(c));
  return result ? "" : result.error().message();
}

// The samples are put as logins, then up, yet the families come back by name: "dovecot_up" sorts
// before "dovecot_user_logins" because 'p' is less than 's'. The undeclared name must raise no
// error.
TEST(MetricRegistry, GathersSamplesOfNamesTheCollectorDidNotDeclare) {
  const auto up = upDesc();
  const auto cell = newMetricDescriptor("dovecot_user_logins", "h", {"user"});
  MetricRegistry registry;
  ASSERT_TRUE(
      registry.registerCollector(collectorOf({up}, {sample(cell, MetricKind::untyped, 3, {"alice"}),
                                                    sample(up, MetricKind::gauge, 1, {"user"})})));
  const auto gathered = registry.gatherFamilies(testing::serialScrape());
  EXPECT_FALSE(gathered.error);
  ASSERT_EQ(gathered.families.size(), 2u);
  EXPECT_EQ(*gathered.families[0].name, "dovecot_up");
  EXPECT_EQ(*gathered.families[1].name, "dovecot_user_logins");
}

TEST(MetricRegistry, SameCollectorTwiceIsADuplicateThatNamesTheRegisteredOne) {
  MetricRegistry registry;
  const auto first = collectorOf({upDesc()});
  ASSERT_TRUE(registry.registerCollector(first));
  const auto result = registry.registerCollector(first);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "duplicate metrics collector registration attempted");
  ASSERT_NE(result.duplicate(), nullptr);
  EXPECT_EQ(result.duplicate()->existingCollector, first);
  EXPECT_EQ(result.duplicate()->newCollector, first);
  // Converting to Status keeps the message but drops the two collectors, which only the
  // RegistrationResult carries.
  const Status status = result;
  EXPECT_EQ(status.error().message(), "duplicate metrics collector registration attempted");
}

// Separate collector objects count as duplicates when their descriptor sets match: {a, b} and {b,
// a, b} both reduce to a and b. The result must still tell the registered object from the refused
// one.
TEST(MetricRegistry, CollectorIdIsTheSetOfIdentitiesWhateverTheOrder) {
  const auto a = newMetricDescriptor("a", "h", {});
  const auto b = newMetricDescriptor("b", "h", {});
  MetricRegistry registry;
  const auto first = collectorOf({a, b});
  ASSERT_TRUE(registry.registerCollector(first));
  // Reversed, with a repeat that counts once: the same id.
  const auto second = collectorOf({b, a, b});
  const auto result = registry.registerCollector(second);
  ASSERT_NE(result.duplicate(), nullptr);
  EXPECT_EQ(result.duplicate()->existingCollector, first);
  EXPECT_EQ(result.duplicate()->newCollector, second);
}

// Each case meets a registry that already holds dovecot_up with the label scope. In the first two,
// up alone gives the same collector id and so a duplicate, while up beside another descriptor
// gives a new id and fails on that one descriptor instead.
TEST(MetricRegistry, DescriptorConflictsGiveTheirMessages) {
  const std::string upText = upDesc()->toString();
  const auto other = newMetricDescriptor("dovecot_other", "h", {});
  const struct {
    const char* what;
    std::vector<DescriptorPtr> descriptors;
    std::string error;
  } cases[] = {
      {"the very same descriptor alone",
       {upDesc()},
       std::string(DuplicateCollectorError::kMessage)},
      {"the very same descriptor with another",
       {other, upDesc()},
       "descriptor " + upText +
           " already exists with the same fully-qualified name and const label values"},
      {"dovecot_up with another help",
       {upDesc("other help")},
       "a previously registered descriptor with the same fully-qualified name as " +
           upDesc("other help")->toString() +
           " has different label names or a different help string"},
      {"dovecot_up with other label names",
       {newMetricDescriptor("dovecot_up", kUpHelp, {"scope", "host"})},
       "a previously registered descriptor with the same fully-qualified name as " +
           newMetricDescriptor("dovecot_up", kUpHelp, {"scope", "host"})->toString() +
           " has different label names or a different help string"},
      {"one name with two helps in one collector",
       {newMetricDescriptor("x", "one", {}), newMetricDescriptor("x", "two", {})},
       "descriptors reported by collector have inconsistent label names or help strings for the "
       "same fully-qualified name, offender is " +
           newMetricDescriptor("x", "two", {})->toString()},
      {"an invalid descriptor",
       {other, newMetricDescriptor("a-b", "h", {})},
       "descriptor " + newMetricDescriptor("a-b", "h", {})->toString() +
           R"( is invalid: "a-b" is not a valid metric name)"},
  };
  for (const auto& c : cases) {
    MetricRegistry registry;
    ASSERT_TRUE(registry.registerCollector(collectorOf({upDesc()})));
    EXPECT_EQ(registrationError(registry, collectorOf(c.descriptors)), c.error) << c.what;
  }
}

TEST(MetricRegistry, FailedRegistrationLeavesTheRegistryUnchanged) {
  MetricRegistry registry;
  ASSERT_TRUE(registry.registerCollector(collectorOf({upDesc()})));
  const auto fresh = newMetricDescriptor("fresh", "h", {});
  // Fails on its second descriptor, after the first was checked.
  EXPECT_NE(registrationError(registry, collectorOf({fresh, upDesc("other help")})), "");
  // So "fresh" is free for another help text, and what was registered before still is.
  EXPECT_EQ(registrationError(registry, collectorOf({newMetricDescriptor("fresh", "new", {})})),
            "");
  // The duplicate error, rather than an empty string, shows that dovecot_up is still held under
  // its id.
  EXPECT_EQ(registrationError(registry, collectorOf({upDesc()})),
            "duplicate metrics collector registration attempted");
}

// With nothing declared there is no id to clash, so both registrations stand. The clash comes only
// in gathering, where the second run's sample has the same name and the same empty label set as
// the first.
TEST(MetricRegistry, CollectorWithoutDescriptorsCanBeRegisteredTwiceAndIsCollectedTwice) {
  std::atomic<int> calls = 0;
  const auto cell = newMetricDescriptor("m", "h", {});
  const auto collector = std::make_shared<FunctionCollector>([&](SampleSink& ch) {
    ++calls;
    ch.put(sample(cell, MetricKind::gauge, 1));
  });
  MetricRegistry registry;
  ASSERT_TRUE(registry.registerCollector(collector));
  ASSERT_TRUE(registry.registerCollector(collector));
  const auto gathered = registry.gatherFamilies(testing::serialScrape());
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(gathered.error);
  EXPECT_EQ(gathered.error->message(),
            R"(collected metric "m" { gauge:<value:1 > } was collected before with the same )"
            "name and label values");
}

TEST(MetricRegistry, DescribeThatThrowsIsAnError) {
  class Throwing final : public MetricCollector {
    void Describe(DescriptorSink&) const override { throw std::runtime_error("no"); }
    void Collect(SampleSink&, const ScrapeContext&) const override {}
  };
  MetricRegistry registry;
  // The exception must not leave registerCollector; its what() text, here "no", follows the
  // prefix.
  EXPECT_EQ(registrationError(registry, std::make_shared<Throwing>()),
            "collector failed while describing its metrics: no");
  EXPECT_EQ(registrationError(registry, nullptr), "cannot register a null collector");
}

TEST(MetricRegistry, RegisterAllStopsAtTheFirstError) {
  MetricRegistry registry;
  const auto up = collectorOf({upDesc()});
  const auto other = collectorOf({newMetricDescriptor("other", "h", {})});
  const std::vector<std::shared_ptr<MetricCollector>> collectors = {up, up, other};
  const auto status = registry.registerAll(collectors);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "duplicate metrics collector registration attempted");
  EXPECT_TRUE(registry.registerCollector(other));  // never reached, so still free
}

TEST(MetricRegistryDeathTest, StartUpRegistrationErrorEndsTheProcess) {
  // The threadsafe style runs the test binary anew for the child instead of carrying on from a
  // bare fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto up = collectorOf({upDesc()});
  // The registry is built inside the statement, so the child process fills it and exits. The
  // pattern is anchored at both ends: standard error must hold a single line, with date and time
  // before the bare message.
  EXPECT_EXIT(
      {
        MetricRegistry registry;
        registry.mustRegister({up, up});
      },
      ::testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} duplicate metrics collector registration "
      "attempted\n$");
}

TEST(MetricRegistry, StartUpRegistrationOfGoodCollectorsReturns) {
  MetricRegistry registry;
  registry.mustRegister({collectorOf({upDesc()}), collectorOf({})});
  // dovecot_up is declared but no sample of it is put, and a descriptor alone makes no family.
  EXPECT_TRUE(registry.gatherFamilies(testing::serialScrape()).families.empty());
}

}  // namespace
}  // namespace mailtally::metrics

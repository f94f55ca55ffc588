/*
 * Gathers from small made-up collectors and checks the merged result: which families come back,
 * the order of families and records, which copy of a duplicate stays, and the text of the errors.
 * Fixed lists of samples go in through sending; where a collector must throw, send in bulk or lend
 * its own memory, a FunctionCollector runs a lambda that writes to the sink itself. familyNames
 * and labelValues turn a result into plain strings without reordering it, so comparing them checks
 * the order too. Table values are built from row and column, so a value that lands in the wrong
 * record shows up.
 */
#include "metrics/gathering/gathering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "metrics/gathering/family_rules.h"
#include "metrics/gathering/test_collectors.h"

namespace mailtally::metrics {
namespace {

using testing::FixedCollector;
using testing::FunctionCollector;
using testing::sample;
using testing::sampleWithPairs;
using testing::tableSamples;

using Collectors = std::vector<std::shared_ptr<MetricCollector>>;

// The descriptor list is empty because these collectors go straight to gatherFrom and not through
// a registry; each sample brings its own descriptor.
std::shared_ptr<MetricCollector> sending(std::vector<MetricSample> samples) {
  return std::make_shared<FixedCollector>(std::vector<DescriptorPtr>{}, std::move(samples));
}

std::vector<std::string> familyNames(const GatheringResult& gathered) {
  std::vector<std::string> names;
  for (const auto& family : gathered.families) {
    names.push_back(*family.name);
  }
  return names;
}

// Each record's label values joined by ",", in result order.
std::vector<std::string> labelValues(const MetricFamily& family) {
  // Label names are left out, so {a=x} and {b=x} look the same here, and a record without labels
  // gives an empty string.
  std::vector<std::string> rows;
  for (const auto& metric : family.metric) {
    std::string row;
    for (const auto& pair : metric.label) {
      row += (row.empty() ? "" : ",") + pair.value;
    }
    rows.push_back(row);
  }
  return rows;
}

// Each call makes new descriptor objects, all with the single label "user". The position in the
// list is the column number in tableSamples: {"x", "a"} makes dovecot_user_x column 0 and
// dovecot_user_a column 1.
std::vector<DescriptorPtr> userColumns(std::initializer_list<const char*> names) {
  std::vector<DescriptorPtr> columns;
  for (const char* name : names) {
    columns.push_back(newMetricDescriptor(std::string("dovecot_user_") + name, "h", {"user"}));
  }
  return columns;
}

// Both levels go in out of order: rows as carol, alice, Bob and columns as x before a. Byte order
// puts upper case before lower case, so Zeta leads the families and Bob leads the records.
TEST(Gathering, SortsFamiliesByNameAndRecordsByLabelsInByteOrder) {
  const auto up = newMetricDescriptor("dovecot_up", "h", {"scope"});
  const auto global = newMetricDescriptor("dovecot_global_x", "h", {});
  const auto columns = userColumns({"x", "a"});
  // Values are 1000 times the row plus the column, with carol in row 0, alice in row 1 and Bob in
  // row 2.
  auto samples = tableSamples(columns, {"carol", "alice", "Bob"});
  samples.push_back(sample(up, MetricKind::gauge, 1, {"user"}));
  samples.push_back(sample(global, MetricKind::untyped, 1));
  const auto upper = newMetricDescriptor("Zeta", "h", {});
  samples.push_back(sample(upper, MetricKind::untyped, 1));
  const auto gathered = gatherFrom(Collectors{sending(samples)}, testing::serialScrape());
  ASSERT_FALSE(gathered.error);
  EXPECT_EQ(familyNames(gathered),
            (std::vector<std::string>{"Zeta", "dovecot_global_x", "dovecot_up", "dovecot_user_a",
                                      "dovecot_user_x"}));
  // Families 3 and 4 are the two table columns, which must agree on the order of users.
  for (const std::size_t f : {3u, 4u}) {
    EXPECT_EQ(labelValues(gathered.families[f]),
              (std::vector<std::string>{"Bob", "alice", "carol"}));
  }
  // The records keep their own values through the sort.
  EXPECT_EQ(gathered.families[4].metric[0].value, 2000);  // Bob, row 2, column 0
  EXPECT_EQ(gathered.families[3].metric[2].value, 1);     // carol, row 0, column 1
}

// The number of labels decides first, so the record without labels leads and both two-label
// records come last, although z is greater than x. Between those two the first value ties and the
// second decides: 10 sorts before 2 because bytes are compared, not numbers.
TEST(Gathering, RecordsWithFewerLabelsComeFirstThenValuesPositionByPosition) {
  const auto m = newMetricDescriptor("m", "h", {});
  const auto gathered =
      gatherFrom(Collectors{sending({
                     sampleWithPairs(m, 1, {{"a", "x"}, {"b", "2"}}),
                     sampleWithPairs(m, 2, {{"b", "z"}}),
                     sampleWithPairs(m, 3, {}),
                     sampleWithPairs(m, 4, {{"a", "x"}, {"b", "10"}}),
                     sampleWithPairs(m, 5, {{"a", "a"}}),
                     // Equal values under other names: both kept, in either order.
                     sampleWithPairs(m, 6, {{"c", "a"}}),
                 })},
                 testing::serialScrape());
  ASSERT_FALSE(gathered.error) << gathered.error->message();
  ASSERT_EQ(gathered.families.size(), 1u);
  const auto rows = labelValues(gathered.families[0]);
  // Records 5 and 6 both show as "a", so this check does not depend on which of them comes first.
  EXPECT_EQ(rows, (std::vector<std::string>{"", "a", "a", "z", "x,10", "x,2"}));
}

// The numbers follow the users, 1, 2, 3 for the summaries and 10, 20, 30 for the live gauges of
// Bob, alice and carol, so a record that is sorted without its content is noticed.
TEST(Gathering, SummariesAndLiveValuesSortLikeFixedValues) {
  class Fixed final : public LiveValue {
   public:
    explicit Fixed(double value) : value_(value) {}
    double current() const override { return value_; }

   private:
    double value_;
  };
  const auto summary = newMetricDescriptor("s", "h", {"user"});
  const auto live = newMetricDescriptor("l", "h", {"user"});
  const auto liveSample = [&](const char* user, double value) {
    return MetricSample::live(live, MetricSample::Form::liveGauge,
                              LabelSet(std::vector<LabelPair>{{"user", user}}),
                              std::make_shared<Fixed>(value));
  };
  // Only the count differs between users; the 0.5 quantile is 2 for each of them.
  const auto summarySample = [&](const char* user, std::uint64_t count) {
    return newConstSummary(summary, count, 1, {{0.5, 2}}, std::vector<std::string>{user}).value();
  };
  const auto gathered =
      gatherFrom(Collectors{sending({summarySample("carol", 3), liveSample("carol", 30),
                                     summarySample("Bob", 1), liveSample("Bob", 10),
                                     summarySample("alice", 2), liveSample("alice", 20)})},
                 testing::serialScrape());
  ASSERT_FALSE(gathered.error);
  ASSERT_EQ(familyNames(gathered), (std::vector<std::string>{"l", "s"}));
  for (const auto& family : gathered.families) {
    EXPECT_EQ(labelValues(family), (std::vector<std::string>{"Bob", "alice", "carol"}));
  }
  // After the sort, index 1 is alice and index 2 is carol. Family 0 holds the live gauges, since l
  // comes before s.
  EXPECT_EQ(gathered.families[0].metric[1].value, 20);
  EXPECT_EQ(*gathered.families[1].metric[2].summary->sampleCount, 3u);
  EXPECT_EQ(gathered.families[1].metric[2].summary->quantile[0].value, 2);
}

TEST(Gathering, DuplicatesAreFoundInEveryFamilyHoweverManyThereAre) {
  // Families are told apart differently past the first hundred or so; both ways must hold.
  std::vector<MetricSample> samples;
  // Round 0 sends the value 0 and round 1 the value 1 for the same 300 names and user, each time
  // with a new descriptor object, so a duplicate has to be recognised by name and labels. The
  // second copies start only when all 300 families exist.
  for (int round = 0; round < 2; ++round) {
    for (int f = 0; f < 300; ++f) {
      const auto descriptor = newMetricDescriptor("m" + std::to_string(f), "h", {"user"});
      samples.push_back(sample(descriptor, MetricKind::gauge, round, {"alice"}));
    }
  }
  const auto gathered = gatherFrom(Collectors{sending(samples)}, testing::serialScrape());
  ASSERT_TRUE(gathered.error);
  EXPECT_TRUE(gathered.error->message().starts_with("300 error(s) occurred:"));
  ASSERT_EQ(gathered.families.size(), 300u);
  for (const auto& family : gathered.families) {
    ASSERT_EQ(family.metric.size(), 1u);
    // 0 is the value from round 0: the first arrival stays, and the later one only adds an error.
    EXPECT_EQ(family.metric[0].value, 0);
  }
}

TEST(Gathering, LabelsWithEqualHashesAreNoDuplicates) {
  // Two user names whose label lists share their 64-bit hash.
  const std::vector<std::string> users = {"uE7b4oxy0PJa", "uK14_D2pP5lm"};
  const auto labelsOf = [](const std::string& user) { return LabelSet({{"user", user}}); };
  // Guards the premise of the test: if the hash function changes, these two names no longer
  // collide and another pair is needed, or the rest would pass without testing anything.
  ASSERT_EQ(labelsHash(labelsOf(users[0])), labelsHash(labelsOf(users[1])));
  // Past the first families the duplicate check keeps them apart another way.
  std::vector<DescriptorPtr> columns;
  // 130 families are enough to go beyond the first hundred or so, after which duplicates are told
  // apart differently, so the colliding pair meets both ways.
  for (int f = 0; f < 130; ++f) {
    columns.push_back(newMetricDescriptor("m" + std::to_string(1000 + f), "h", {"user"}));
  }
  const auto gathered =
      gatherFrom(Collectors{sending(tableSamples(columns, users))}, testing::serialScrape());
  ASSERT_FALSE(gathered.error) << gathered.error->message();
  ASSERT_EQ(gathered.families.size(), columns.size());
  for (const auto& family : gathered.families) {
    // The user names are already in byte order, E before K, so the input list is also the expected
    // one.
    EXPECT_EQ(labelValues(family), users);
  }
}

// One scope is five samples, two users in two columns and one dovecot_up, so its second copy must
// give exactly five errors.
TEST(Gathering, SameScopeTwiceRejectsEverySecondCopyInOneCombinedError) {
  const auto up = newMetricDescriptor("dovecot_up", "h", {"scope"});
  const auto columns = userColumns({"logins", "mails"});
  auto scope = tableSamples(columns, {"alice", "bob"});
  scope.push_back(sample(up, MetricKind::gauge, 1, {"user"}));
  auto twice = scope;
  // The second copy carries other numbers, such as 0 in place of 1 for dovecot_up, so that the
  // values checked at the end tell which copy was kept.
  auto copy = tableSamples(columns, {"alice", "bob"}, 0.5);
  copy.push_back(sample(up, MetricKind::gauge, 0, {"user"}));
  twice.insert(twice.end(), copy.begin(), copy.end());

  const auto gathered = gatherFrom(Collectors{sending(twice)}, testing::serialScrape());
  ASSERT_TRUE(gathered.error);
  const std::string& text = gathered.error->message();
  EXPECT_EQ(text.substr(0, text.find('\n')), "5 error(s) occurred:");
  std::size_t lines = 0;
  // Each error is an item that follows a newline, so the header line is not counted. The search
  // goes on from at + 1 to get past the match just found. For the last item end is npos, and
  // substr then runs to the end of the text.
  for (std::size_t at = text.find("\n* "); at != std::string::npos;
       at = text.find("\n* ", at + 1)) {
    const auto end = text.find('\n', at + 1);
    EXPECT_TRUE(text.substr(at, end - at)
                    .ends_with("was collected before with the same name and label values"));
    ++lines;
  }
  EXPECT_EQ(lines, 5u);
  EXPECT_FALSE(text.ends_with("\n"));
  // The first copies stay.
  ASSERT_EQ(gathered.families.size(), 3u);
  EXPECT_EQ(gathered.families[0].metric[0].value, 1);     // dovecot_up
  EXPECT_EQ(gathered.families[1].metric[1].value, 1000);  // dovecot_user_logins, bob
}

// Both rows carry the label "al", so each cell of the second one, 1000 and 1001, is refused on its
// own. The errors follow column order, and the values of row 0 stay.
TEST(Gathering, TwoRowsOfOneEntityGiveOneErrorPerColumn) {
  const auto columns = userColumns({"logins", "mails"});
  const auto gathered =
      gatherFrom(Collectors{sending(tableSamples(columns, {"al", "al"}))}, testing::serialScrape());
  ASSERT_TRUE(gathered.error);
  // The message is compared as a whole, so the spaces of the compact text count, and items are
  // separated by a newline with none after the last.
  EXPECT_EQ(gathered.error->message(),
            "2 error(s) occurred:\n"
            R"(* collected metric "dovecot_user_logins" { label:<name:"user" value:"al" > )"
            R"(untyped:<value:1000 > } was collected before with the same name and label values)"
            "\n"
            R"(* collected metric "dovecot_user_mails" { label:<name:"user" value:"al" > )"
            R"(untyped:<value:1001 > } was collected before with the same name and label values)");
  ASSERT_EQ(gathered.families.size(), 2u);
  EXPECT_EQ(gathered.families[0].metric.size(), 1u);
  EXPECT_EQ(gathered.families[0].metric[0].value, 0);
}

// Label names that start with two underscores are reserved in Prometheus, so the only sample of m
// is refused, and no empty family may be left behind for it.
TEST(Gathering, FamilyWhoseOnlySampleWasRejectedIsDropped) {
  const auto m = newMetricDescriptor("m", "h", {});
  const auto ok = newMetricDescriptor("ok", "h", {});
  const auto gathered = gatherFrom(Collectors{sending({sampleWithPairs(m, 1, {{"__x", "1"}}),
                                                       sample(ok, MetricKind::gauge, 1)})},
                                   testing::serialScrape());
  ASSERT_TRUE(gathered.error);
  EXPECT_EQ(familyNames(gathered), std::vector<std::string>{"ok"});
}

TEST(Gathering, NothingToGatherIsAnEmptyListWithoutError) {
  // No collectors at all and two collectors that send nothing must give the same answer.
  for (const auto& collectors : {Collectors{}, Collectors{sending({}), sending({})}}) {
    const auto gathered = gatherFrom(collectors, testing::serialScrape());
    EXPECT_TRUE(gathered.families.empty());
    EXPECT_FALSE(gathered.error);
  }
}

TEST(Gathering, ProcessingThatThrowsAnswersWithTheErrorAloneAndLetsEveryCollectorFinish) {
  // Throws when its value is read, so the exception comes out of processing a sample and not out
  // of a collector.
  class Failing final : public LiveValue {
   public:
    double current() const override { throw std::runtime_error("no value"); }
  };
  const auto m = newMetricDescriptor("m", "h", {"n"});
  const auto live = newMetricDescriptor("live", "h", {});
  std::vector<MetricSample> before;
  // These samples stand before the failing one in the same collector, so there are good records by
  // then; the result must still have no families rather than a partial list.
  for (int i = 0; i < 5000; ++i) {
    before.push_back(sample(m, MetricKind::gauge, i, {std::to_string(i)}));
  }
  // Copied before the failing sample is added, so only the first collector carries it.
  auto after = before;
  before.push_back(MetricSample::live(live, MetricSample::Form::liveGauge, {},
                                      std::make_shared<const Failing>()));
  // The second collector sends more than the queue holds after the failure: it must not hang.
  const auto gathered =
      gatherFrom(Collectors{sending(before), sending(after)}, testing::serialScrape());
  ASSERT_TRUE(gathered.error);
  // There is no count and no list of items as in the combined errors: the failure stands alone,
  // without the duplicates that the second collector's samples would otherwise report.
  EXPECT_EQ(gathered.error->message(), "gathering failed: no value");
  EXPECT_TRUE(gathered.families.empty());
}

TEST(Gathering, CollectorThatThrowsEndsTheGatheringWithAnErrorAndKeepsWhatItSent) {
  const auto m = newMetricDescriptor("m", "h", {"n"});
  const auto other = newMetricDescriptor("other", "h", {"n"});
  // Sent samples outnumber what the queue holds, so a lost sign-off would hang the gathering.
  const auto sendThenThrow = [](DescriptorPtr descriptor, int count) {
    // Captures by copy, because the collector runs after this helper has returned and its
    // parameters are gone.
    return std::make_shared<FunctionCollector>([=](SampleSink& ch) {
      for (int i = 0; i < count; ++i) {
        ch.put(sample(descriptor, MetricKind::gauge, i, {std::to_string(i)}));
      }
      throw std::runtime_error("socket gone");
    });
  };
  const auto gathered = gatherFrom(Collectors{sendThenThrow(m, 50000), sendThenThrow(other, 3)},
                                   testing::serialScrape());
  ASSERT_TRUE(gathered.error);
  // Both collectors fail with the same words, so the text does not depend on which of them ends
  // first.
  EXPECT_EQ(gathered.error->message(),
            "2 error(s) occurred:\n"
            "* collector failed while collecting: socket gone\n"
            "* collector failed while collecting: socket gone");
  ASSERT_EQ(gathered.families.size(), 2u);
  // Everything sent before the throw counts, for the collector that overfills the queue as well as
  // for the one that sends three samples.
  EXPECT_EQ(gathered.families[0].metric.size(), 50000u);
  EXPECT_EQ(gathered.families[1].metric.size(), 3u);
}

TEST(Gathering, MillionSamplesOfOneCollectorThroughTheBoundedSinkArriveComplete) {
  constexpr int kRows = 1000;
  constexpr int kColumns = 1000;
  std::vector<DescriptorPtr> columns;
  for (int c = 0; c < kColumns; ++c) {
    columns.push_back(newMetricDescriptor("dovecot_user_c" + std::to_string(c), "h", {"user"}));
  }
  const auto table = std::make_shared<FunctionCollector>([&](SampleSink& ch) {
    for (int r = 0; r < kRows; ++r) {
      // One label set is made per row and passed to all its cells. Every column has the same
      // single label "user", so making it from the first column's descriptor suits the others too.
      const auto labels =
          newLabelSet(*columns.front(), std::vector<std::string>{"u" + std::to_string(r)});
      for (int c = 0; c < kColumns; ++c) {
        // The value is the row times 10000 plus the column. Columns stay below 1000, so no two
        // cells share a value, and row 10, column 1 is known by 100001.
        ch.put(newConstSample(columns[static_cast<std::size_t>(c)], MetricKind::untyped,
                              r * 1e4 + c, labels.value())
                   .value());
      }
    }
  });
  const auto gathered = gatherFrom(Collectors{table}, testing::serialScrape());
  ASSERT_FALSE(gathered.error);
  ASSERT_EQ(gathered.families.size(), static_cast<std::size_t>(kColumns));
  std::size_t total = 0;
  for (const auto& family : gathered.families) {
    ASSERT_EQ(family.metric.size(), static_cast<std::size_t>(kRows)) << *family.name;
    total += family.metric.size();
  }
  EXPECT_EQ(total, 1000000u);
  // "dovecot_user_c1" sorts second; "u10" third among u0, u1, u10, ...
  EXPECT_EQ(*gathered.families[1].name, "dovecot_user_c1");
  EXPECT_EQ(gathered.families[1].metric[2].value, 10 * 1e4 + 1);
}

// The collector's own descriptors and labels are gone when it returns, with most of its samples
// still queued: only what the sink keeps holds them up until they are processed. Odd rows go in
// whole, even ones sample by sample.
TEST(Gathering, BorrowedSamplesAndRowsOutliveTheirCollectorsOwnParts) {
  constexpr int kRows = 2000;
  constexpr int kColumns = 20;
  const auto table = std::make_shared<FunctionCollector>([](SampleSink& ch) {
    std::vector<const DescriptorPtr*> columns;
    for (int c = 0; c < kColumns; ++c) {
      columns.push_back(
          &ch.keep(newMetricDescriptor("dovecot_user_c" + std::to_string(c), "h", {"user"})));
    }
    // The column list is kept once, before the rows, so each putRow passes the same kept list;
    // GatheringProcessor tells tables apart by that address.
    const auto row = ch.keep(columns);
    // The buffer is overwritten for each row, so the value checks below hold only if putRow takes
    // the numbers over before it returns.
    std::vector<double> values(kColumns);
    for (int r = 0; r < kRows; ++r) {
      const LabelSet& labels =
          ch.keep(newLabelSet(**columns.front(), std::vector<std::string>{"u" + std::to_string(r)})
                      .value());
      for (int c = 0; c < kColumns; ++c) {
        values[static_cast<std::size_t>(c)] = r * 1e4 + c;
        // These cells use the same family names as the whole rows, which is one of the cases that
        // gathering_processor.h names for a replay in arrival order.
        if (r % 2 == 0) {
          ch.put(newBorrowedSample(*columns[static_cast<std::size_t>(c)], MetricKind::untyped,
                                   r * 1e4 + c, labels));
        }
      }
      if (r % 2 == 1) {
        ch.putRow(row, MetricKind::untyped, values, labels);
      }
    }
  });
  const auto gathered = gatherFrom(Collectors{table}, testing::serialScrape());
  ASSERT_FALSE(gathered.error);
  ASSERT_EQ(gathered.families.size(), static_cast<std::size_t>(kColumns));
  for (const auto& family : gathered.families) {
    ASSERT_EQ(family.metric.size(), static_cast<std::size_t>(kRows));
  }
  // "u1" (a whole row) and "u10" (sample by sample) come second and third among u0, u1, u10,
  // u100, ...; "dovecot_user_c1" is second among the names.
  const auto& metrics = gathered.families[1].metric;
  // Index 1 covers a row sent whole, with the value 10001, and index 2 one sent as single samples,
  // with 100001.
  EXPECT_EQ(metrics[1].label[0].value, "u1");
  EXPECT_EQ(metrics[1].value, 1 * 1e4 + 1);
  EXPECT_EQ(metrics[2].label[0].value, "u10");
  EXPECT_EQ(metrics[2].value, 10 * 1e4 + 1);
}

TEST(Gathering, ConcurrentGatheringsAreIndependent) {
  const auto columns = userColumns({"logins", "mails"});
  std::vector<std::string> users;
  for (int i = 0; i < 500; ++i) {
    // The users do not arrive in byte order, since user10 sorts before user2, so the is_sorted
    // check below cannot pass on unsorted records.
    users.push_back("user" + std::to_string(i));
  }
  const Collectors collectors = {sending(tableSamples(columns, users)),
                                 sending(tableSamples(userColumns({"other"}), users))};
  // Sized before the threads start: each one writes to its own element, and no element moves
  // meanwhile.
  std::vector<GatheringResult> results(4);
  {
    // The inner scope ends by joining the threads, as std::jthread does on destruction; only after
    // that may the results be read.
    std::vector<std::jthread> scrapes;
    for (auto& result : results) {
      scrapes.emplace_back([&] { result = gatherFrom(collectors, testing::serialScrape()); });
    }
  }
  for (const auto& result : results) {
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.families.size(), 3u);
    for (const auto& family : result.families) {
      EXPECT_EQ(family.metric.size(), users.size());
      const auto rows = labelValues(family);
      EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    }
  }
}

// Overlapping gatherings of one table, twice over, with one MemoryReuse: each table's values
// come from the chunks the ones before gave back, and what stays kept is one table's worth of
// chunks, not the burst's.
TEST(Gathering, TablesReuseTheValueChunksOfEarlierOnesAndKeepOneTablesWorth) {
  constexpr std::size_t kRows = ColumnValues::kChunkValues + 100;  // two chunks a column
  const auto table = std::make_shared<FunctionCollector>([](SampleSink& ch) {
    // userColumns returns a temporary list, so each descriptor goes to keep at once and the row
    // points only to what the sink holds.
    const auto row = ch.keep(std::vector<const DescriptorPtr*>{
        &ch.keep(userColumns({"logins"})[0]), &ch.keep(userColumns({"mails"})[0])});
    for (std::size_t r = 0; r < kRows; ++r) {
      const LabelSet& labels =
          ch.keep(newLabelSet(**row[0], std::vector<std::string>{"u" + std::to_string(r)}).value());
      // The mails column is half a unit above logins in every row, so a chunk of the wrong column
      // would change the sum checked below.
      const double values[] = {static_cast<double>(r), r + 0.5};
      ch.putRow(row, MetricKind::untyped, values, labels);
    }
  });
  // Lives across both rounds, so that round 1 starts with the chunks that round 0 gave back.
  MemoryReuse reuse;
  const ScrapeContext scrape{.executor = testing::serialScrape().executor, .reuse = &reuse};
  for (int round = 0; round < 2; ++round) {
    std::vector<GatheringResult> results(4);
    {
      // The four gatherings may overlap and hold up to 16 chunks between them, yet only 4 may stay
      // kept after the round.
      std::vector<std::jthread> scrapes;
      for (auto& result : results) {
        scrapes.emplace_back([&] { result = gatherFrom(Collectors{table}, scrape); });
      }
    }
    for (const auto& result : results) {
      ASSERT_FALSE(result.error);
      ASSERT_EQ(result.families.size(), 2u);
      double sum = 0;
      for (const auto& metric : result.families[1].metric) {
        sum += metric.value;
      }
      // The sum of r over all rows plus a half for each: with 3 rows, 0.5 + 1.5 + 2.5 = 4.5, which
      // is 3 * 2 / 2 + 3 * 0.5. Halves are exact in a double, so plain equality works.
      EXPECT_EQ(sum, kRows * (kRows - 1) / 2.0 + kRows * 0.5) << "round " << round;
    }
    // The table's list of chunks, looked up as any table finds it.
    EXPECT_EQ(TableRows(0, &reuse).keptChunks->size(), 4u)
        << "two columns of two chunks, round " << round;
  }
}

}  // namespace
}  // namespace mailtally::metrics

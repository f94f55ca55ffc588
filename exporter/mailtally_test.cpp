/*
 * Runs the collector against an in-process statistics server, or a socket path where nothing
 * listens, and compares the samples and log messages of whole scrapes with literal text. Most
 * tests go the same way: a handler decides the server's reply per scope, a CapturedLog takes the
 * collector's logger, and scrape() renders the collected samples in the order they were put. Order
 * therefore counts as part of the result, above all that a scope's health follows its table
 * samples. The worker pool is shared by all the scrapes here, while servers and logs belong to
 * single tests or cases.
 */
#include "exporter/mailtally.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dovecot/test_stats_server.h"
#include "exporter/dovecot_up.h"
#include "metrics/model/number_format.h"

namespace mailtally::exporter {
namespace {

using dovecot::testing::replyWith;
using dovecot::testing::TestStatsServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps the messages of the log lines, without their time stamp and line feed.
class CapturedLog {
 public:
  // Returns a copy made under the lock, so the caller can inspect it while another thread is still
  // logging.
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The callback holds `this`, so a CapturedLog has to stay where it was built and outlive the
  // collector that logs to it; the tests declare it before the collector for that reason.
  Logger logger{[this](std::string_view line) {
    // The sample stamp is 20 characters long, its trailing blank included. A 24-character line
    // "2024/01/02 03:04:05 abc\n" is cut to substr(20, 3), "abc". A line shorter than the stamp
    // would make substr throw.
    constexpr std::size_t kStampLength = std::string_view("2024/01/02 03:04:05 ").size();
    std::lock_guard lock(mutex_);
    messages_.emplace_back(line.substr(kStampLength, line.size() - kStampLength - 1));
  }};

 private:
  // Guards messages_, since overlapping scrapes may log from several threads through the one
  // logger.
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Scrapes with a pool of workers, which convert the rows while the next lines are read.
tasks::TaskPool executor(2);

// Collects once and turns each sample into one line, such as dovecot_up{scope="user"} 1. Every
// label pair gets braces of its own and its value is not escaped, so this is a form for
// comparison, not the exposition format.
std::vector<std::string> scrape(const Mailtally& collector,
                                const metrics::ScrapeContext& context = {executor}) {
  metrics::VectorSampleSink sink;
  collector.Collect(sink, context);
  std::vector<std::string> lines;
  for (const auto& sample : sink.samples) {
    std::string line = sample.descriptor().fqName();
    for (const auto& pair : sample.labels()) {
      line += "{" + pair.name + "=\"" + pair.value + "\"}";
    }
    line += ' ';
    metrics::appendTextNumber(line, sample.value());
    lines.push_back(line);
  }
  return lines;
}

// Answers "global" with a one-column global table, "broken" with a table whose second row fails,
// and every other scope with a one-row user table.
TestStatsServer::Handler dovecotLike() {
  // Requests are matched whole, line feed included. In the "broken" table alice's row converts and
  // "many" does not, so a sample comes before the failure.
  return [](TestStatsServer&, int fd, const std::string& request) {
    if (request == "EXPORT\tglobal\n") {
      TestStatsServer::send(fd, "num_logins\n5\n");
    } else if (request == "EXPORT\tbroken\n") {
      TestStatsServer::send(fd, "user\tnum_logins\nalice\t1\nbob\tmany\n");
    } else {
      TestStatsServer::send(fd, "user\tnum_logins\nalice\t1\n\n");
    }
  };
}

TEST(Mailtally, ReportsEachScopeAfterItsSamplesAndLogsFailures) {
  TestStatsServer server(dovecotLike());
  // mkdtemp overwrites the X's in place, hence a writable array rather than a pointer to a
  // literal. The new directory is empty, so "stats" inside it cannot exist and connecting fails in
  // a predictable way.
  char missingDirectory[] = "/tmp/mailtally-test-XXXXXX";
  ASSERT_NE(::mkdtemp(missingDirectory), nullptr);
  const std::string missing = std::string(missingDirectory) + "/stats";

  const struct {
    std::string socketPath;
    std::vector<std::string> scopes;
    std::vector<std::string> samples;
    std::vector<std::string> log;
  } cases[] = {
      {server.path(),
       {"user"},
       {R"(dovecot_user_num_logins{user="alice"} 1)", R"(dovecot_up{scope="user"} 1)"},
       {}},
      {missing,
       {"user"},
       {R"(dovecot_up{scope="user"} 0)"},
       {"Failed to scrape socket: dial unix " + missing + ": connect: no such file or directory"}},
      // A failing scope keeps the samples it put and does not stop the next one.
      {server.path(),
       {"broken", "global"},
       {R"(dovecot_user_num_logins{user="alice"} 1)", R"(dovecot_up{scope="broken"} 0)",
        "dovecot_global_num_logins 5", R"(dovecot_up{scope="global"} 1)"},
       {R"(Failed to scrape socket: strconv.ParseFloat: parsing "many": invalid syntax)"}},
      // Empty and repeated scopes are queried like any other.
      {server.path(),
       {"user", "", "user"},
       {R"(dovecot_user_num_logins{user="alice"} 1)", R"(dovecot_up{scope="user"} 1)",
        R"(dovecot_user_num_logins{user="alice"} 1)", R"(dovecot_up{scope=""} 1)",
        R"(dovecot_user_num_logins{user="alice"} 1)", R"(dovecot_up{scope="user"} 1)"},
       {}},
      {server.path(), {}, {}, {}},
      // A scope that cannot be a label value keeps its table samples; only its health is
      // missing, and logged.
      {server.path(),
       {"\xff", "global"},
       {R"(dovecot_user_num_logins{user="alice"} 1)", "dovecot_global_num_logins 5",
        R"(dovecot_up{scope="global"} 1)"},
       {R"(Cannot report the health of a scope: label value "\xff" is not valid UTF-8)"}},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    const auto collector = NewMailtally(c.socketPath, c.scopes, {.logger = &log.logger});
    EXPECT_THAT(scrape(*collector), ::testing::ElementsAreArray(c.samples));
    EXPECT_THAT(log.messages(), ::testing::ElementsAreArray(c.log));
  }
  // The server outlives the cases, so its requests add up over them: 1 + 0 + 2 + 3 + 0 + 2 = 8.
  // The missing socket and the empty scope list contribute none.
  EXPECT_THAT(
      server.requests(),
      ElementsAre("EXPORT\tuser\n", "EXPORT\tbroken\n", "EXPORT\tglobal\n", "EXPORT\tuser\n",
                  "EXPORT\t\n", "EXPORT\tuser\n", "EXPORT\t\xff\n", "EXPORT\tglobal\n"));
  ::rmdir(missingDirectory);
}

// A scope cut by the scrape's end keeps what it read; the scopes after it are not asked.
TEST(Mailtally, StopsQueryingAtTheDeadlineOrWhenTheClientHasGone) {
  using namespace std::chrono_literals;
  // "stalled" sends a complete row and then keeps the connection open, so the reader has a sample
  // to keep but waits for an end that does not come.
  TestStatsServer server([](TestStatsServer& self, int fd, const std::string& request) {
    if (request == "EXPORT\tstalled\n") {
      TestStatsServer::send(fd, "user\tnum_logins\nbob\t2\n");
      self.holdOpen(fd);
    } else {
      dovecotLike()(self, fd, request);
    }
  });
  const std::string read = "Failed to scrape socket: read unix " + server.path() + ": ";
  // Shared by the two cases that end the scrape during the stall: "user" is complete, "stalled"
  // keeps bob's row but is down, and "global" has only its health.
  const std::vector<std::string> stalledThenUnasked = {
      R"(dovecot_user_num_logins{user="alice"} 1)", R"(dovecot_up{scope="user"} 1)",
      R"(dovecot_user_num_logins{user="bob"} 2)", R"(dovecot_up{scope="stalled"} 0)",
      R"(dovecot_up{scope="global"} 0)"};
  enum class End { deadline, stop, deadlinePassed };
  const struct {
    End end;
    std::vector<std::string> samples;
    std::vector<std::string> log;
    // Queries that reach the server in this case: two when "stalled" is cut, none when the
    // deadline has passed beforehand.
    std::size_t requests;
  } cases[] = {
      {End::deadline,
       stalledThenUnasked,
       {read + "i/o timeout",
        "Failed to scrape socket: the scrape's deadline passed before scope "
        "\"global\" was queried"},
       2},
      {End::stop,
       stalledThenUnasked,
       {read + "the scrape's client went away",
        "Failed to scrape socket: the scrape's client went away before scope \"global\" was "
        "queried"},
       2},
      {End::deadlinePassed,
       {R"(dovecot_up{scope="user"} 0)", R"(dovecot_up{scope="stalled"} 0)",
        R"(dovecot_up{scope="global"} 0)"},
       {"Failed to scrape socket: the scrape's deadline passed before scope \"user\" was queried",
        "Failed to scrape socket: the scrape's deadline passed before scope \"stalled\" was "
        "queried",
        "Failed to scrape socket: the scrape's deadline passed before scope \"global\" was "
        "queried"},
       0},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    // Far beyond the test's time: only the scrape's end can cut the stall short.
    const auto collector = NewMailtally(server.path(), {"user", "stalled", "global"},
                                        {.logger = &log.logger, .ioTimeout = 600s});
    std::stop_source clientGone;
    metrics::ScrapeContext context{.executor = executor, .stop = clientGone.get_token()};
    // Declared after clientGone, so it is destroyed, and thereby joined, first: the thread never
    // touches a stop source that is gone. In the deadline cases it stays empty and there is
    // nothing to join.
    std::jthread goingAway;
    // The 300 ms must be enough for "user" to be answered and bob's row to be read; a shorter time
    // could cut the scrape earlier and change the expected samples.
    if (c.end == End::deadline) {
      context.deadline = std::chrono::steady_clock::now() + 300ms;
    } else if (c.end == End::stop) {
      goingAway = std::jthread([&] {
        std::this_thread::sleep_for(300ms);
        clientGone.request_stop();
      });
    } else {
      context.deadline = std::chrono::steady_clock::now() - 1ms;
    }
    // Earlier cases have already queried this server, so only the difference belongs to this one.
    const std::size_t requestsBefore = server.requests().size();
    EXPECT_THAT(scrape(*collector, context), ::testing::ElementsAreArray(c.samples));
    EXPECT_THAT(log.messages(), ::testing::ElementsAreArray(c.log));
    EXPECT_EQ(server.requests().size() - requestsBefore, c.requests);
  }
}

TEST(Mailtally, QueriesAfreshOnEveryScrape) {
  TestStatsServer server(dovecotLike());
  CapturedLog log;
  const auto collector = NewMailtally(server.path(), {"global"}, {.logger = &log.logger});
  const std::vector<std::string> expected = {"dovecot_global_num_logins 5",
                                             R"(dovecot_up{scope="global"} 1)"};
  EXPECT_EQ(scrape(*collector), expected);
  EXPECT_EQ(scrape(*collector), expected);
  EXPECT_EQ(server.requests().size(), 2u);
}

// Scrapes overlap whenever several Prometheus servers, or people, scrape at once; they share
// the line buffers the program keeps.
TEST(Mailtally, OverlappingScrapesOfOneCollectorEachGetTheWholeAnswer) {
  TestStatsServer server(dovecotLike());
  CapturedLog log;
  const auto collector = NewMailtally(server.path(), {"user", "global"}, {.logger = &log.logger});
  // A scrape running alone, without shared buffers, sets the answer that the overlapping ones must
  // match.
  const std::vector<std::string> expected = scrape(*collector);
  MemoryReuse reuse;
  const metrics::ScrapeContext context{.executor = executor, .reuse = &reuse};
  // Sized before the threads start, so the elements do not move; each thread writes only its own
  // and needs no lock.
  std::vector<std::vector<std::string>> results(8);
  {
    // The block's end destroys the jthreads, which joins them, so all results are written before
    // they are read below.
    std::vector<std::jthread> scrapes;
    for (auto& result : results) {
      scrapes.emplace_back([&] { result = scrape(*collector, context); });
    }
  }
  for (const auto& result : results) {
    EXPECT_EQ(result, expected);
  }
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_GT(reuse.size(), 0u) << "the readers' buffers are kept for the next scrapes";
}

// Both the accessor's address and the sample's descriptor pointer are compared, so an equal copy
// of the descriptor would not pass.
TEST(Mailtally, HealthSamplesAreGaugesOfTheOneProcessWideDescriptor) {
  const auto& descriptor = dovecotUpDesc();
  EXPECT_EQ(&descriptor, &dovecotUpDesc());
  EXPECT_EQ(descriptor->fqName(), "dovecot_up");
  EXPECT_EQ(descriptor->help(), "Whether scraping Dovecot's metrics was successful.");
  EXPECT_THAT(descriptor->variableLabels(), ElementsAre("scope"));
  EXPECT_THAT(descriptor->constLabelPairs(), IsEmpty());
  EXPECT_FALSE(descriptor->constructionError().has_value());

  CapturedLog log;
  // With no socket to connect to, there are no table samples and the health sample is the only
  // one.
  const auto collector = NewMailtally("/nonexistent/stats", {"user"}, {.logger = &log.logger});
  metrics::VectorSampleSink sink;
  collector->Collect(sink, {executor});
  // ASSERT rather than EXPECT, because the lines below index the first sample.
  ASSERT_EQ(sink.samples.size(), 1u);
  EXPECT_EQ(sink.samples[0].descriptorPtr(), descriptor);
  EXPECT_EQ(sink.samples[0].kind(), metrics::MetricKind::gauge);
}

TEST(Mailtally, DescribesOnlyTheHealthMetricWhateverItsScopes) {
  for (const std::vector<std::string>& scopes :
       {std::vector<std::string>{}, std::vector<std::string>{"user", "global", "user"}}) {
    // The socket need not exist, as describing asks Dovecot nothing. The second list names "user"
    // twice to show that scopes() keeps order and duplicates.
    const auto collector = NewMailtally("/nonexistent/stats", scopes);
    metrics::VectorDescriptorSink sink;
    collector->Describe(sink);
    EXPECT_THAT(sink.descriptors, ElementsAre(dovecotUpDesc()));
    EXPECT_EQ(collector->scopes(), scopes);
    EXPECT_EQ(collector->socketPath(), "/nonexistent/stats");
  }
}

}  // namespace
}  // namespace mailtally::exporter

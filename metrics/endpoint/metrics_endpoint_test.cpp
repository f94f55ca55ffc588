/*
 * Drives MetricsEndpoint through serve() with in-memory responses and checks what a client
 * receives and what the endpoint's own metrics say afterwards. Each test builds its own registry,
 * so counts start at zero, while the compute pool is shared by all of them. One collector sends
 * fixed samples, or a duplicate that makes gathering fail; another blocks, so that scrapes can be
 * held in flight for as long as a test needs. Counts are read either from the body of a further
 * scrape, which shows itself in flight but not yet counted, or straight from the registry.
 */
#include "metrics/endpoint/metrics_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/gzip/gunzip_for_tests.h"
#include "platform/http/response_recorder.h"

namespace mailtally::metrics {
namespace {

using testing::HasSubstr;
using testing::Not;

// Sends dovecot_up for each of its scopes; a scope named twice makes a duplicate.
class UpCollector final : public MetricCollector {
 public:
  explicit UpCollector(std::vector<std::string> scopes) : scopes_(std::move(scopes)) {}
  void Describe(DescriptorSink& ch) const override { ch.put(descriptor_); }
  void Collect(SampleSink& ch, const ScrapeContext&) const override {
    for (const auto& scope : scopes_) {
      // The descriptor has one label, so each sample carries exactly one label value. The value is
      // fixed at 0, which is why the expected bodies end in 0.
      ch.put(newConstSample(descriptor_, MetricKind::gauge, 0, std::vector<std::string>{scope})
                 .value());
    }
  }

 private:
  DescriptorPtr descriptor_ = newMetricDescriptor(
      "dovecot_up", "Whether scraping Dovecot's metrics was successful.", {"scope"});
  std::vector<std::string> scopes_;
};

struct Scrape {
  int status;
  http::HeaderMap headers;
  std::string body;
};

// Runs one request on the calling thread, so the response is complete on return. Fields are added
// one by one, which lets a caller give the same header name twice. The time of receipt stays
// unset, so the endpoint counts from now.
Scrape scrape(const MetricsEndpoint& endpoint, std::vector<http::HeaderMap::Field> headers = {}) {
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/metrics";
  for (const auto& field : headers) {
    request.headers.add(field.name, field.value);
  }
  http::ResponseRecorder response;
  endpoint.serve(request, response);
  return {response.status(), response.sentHeaders(), response.body()};
}

// The endpoints' compute work: formatting and compressing on workers, as the program does.
tasks::TaskPool executor(2);

// Gathers the registry directly instead of through an endpoint, so reading a count does not change
// it. Returns -1 when no sample has the code, which keeps a missing sample apart from a count of
// 0.
double scrapeCount(const MetricRegistry& registry, std::string_view code) {
  for (const auto& family : registry.gatherFamilies({executor}).families) {
    if (family.name != "mailtally_scrapes_total") {
      continue;
    }
    for (const auto& metric : family.metric) {
      if (metric.label[0].value == code) {
        return metric.value;
      }
    }
  }
  return -1;
}

// The endpoint keeps a reference to the registry, so callers declare the registry first and it is
// destroyed last. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::shared_ptr<MetricsEndpoint> endpointFor(MetricRegistry& registry,
                                             std::vector<std::string> scopes) {
  EXPECT_TRUE(registry.registerCollector(std::make_shared<UpCollector>(std::move(scopes))).ok());
  auto endpoint = MetricsEndpoint::create(registry, executor);
  EXPECT_TRUE(endpoint.ok());
  return endpoint.value();
}

// The first body shows 0 for every code because a scrape is counted only after its body is
// written, yet the gauge already reads 1 for that same scrape. The second body then shows the
// first one as counted.
TEST(MetricsEndpoint, CountsScrapesByStatusAndShowsItselfInFlight) {
  MetricRegistry registry;
  const auto endpoint = endpointFor(registry, {"user"});
  const auto first = scrape(*endpoint);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.headers.get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_THAT(first.body, HasSubstr("dovecot_up{scope=\"user\"} 0\n"));
  EXPECT_THAT(first.body, HasSubstr("mailtally_scrapes_total{code=\"200\"} 0\n"
                                    "mailtally_scrapes_total{code=\"500\"} 0\n"
                                    "mailtally_scrapes_total{code=\"503\"} 0\n"));
  EXPECT_THAT(first.body, HasSubstr("mailtally_scrapes_in_flight 1\n"));
  EXPECT_THAT(scrape(*endpoint).body, HasSubstr("mailtally_scrapes_total{code=\"200\"} 1\n"));
}

TEST(MetricsEndpoint, OverlappingScrapesAreEachCountedAndLeaveNoneInFlight) {
  MetricRegistry registry;
  const auto endpoint = endpointFor(registry, {"user"});
  {
    // The threads are joined at the end of this block, so all 8 * 10 = 80 scrapes are counted
    // before the next one reads the total. The 1 in flight is that last scrape itself.
    std::vector<std::jthread> clients;
    for (int i = 0; i < 8; ++i) {
      clients.emplace_back([&] {
        for (int j = 0; j < 10; ++j) {
          EXPECT_EQ(scrape(*endpoint).status, 200);
        }
      });
    }
  }
  const auto after = scrape(*endpoint);
  EXPECT_THAT(after.body, HasSubstr("mailtally_scrapes_total{code=\"200\"} 80\n"));
  EXPECT_THAT(after.body, HasSubstr("mailtally_scrapes_in_flight 1\n"));
}

TEST(MetricsEndpoint, AnswersAGatheringErrorWith500AndNeverCompressesIt) {
  MetricRegistry registry;
  // Naming the scope twice yields two samples with the same name and labels, which gathering
  // reports as an error.
  const auto endpoint = endpointFor(registry, {"user", "user"});
  const auto failed = scrape(*endpoint, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(failed.headers.contains("Content-Encoding"));
  EXPECT_EQ(failed.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(failed.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(failed.body,
            "An error has occurred while serving metrics:\n\ncollected metric \"dovecot_up\" { "
            "label:<name:\"scope\" value:\"user\" > gauge:<value:0 > } was collected before "
            "with the same name and label values\n");
  EXPECT_EQ(scrapeCount(registry, "500"), 1);
}

TEST(MetricsEndpoint, NegotiatesTheFormatAndCompression) {
  MetricRegistry registry;
  const auto endpoint = endpointFor(registry, {"user"});
  const auto compressed = scrape(
      *endpoint, {{"Accept-Encoding", "deflate, gzip;q=0"}, {"Accept-Encoding", "identity"}});
  EXPECT_EQ(compressed.headers.get("Content-Encoding"), "gzip");
  // A body that cannot be decompressed becomes an empty string and fails the match, instead of
  // ending the test by reading a missing value.
  EXPECT_THAT(gzip::gunzipWhole(compressed.body).value_or(""),
              HasSubstr("dovecot_up{scope=\"user\"} 0\n"));

  const auto plain = scrape(*endpoint, {{"Accept-Encoding", "GZIP"}});
  EXPECT_FALSE(plain.headers.contains("Content-Encoding"));

  const auto compact =
      scrape(*endpoint, {{"Accept",
                          "application/vnd.google.protobuf;proto=io.prometheus.client."
                          "MetricFamily;encoding=compact-text"},
                         {"Accept", "text/plain"}});
  EXPECT_EQ(compact.headers.get("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=compact-text");
  EXPECT_THAT(compact.body, HasSubstr("name:\"dovecot_up\" help:\"Whether scraping Dovecot's "
                                      "metrics was successful.\" type:GAUGE metric:<"));
}

// Takes the first bytes, then fails like a client that went away.
class VanishingClient final : public http::ResponseWriter {
 public:
  http::HeaderMap& headers() override { return headers_; }
  void writeHeader(int) override {}
  // The first bytes are accepted and every later write fails. An empty write leaves the sum at 0,
  // so it does not use up the one success.
  Status write(std::string_view bytes) override {
    if (written_ > 0) {
      return Error("write: broken pipe");
    }
    written_ += bytes.size();
    return {};
  }

 private:
  http::HeaderMap headers_;
  std::size_t written_ = 0;
};

TEST(MetricsEndpoint, CountsAResponseCutShortUnder200) {
  MetricRegistry registry;
  const auto endpoint = endpointFor(registry, {"a", "b", "c"});
  // Both requests are cut short and both count under 200: by the time a write fails, the status
  // can no longer change. That makes the 2 expected below.
  for (const char* encoding : {"", "gzip"}) {
    http::Request request;
    request.headers.add("Accept-Encoding", encoding);
    VanishingClient client;
    endpoint->serve(request, client);
  }
  const auto after = scrape(*endpoint);
  EXPECT_THAT(after.body, HasSubstr("mailtally_scrapes_total{code=\"200\"} 2\n"));
  EXPECT_THAT(after.body, HasSubstr("mailtally_scrapes_in_flight 1\n"));
}

TEST(MetricsEndpoint, ASecondEndpointSharesTheRegisteredCounters) {
  MetricRegistry registry;
  const auto first = endpointFor(registry, {"user"});
  // Registration finds the first endpoint's counter and gauge and reuses them, so the scrape
  // served by the first shows up in the body of the second.
  auto second = MetricsEndpoint::create(registry, executor);
  ASSERT_TRUE(second.ok());
  (void)scrape(*first);
  EXPECT_THAT(scrape(*second.value()).body, HasSubstr("mailtally_scrapes_total{code=\"200\"} 1\n"));
}

// Holds every Collect until released, and keeps the context of the last one.
class HeldCollector final : public MetricCollector {
 public:
  // Sends no descriptors, which the collector interface allows.
  void Describe(DescriptorSink&) const override {}
  void Collect(SampleSink&, const ScrapeContext& scrape) const override {
    std::unique_lock lock(mutex_);
    // Announced before blocking, so that awaitCollecting() can tell that a scrape has got this
    // far. The wait gives up the mutex, so several calls can be held here at once.
    ++collecting_;
    changed_.notify_all();
    // The flag is not lowered again, so after release() later calls pass straight through.
    changed_.wait(lock, [&] { return released_; });
    last_.emplace(scrape);
  }
  void awaitCollecting(int count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return collecting_ >= count; });
  }
  void release() const {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Needs a Collect that has already got past its wait; before that there is no context to return.
  ScrapeContext last() const {
    std::lock_guard lock(mutex_);
    return *last_;
  }

 private:
  // Mutable, because Collect is const in the interface and still has to record its state.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int collecting_ = 0;
  mutable bool released_ = false;
  mutable std::optional<ScrapeContext> last_;
};

TEST(MetricsEndpoint, GivesCollectorsItsExecutorAndReuseAndTheDeadlineAndStopOfTheRequest) {
  MetricRegistry registry;
  const auto collector = std::make_shared<HeldCollector>();
  ASSERT_TRUE(registry.registerCollector(collector).ok());
  // Released up front, since serve() runs on this thread below and would otherwise wait forever.
  collector->release();
  MemoryReuse reuse;
  const auto endpoint = MetricsEndpoint::create(registry, executor, {.reuse = &reuse}).value();
  const auto received = std::chrono::steady_clock::now();
  const struct {
    std::optional<std::string> timeout;
    // A time-out of 10 s gives a deadline at 9.5 s, a margin of 500 ms, and 0.5 s gives 450 ms, a
    // margin of 50 ms, so the margin is neither a fixed time nor a fixed share. A missing or
    // negative time-out gives no deadline.
    std::optional<std::chrono::milliseconds> deadlineAfterReceipt;
  } cases[] = {{"10", std::chrono::milliseconds(9500)},
               {"0.5", std::chrono::milliseconds(450)},
               {std::nullopt, std::nullopt},
               {"-3", std::nullopt}};
  for (const auto& c : cases) {
    http::Request request;
    // One fixed time of receipt makes the difference checked below exact, however long the request
    // takes to serve.
    request.received = received;
    if (c.timeout) {
      request.headers.add("X-Prometheus-Scrape-Timeout-Seconds", *c.timeout);
    }
    std::stop_source clientGone;
    request.clientGone = clientGone.get_token();
    http::ResponseRecorder response;
    endpoint->serve(request, response);
    const ScrapeContext seen = collector->last();
    EXPECT_EQ(&seen.executor, &executor);
    EXPECT_EQ(seen.reuse, &reuse);
    ASSERT_EQ(seen.deadline.has_value(), c.deadlineAfterReceipt.has_value());
    if (seen.deadline) {
      EXPECT_EQ(*seen.deadline - received, *c.deadlineAfterReceipt);
    }
    // Stopping after the scrape has ended still shows in the copied context, because its token
    // shares state with this source. That proves the request's own token was handed on.
    clientGone.request_stop();
    EXPECT_TRUE(seen.stop.stop_requested());
  }
}

TEST(MetricsEndpoint, RefusesScrapesBeyondTheLimitAtOnceWith503AndLogsThatOnce) {
  MetricRegistry registry;
  const auto collector = std::make_shared<HeldCollector>();
  ASSERT_TRUE(registry.registerCollector(collector).ok());
  std::vector<std::string> log;
  Logger logger([&](std::string_view line) { log.emplace_back(line); });
  const auto endpoint =
      MetricsEndpoint::create(registry, executor, {.maxRequests = 2, .logger = &logger}).value();

  // Sized before the threads start, so the elements do not move. Each thread writes only its own
  // element, and they are read after the join.
  std::vector<Scrape> held(2);
  {
    std::vector<std::jthread> clients;
    for (auto& result : held) {
      clients.emplace_back([&] { result = scrape(*endpoint); });
    }
    // A place is taken before gathering begins, so two calls inside Collect mean that both places
    // are in use and each scrape in the loop must be refused.
    collector->awaitCollecting(2);
    for (int i = 0; i < 3; ++i) {
      const Scrape refused = scrape(*endpoint);  // while both places are taken
      EXPECT_EQ(refused.status, 503);
      EXPECT_EQ(refused.headers.get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(refused.body, "Too many scrapes at once (at most 2); try again later.\n");
    }
    // Must come before the block ends: the threads are joined there and would wait forever for a
    // Collect that is still held.
    collector->release();
  }
  for (const auto& result : held) {
    EXPECT_EQ(result.status, 200);
  }
  EXPECT_EQ(scrapeCount(registry, "200"), 2);
  EXPECT_EQ(scrapeCount(registry, "503"), 3);
  // Three refusals leave one line, because they follow each other well within the second that the
  // log waits.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], HasSubstr(" Refused a scrape with 503: 2 scrapes are being served"));
  // The places are free again.
  EXPECT_EQ(scrape(*endpoint).status, 200);
}

}  // namespace
}  // namespace mailtally::metrics

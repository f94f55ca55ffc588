/*
 * Runs the stats query and the connection under it over real UNIX sockets, with the service played
 * inside the test process. A TestStatsServer handler receives the request and the descriptor and
 * decides how the peer behaves: it replies, stalls, sends slowly or holds the connection open.
 * Connect, write and read failures are provoked with a bare listener instead. Results are compared
 * as sample names or counts and as error text, where an empty text means success. To show which
 * limit ended a wait, a test sets the other ones far too long to matter.
 */
#include "dovecot/stats_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "dovecot/test_stats_server.h"
#include "dovecot/unix_connection.h"

namespace mailtally::dovecot {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::replyWith;
using testing::TestStatsServer;
using namespace std::chrono_literals;

// For waits that are meant to run out; a test whose wait must not run out takes a longer bound.
constexpr auto kShortTimeout = 200ms;

// The rows of these short replies are converted on the calling thread.
tasks::TaskPool executor(0);

std::vector<std::string> sampleNames(const metrics::VectorSampleSink& sink) {
  std::vector<std::string> names;
  for (const auto& sample : sink.samples) {
    names.push_back(sample.descriptor().fqName());
  }
  return names;
}

// Success becomes the empty string, so one comparison covers both outcomes and prints the message
// when a query fails unexpectedly.
std::string errorOf(const Status& status) {
  return status.ok() ? "" : status.error().message();
}

TEST(CollectFromSocket, SendsOneExportRequestAndParsesTheReplyByScope) {
  TestStatsServer server([](TestStatsServer&, int fd, const std::string& request) {
    // Each reply suits one parser only: the per-entity parser finds no tab in "a b", and the
    // global one fails on the value "x". A scope sent to the wrong parser therefore shows up as an
    // error.
    TestStatsServer::send(fd, request == "EXPORT\tglobal\n" ? "a b\n1 2\n" : "user\tc\nx\t3\n");
  });
  const struct {
    std::string scope;
    std::vector<std::string> names;
  } cases[] = {
      {"global", {"dovecot_global_a", "dovecot_global_b"}},
      {"user", {"dovecot_user_c"}},
      {"", {"dovecot_user_c"}},
      {"Global", {"dovecot_user_c"}},
  };
  // The names come from the reply's header, not from the scope, so the empty scope and "Global"
  // both give dovecot_user_c.
  for (const auto& c : cases) {
    metrics::VectorSampleSink sink;
    EXPECT_EQ(errorOf(CollectFromSocket(server.path(), c.scope, sink, executor)), "") << c.scope;
    EXPECT_EQ(sampleNames(sink), c.names) << c.scope;
  }
  EXPECT_THAT(server.requests(),
              ElementsAre("EXPORT\tglobal\n", "EXPORT\tuser\n", "EXPORT\t\n", "EXPORT\tGlobal\n"));
}

TEST(CollectFromSocket, ReportsConnectionFailuresWithoutSamples) {
  // mkdtemp writes the directory's name over the X's, so this has to be a writable array.
  char directory[] = "/tmp/mailtally-test-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string missing = std::string(directory) + "/missing";
  // A socket file whose listener has gone.
  const std::string refused = std::string(directory) + "/refused";
  ::close(TestStatsServer::listenAt(refused, 1));
  // Longer than the path field of a UNIX socket address, which holds 108 bytes on Linux.
  const std::string tooLong = std::string(directory) + "/" + std::string(200, 'x');

  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {missing, "dial unix " + missing + ": connect: no such file or directory"},
      {refused, "dial unix " + refused + ": connect: connection refused"},
      {tooLong, "dial unix " + tooLong + ": connect: invalid argument"},
      {"", "dial unix : connect: invalid argument"},
  };
  for (const auto& c : cases) {
    metrics::VectorSampleSink sink;
    EXPECT_EQ(errorOf(CollectFromSocket(c.path, "user", sink, executor)), c.error);
    EXPECT_THAT(sink.samples, IsEmpty());
  }
  ::unlink(refused.c_str());
  ::rmdir(directory);
}

TEST(CollectFromSocket, ReturnsOnceTheTableIsReadThoughTheServiceKeepsTheConnection) {
  const struct {
    std::string scope;
    std::string reply;
    std::size_t samples;
  } cases[] = {
      {"user", "user\ta\nx\t1\ny\t2\n\n", 2},
      {"global", "a b\n1 2\n", 2},
      {"user", "\n", 0},
      {"global", "\r\n", 0},
  };
  for (const auto& c : cases) {
    // The handler refers to the loop's case, so each case has a server of its own that ends with
    // the iteration.
    TestStatsServer server([&](TestStatsServer& self, int fd, const std::string&) {
      TestStatsServer::send(fd, c.reply);
      self.holdOpen(fd);
    });
    metrics::VectorSampleSink sink;
    // A query that waited for the service to close would fail with a timeout instead.
    EXPECT_EQ(errorOf(CollectFromSocket(server.path(), c.scope, sink, executor, {.timeout = 5s})),
              "")
        << c.reply;
    EXPECT_EQ(sink.samples.size(), c.samples) << c.reply;
  }
}

TEST(CollectFromSocket, GivesUpOnAStalledService) {
  {
    // Nothing arrives, so the timeout falls before the first line and is told as a reply without
    // columns.
    TestStatsServer server(
        [](TestStatsServer& self, int fd, const std::string&) { self.holdOpen(fd); });
    metrics::VectorSampleSink sink;
    EXPECT_EQ(errorOf(CollectFromSocket(server.path(), "user", sink, executor,
                                        {.timeout = kShortTimeout})),
              "Failed to extract columns from input");
  }
  {
    // Here the header and a row have arrived, so the timeout is reported under its own name.
    TestStatsServer server([](TestStatsServer& self, int fd, const std::string&) {
      TestStatsServer::send(fd, "user\ta\nx\t1\n");
      self.holdOpen(fd);
    });
    metrics::VectorSampleSink sink;
    EXPECT_EQ(errorOf(CollectFromSocket(server.path(), "user", sink, executor,
                                        {.timeout = kShortTimeout})),
              "read unix " + server.path() + ": i/o timeout");
    // The row received before the stall is still delivered, although the query fails.
    EXPECT_THAT(sampleNames(sink), ElementsAre("dovecot_user_a"));
  }
}

// A stop while nothing has come yet ends the wait at once and is named as the cause, for the
// per-entity and the global table alike, not taken for a reply without columns.
TEST(CollectFromSocket, NamesAStopBeforeTheFirstLine) {
  for (const std::string scope : {"user", "global"}) {
    TestStatsServer server(
        [](TestStatsServer& self, int fd, const std::string&) { self.holdOpen(fd); });
    // Declared before the thread that uses it: the jthread is destroyed first and joins while the
    // stop source still exists.
    std::stop_source stop;
    std::jthread stopper([&stop] {
      // Leaves the query time to connect and start reading; a stop seen while connecting would be
      // reported as "dial unix" instead.
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    metrics::VectorSampleSink sink;
    EXPECT_EQ(errorOf(CollectFromSocket(server.path(), scope, sink, executor,
                                        {.timeout = 600s, .stop = stop.get_token()})),
              "read unix " + server.path() + ": " + std::string(kStoppedReason))
        << scope;
  }
}

// Connecting waits while the listener's backlog is full, up to its own bound or the deadline,
// whichever is sooner (the exporter's tests show the deadline and a stop for reading). A stop
// requested before keeps the query from connecting at all.
TEST(CollectFromSocket, GivesUpConnectingWhileTheListenerIsFull) {
  char directory[] = "/tmp/mailtally-test-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/stats";
  // A listener that never accepts, with its one backlog place taken.
  const int listener = TestStatsServer::listenAt(path, 0);
  // Takes the one place in the backlog, so the dials in the loop below find the listener full.
  auto first = UnixConnection::dial(path, {.timeout = kShortTimeout});
  ASSERT_TRUE(first.ok()) << first.error().message();

  enum class Bound { timeout, deadline, stopped };
  for (const Bound bound : {Bound::timeout, Bound::deadline, Bound::stopped}) {
    // A new source for each round, because a requested stop cannot be taken back.
    std::stop_source stop;
    WaitBounds bounds{.timeout = kShortTimeout};
    std::string reason = "i/o timeout";
    if (bound == Bound::deadline) {
      // Computed inside the loop, so the 200 ms count from this round and not from the start of
      // the test.
      bounds = {.timeout = 600s, .deadline = std::chrono::steady_clock::now() + kShortTimeout};
    } else if (bound == Bound::stopped) {
      stop.request_stop();
      bounds = {.timeout = 600s, .stop = stop.get_token()};
      reason = kStoppedReason;
    }
    metrics::VectorSampleSink sink;
    EXPECT_EQ(errorOf(CollectFromSocket(path, "user", sink, executor, bounds)),
              "dial unix " + path + ": " + reason);
  }
  ::close(listener);
  ::unlink(path.c_str());
  ::rmdir(directory);
}

TEST(CollectFromSocket, LetsASlowButSteadyReplyThrough) {
  // Every pause is well below the bound, all of them together well above it.
  constexpr auto kTimeout = 500ms;
  // Twelve pauses of 50 ms make 600 ms against a bound of 500 ms: the query passes only if the
  // bound applies to each wait and not to the whole reply.
  constexpr int kRows = 12;
  TestStatsServer server([&](TestStatsServer&, int fd, const std::string&) {
    TestStatsServer::send(fd, "user\ta\n");
    for (int row = 0; row < kRows; ++row) {
      std::this_thread::sleep_for(kTimeout / 10);
      TestStatsServer::send(fd, "u" + std::to_string(row) + "\t1\n");
    }
  });
  metrics::VectorSampleSink sink;
  EXPECT_EQ(
      errorOf(CollectFromSocket(server.path(), "user", sink, executor, {.timeout = kTimeout})), "");
  EXPECT_EQ(sink.samples.size(), static_cast<std::size_t>(kRows));
}

// The write and read failures, each provoked on a connection of its own.
class UnixConnectionFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::mkdtemp(directory_), nullptr);
    path_ = std::string(directory_) + "/stats";
    // The kernel completes a connect as soon as it is queued here, so a test can dial first and
    // accept afterwards on the same thread.
    listener_ = TestStatsServer::listenAt(path_, 4);
  }
  void TearDown() override {
    ::close(listener_);
    ::unlink(path_.c_str());
    ::rmdir(directory_);
  }

  // mkdtemp replaces the X's in place; path_ is built only after that.
  char directory_[32] = "/tmp/mailtally-test-XXXXXX";
  std::string path_;
  // When SetUp fails before listening, TearDown still runs, and closing -1 merely returns an
  // error.
  int listener_ = -1;
};

TEST_F(UnixConnectionFailures, WriteToAClosedPeerIsABrokenPipe) {
  auto connection = UnixConnection::dial(path_, {.timeout = kShortTimeout});
  ASSERT_TRUE(connection.ok());
  ::close(::accept(listener_, nullptr, nullptr));
  // The failure has to come back as an error: an unhandled SIGPIPE would end the test process.
  EXPECT_EQ(errorOf(connection->writeAll("EXPORT\tuser\n")),
            "write unix " + path_ + ": broken pipe");
}

TEST_F(UnixConnectionFailures, PeerClosingOverUnreadBytesResetsTheConnection) {
  auto connection = UnixConnection::dial(path_, {.timeout = kShortTimeout});
  ASSERT_TRUE(connection.ok());
  // The request must be sent before the peer closes. Its unread bytes turn the close into a reset;
  // without them the read would see a plain end of stream.
  ASSERT_TRUE(connection->writeAll("EXPORT\tuser\n").ok());
  ::close(::accept(listener_, nullptr, nullptr));  // without reading the request
  char buffer[16];
  const auto read = connection->read(buffer, sizeof buffer);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "read unix " + path_ + ": connection reset by peer");
}

// The connection errors expected above end in these texts.
TEST(SystemReason, IsTheSystemTextInLowerCase) {
  EXPECT_EQ(systemReason(ENOENT), "no such file or directory");
  EXPECT_EQ(systemReason(EACCES), "permission denied");
  EXPECT_EQ(systemReason(ECONNREFUSED), "connection refused");
}

}  // namespace
}  // namespace mailtally::dovecot

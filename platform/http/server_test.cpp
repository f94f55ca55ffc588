/*
 * Runs a Server on a free loopback port in a thread of its own and talks to it through raw client
 * sockets. The tests check how serve ends while one connection is idle and another has a handler
 * running, and how a handler finds out that its client has gone. In both, the port is read before
 * the listener moves into the serving thread, and the return of serve is awaited before the final
 * results are compared.
 */
#include "platform/http/server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mailtally::http {
namespace {

// A connected client socket that closes itself.
class Client {
 public:
  explicit Client(int port) : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is kept rather than asserted, since one test expects the connection to be
    // refused.
    connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { ::close(descriptor_); }

  bool connected() const { return connected_; }
  // Closing then sends a reset instead of an orderly end.
  void resetOnClose() {
    // Lingering switched on with a time of 0 makes close drop the connection with a reset.
    const linger abort{1, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  // Leaves -1 behind, so that the destructor does not close a number that may be in use again.
  void close() { ::close(std::exchange(descriptor_, -1)); }
  void send(std::string_view bytes) {
    (void)::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Everything until the server closes the connection.
  std::string readAll() {
    std::string received;
    char buffer[4096];
    // Ends at 0, an orderly close, and also at -1, so after a reset the bytes received before it
    // are returned.
    for (ssize_t n; (n = ::recv(descriptor_, buffer, sizeof buffer, 0)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }

 private:
  int descriptor_;
  bool connected_ = false;
};

TEST(ServerTest, CloseEndsServingAfterClosingConnectionsAndWaitingForHandlers) {
  std::promise<void> handlerStarted;
  std::atomic<bool> handlerReturned{false};
  std::atomic<bool> secondWriteFailed{false};
  Server server([&](const Request&, ResponseWriter& response) {
    (void)response.write(std::string(3000, 'x'));  // goes out at once: beyond the buffered size
    handlerStarted.set_value();
    // Keeps the handler running across server.close(), which the test calls once handlerStarted is
    // set.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    secondWriteFailed = !response.write(std::string(5000, 'y')).ok();  // sent at once
    handlerReturned = true;
  });
  Result<Listener> listener = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  const int port = listener->port();
  std::future<Status> served =
      std::async(std::launch::async, [&] { return server.serve(std::move(listener).value()); });

  Client idle(port);
  Client busy(port);
  ASSERT_TRUE(idle.connected() && busy.connected());
  busy.send("GET / HTTP/1.1\r\nHost: test\r\n\r\n");
  handlerStarted.get_future().wait();
  server.close();

  const Status result = served.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "http: Server closed");
  // Holds only if serve waited out the handler's sleep of 200 ms.
  EXPECT_TRUE(handlerReturned);
  EXPECT_TRUE(secondWriteFailed);  // its connection was closed under it
  EXPECT_EQ(idle.readAll(), "");
  EXPECT_TRUE(busy.readAll().starts_with("HTTP/1.1 200 OK\r\n"));
  // The listening socket was closed when serving ended, so nothing accepts at this port any more.
  EXPECT_FALSE(Client(port).connected());
  EXPECT_EQ(server.serve(Listener::open("127.0.0.1:0").value()).error().message(),
            "http: Server closed");
}

// Each handler waits up to 5 s for its client to go away and records whether it did.
TEST(ServerTest, AHandlerLearnsThatItsClientWentAwayButNotFromAPipelinedRequest) {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::vector<bool> sawClientGo;
  Server server([&](const Request& request, ResponseWriter& response) {
    std::unique_lock lock(mutex);
    const auto wait =
        request.path == "/short" ? std::chrono::milliseconds(300) : std::chrono::seconds(5);
    // The predicate never holds, so only the stop request or the time-out ends the wait; a
    // notify_all meant for the test does not.
    changed.wait_for(lock, request.clientGone, wait, [] { return false; });
    sawClientGo.push_back(request.clientGone.stop_requested());
    changed.notify_all();
    lock.unlock();
    (void)response.write("done");
  });
  Result<Listener> listener = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  const int port = listener->port();
  std::future<Status> served =
      std::async(std::launch::async, [&] { return server.serve(std::move(listener).value()); });
  const auto handled = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    // 3 s is less than the 5 s a "/long" handler waits, so a departure that goes unnoticed fails
    // here before that handler times out.
    return changed.wait_for(lock, std::chrono::seconds(3),
                            [&] { return sawClientGo.size() >= count; });
  };

  {
    Client closing(port);
    closing.send("GET /long HTTP/1.1\r\nHost: test\r\n\r\n");
    // Gives the request time to reach its handler before the client leaves.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    closing.close();
    ASSERT_TRUE(handled(1));
  }
  {
    Client resetting(port);
    resetting.resetOnClose();
    resetting.send("GET /long HTTP/1.1\r\nHost: test\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    resetting.close();
    ASSERT_TRUE(handled(2));
  }
  {
    // The second request arrives while the first one's handler runs: both are answered.
    Client pipelining(port);
    pipelining.send("GET /short HTTP/1.1\r\nHost: test\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Sent about 50 ms into the first handler's 300 ms. "Connection: close" makes the server hang
    // up after the second answer, which lets readAll return.
    pipelining.send("GET /short HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
    const std::string answers = pipelining.readAll();
    std::size_t answered = 0;
    for (auto at = answers.find("HTTP/1.1 200 OK"); at != std::string::npos;
         at = answers.find("HTTP/1.1 200 OK", at + 1)) {
      ++answered;
    }
    EXPECT_EQ(answered, 2u) << answers;
  }
  server.close();
  ASSERT_FALSE(served.get().ok());
  std::lock_guard lock(mutex);
  // In order: the closed client, the reset one, and the two pipelined requests, whose client
  // stayed.
  EXPECT_EQ(sawClientGo, (std::vector<bool>{true, true, false, false}));
}

}  // namespace
}  // namespace mailtally::http

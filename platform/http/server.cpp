/*
 * Accepts connections on a listener and hands each one to startConnection, together with the cache
 * of handler threads that the Server owns. Each call of serve builds a ServeLoop on its stack,
 * publishes it in running_ and blocks in run until accepting has ended, the I/O context has run
 * out of work and no handler task is left. close may come from another thread: it sets a flag and
 * posts the cancelling to the strand of the accepting coroutine, whose end then closes the
 * remaining connections.
 */
#include "platform/http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it.

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <vector>

#include "platform/base/logger.h"
#include "platform/http/accept_backoff.h"
#include "platform/http/connection.h"
#include "platform/http/socket_address.h"

namespace mailtally::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Defined here so that the header needs no thread cache. The cache belongs to the Server and so
// outlives each ServeLoop that borrows it.
struct Server::Workers {
  explicit Workers(std::chrono::milliseconds idleLifetime) : pool(idleLifetime) {}
  tasks::ThreadCache pool;
};

namespace detail {
namespace {

constexpr int kKeepAlivePeriodSeconds = 15;

Error serverClosed() {
  return Error("http: Server closed");
}

// Keep-alive probes find dead peers; small answers go out without waiting for more.
void configureConnection(int descriptor) {
  // With 15 s for both values, a silent connection is probed after 15 s and then every 15 s; how
  // many unanswered probes end it is left to the system.
  const int on = 1;
  const int period = kKeepAlivePeriodSeconds;
  // Failures are ignored: the connection works without these.
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
}

std::string localAddressOf(int descriptor) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return "?";
  }
  return formatSocketAddress(reinterpret_cast<sockaddr*>(&local), length);
}

}  // namespace

// One run of serve: the I/O context, the accepting coroutine and the open connections.
class ServeLoop {
 public:
  ServeLoop(Listener listener, const Handler& handler, tasks::ThreadCache& workers,
            std::size_t ioThreads, const ServingPolicyProvider& policy)
      : policy_(policy),
        io_(static_cast<int>(ioThreads)),
        ioThreads_(ioThreads),
        acceptStrand_(asio::make_strand(io_)),
        acceptor_(acceptStrand_),
        retryTimer_(acceptStrand_),
        address_(listener.address()),
        family_(listener.family()),
        environment_{handler, workers, registry_, handlerTasks_,
                     [this] { return currentPolicy(); }} {
    error_code error;
    acceptor_.assign(family_ == AF_INET6 ? tcp::v6() : tcp::v4(), listener.descriptor(), error);
    if (error) {
      setupError_ = Error("accept tcp " + address_ + ": " + error.message());
    } else {
      // A successful assign makes the acceptor the owner of the descriptor, so the listener has to
      // let go of it; after a failed one the listener keeps it.
      listener.release();
    }
  }

  Status run();
  // Ends accepting and closes every connection; callable from any thread.
  void stop();

 private:
  asio::awaitable<Status> acceptLoop();
  void adopt(int descriptor, const sockaddr_storage& peer, socklen_t peerLength);
  void finish(Status result);
  std::shared_ptr<const ServingPolicy> currentPolicy() const;

  const ServingPolicyProvider& policy_;
  // Declared before the strand, acceptor and timer and so destroyed after them: they need a living
  // context.
  asio::io_context io_;
  const std::size_t ioThreads_;
  asio::strand<asio::io_context::executor_type> acceptStrand_;
  tcp::acceptor acceptor_;
  asio::steady_timer retryTimer_;
  const std::string address_;
  const int family_;
  ConnectionRegistry registry_;
  HandlerTasks handlerTasks_;
  ConnectionEnvironment environment_;
  std::atomic<bool> stopping_{false};
  std::optional<Error> setupError_;
  Status result_;
};

Status ServeLoop::run() {
  if (setupError_) {
    return *setupError_;
  }
  // An exception out of acceptLoop arrives here as failure and becomes an error result, so finish
  // runs however accepting ends.
  asio::co_spawn(acceptStrand_, acceptLoop(), [this](std::exception_ptr failure, Status result) {
    finish(failure ? Status(Error("accept tcp " + address_ + ": out of memory")) : result);
  });
  const auto runUntilDone = [this] {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception&) {
        // Every coroutine catches its own failures; whatever slips through must not end the
        // thread while others still depend on it.
      }
    }
  };
  std::vector<std::jthread> helpers;
  // Starts at 1 because the calling thread serves too: an ioThreads_ of 2 makes one helper.
  for (std::size_t i = 1; i < ioThreads_; ++i) {
    helpers.emplace_back(runUntilDone);
  }
  runUntilDone();
  helpers.clear();  // joins
  // A handler's task may still be on its way out, holding its connection and timer, after the
  // loop has run dry; they belong to io_ and must go before it does.
  handlerTasks_.waitUntilNone();
  return result_;
}

void ServeLoop::stop() {
  // The flag goes first, so that the coroutine already sees it when the cancelling wakes it. The
  // cancelling is posted because the coroutine uses the acceptor and timer on that strand, and
  // neither may be used from two threads at once.
  stopping_ = true;
  asio::post(acceptStrand_, [this] {
    error_code ignored;
    acceptor_.cancel(ignored);
    retryTimer_.cancel();
  });
}

void ServeLoop::finish(Status result) {
  result_ = std::move(result);
  error_code ignored;
  acceptor_.close(ignored);
  // Connections waiting for a next request would otherwise keep io_ supplied with work, and run
  // would not return.
  registry_.closeAll();
}

asio::awaitable<Status> ServeLoop::acceptLoop() {
  AcceptBackoff backoff;
  for (;;) {
    if (stopping_) {
      co_return serverClosed();
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    // Accepting is tried first and the coroutine waits only when the queue is empty, so a burst of
    // connections is taken without suspending in between.
    const int descriptor = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&peer),
                                     &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor >= 0) {
      backoff.reset();
      adopt(descriptor, peer, peerLength);
      continue;
    }
    const int failure = errno;
    if (failure == EINTR) {
      continue;  // Interrupted before taking a connection: simply ask again.
    }
    if (failure == EAGAIN || failure == EWOULDBLOCK) {
      error_code error;
      co_await acceptor_.async_wait(tcp::acceptor::wait_read,
                                    asio::redirect_error(asio::use_awaitable, error));
      // A wait cancelled by stop also ends with an error; going round again then returns "http:
      // Server closed" from the top of the loop.
      if (error && !stopping_) {
        co_return Error("accept tcp " + address_ + ": " + error.message());
      }
      continue;
    }
    if (stopping_) {
      co_return serverClosed();
    }
    const std::string text = "accept tcp " + address_ + ": accept4: " + systemErrorText(failure);
    if (!isTemporaryAcceptError(failure)) {
      co_return Error(text);
    }
    const std::chrono::milliseconds delay = backoff.next();
    standardLogger().print("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
    retryTimer_.expires_after(delay);
    error_code ignored;
    // A cancelled wait needs no handling of its own: the loop looks at stopping_ before it accepts
    // again.
    co_await retryTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

std::shared_ptr<const ServingPolicy> ServeLoop::currentPolicy() const {
  static const auto plain = std::make_shared<const ServingPolicy>();
  // Both an empty provider and a null answer from it fall back to the one shared default policy.
  std::shared_ptr<const ServingPolicy> policy = policy_ ? policy_() : nullptr;
  return policy ? policy : plain;
}

void ServeLoop::adopt(int descriptor, const sockaddr_storage& peer, socklen_t peerLength) {
  configureConnection(descriptor);
  bool owned = false;  // by the socket object, once assigned
  try {
    const std::string remote =
        formatSocketAddress(reinterpret_cast<const sockaddr*>(&peer), peerLength);
    // Each connection gets a strand: its coroutine and the writes of its handler never overlap.
    tcp::socket socket(asio::make_strand(io_));
    error_code error;
    socket.assign(family_ == AF_INET6 ? tcp::v6() : tcp::v4(), descriptor, error);
    if (error) {
      ::close(descriptor);
      return;
    }
    // From here on a socket object closes the descriptor. A second close after an exception could
    // hit an unrelated file that has been given the same number.
    owned = true;
    startConnection(std::move(socket), localAddressOf(descriptor), remote, environment_,
                    currentPolicy());
  } catch (const std::exception&) {
    // Out of memory: this connection is dropped, serving goes on.
    if (!owned) {
      ::close(descriptor);
    }
  }
}

}  // namespace detail

Server::Server(Handler handler, ServerOptions options)
    : handler_(std::move(handler)),
      options_(options),
      workers_(std::make_unique<Workers>(options.handlerIdleLifetime)) {}

// Defaulted here, where Workers is complete: unique_ptr cannot delete an incomplete type.
Server::~Server() = default;

Status Server::listenAndServe(std::string_view address) {
  Result<Listener> listener = Listener::open(address);
  if (!listener) {
    return listener.error();
  }
  return serve(std::move(listener).value());
}

Status Server::serve(Listener listener) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    return detail::serverClosed();
  }
  if (running_ != nullptr) {
    return Error("http: Server is already serving");
  }
  detail::ServeLoop loop(std::move(listener), handler_, workers_->pool,
                         std::max<std::size_t>(1, options_.ioThreads), options_.policy);
  running_ = &loop;
  // Holding the mutex during run would block close until serving had ended by itself.
  lock.unlock();
  Status result = loop.run();
  // Taken again before running_ is cleared: close calls stop under the same mutex, so it cannot
  // reach a loop that is being destroyed.
  lock.lock();
  running_ = nullptr;
  return result;
}

void Server::close() {
  std::lock_guard lock(mutex_);
  // Stays set, so later calls of serve fail too, even when nothing was running at the time.
  closed_ = true;
  if (running_ != nullptr) {
    running_->stop();
  }
}

}  // namespace mailtally::http

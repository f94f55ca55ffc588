#pragma once

// An HTTP/1.1 server over plain TCP or TLS.
//
// Each connection is served by a coroutine on a small pool of I/O threads, so idle keep-alive
// connections cost little; each request's handler runs on a thread of its own, so a handler that
// blocks holds up nothing else. Connections stay open until the client closes them or a request
// fails: there are no time-outs and no limit on connections.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/listener.h"
#include "platform/http/response_writer.h"
#include "platform/http/serving_policy.h"

namespace mailtally::http {

struct ServerOptions {
  // Threads that run the connections' coroutines; handlers never run on them.
  std::size_t ioThreads = 2;
  // How long a handler thread waits for the next request before it ends.
  std::chrono::milliseconds handlerIdleLifetime = std::chrono::seconds(30);
  // Asked for the policy of each new connection; none: plain HTTP, every request served.
  ServingPolicyProvider policy;
};

namespace detail {
class ServeLoop;
}

class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Listens at the address (see Listener::open) and serves until serving fails; returns why.
  Status listenAndServe(std::string_view address);

  // Serves the connections of the listener until accepting fails for good or close() is called.
  // Returns only once every connection has been closed and every handler has returned.
  Status serve(Listener listener);

  // Makes serve end with "http: Server closed"; callable from any thread, handlers included.
  void close();

 private:
  const Handler handler_;
  const ServerOptions options_;
  struct Workers;
  std::unique_ptr<Workers> workers_;  // declared after handler_: joined before it goes
  std::mutex mutex_;
  bool closed_ = false;
  detail::ServeLoop* running_ = nullptr;
};

}  // namespace mailtally::http

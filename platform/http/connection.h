#pragma once

// Internal to the server: the serving of one accepted connection and the set of open ones.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it.

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/connection_registry.h"
#include "platform/http/handler_tasks.h"
#include "platform/http/response_writer.h"
#include "platform/http/serving_policy.h"
#include "platform/tasks/thread_cache.h"

namespace mailtally::http::detail {

struct ConnectionEnvironment {
  const Handler& handler;
  tasks::ThreadCache& workers;
  ConnectionRegistry& registry;
  HandlerTasks& handlerTasks;
  // The policy as it stands now, never null: each request's headers and admission follow it.
  std::function<std::shared_ptr<const ServingPolicy>()> currentPolicy;
};

// Serves requests on the socket, whose executor is a strand of its own, until the client closes
// the connection, a request fails or the answer closes it; over TLS when the policy (never
// null) has a context. That policy stays the connection's; every request is admitted, and gets
// its headers, by the current one, so that a password taken away counts on open connections.
void startConnection(boost::asio::ip::tcp::socket socket, std::string localAddress,
                     std::string remoteAddress, ConnectionEnvironment& environment,
                     std::shared_ptr<const ServingPolicy> policy);

}  // namespace mailtally::http::detail

#include "cmd/mailtally/start.h"

#include <optional>
#include <utility>

#include "cmd/mailtally/pages.h"
#include "cmd/mailtally/web_policy.h"
#include "exporter/mailtally.h"
#include "metrics/endpoint/metrics_endpoint.h"
#include "platform/base/idle_memory_release.h"
#include "platform/base/logger.h"
#include "platform/http/server.h"
#include "platform/http/systemd_socket.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::cmd {

std::vector<std::string> splitScopes(const std::string& dovecotScopes) {
  std::vector<std::string> scopes;
  std::size_t start = 0;
  while (true) {
    const auto comma = dovecotScopes.find(',', start);
    // Without a further comma, npos - start is a huge count, which substr cuts to the rest of the
    // string. For "user," the last round starts at the end and yields "".
    scopes.push_back(dovecotScopes.substr(start, comma - start));
    if (comma == std::string::npos) {
      return scopes;
    }
    start = comma + 1;
  }
}

int runMailtally(Program& program, const Settings& settings) {
  auto& logger = standardLogger();
  // Taken first: the hand-over changes the environment, which no other thread may read then.
  std::optional<Result<http::Listener>> handedOver;
  if (settings.systemdSocket) {
    handedOver = http::systemdListener();
    if (!handedOver->ok()) {
      logger.print(handedOver->error().message());
      return 1;
    }
  }
  shareAllocatorArenas();
  program.registry().mustRegister(
      {exporter::NewMailtally(settings.socketPath, splitScopes(settings.dovecotScopes))});

  // What one scrape is done with, kept for the next: made before the threads that use it.
  MemoryReuse reuse;
  // The threads every scrape shares: scrapes that overlap share its workers, one per core.
  tasks::TaskPool executor(tasks::TaskPool::threadsForThisMachine());
  auto endpoint = metrics::MetricsEndpoint::create(
      program.registry(), executor, {.maxRequests = settings.maxRequests, .reuse = &reuse});
  if (!endpoint) {
    logger.fatal(endpoint.error().message());
  }
  // What a burst of overlapping scrapes freed, and what the free lists keep, goes back to the
  // system once scraping pauses.
  IdleMemoryRelease memory(reuse);
  auto metricsHandler = [endpoint = std::move(endpoint).value(), &memory](
                            const http::Request& request, http::ResponseWriter& response) {
    IdleMemoryRelease::Busy scraping(memory);
    endpoint->serve(request, response);
  };
  // The landing page sets no header: the server infers text/html from the body.
  auto landingHandler = [page = landingPage(settings.metricsPath)](const http::Request&,
                                                                   http::ResponseWriter& response) {
    (void)response.write(page);
  };
  for (auto [pattern, handler] :
       {std::pair<std::string, http::Handler>{settings.metricsPath, metricsHandler},
        {"/", landingHandler}}) {
    if (const auto status = program.routes().handle(pattern, std::move(handler)); !status.ok()) {
      logger.fatal(status.error().message());
    }
  }

  http::ServerOptions options;
  std::unique_ptr<WebPolicySource> webPolicy;
  if (!settings.webConfigFile.empty()) {
    Result<std::unique_ptr<WebPolicySource>> opened =
        WebPolicySource::open(settings.webConfigFile, logger);
    if (!opened) {
      logger.fatal(opened.error().message());
    }
    webPolicy = std::move(opened).value();
    options.policy = [source = webPolicy.get()] { return source->current(); };
  }
  http::Server server(program.routes().handler(), options);
  const auto served = handedOver ? server.serve(std::move(*handedOver).value())
                                 : server.listenAndServe(settings.listenAddress);
  logger.print(served.ok() ? "http: Server closed" : served.error().message());
  return 1;
}

}  // namespace mailtally::cmd

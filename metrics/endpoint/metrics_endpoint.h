#pragma once

// The HTTP handler behind the telemetry path: gathers the registry, negotiates the format and
// compression, streams the families, and counts its own scrapes. A scrape whose client sends its
// time-out is gathered within it, and one whose client goes away stops its collectors' slow
// work; see scrape_deadline.h.

#include <memory>

#include "metrics/endpoint/scrape_limit.h"
#include "metrics/endpoint/scrape_metrics.h"
#include "metrics/gathering/registry.h"
#include "platform/base/logger.h"
#include "platform/base/memory_reuse.h"
#include "platform/base/result.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::metrics {

struct EndpointOptions {
  // How many scrapes are served at once; one more is answered 503 at once. 0: no limit.
  std::size_t maxRequests = 0;
  // Where refused scrapes are logged, at most once a second.
  Logger* logger = &standardLogger();
  // Where scrapes keep the storage they are done with for the next ones; none: every scrape
  // allocates its own. Must outlive the endpoint.
  MemoryReuse* reuse = nullptr;
};

class MetricsEndpoint {
 public:
  // Registers the scrape counter and the in-flight gauge; where the registry already holds
  // equal ones, those are used. Any other registration error is returned.
  // Every scrape's compute work runs on `executor`, which must outlive the endpoint.
  static Result<std::shared_ptr<MetricsEndpoint>> create(MetricRegistry& registry,
                                                         tasks::TaskPool& executor,
                                                         EndpointOptions options = {});

  // Serves one request of any method; only Accept, Accept-Encoding and the scrape time-out
  // header are read.
  void serve(const http::Request& request, http::ResponseWriter& response) const;

 private:
  MetricsEndpoint(const MetricRegistry& registry, tasks::TaskPool& executor,
                  std::shared_ptr<ScrapeCounter> counter, std::shared_ptr<InFlightGauge> inFlight,
                  EndpointOptions options);
  void gatherAndWrite(const http::Request& request, http::ResponseWriter& response) const;
  void refuse(http::ResponseWriter& response) const;

  const MetricRegistry& registry_;
  tasks::TaskPool& executor_;
  std::shared_ptr<ScrapeCounter> scrapeCounter_;
  std::shared_ptr<InFlightGauge> inFlightGauge_;
  const EndpointOptions options_;
  mutable ScrapeLimit limit_;
  mutable EverySecond refusalLog_;
};

}  // namespace mailtally::metrics

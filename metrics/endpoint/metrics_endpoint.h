#pragma once

// The HTTP handler behind the telemetry path: gathers the registry, negotiates the format and
// compression, streams the families, and counts its own scrapes.

#include <memory>

#include "metrics/endpoint/scrape_metrics.h"
#include "metrics/gathering/registry.h"
#include "platform/base/result.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::metrics {

class MetricsEndpoint {
 public:
  // Registers the scrape counter and the in-flight gauge; where the registry already holds
  // equal ones, those are used. Any other registration error is returned.
  // Every scrape's compute work runs on `executor`, which must outlive the endpoint.
  static Result<std::shared_ptr<MetricsEndpoint>> create(MetricRegistry& registry,
                                                         tasks::TaskPool& executor);

  // Serves one request of any method; only Accept and Accept-Encoding are read.
  void serve(const http::Request& request, http::ResponseWriter& response) const;

 private:
  MetricsEndpoint(const MetricRegistry& registry, tasks::TaskPool& executor,
                  std::shared_ptr<ScrapeCounter> counter, std::shared_ptr<InFlightGauge> inFlight);
  void gatherAndWrite(const http::Request& request, http::ResponseWriter& response) const;

  const MetricRegistry& registry_;
  tasks::TaskPool& executor_;
  std::shared_ptr<ScrapeCounter> scrapeCounter_;
  std::shared_ptr<InFlightGauge> inFlightGauge_;
};

}  // namespace mailtally::metrics

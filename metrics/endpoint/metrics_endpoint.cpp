/*
 * Turns each request into one counted answer. serve() wraps the response in an observer, raises
 * the in-flight gauge and asks for a place under the limit. With a place, the registry is gathered
 * before the body is begun, so that a gathering error can still be answered with 500; without one,
 * the request gets 503. Families are encoded through a ByteWriter adapter, either straight into
 * the response or through a gzip writer that compresses on the shared executor. The counter is
 * raised last, from the status the observer saw, so a scrape's own body does not yet count it.
 */
#include "metrics/endpoint/metrics_endpoint.h"

#include "metrics/endpoint/negotiation.h"
#include "metrics/endpoint/scrape_deadline.h"
#include "metrics/exposition/gathered_encoding.h"
#include "platform/gzip/parallel_gzip_writer.h"
#include "platform/http/status_observer.h"

namespace mailtally::metrics {
namespace {

// Lets the encoder and the gzip writer send into an HTTP response. It forwards the deferred writes
// and settle() as well, and holds only a reference, so it must not outlive the response.
class ResponseBody final : public ByteWriter {
 public:
  explicit ResponseBody(http::ResponseWriter& response) : response_(response) {}
  Status write(std::string_view bytes) override { return response_.write(bytes); }
  Status writeLater(std::string_view bytes) override { return response_.writeLater(bytes); }
  Status writeLater(std::span<const std::string_view> pieces) override {
    return response_.writeLater(pieces);
  }
  Status settle() override { return response_.settle(); }

 private:
  http::ResponseWriter& response_;
};

// Uses the collector already registered when the registry reports an equal one.
template <typename Collector>
Result<std::shared_ptr<Collector>> registerOrReuse(MetricRegistry& registry,
                                                   std::shared_ptr<Collector> collector) {
  const auto result = registry.registerCollector(collector);
  if (result.ok()) {
    return collector;
  }
  if (const auto* duplicate = result.duplicate()) {
    // The cast yields null when the equal collector is of another type. Its methods could not be
    // used here, so the registration error is returned instead.
    if (auto existing = std::dynamic_pointer_cast<Collector>(duplicate->existingCollector)) {
      return existing;
    }
  }
  return result.error();
}

// After a failed write the status line has gone out: nothing more can be said, so the outcome
// is of no further use.
void encodeFamilies(std::vector<GatheredFamily>& families, ByteWriter& body,
                    ExpositionFormat format, const ScrapeContext& scrape) {
  (void)encodeGathered(families, body, format, scrape.executor, {.reuse = scrape.reuse});
}

}  // namespace

Result<std::shared_ptr<MetricsEndpoint>> MetricsEndpoint::create(MetricRegistry& registry,
                                                                 tasks::TaskPool& executor,
                                                                 EndpointOptions options) {
  auto counter = registerOrReuse(registry, std::make_shared<ScrapeCounter>());
  if (!counter) {
    return counter.error();
  }
  auto inFlight = registerOrReuse(registry, std::make_shared<InFlightGauge>());
  if (!inFlight) {
    return inFlight.error();
  }
  // Plain new, because the constructor is private and std::make_shared could not call it.
  return std::shared_ptr<MetricsEndpoint>(new MetricsEndpoint(
      registry, executor, std::move(counter).value(), std::move(inFlight).value(), options));
}

MetricsEndpoint::MetricsEndpoint(const MetricRegistry& registry, tasks::TaskPool& executor,
                                 std::shared_ptr<ScrapeCounter> counter,
                                 std::shared_ptr<InFlightGauge> inFlight, EndpointOptions options)
    : registry_(registry),
      executor_(executor),
      scrapeCounter_(std::move(counter)),
      inFlightGauge_(std::move(inFlight)),
      options_(options),
      limit_(options.maxRequests) {}

void MetricsEndpoint::serve(const http::Request& request, http::ResponseWriter& response) const {
  http::StatusObserver observed(response);
  {
    // Lowered before the scrape is counted.
    const InFlightGauge::Scope inFlight(*inFlightGauge_);
    // The slot lives until the end of the whole if statement, so the place stays taken while the
    // body is written. A refused scrape holds no place but does show in the in-flight gauge until
    // its 503 is written.
    if (const ScrapeLimit::Slot slot = limit_.enter()) {
      gatherAndWrite(request, observed);
    } else {
      refuse(observed);
    }
  }
  // A response for which nothing was set or written counts as 200.
  scrapeCounter_->increment(observed.status() == 0 ? 200 : observed.status());
}

void MetricsEndpoint::refuse(http::ResponseWriter& response) const {
  const std::string limit = std::to_string(options_.maxRequests);
  // Only the log line is held back: each refused request still gets its answer and is counted by
  // serve().
  if (refusalLog_.due()) {
    options_.logger->print("Refused a scrape with 503: " + limit +
                           " scrapes are being served, the most allowed (logged at most once a "
                           "second)");
  }
  http::writeError(response, "Too many scrapes at once (at most " + limit + "); try again later.",
                   503);
}

void MetricsEndpoint::gatherAndWrite(const http::Request& request,
                                     http::ResponseWriter& response) const {
  // A request made in a test has no time of receipt: it counts from now.
  const auto received = request.received == std::chrono::steady_clock::time_point{}
                            ? std::chrono::steady_clock::now()
                            : request.received;
  // The deadline runs from receipt rather than from here, so time the request spent waiting before
  // this point counts against the client's time-out.
  const ScrapeContext scrape{executor_,
                             scrapeDeadline(request.header(kScrapeTimeoutHeader), received),
                             request.clientGone, options_.reuse};
  auto gathered = registry_.gather(scrape);
  if (gathered.error) {
    // The error text goes out uncompressed, so an encoding already set on the response would
    // mislabel it.
    response.headers().remove("Content-Encoding");
    response.headers().set("Content-Type", "text/plain; charset=utf-8");
    response.headers().set("X-Content-Type-Options", "nosniff");
    response.writeHeader(500);
    (void)response.write("An error has occurred while serving metrics:\n\n" +
                         gathered.error->message() + "\n");
    return;
  }

  const auto format = negotiateFormat(request.header("Accept").value_or(""));
  response.headers().set("Content-Type", expositionFormatString(format));
  ResponseBody body(response);
  if (!acceptsGzip(request.header("Accept-Encoding").value_or(""))) {
    encodeFamilies(gathered.families, body, format, scrape);
    return;
  }
  // Blocks are compressed on the executor while earlier ones go out.
  auto compressor = gzip::ParallelGzipWriter::create(body, executor_);
  if (!compressor) {
    // Without a compressor (out of memory) the answer still goes out, uncompressed.
    encodeFamilies(gathered.families, body, format, scrape);
    return;
  }
  // Set only once the compressor exists, so the uncompressed fallback above is not labelled gzip,
  // and before encoding, because headers must precede the first body bytes.
  response.headers().set("Content-Encoding", "gzip");
  encodeFamilies(gathered.families, compressor.value(), format, scrape);
  // The trailer is written even when encoding stopped early.
  (void)compressor->finish();
}

}  // namespace mailtally::metrics

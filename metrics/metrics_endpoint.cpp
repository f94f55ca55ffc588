/*
 * Answers a scrape: gathers the registry's families, negotiates an exposition format and writes
 * them, compressed if the client accepts gzip. The encoder writes to a byte writer that leads
 * either straight to the response or through the compressor, whose output ends in that same
 * response. A wrapper around the response records the status, which the scrape counter takes once
 * the answer is written. Headers have to be set before the first body byte, since a write sends
 * the status line.
 */
#include "metrics/metrics_endpoint.h"

#include "metrics/family_encoder.h"
#include "metrics/negotiation.h"
#include "platform/gzip/gzip_writer.h"

namespace mailtally::metrics {
namespace {

// Observes the status a response goes out with: an explicit one, or 200 implied by a write.
class StatusRecordingWriter final : public http::ResponseWriter {
 public:
  explicit StatusRecordingWriter(http::ResponseWriter& inner) : inner_(inner) {}

  http::HeaderMap& headers() override { return inner_.headers(); }
  void writeHeader(int status) override {
    // The first status wins, 0 meaning none yet: a 500 set after body bytes were written is passed
    // on but still counted as 200.
    if (status_ == 0) {
      status_ = status;
    }
    inner_.writeHeader(status);
  }
  Status write(std::string_view bytes) override {
    if (status_ == 0) {
      status_ = 200;
    }
    return inner_.write(bytes);
  }
  // A response for which nothing was set or written counts as 200.
  int status() const { return status_ == 0 ? 200 : status_; }

 private:
  http::ResponseWriter& inner_;
  int status_ = 0;
};

class ResponseBody final : public ByteWriter {
 public:
  explicit ResponseBody(http::ResponseWriter& response) : response_(response) {}
  Status write(std::string_view bytes) override { return response_.write(bytes); }

 private:
  http::ResponseWriter& response_;
};

class GzipBody final : public ByteWriter {
 public:
  explicit GzipBody(gzip::GzipWriter& gzip) : gzip_(gzip) {}
  Status write(std::string_view bytes) override { return gzip_.write(bytes); }

 private:
  gzip::GzipWriter& gzip_;
};

// Uses the collector already registered when the registry reports an equal one.
template <typename Collector>
Result<std::shared_ptr<Collector>> registerOrReuse(MetricRegistry& registry,
                                                   std::shared_ptr<Collector> collector) {
  // The registry gets a copy of the pointer, so ours is still there to return on success.
  const auto result = registry.registerCollector(collector);
  if (result.ok()) {
    return collector;
  }
  if (const auto* duplicate = result.duplicate()) {
    // The cast gives null when the equal collector is of another type; the registration error is
    // then returned, as for any other failure.
    if (auto existing = std::dynamic_pointer_cast<Collector>(duplicate->existingCollector)) {
      return existing;
    }
  }
  return result.error();
}

// Close runs only after every family was encoded; a failed write returns before it.
void encodeFamilies(const std::vector<MetricFamily>& families, ByteWriter& body,
                    ExpositionFormat format) {
  auto encoder = NewFamilyEncoder(body, format);
  for (const auto& family : families) {
    // After a failed write the status line has gone out: nothing more can be said.
    if (!encoder.EncodeFamily(family).ok()) {
      return;
    }
  }
  (void)encoder.Close();
}

}  // namespace

// A second endpoint on the same registry gets the first one's counter and gauge through
// registerOrReuse, so both count into the same collectors.
Result<std::shared_ptr<MetricsEndpoint>> MetricsEndpoint::create(MetricRegistry& registry) {
  auto counter = registerOrReuse(registry, std::make_shared<ScrapeCounter>());
  if (!counter) {
    return counter.error();
  }
  auto inFlight = registerOrReuse(registry, std::make_shared<InFlightGauge>());
  if (!inFlight) {
    return inFlight.error();
  }
  return std::shared_ptr<MetricsEndpoint>(
      new MetricsEndpoint(registry, std::move(counter).value(), std::move(inFlight).value()));
}

MetricsEndpoint::MetricsEndpoint(const MetricRegistry& registry,
                                 std::shared_ptr<ScrapeCounter> counter,
                                 std::shared_ptr<InFlightGauge> inFlight)
    : registry_(registry),
      scrapeCounter_(std::move(counter)),
      inFlightGauge_(std::move(inFlight)) {}

void MetricsEndpoint::serve(const http::Request& request, http::ResponseWriter& response) const {
  StatusRecordingWriter recorded(response);
  // Raised before gathering, while the counter goes up only after the answer: a scrape is in
  // flight during its own gathering but not yet counted there.
  inFlightGauge_->add(1);
  gatherAndWrite(request, recorded);
  inFlightGauge_->add(-1);
  scrapeCounter_->increment(recorded.status());
}

void MetricsEndpoint::gatherAndWrite(const http::Request& request,
                                     http::ResponseWriter& response) const {
  const auto gathered = registry_.gatherFamilies();
  // An error outweighs whatever families were gathered: the client gets a 500 with the message and
  // no metrics.
  if (gathered.error) {
    // The message goes out as plain bytes, so an encoding header set earlier on this response
    // would mislabel it.
    response.headers().remove("Content-Encoding");
    response.headers().set("Content-Type", "text/plain; charset=utf-8");
    response.headers().set("X-Content-Type-Options", "nosniff");
    // Has to come before the write, which would otherwise imply 200.
    response.writeHeader(500);
    (void)response.write("An error has occurred while serving metrics:\n\n" +
                         gathered.error->message() + "\n");
    return;
  }

  const auto format = negotiateFormat(request.header("Accept").value_or(""));
  response.headers().set("Content-Type", expositionFormatString(format));
  ResponseBody body(response);
  if (!acceptsGzip(request.header("Accept-Encoding").value_or(""))) {
    encodeFamilies(gathered.families, body, format);
    return;
  }
  // The callback holds a reference to the body, which is declared first and so outlives the
  // compressor.
  auto compressor =
      gzip::GzipWriter::create([&body](std::string_view bytes) { return body.write(bytes); });
  if (!compressor) {
    // Without a compressor (out of memory) the answer still goes out, uncompressed.
    encodeFamilies(gathered.families, body, format);
    return;
  }
  // Set only once the compressor exists, so that the uncompressed fallback above doesn't claim to
  // be gzip.
  response.headers().set("Content-Encoding", "gzip");
  GzipBody compressed(compressor.value());
  encodeFamilies(gathered.families, compressed, format);
  // The trailer is written even when encoding stopped early.
  (void)compressor->finish();
}

}  // namespace mailtally::metrics

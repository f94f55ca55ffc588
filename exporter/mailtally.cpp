/*
 * Answers a scrape by querying the statistics socket once per configured scope, one after another
 * in the order given, and adding a health sample for each. A scope's failure is logged and turned
 * into a health of 0 rather than ending the scrape, so the scopes after it still get their turn.
 * The scrape's stop and deadline are checked before each query and also passed down to bound the
 * waits inside it.
 */
#include "exporter/mailtally.h"

#include <optional>
#include <span>

#include "exporter/dovecot_up.h"
#include "platform/base/text.h"

namespace mailtally::exporter {
namespace {

// Why the scope whose turn it is must not be queried: the scrape is over for its client.
std::optional<std::string_view> reasonNotToQuery(const metrics::ScrapeContext& scrape) {
  // Tested before the deadline, so when both hold the log names the stop.
  if (scrape.stop.stop_requested()) {
    return dovecot::kStoppedReason;
  }
  if (scrape.deadline && std::chrono::steady_clock::now() >= *scrape.deadline) {
    return "the scrape's deadline passed";
  }
  return std::nullopt;
}

}  // namespace

Mailtally::Mailtally(std::string socketPath, std::vector<std::string> scopes,
                     MailtallyOptions options)
    : scopes_(std::move(scopes)), socketPath_(std::move(socketPath)), options_(options) {}

void Mailtally::Describe(metrics::DescriptorSink& ch) const {
  ch.put(dovecotUpDesc());
}

void Mailtally::Collect(metrics::SampleSink& ch, const metrics::ScrapeContext& scrape) const {
  // The deadline is a point in time shared by all scopes, while the timeout starts afresh with
  // each wait.
  const dovecot::WaitBounds bounds{options_.ioTimeout, scrape.deadline, scrape.stop};
  for (const std::string& scope : scopes_) {
    if (const auto reason = reasonNotToQuery(scrape)) {
      options_.logger->print("Failed to scrape socket: " + std::string(*reason) + " before scope " +
                             quote(scope) + " was queried");
      reportHealth(scope, 0, ch);
      // Goes on instead of leaving the loop, so each remaining scope still reports 0: if the
      // deadline passes during the second of three scopes, the third is never dialled.
      continue;
    }
    collectScope(scope, ch, scrape, bounds);
  }
}

void Mailtally::collectScope(const std::string& scope, metrics::SampleSink& ch,
                             const metrics::ScrapeContext& scrape,
                             const dovecot::WaitBounds& bounds) const {
  double up = 1;
  if (const Status status =
          dovecot::CollectFromSocket(socketPath_, scope, ch, scrape.executor, bounds, scrape.reuse);
      !status) {
    options_.logger->print("Failed to scrape socket: " + status.error().message());
    up = 0;
  }
  // Reached on success and failure alike, after the query has finished with the sink.
  reportHealth(scope, up, ch);
}

void Mailtally::reportHealth(const std::string& scope, double up, metrics::SampleSink& ch) const {
  // A scope that is no valid label value (not UTF-8) cannot report its health; its table
  // samples, which do not carry the scope, are kept all the same.
  auto sample = metrics::newConstSample(dovecotUpDesc(), metrics::MetricKind::gauge, up,
                                        std::span(&scope, 1));
  if (!sample) {
    options_.logger->print("Cannot report the health of a scope: " + sample.error().message());
    return;
  }
  ch.put(std::move(sample).value());
}

std::shared_ptr<Mailtally> NewMailtally(std::string socketPath, std::vector<std::string> scopes,
                                        MailtallyOptions options) {
  return std::make_shared<Mailtally>(std::move(socketPath), std::move(scopes), options);
}

}  // namespace mailtally::exporter

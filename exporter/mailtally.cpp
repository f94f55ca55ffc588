#include "exporter/mailtally.h"

#include <span>

#include "exporter/dovecot_up.h"

namespace mailtally::exporter {

Mailtally::Mailtally(std::string socketPath, std::vector<std::string> scopes,
                     MailtallyOptions options)
    : scopes_(std::move(scopes)), socketPath_(std::move(socketPath)), options_(options) {}

void Mailtally::Describe(metrics::DescriptorSink& ch) const {
  ch.put(dovecotUpDesc());
}

void Mailtally::Collect(metrics::SampleSink& ch, const metrics::ScrapeContext& context) const {
  for (const std::string& scope : scopes_) {
    collectScope(scope, ch, context.executor);
  }
}

void Mailtally::collectScope(const std::string& scope, metrics::SampleSink& ch,
                             tasks::TaskPool& executor) const {
  double up = 1;
  if (const Status status =
          dovecot::CollectFromSocket(socketPath_, scope, ch, executor, options_.ioTimeout);
      !status) {
    options_.logger->print("Failed to scrape socket: " + status.error().message());
    up = 0;
  }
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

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

void Mailtally::Collect(metrics::SampleSink& ch) const {
  for (const std::string& scope : scopes_) {
    collectScope(scope, ch);
  }
}

void Mailtally::collectScope(const std::string& scope, metrics::SampleSink& ch) const {
  // A scope that cannot be a label value could never report its health; it is not queried.
  auto labels = metrics::newLabelSet(*dovecotUpDesc(), std::span(&scope, 1));
  if (!labels) {
    options_.logger->print("Skipping scope: " + labels.error().message());
    return;
  }
  double up = 1;
  if (const Status status = dovecot::CollectFromSocket(socketPath_, scope, ch, options_.ioTimeout);
      !status) {
    options_.logger->print("Failed to scrape socket: " + status.error().message());
    up = 0;
  }
  auto sample = metrics::newConstSample(dovecotUpDesc(), metrics::MetricKind::gauge, up,
                                        std::move(labels).value());
  if (!sample) {
    options_.logger->print("Skipping scope: " + sample.error().message());
    return;
  }
  ch.put(std::move(sample).value());
}

std::shared_ptr<Mailtally> NewMailtally(std::string socketPath, std::vector<std::string> scopes,
                                        MailtallyOptions options) {
  return std::make_shared<Mailtally>(std::move(socketPath), std::move(scopes), options);
}

}  // namespace mailtally::exporter

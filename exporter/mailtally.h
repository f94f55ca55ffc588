#pragma once

// The collector of Dovecot's statistics: on every scrape it runs one stats query per scope, one
// after another, and adds each scope's dovecot_up after that scope's samples. A failing scope
// never fails the scrape: it is logged and reported as dovecot_up 0. No wait for Dovecot goes
// past the scrape's deadline, and none starts once the scrape's client has gone; the scopes
// not asked then are reported like failed ones.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dovecot/stats_query.h"
#include "metrics/model/collector.h"
#include "platform/base/logger.h"

namespace mailtally::exporter {

struct MailtallyOptions {
  Logger* logger = &standardLogger();
  // Bound of each wait on the statistics socket without progress.
  std::chrono::milliseconds ioTimeout = dovecot::kDefaultIoTimeout;
};

class Mailtally final : public metrics::MetricCollector {
 public:
  Mailtally(std::string socketPath, std::vector<std::string> scopes, MailtallyOptions options = {});

  // Announces dovecotUpDesc only: the table columns are known only from the replies.
  void Describe(metrics::DescriptorSink& ch) const override;
  // Holds nothing mutable, so overlapping scrapes may call it at the same time.
  void Collect(metrics::SampleSink& ch, const metrics::ScrapeContext& scrape) const override;

  const std::vector<std::string>& scopes() const { return scopes_; }
  const std::string& socketPath() const { return socketPath_; }

 private:
  void collectScope(const std::string& scope, metrics::SampleSink& ch,
                    const metrics::ScrapeContext& scrape, const dovecot::WaitBounds& bounds) const;
  void reportHealth(const std::string& scope, double up, metrics::SampleSink& ch) const;

  const std::vector<std::string> scopes_;
  const std::string socketPath_;
  const MailtallyOptions options_;
};

std::shared_ptr<Mailtally> NewMailtally(std::string socketPath, std::vector<std::string> scopes,
                                        MailtallyOptions options = {});

}  // namespace mailtally::exporter

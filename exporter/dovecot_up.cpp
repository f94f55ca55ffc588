/*
 * The function-local static is built by the first call, and concurrent first calls wait for it, so
 * callers share one pointer.
 */
#include "exporter/dovecot_up.h"

#include "metrics/model/names.h"

namespace mailtally::exporter {

const metrics::DescriptorPtr& dovecotUpDesc() {
  static const metrics::DescriptorPtr descriptor =
      metrics::newMetricDescriptor(metrics::buildMetricName("dovecot", "", "up"),
                                   "Whether scraping Dovecot's metrics was successful.", {"scope"});
  return descriptor;
}

}  // namespace mailtally::exporter

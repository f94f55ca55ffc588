#pragma once

// Small builders of gathered families for the encoder tests.

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metrics/model/family.h"

namespace mailtally::metrics::fixtures {

inline LabelSet labels(std::initializer_list<LabelPair> pairs) {
  return LabelSet(std::vector<LabelPair>(pairs));
}

inline Metric valueMetric(ValueKind kind, double value, LabelSet label = {}) {
  Metric metric;
  metric.label = std::move(label);
  metric.valueKind = kind;
  metric.value = value;
  return metric;
}

inline Metric summaryMetric(SummaryValue summary, LabelSet label = {}) {
  Metric metric;
  metric.label = std::move(label);
  metric.valueKind = ValueKind::summary;
  metric.summary = std::make_unique<SummaryValue>(std::move(summary));
  return metric;
}

inline Metric histogramMetric(HistogramValue histogram, LabelSet label = {}) {
  Metric metric;
  metric.label = std::move(label);
  metric.valueKind = ValueKind::histogram;
  metric.histogram = std::make_unique<HistogramValue>(std::move(histogram));
  return metric;
}

inline Metric withTimestamp(Metric metric, std::int64_t timestampMs) {
  metric.hasTimestamp = true;
  metric.timestampMs = timestampMs;
  return metric;
}

// Metric is move-only, so the metrics come as a vector built by the caller. Name and help are
// taken by reference: moving a disengaged optional string trips GCC 12's uninitialized-use
// warning under the sanitizers.
inline MetricFamily family(const std::optional<std::string>& name,
                           const std::optional<std::string>& help, std::optional<MetricType> type,
                           std::vector<Metric> metrics = {}) {
  MetricFamily result;
  if (name) {
    result.name = *name;
  }
  if (help) {
    result.help = *help;
  }
  result.type = type;
  result.metric = std::move(metrics);
  return result;
}

template <typename... Metrics>
std::vector<Metric> metrics(Metrics... each) {
  std::vector<Metric> result;
  (result.push_back(std::move(each)), ...);
  return result;
}

inline MetricFamily dovecotUpFamily() {
  return family("dovecot_up", "Whether scraping Dovecot's metrics was successful.",
                MetricType::GAUGE,
                metrics(valueMetric(ValueKind::gauge, 1, labels({{"scope", "user"}}))));
}

}  // namespace mailtally::metrics::fixtures

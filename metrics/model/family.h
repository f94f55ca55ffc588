#pragma once

// The gathered records of the Prometheus data model, as the registry produces them and the
// encoders write them out. Kept compact: a gathered metric is one of these per table cell.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "metrics/model/label_set.h"

namespace mailtally::metrics {

enum class MetricType : int { COUNTER = 0, GAUGE = 1, SUMMARY = 2, UNTYPED = 3, HISTOGRAM = 4 };

// The upper-case name of a known type, or nullptr for a number without a name.
const char* metricTypeName(MetricType type);

struct Quantile {
  double quantile = 0;
  double value = 0;
};

struct SummaryValue {
  std::optional<std::uint64_t> sampleCount;
  std::optional<double> sampleSum;
  std::vector<Quantile> quantile;
};

struct Bucket {
  std::optional<std::uint64_t> cumulativeCount;
  std::optional<double> upperBound;
};

struct HistogramValue {
  std::optional<std::uint64_t> sampleCount;
  std::optional<double> sampleSum;
  std::vector<Bucket> bucket;
};

// Which value record a Metric holds.
enum class ValueKind : std::uint8_t { none, gauge, counter, summary, untyped, histogram };

struct Metric {
  LabelSet label;
  ValueKind valueKind = ValueKind::none;
  bool hasTimestamp = false;
  // The value of a gauge, counter or untyped record.
  double value = 0;
  std::int64_t timestampMs = 0;
  std::unique_ptr<SummaryValue> summary;
  std::unique_ptr<HistogramValue> histogram;
};

struct MetricFamily {
  std::optional<std::string> name;
  std::optional<std::string> help;
  std::optional<MetricType> type;
  std::vector<Metric> metric;
};

}  // namespace mailtally::metrics

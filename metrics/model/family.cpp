/*
 * Maps a metric type to its name; a number cast to the enum without a matching case drops out of
 * the switch to nullptr.
 */
#include "metrics/model/family.h"

namespace mailtally::metrics {

const char* metricTypeName(MetricType type) {
  switch (type) {
    case MetricType::COUNTER:
      return "COUNTER";
    case MetricType::GAUGE:
      return "GAUGE";
    case MetricType::SUMMARY:
      return "SUMMARY";
    case MetricType::UNTYPED:
      return "UNTYPED";
    case MetricType::HISTOGRAM:
      return "HISTOGRAM";
  }
  return nullptr;
}

}  // namespace mailtally::metrics

#pragma once

// One gathering: every collector's Collect on a task of its own, while the calling thread checks
// the samples as they arrive through bounded sinks and merges them into sorted families.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "metrics/model/collector.h"
#include "metrics/model/family.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

struct GatheringResult {
  // Sorted by name, each family's metrics sorted by label values; only samples that passed.
  std::vector<MetricFamily> families;
  // Absent, the one error that occurred, or a CombinedError's text for two or more.
  std::optional<Error> error;
};

// Calls Collect of each collector exactly once. Returns when every collector has returned and
// every sample has been processed, also when a collector throws (that is reported as an error).
GatheringResult gatherFrom(std::span<const std::shared_ptr<MetricCollector>> collectors);

}  // namespace mailtally::metrics

#pragma once

// One gathering: every collector's Collect on a task of its own, while the calling thread checks
// the samples as they arrive through bounded sinks and merges them into sorted families.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "metrics/model/collector.h"
#include "metrics/model/family.h"
#include "metrics/model/table_family.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

struct GatheringResult {
  // Sorted by name, each family's metrics sorted by label values; only samples that passed.
  std::vector<MetricFamily> families;
  // Absent, the one error that occurred, or a CombinedError's text for two or more.
  std::optional<Error> error;
};

// The same, with the rows of tables kept as tables.
struct GatheredFamilies {
  std::vector<GatheredFamily> families;
  std::optional<Error> error;
  // What the collectors' sinks kept (a label set per table row): nothing refers to it any
  // more, but freeing it takes a while, better spent after the answer than before it.
  std::shared_ptr<const void> leftovers;
};

// How table rows are processed: as rows where the result is the same as cell by cell (the
// default), or cell by cell throughout, which the differential tests compare it with.
enum class GatheringPath { rows, perSample };

// Calls Collect of each collector exactly once, with the scrape's context, each on a blocking
// task of the scrape's executor. Returns when every collector has returned and every sample has
// been processed, also when a collector throws (that is reported as an error).
GatheredFamilies gather(std::span<const std::shared_ptr<MetricCollector>> collectors,
                        const ScrapeContext& scrape, GatheringPath path = GatheringPath::rows);
// The same as records.
GatheringResult gatherFrom(std::span<const std::shared_ptr<MetricCollector>> collectors,
                           const ScrapeContext& scrape, GatheringPath path = GatheringPath::rows);

}  // namespace mailtally::metrics

#pragma once

// A run of consecutive accepted records with the very same shared label pairs, such as the cells
// of one table row: the unit in which a gathering's result is put in order.

#include <cstddef>

#include "metrics/model/label_set.h"

namespace mailtally::metrics {

struct LabelRun {
  // Sorted by name.
  LabelSet labels;
  // Position in the record log of the run's first record; the run ends where the next begins.
  std::size_t firstRecord = 0;
};

}  // namespace mailtally::metrics

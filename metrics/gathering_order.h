#pragma once

// The normalised order of a gathering's result: within each family the records by label count,
// then label values in byte order, then timestamp; families without records dropped; families
// by name in byte order.

#include <deque>
#include <span>
#include <vector>

#include "metrics/family.h"
#include "metrics/family_under_construction.h"

namespace mailtally::metrics {

// Takes the records out of the families. `runs` holds the label set of every run number the
// families' records refer to.
std::vector<MetricFamily> sortFamilies(std::span<FamilyUnderConstruction* const> families,
                                       const std::deque<LabelSet>& runs);

}  // namespace mailtally::metrics

#pragma once

// The normalised order of a gathering's result: within each family the records by label count,
// then label values in byte order, then timestamp; families without records dropped; families
// by name in byte order.

#include <deque>
#include <span>
#include <vector>

#include "metrics/family.h"
#include "metrics/family_under_construction.h"
#include "metrics/label_run.h"
#include "metrics/record_log.h"

namespace mailtally::metrics {

// Moves every record out of the log into its family, in order, and returns the families; the
// records get copies of their runs' labels laid out in result order, and the log and the runs'
// own references are released on the way. `familiesByNumber` is indexed by
// FamilyUnderConstruction::number, the numbers in the log.
std::vector<MetricFamily> sortFamilies(std::span<FamilyUnderConstruction* const> familiesByNumber,
                                       std::deque<LabelRun>& runs, RecordLog& log);

}  // namespace mailtally::metrics

#pragma once

// The normalised order of a gathering's result: within each family the records by label count,
// then label values in byte order, then timestamp; families without records dropped; families
// by name in byte order.

#include <deque>
#include <span>
#include <vector>

#include "metrics/gathering/family_under_construction.h"
#include "metrics/gathering/label_run.h"
#include "metrics/gathering/record_log.h"
#include "metrics/model/family.h"

namespace mailtally::metrics {

// Moves every record out of the log into its family, in order, and returns the families; the
// records get copies of their runs' labels laid out in result order, and the log is released.
// `familiesByNumber` is indexed by FamilyUnderConstruction::number, the numbers in the log.
// Without `timestamps` in any record, records of equal label values keep the order of the sort.
std::vector<MetricFamily> sortFamilies(std::span<FamilyUnderConstruction* const> familiesByNumber,
                                       const std::deque<LabelRun>& runs, RecordLog& log,
                                       bool timestamps);

}  // namespace mailtally::metrics

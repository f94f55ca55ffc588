#pragma once

// The checks a gathered record's label list must pass before the record joins its family.

#include <string_view>

#include "metrics/model/family.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

// Checks the labels in list order, each against the one before it: a repeated name, an invalid
// name, an explicit "quantile" label on a summary, a value that is not UTF-8. Returns the labels
// sorted by name: the record's own set when it is sorted already, else a sorted copy (in which a
// repeated name is looked for once more, since only there do repeats stand side by side).
Result<LabelSet> checkedSortedLabels(std::string_view familyName, const Metric& metric);

// " { " + the record's compact text + "}": how messages show a record after its family name.
std::string bracedRecord(const Metric& metric);

}  // namespace mailtally::metrics

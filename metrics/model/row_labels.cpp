/*
 * Copies a row's label views into strings owned by a LabelSet, which then no longer depends on the
 * row's storage.
 */
#include "metrics/model/row_labels.h"

#include <vector>

namespace mailtally::metrics {

LabelSet RowLabels::toLabelSet() const {
  std::vector<LabelPair> pairs;
  pairs.reserve(size());
  for (const LabelRef label : *this) {
    pairs.push_back({std::string(label.name), std::string(label.value)});
  }
  return LabelSet(std::move(pairs));
}

}  // namespace mailtally::metrics

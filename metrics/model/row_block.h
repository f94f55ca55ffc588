#pragma once

// Rows of one table as a parser hands them over, many at a time: every row has one value per
// column and a value for each of the block's label names, its label values copied side by side
// into the block's own text. The block can move from thread to thread and into the gathered
// table as it is, without an allocation per row.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/model/row_labels.h"
#include "metrics/model/text_arena.h"

namespace mailtally::metrics {

struct RowBlock {
  // In ascending order, as a LabelSet holds them.
  std::vector<std::string> labelNames;
  // Row by row, one per label name, into `text`.
  std::vector<std::string_view> labelValues;
  TextArena text;
  // Row by row, one per column.
  std::vector<double> values;
  std::size_t rows = 0;

  RowLabels labelsOf(std::size_t row) const {
    const std::size_t width = labelNames.size();
    return {labelNames, std::span(labelValues).subspan(row * width, width)};
  }
  std::span<const double> valuesOf(std::size_t row, std::size_t columns) const {
    return std::span(values).subspan(row * columns, columns);
  }
};

}  // namespace mailtally::metrics

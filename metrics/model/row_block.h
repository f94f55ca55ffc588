#pragma once

// Rows of one table as a parser hands them over, many at a time: every row has one value per
// column and a value for each of the block's label names, its label values copied side by side
// into the block's own text. The block can move from thread to thread and into the gathered
// table as it is, without an allocation per row; its values are laid out column by column, as
// the gathered table keeps them.

#include <cstddef>
#include <cstdint>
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
  // Column by column, `rowCapacity` places each: row r of column c at c * rowCapacity + r.
  std::vector<double> values;
  std::size_t rowCapacity = 0;
  std::size_t rows = 0;
  // The rows in order of their label values, when the block's maker has sorted them; empty
  // otherwise. A hint that saves the taker a sort: it is checked, not trusted.
  std::vector<std::uint32_t> order;

  RowLabels labelsOf(std::size_t row) const {
    const std::size_t width = labelNames.size();
    return {labelNames, std::span(labelValues).subspan(row * width, width)};
  }
  std::span<const double> column(std::size_t c) const {
    return std::span(values).subspan(c * rowCapacity, rows);
  }
  std::size_t columnCount() const { return rowCapacity == 0 ? 0 : values.size() / rowCapacity; }
  // The row's values, one per column.
  void copyRow(std::size_t row, std::vector<double>& out) const {
    out.clear();
    for (std::size_t c = 0; c < columnCount(); ++c) {
      out.push_back(values[c * rowCapacity + row]);
    }
  }
};

}  // namespace mailtally::metrics

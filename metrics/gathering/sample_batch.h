#pragma once

// What travels from a collecting thread to the processing thread: the samples in the order they
// were put, with whole table rows among them held compactly, as their cells' values with the
// columns' descriptors and the row's labels that the sink keeps. A row of many cells then
// crosses from one core to the other as a few hundred bytes instead of a sample per cell.

#include <cstddef>
#include <span>
#include <vector>

#include "metrics/model/sample.h"

namespace mailtally::metrics {

struct RowOfCells {
  std::span<const DescriptorPtr* const> columns;  // kept by the sink
  const LabelSet* labels = nullptr;               // kept by the sink
  MetricKind kind = MetricKind::untyped;
  std::size_t firstValue = 0;     // into the batch's values, one per column
  std::size_t samplesBefore = 0;  // the batch's samples that were put before the row
};

class SampleBatch {
 public:
  void add(MetricSample sample) {
    samples_.push_back(std::move(sample));
    ++cells_;
  }
  void addRow(std::span<const DescriptorPtr* const> keptColumns, MetricKind kind,
              std::span<const double> values, const LabelSet& keptLabels) {
    rows_.push_back({keptColumns, &keptLabels, kind, values_.size(), samples_.size()});
    values_.insert(values_.end(), values.begin(), values.end());
    cells_ += values.size();
  }

  // Samples and row cells together.
  std::size_t cellCount() const { return cells_; }
  bool empty() const { return cells_ == 0; }
  // Whether it holds storage worth handing back for reuse.
  bool hasStorage() const { return samples_.capacity() > 0 || values_.capacity() > 0; }
  // Keeps the storage.
  void clear() {
    samples_.clear();
    rows_.clear();
    values_.clear();
    cells_ = 0;
  }

  // Calls onSample(sample) and onRow(row, values) in the order they were added.
  template <typename OnSample, typename OnRow>
  void forEach(OnSample&& onSample, OnRow&& onRow) const {
    std::size_t next = 0;
    for (const RowOfCells& row : rows_) {
      for (; next < row.samplesBefore; ++next) {
        onSample(samples_[next]);
      }
      onRow(row, std::span<const double>(values_).subspan(row.firstValue, row.columns.size()));
    }
    for (; next < samples_.size(); ++next) {
      onSample(samples_[next]);
    }
  }

 private:
  std::vector<MetricSample> samples_;
  std::vector<RowOfCells> rows_;
  std::vector<double> values_;
  std::size_t cells_ = 0;
};

}  // namespace mailtally::metrics

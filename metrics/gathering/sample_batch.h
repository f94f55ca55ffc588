#pragma once

// What travels from a collecting thread to the processing thread: the samples in the order they
// were put, with whole table rows among them held compactly, as their cells' values with the
// columns' descriptors and the row's labels that the sink keeps, and blocks of rows as they were
// put. A row of many cells then crosses from one core to the other as a few hundred bytes
// instead of a sample per cell, and a block as a few pointers.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "metrics/model/row_block.h"
#include "metrics/model/sample.h"

namespace mailtally::metrics {

struct RowOfCells {
  std::span<const DescriptorPtr* const> columns;  // kept by the sink
  const LabelSet* labels = nullptr;               // kept by the sink; none for a block
  MetricKind kind = MetricKind::untyped;
  std::size_t firstValue = 0;     // into the batch's values, one per column
  std::size_t samplesBefore = 0;  // the batch's samples that were put before the row
  RowBlock* block = nullptr;      // a block of rows instead of one, held by the batch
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
  void addRows(std::span<const DescriptorPtr* const> keptColumns, MetricKind kind, RowBlock rows) {
    cells_ += rows.rows * keptColumns.size();
    RowBlock& held = *blocks_.emplace_back(std::make_unique<RowBlock>(std::move(rows)));
    rows_.push_back({keptColumns, nullptr, kind, 0, samples_.size(), &held});
  }

  // Samples and row cells together.
  std::size_t cellCount() const { return cells_; }
  bool empty() const { return cells_ == 0; }
  // Whether it holds storage worth handing back for reuse.
  bool hasStorage() const { return samples_.capacity() > 0 || values_.capacity() > 0; }
  // Keeps the storage, not the blocks.
  void clear() {
    samples_.clear();
    rows_.clear();
    values_.clear();
    blocks_.clear();
    cells_ = 0;
  }

  // Calls onSample(sample), onRow(row, values) and onBlock(row, block) in the order they were
  // added. onBlock may take what the block holds.
  template <typename OnSample, typename OnRow, typename OnBlock>
  void forEach(OnSample&& onSample, OnRow&& onRow, OnBlock&& onBlock) {
    std::size_t next = 0;
    for (const RowOfCells& row : rows_) {
      for (; next < row.samplesBefore; ++next) {
        onSample(samples_[next]);
      }
      if (row.block != nullptr) {
        onBlock(row, *row.block);
      } else {
        onRow(row, std::span<const double>(values_).subspan(row.firstValue, row.columns.size()));
      }
    }
    for (; next < samples_.size(); ++next) {
      onSample(samples_[next]);
    }
  }

 private:
  std::vector<MetricSample> samples_;
  std::vector<RowOfCells> rows_;
  std::vector<double> values_;
  std::vector<std::unique_ptr<RowBlock>> blocks_;
  std::size_t cells_ = 0;
};

}  // namespace mailtally::metrics

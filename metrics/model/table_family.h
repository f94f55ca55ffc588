#pragma once

// A gathered table: the families of one table's columns share its rows, their labels and their
// order, so they are kept once, with one flat run of values per column, instead of one record
// per cell. Anything that is not such a table stays a MetricFamily of records.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "metrics/model/family.h"
#include "metrics/model/label_set.h"
#include "metrics/model/row_labels.h"
#include "metrics/model/text_arena.h"
#include "platform/base/free_list.h"
#include "platform/base/memory_reuse.h"

namespace mailtally::metrics {

// The values of one column in arrival order, in fixed chunks so that growing never copies. Where
// a column is given a free list, its chunks come from there and go back there for the next
// scrape's tables; the list keeps as many as the largest table had, so that overlapping scrapes
// do not leave theirs behind.
class ColumnValues {
 public:
  static constexpr std::size_t kChunkValues = 4096;
  using Chunk = std::unique_ptr<double[]>;
  using KeptChunks = FreeList<Chunk>;

  // Allocates its own chunks, and frees them.
  ColumnValues() = default;
  // Takes chunks from `kept` and gives them back there; `kept` must outlive the column.
  explicit ColumnValues(KeptChunks* kept) : kept_(kept) {}
  ColumnValues(ColumnValues&&) = default;
  ColumnValues& operator=(ColumnValues&&) = default;
  ~ColumnValues();

  double operator[](std::size_t row) const {
    return chunks_[row / kChunkValues][row % kChunkValues];
  }
  std::size_t size() const { return size_; }
  void push_back(double value) {
    if (size_ % kChunkValues == 0 && size_ / kChunkValues == chunks_.size()) {
      chunks_.push_back(newChunk());
    }
    chunks_[size_ / kChunkValues][size_ % kChunkValues] = value;
    ++size_;
  }
  // Makes room for `count` more values, so that appending them allocates nothing.
  void reserveMore(std::size_t count) {
    const std::size_t chunks = (size_ + count + kChunkValues - 1) / kChunkValues;
    chunks_.reserve(chunks);
    while (chunks_.size() < chunks) {
      chunks_.push_back(newChunk());
    }
  }
  // Appends `count` values taken `stride` apart, from a block of rows.
  void append(const double* from, std::size_t stride, std::size_t count) {
    while (count > 0) {
      if (size_ % kChunkValues == 0 && size_ / kChunkValues == chunks_.size()) {
        chunks_.push_back(newChunk());
      }
      double* to = chunks_[size_ / kChunkValues].get() + size_ % kChunkValues;
      const std::size_t run = std::min(count, kChunkValues - size_ % kChunkValues);
      if (stride == 1) {
        std::memcpy(to, from, run * sizeof(double));
      } else {
        for (std::size_t i = 0; i < run; ++i) {
          to[i] = from[i * stride];
        }
      }
      from += run * stride;
      size_ += run;
      count -= run;
    }
  }

  std::size_t chunkCount() const { return chunks_.size(); }

 private:
  Chunk newChunk();

  KeptChunks* kept_ = nullptr;
  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
};

// The rows of one table: every row has a value in every column.
struct TableRows {
  // Without columns; they are added as the caller likes, allocating their own chunks.
  TableRows() = default;
  // With `columnCount` empty columns whose chunks come from the free list that `reuse` keeps for
  // them, or without one from the allocator. `reuse` must outlive the rows.
  TableRows(std::size_t columnCount, MemoryReuse* reuse);
  TableRows(const TableRows&) = delete;
  TableRows& operator=(const TableRows&) = delete;
  // Its chunks go back to the free list, which may keep them all; its label values' and order's
  // storage to theirs, its text's pieces to theirs.
  ~TableRows();

  // Every row's, in ascending order.
  std::vector<std::string> labelNames;
  // Row by row in arrival order, one per label name, into `text`.
  std::vector<std::string_view> labelValues;
  TextArena text;
  std::vector<ColumnValues> columns;
  // The rows by label values, as every family of the table lists its records.
  std::vector<std::uint32_t> order;
  std::size_t rows = 0;
  // Where the columns' chunks go back; may be null.
  ColumnValues::KeptChunks* keptChunks = nullptr;
  // Where the storage of labelValues and order goes back; may be null.
  FreeList<std::vector<std::string_view>>* keptLabelValues = nullptr;
  FreeList<std::vector<std::uint32_t>>* keptOrders = nullptr;

  std::size_t rowCount() const { return rows; }
  RowLabels labelsOf(std::size_t row) const {
    const std::size_t width = labelNames.size();
    return {labelNames, std::span(labelValues).subspan(row * width, width)};
  }
};

// One column of a table as a family.
struct TableFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::UNTYPED;
  // The value record of every metric: gauge, counter or untyped.
  ValueKind valueKind = ValueKind::untyped;
  std::shared_ptr<const TableRows> rows;
  std::size_t column = 0;

  std::size_t metricCount() const { return rows->rowCount(); }
};

// A family of a gathering's result: records, or a column of a table.
class GatheredFamily {
 public:
  GatheredFamily(MetricFamily family) : family_(std::move(family)) {}
  GatheredFamily(TableFamily family) : family_(std::move(family)) {}

  const std::string& name() const;
  const MetricFamily* records() const { return std::get_if<MetricFamily>(&family_); }
  const TableFamily* table() const { return std::get_if<TableFamily>(&family_); }
  // The family as records: a table column becomes one Metric per row, in order.
  MetricFamily takeRecords() &&;
  // Frees what only this family holds, once it has been written.
  void release();

 private:
  std::variant<MetricFamily, TableFamily> family_;
};

std::vector<MetricFamily> toRecords(std::vector<GatheredFamily> families);

}  // namespace mailtally::metrics

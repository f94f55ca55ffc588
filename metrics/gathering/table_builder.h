#pragma once

// One table's rows while a gathering takes them: each row checked once (its label names the
// table's, its label values UTF-8, a value for every column), its values appended column by
// column. What the per-sample checks would treat the same for every cell of a row is checked
// once per table instead. Whatever does not pass is left to the caller, which hands it to the
// general path.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "metrics/gathering/family_rules.h"
#include "metrics/gathering/tuning.h"
#include "metrics/model/row_block.h"
#include "metrics/model/sample.h"
#include "metrics/model/table_family.h"

namespace mailtally::metrics {

class TableBuilder {
 public:
  // `columns` are the table's, kept by the sink its rows come from; the builder keeps its own
  // references to the descriptors.
  // The table's values are kept in chunks from the free list `reuse` keeps, where there is one.
  // The storage of its sort keys comes from there as well, and goes back when the builder goes.
  TableBuilder(std::span<const DescriptorPtr* const> columns, MetricKind kind, MemoryReuse* reuse);
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;
  ~TableBuilder();

  // Whether the columns themselves allow rows: no descriptor failed a check, no name twice,
  // a kind that makes a plain record.
  bool columnsUsable() const { return columnsUsable_; }
  std::span<const DescriptorPtr> columns() const { return descriptors_; }
  std::size_t rowCount() const { return rows_->rowCount(); }

  // Appends the row and returns true when it passes, else leaves it and returns false.
  bool add(MetricKind kind, std::span<const double> values, const LabelSet& labels);
  // Appends the block's rows up to the first that does not pass and returns how many it took.
  // Takes the block's text when it takes a row; the views into it stay valid while the builder
  // lives.
  std::size_t addRows(MetricKind kind, RowBlock& block);
  // Moves the rows still held in the staging block into the columns; before copyRow and
  // sortRows.
  void flushRows();
  // The values of row `row`, in column order, for replaying the row.
  void copyRow(std::size_t row, std::vector<double>& values) const;
  RowLabels labelsOf(std::size_t row) const { return rows_->labelsOf(row); }
  MetricKind kind() const { return kind_; }
  // The type of the table's families.
  MetricType type() const { return type_; }

  // Puts the rows in order of their label values. False when two rows have equal labels: the
  // per-sample path reports those as duplicates.
  bool sortRows();
  // One family per column, sharing the rows; call after sortRows.
  std::vector<TableFamily> families() &&;

 private:
  bool labelNamesMatch(const LabelSet& labels) const;
  // Fixes the label names on the first row: valid, strictly ascending (sorted, none twice).
  template <typename Names>
  bool fixLabelNames(const Names& names);
  void addKey(std::string_view firstLabelValue, std::size_t row);

  // A row's first label value as two big-endian numbers: most comparisons end on those alone.
  struct RowKey {
    ValuePrefix prefix;
    std::uint32_t row;
  };
  struct KeptKeys;
  // By label values, position by position: every row has the same label names.
  int compare(const RowKey& a, const RowKey& b) const;
  // Sorts the keys not yet in a run as a run of their own, then merges the last two runs while
  // the last is at least as long as the one before.
  void closeRun();
  void mergeLastTwoRuns();

  std::vector<DescriptorPtr> descriptors_;
  MetricKind kind_;
  ValueKind valueKind_ = ValueKind::none;
  MetricType type_ = MetricType::UNTYPED;
  bool columnsUsable_ = true;
  // Whether the first row has fixed the label names every row must have.
  bool labelNamesFixed_ = false;
  std::shared_ptr<TableRows> rows_;
  // In arrival order, sorted in runs as the rows come: each block's rows when they arrive, merged
  // with the runs before as these grow, so that once the last row is in the sort is mostly done.
  std::vector<RowKey> keys_;
  // The first of two runs while they are merged.
  std::vector<RowKey> mergeBuffer_;
  FreeList<std::vector<RowKey>>* keptKeys_ = nullptr;
  std::vector<std::size_t> runStarts_;
  std::size_t sortedEnd_ = 0;  // the keys from here on are in no run yet
  // Single rows gather here and go into the columns a block at a time (tuning::kStagedRows).
  std::vector<double> staged_;
  std::size_t stagedRows_ = 0;
};

}  // namespace mailtally::metrics

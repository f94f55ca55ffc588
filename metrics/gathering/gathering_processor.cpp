/*
 * Takes a gathering's batches in and turns them into sorted families by one of two routes. Table
 * rows go to a builder per table, while single samples, and rows a builder does not take, go one
 * cell at a time through the general processor. An event log records the order in which everything
 * arrived. At the end the two sets of families are merged by name, or, if they could affect each
 * other, the whole log is replayed through a fresh general processor. All batches and errors must
 * be handed in before finish, which uses up the state.
 */
#include "metrics/gathering/gathering_processor.h"

#include <algorithm>
#include <string_view>

#include "metrics/gathering/combined_error.h"
#include "metrics/gathering/family_rules.h"

namespace mailtally::metrics {

void GatheringProcessor::processBatch(SampleBatch& batch) {
  batch.forEach([this](const MetricSample& sample) { process(sample); },
                [this](const RowOfCells& row, std::span<const double> values) {
                  processRow(row.columns, row.kind, values, *row.labels);
                },
                [this](const RowOfCells& row, RowBlock& block) {
                  processRows(row.columns, row.kind, block);
                });
}

// The sample is processed at once and also kept, because a replay has to process it a second time.
void GatheringProcessor::process(const MetricSample& sample) {
  general_.process(sample);
  samples_.push_back(sample);
  noteEvent(Event::Kind::samples, 0, samples_.size() - 1);
}

void GatheringProcessor::addError(Error error) {
  // Passed as a copy, since the original is moved into errors_ on the next line for a possible
  // replay.
  general_.addError(error);
  errors_.push_back(std::move(error));
  noteEvent(Event::Kind::error, 0, errors_.size() - 1);
}

// Extends the last event if the new item follows it directly, otherwise opens a new one. Samples
// 0, 1 and 2 in a row become one event with first 0 and count 3; a table row in between would
// split them, which keeps the order of arrival.
void GatheringProcessor::noteEvent(Event::Kind kind, std::uint32_t table, std::size_t index) {
  if (!events_.empty()) {
    Event& last = events_.back();
    if (last.kind == kind && last.table == table && last.first + last.count == index) {
      ++last.count;
      return;
    }
  }
  events_.push_back(Event{kind, table, index, 1});
}

void GatheringProcessor::noteRows(std::uint32_t table, std::size_t first, std::size_t count) {
  if (count == 0) {
    return;
  }
  noteEvent(Event::Kind::rows, table, first);
  // noteEvent has counted the first row, so only the rest is added. With rows 0 to 2 already
  // logged, noting rows 3 to 5 raises the count to 4 and then to 6. A count of zero has to return
  // earlier, as count - 1 would wrap.
  events_.back().count += count - 1;
}

// Called once a table has its first accepted row, so a table that never takes one claims no names.
void GatheringProcessor::noteTableFamilies(const TableBuilder& builder, std::uint32_t table) {
  for (const DescriptorPtr& column : builder.columns()) {
    // Two tables feeding one family: only the per-sample path merges them.
    if (!tableFamilyNames_.try_emplace(column->fqName(), table).second) {
      replayNeeded_ = true;
    }
  }
}

// Tables are told apart by the address of their column array, not by its contents, so one address
// must stand for the same columns throughout the gathering. The kind matters here only when the
// table is created.
GatheringProcessor::Table& GatheringProcessor::tableFor(
    std::span<const DescriptorPtr* const> columns, MetricKind kind) {
  if (columns.data() == lastColumns_) {
    return *lastTable_;
  }
  auto [entry, created] =
      tableIndex_.try_emplace(columns.data(), static_cast<std::uint32_t>(tables_.size()));
  if (created) {
    Table& table = tables_.emplace_back();
    table.builder = std::make_unique<TableBuilder>(columns, kind, reuse_);
    table.refused = path_ == GatheringPath::perSample || !table.builder->columnsUsable();
  }
  lastColumns_ = columns.data();
  // Adding a table may move the others, so the remembered pointer is taken afresh from the index.
  lastTable_ = &tables_[entry->second];
  return *lastTable_;
}

void GatheringProcessor::processRow(std::span<const DescriptorPtr* const> columns, MetricKind kind,
                                    std::span<const double> values, const LabelSet& labels) {
  Table& table = tableFor(columns, kind);
  const auto index = static_cast<std::uint32_t>(&table - tables_.data());
  if (!table.refused) {
    TableBuilder& builder = *table.builder;
    // Read before add, which changes the row count.
    const bool first = builder.rowCount() == 0;
    if (builder.add(kind, values, labels)) {
      if (first) {
        noteTableFamilies(builder, index);
      }
      noteEvent(Event::Kind::rows, index, builder.rowCount() - 1);
      return;
    }
    if (first) {
      // Nothing of this table has been stored yet, so all its rows can go cell by cell from here
      // on without a replay.
      table.refused = true;
    } else {
      // Its cells would join families that already hold the table's earlier rows.
      replayNeeded_ = true;
    }
  }
  sendToGeneralPath(columns, kind, values, labels);
}

void GatheringProcessor::processRows(std::span<const DescriptorPtr* const> columns, MetricKind kind,
                                     RowBlock& block) {
  Table& table = tableFor(columns, kind);
  const auto index = static_cast<std::uint32_t>(&table - tables_.data());
  std::size_t taken = 0;
  if (!table.refused) {
    TableBuilder& builder = *table.builder;
    const bool first = builder.rowCount() == 0;
    taken = builder.addRows(kind, block);
    if (taken > 0) {
      if (first) {
        noteTableFamilies(builder, index);
      }
      // The new rows are the last ones in the builder: with 10 rows after taking 4, they start at
      // row 6.
      noteRows(index, builder.rowCount() - taken, taken);
    }
    if (taken < block.rows) {
      // If a first block of 10 rows has only 4 taken, the table is split between both routes and a
      // replay is needed; with none taken, refusing the table is enough.
      if (first && taken == 0) {
        table.refused = true;
      } else {
        // Its cells would join families that already hold the table's earlier rows.
        replayNeeded_ = true;
      }
    }
  }
  std::vector<double> values;
  for (std::size_t row = taken; row < block.rows; ++row) {
    // The samples made from this row borrow its labels and stay in samples_ for a replay, so the
    // labels need an owner that outlives this call.
    const LabelSet& labels = madeLabels_.emplace_back(block.labelsOf(row).toLabelSet());
    block.copyRow(row, values);
    sendToGeneralPath(columns, kind, values, labels);
  }
}

void GatheringProcessor::sendToGeneralPath(std::span<const DescriptorPtr* const> columns,
                                           MetricKind kind, std::span<const double> values,
                                           const LabelSet& labels) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Going through process gives each cell its place in the event log, so these rows are replayed
    // too.
    process(newBorrowedSample(*columns[i], kind, values[i], labels));
  }
}

bool GatheringProcessor::needsReplay() {
  for (Table& table : tables_) {
    table.builder->flushRows();
  }
  if (replayNeeded_) {
    return true;
  }
  for (const auto& [name, table] : tableFamilyNames_) {
    // Where the name rules would look at a family the per-sample path has seen, only that path
    // gives its answer.
    bool meets = false;
    forEachRelatedName(name, tables_[table].builder->type(), [&](std::string_view other, auto) {
      meets = meets || general_.hasSeenName(other);
    });
    if (meets) {
      return true;
    }
  }
  // Left for last, after the checks that may already have decided. One table whose rows sortRows
  // turns down sends the whole gathering to replay, not just that table.
  for (Table& table : tables_) {
    if (!table.refused && table.builder->rowCount() > 0 && !table.builder->sortRows()) {
      return true;
    }
  }
  return false;
}

GatheredFamilies GatheringProcessor::finish() && {
  return needsReplay() ? replay() : merge();
}

GatheredFamilies GatheringProcessor::replay() {
  // The old processor has already seen the samples; processing them again in it would make them
  // duplicates of themselves.
  general_ = SampleProcessor();
  SampleProcessor& processor = general_;
  std::vector<double> values;
  for (const Event& event : events_) {
    for (std::size_t i = event.first; i < event.first + event.count; ++i) {
      switch (event.kind) {
        case Event::Kind::samples:
          // Calls the general processor directly: this class's own process would append to events_
          // and samples_ while they are being read.
          processor.process(samples_[i]);
          break;
        case Event::Kind::error:
          processor.addError(errors_[i]);
          break;
        case Event::Kind::rows: {
          const TableBuilder& table = *tables_[event.table].builder;
          table.copyRow(i, values);
          processor.processRow(table.columns(), table.kind(), values,
                               table.labelsOf(i).toLabelSet());
          break;
        }
      }
    }
  }
  tables_.clear();
  samples_.clear();
  GatheringResult result = std::move(processor).finish();
  GatheredFamilies gathered;
  gathered.families.reserve(result.families.size());
  for (MetricFamily& family : result.families) {
    gathered.families.emplace_back(std::move(family));
  }
  gathered.error = std::move(result.error);
  return gathered;
}

GatheredFamilies GatheringProcessor::merge() {
  std::vector<TableFamily> tableFamilies;
  for (Table& table : tables_) {
    // A table is refused only while it has no rows, so skipping it here loses nothing.
    if (!table.refused) {
      auto families = std::move(*table.builder).families();
      std::move(families.begin(), families.end(), std::back_inserter(tableFamilies));
    }
  }
  tables_.clear();
  samples_.clear();
  // Tables stand in order of first use, but the walk below needs them by name. Names are distinct
  // here, since a repeated one leads to a replay.
  std::sort(tableFamilies.begin(), tableFamilies.end(),
            [](const TableFamily& a, const TableFamily& b) { return a.name < b.name; });
  GatheringResult general = std::move(general_).finish();
  GatheredFamilies gathered;
  gathered.error = std::move(general.error);
  gathered.families.reserve(general.families.size() + tableFamilies.size());
  // Both are sorted by name and share none.
  auto records = general.families.begin();
  auto tables = tableFamilies.begin();
  while (records != general.families.end() || tables != tableFamilies.end()) {
    // The end checks come before the names are read. Records a and d with tables b and c come out
    // as a, b, c, d.
    if (tables == tableFamilies.end() ||
        (records != general.families.end() && *records->name < tables->name)) {
      gathered.families.emplace_back(std::move(*records++));
    } else {
      gathered.families.emplace_back(std::move(*tables++));
    }
  }
  return gathered;
}

}  // namespace mailtally::metrics

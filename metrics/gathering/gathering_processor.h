#pragma once

// The processing of one gathering: table rows go to a TableBuilder per table and stay rows to the
// result; every other sample, and every row its table cannot take, goes through the per-sample
// checks of SampleProcessor; both apply the same family rules (family_rules.h). Where a table
// could meet anything else (a name the rules relate to one the per-sample path has seen, two
// rows with equal labels, a row its table refused after taking others), the whole
// gathering is replayed through the per-sample path in arrival order, so that the result and
// the errors, in their order, are exactly what that path gives.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "metrics/gathering/gathering.h"
#include "metrics/gathering/sample_batch.h"
#include "metrics/gathering/sample_processor.h"
#include "metrics/gathering/table_builder.h"

namespace mailtally::metrics {

class GatheringProcessor {
 public:
  // Tables keep their values in storage from `reuse`, where there is one.
  GatheringProcessor(GatheringPath path, MemoryReuse* reuse) : path_(path), reuse_(reuse) {}

  // Takes what the batch's blocks hold.
  void processBatch(SampleBatch& batch);
  void process(const MetricSample& sample);
  void processRow(std::span<const DescriptorPtr* const> columns, MetricKind kind,
                  std::span<const double> values, const LabelSet& labels);
  void processRows(std::span<const DescriptorPtr* const> columns, MetricKind kind, RowBlock& block);
  void addError(Error error);

  // Whatever samples refer to (what their sinks keep) must still be there.
  GatheredFamilies finish() &&;

 private:
  // What arrived, in order, for a replay: samples kept aside, rows kept by their tables, or an
  // error of the gathering itself.
  struct Event {
    enum class Kind : std::uint8_t { samples, rows, error };
    Kind kind;
    std::uint32_t table = 0;
    std::size_t first = 0;
    std::size_t count = 0;
  };

  struct Table {
    std::unique_ptr<TableBuilder> builder;
    // Refused from its first row on: every row goes through the per-sample path.
    bool refused = false;
  };

  Table& tableFor(std::span<const DescriptorPtr* const> columns, MetricKind kind);
  void sendToGeneralPath(std::span<const DescriptorPtr* const> columns, MetricKind kind,
                         std::span<const double> values, const LabelSet& labels);
  void noteEvent(Event::Kind kind, std::uint32_t table, std::size_t index);
  void noteRows(std::uint32_t table, std::size_t first, std::size_t count);
  // Registers the families of a table that has taken its first row.
  void noteTableFamilies(const TableBuilder& builder, std::uint32_t table);
  bool needsReplay();
  GatheredFamilies replay();
  GatheredFamilies merge();

  const GatheringPath path_;
  MemoryReuse* const reuse_;
  SampleProcessor general_;
  // Tables by the address of their kept columns, which stays unique while the sinks live.
  std::unordered_map<const void*, std::uint32_t> tableIndex_;
  std::vector<Table> tables_;
  Table* lastTable_ = nullptr;
  const void* lastColumns_ = nullptr;
  // Family names of the tables that hold rows, for collisions between tables.
  std::unordered_map<std::string_view, std::uint32_t> tableFamilyNames_;
  std::vector<MetricSample> samples_;
  // The label sets of block rows that went the per-sample path, which its samples borrow.
  std::deque<LabelSet> madeLabels_;
  std::vector<Error> errors_;
  std::vector<Event> events_;
  bool replayNeeded_ = false;
};

}  // namespace mailtally::metrics

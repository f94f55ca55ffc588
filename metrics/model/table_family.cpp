/*
 * Manages the storage of gathered tables and turns gathered families into plain records. A table
 * takes its label values, row order and column chunks from free lists of the scrape's reuse store,
 * and the destructors hand them back for later tables. A GatheredFamily holds either a finished
 * MetricFamily or a TableFamily, which names one column of a table of rows. takeRecords moves the
 * first out as it is and expands the second into one Metric per row.
 */
#include "metrics/model/table_family.h"

namespace mailtally::metrics {
namespace {

// None at first: the list keeps as many as the largest table has given back (see ~TableRows).
struct KeptColumnChunks {
  using Item = ColumnValues::Chunk;
  static constexpr std::size_t kCapacity = 0;
};

// The label values and the order of each table a scrape holds at once: one per scope.
struct KeptLabelValues {
  using Item = std::vector<std::string_view>;
  static constexpr std::size_t kCapacity = 4;
};
struct KeptRowOrders {
  using Item = std::vector<std::uint32_t>;
  static constexpr std::size_t kCapacity = 4;
};

}  // namespace

// Without a list the chunks are simply freed with the vector that holds them.
ColumnValues::~ColumnValues() {
  if (kept_ == nullptr) {
    return;
  }
  for (Chunk& chunk : chunks_) {
    kept_->give(std::move(chunk));
  }
}

ColumnValues::Chunk ColumnValues::newChunk() {
  // A new chunk is left uninitialised and a reused one may hold old numbers, so a place must be
  // written before it is read.
  return takeOrMake(kept_, [] { return std::make_unique_for_overwrite<double[]>(kChunkValues); });
}

TableRows::TableRows(std::size_t columnCount, MemoryReuse* reuse)
    : text(freeListIn<KeptTextPieces>(reuse)),
      keptChunks(freeListIn<KeptColumnChunks>(reuse)),
      keptLabelValues(freeListIn<KeptLabelValues>(reuse)),
      keptOrders(freeListIn<KeptRowOrders>(reuse)) {
  labelValues = takeEmptyVector(keptLabelValues);
  order = takeEmptyVector(keptOrders);
  // Reserved up front so that adding columns never moves those already made.
  columns.reserve(columnCount);
  for (std::size_t i = 0; i < columnCount; ++i) {
    columns.emplace_back(keptChunks);
  }
}

// This body runs before the members are destroyed, and the columns give back their chunks only in
// their own destructors.
TableRows::~TableRows() {
  keepVector(keptLabelValues, labelValues);
  keepVector(keptOrders, order);
  if (keptChunks == nullptr) {
    return;
  }
  // Three columns of five chunks each ask for room for 15.
  std::size_t chunks = 0;
  for (const ColumnValues& column : columns) {
    chunks += column.chunkCount();
  }
  // Before the columns go, so that the list has room for all of theirs.
  keptChunks->raiseCapacity(chunks);
}

const std::string& GatheredFamily::name() const {
  if (const TableFamily* family = table()) {
    return family->name;
  }
  // The result is a reference, so the empty name for a family without one must outlive the call.
  static const std::string kNoName;
  const MetricFamily& family = std::get<MetricFamily>(family_);
  return family.name ? *family.name : kNoName;
}

MetricFamily GatheredFamily::takeRecords() && {
  if (MetricFamily* family = std::get_if<MetricFamily>(&family_)) {
    return std::move(*family);
  }
  const TableFamily& table = std::get<TableFamily>(family_);
  MetricFamily family;
  family.name = table.name;
  family.help = table.help;
  family.type = table.type;
  family.metric.reserve(table.metricCount());
  const TableRows& rows = *table.rows;
  // Metrics follow the table's order and not its storage: an order of 2, 0, 1 puts row 2 first.
  for (const std::uint32_t row : rows.order) {
    Metric& metric = family.metric.emplace_back();
    metric.label = rows.labelsOf(row).toLabelSet();
    metric.valueKind = table.valueKind;
    metric.value = rows.columns[table.column][row];
  }
  return family;
}

// Frees the bulk but keeps the name. A released table family must not go to takeRecords, which
// reads through the rows.
void GatheredFamily::release() {
  if (TableFamily* family = std::get_if<TableFamily>(&family_)) {
    family->rows.reset();
  } else {
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<Metric>().swap(std::get<MetricFamily>(family_).metric);
  }
}

std::vector<MetricFamily> toRecords(std::vector<GatheredFamily> families) {
  std::vector<MetricFamily> records;
  records.reserve(families.size());
  for (GatheredFamily& family : families) {
    records.push_back(std::move(family).takeRecords());
  }
  return records;
}

}  // namespace mailtally::metrics

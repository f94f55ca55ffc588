#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dovecot/fields.h"
#include "dovecot/line_reader.h"
#include "dovecot/table_columns.h"
#include "dovecot/table_parsers.h"
#include "platform/base/text.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::dovecot {
namespace {

constexpr std::string_view kEmptyEntity = "empty_user";

// Rows are converted a block at a time on the task pool while the next lines are read, and the
// blocks go into the sink in order. A few blocks ahead keep every worker busy and bound what
// waits: a block of 512 rows holds about 200 KB.
constexpr std::size_t kBlockRows = 512;
constexpr std::size_t kBlocksAhead = 8;

// The row's label pairs, made once and shared by every cell of the row.
Result<metrics::LabelSet> entityLabels(const ValueColumn& anyColumn, std::string_view field) {
  const std::string entity(field.empty() ? kEmptyEntity : field);
  if (!isValidUtf8(entity)) {
    return Error("entity name " + quote(entity) + " is not valid UTF-8");
  }
  return metrics::newLabelSet(*anyColumn.descriptor, std::span(&entity, 1));
}

// Lines as read, copied: the reader's buffer is reused for the next ones.
struct LineBlock {
  std::string bytes;
  std::vector<std::size_t> ends;
  // The lines from this one on were read after a read had failed: a row among them that a
  // failed read cut short is no fault of the table, the read failure is the cause.
  std::size_t firstAfterFailure = kNone;

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void add(std::string_view line, bool afterFailure) {
    if (afterFailure && firstAfterFailure == kNone) {
      firstAfterFailure = ends.size();
    }
    bytes.append(line);
    ends.push_back(bytes.size());
  }
  void clear() {
    bytes.clear();
    ends.clear();
    firstAfterFailure = kNone;
  }
};

// A block's rows as the sink takes them. At the first faulty row the block stops: with that
// row's error, and for a faulty cell the cells before it, which go into the sink as well.
struct ConvertedBlock {
  LineBlock lines;                        // handed back, for the storage
  std::vector<double> values;             // row by row, the cut-off row's cells last
  std::vector<metrics::LabelSet> labels;  // one per row, the cut-off row's last
  std::size_t rows = 0;                   // complete rows
  std::size_t cutCells = 0;               // cells of the cut-off row
  std::optional<Error> error;
};

// The block's storage and the values' come back with the result, to be used again: a scrape
// then allocates them once, not once per block.
ConvertedBlock convertBlock(LineBlock block, std::vector<double> values,
                            const std::vector<ValueColumn>& columns, std::size_t fieldCount) {
  ConvertedBlock converted;
  converted.values = std::move(values);
  converted.values.clear();
  converted.values.reserve(block.ends.size() * columns.size());
  const auto handBack = [&] {
    converted.lines = std::move(block);
    return std::move(converted);
  };
  converted.labels.reserve(block.ends.size());
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (const std::size_t end : block.ends) {
    const std::string_view row(block.bytes.data() + start, end - start);
    start = end;
    splitAtTabs(row, fields);
    if (fields.size() != fieldCount) {
      converted.error = Error("error while parsing rows: value count does not match column count");
      return handBack();
    }
    auto labels = entityLabels(columns.front(), fields[0]);
    if (!labels) {
      converted.error = labels.error();
      return handBack();
    }
    converted.labels.push_back(std::move(labels).value());
    // The columns were refused before any row if their descriptors failed a check.
    for (std::size_t i = 1; i < fieldCount; ++i) {
      auto value = convertCell(fields[i], columns[i - 1].format);
      if (!value) {
        converted.cutCells = i - 1;  // the cells before the faulty one stay part of the scrape
        converted.error = value.error();
        return handBack();
      }
      converted.values.push_back(value.value());
    }
    ++converted.rows;
  }
  return handBack();
}

// Puts a converted block's rows into the sink: the labels kept by the sink, the cells of a row
// together. Returns the block's error, if it has one, after its rows: the faulty row's own, or
// the read failure for a row read after it.
Status putBlock(ConvertedBlock& block, std::span<const metrics::DescriptorPtr* const> keptColumns,
                const std::optional<Error>& readFailure, metrics::SampleSink& ch) {
  const std::size_t width = keptColumns.size();
  const auto put = [&](std::size_t row, std::size_t cells) {
    const metrics::LabelSet& keptLabels = ch.keep(std::move(block.labels[row]));
    ch.putRow(keptColumns.first(cells), metrics::MetricKind::untyped,
              std::span<const double>(block.values).subspan(row * width, cells), keptLabels);
  };
  for (std::size_t row = 0; row < block.rows; ++row) {
    put(row, width);
  }
  if (block.cutCells > 0) {
    put(block.rows, block.cutCells);
  }
  if (!block.error) {
    return {};
  }
  if (readFailure && block.lines.firstAfterFailure != LineBlock::kNone &&
      block.rows >= block.lines.firstAfterFailure) {
    return *readFailure;
  }
  return *block.error;
}

}  // namespace

Status collectDetailMetricsFromReader(ByteReader& reader, const std::string& /*scope*/,
                                      metrics::SampleSink& ch) {
  LineReader lines(reader);
  const auto header = lines.next();
  if (!header) {
    return Error("Failed to extract columns from input");
  }
  if (header->empty()) {
    // Nothing to export. The service keeps the connection open, so nothing more is read.
    return {};
  }
  std::vector<std::string_view> fields;
  splitAtTabs(*header, fields);
  if (fields.size() < 2) {
    return Error("Input does not provide any columns");
  }
  // Built before the next line replaces the header's bytes.
  auto built = detailColumns(fields[0], std::span(fields).subspan(1));
  if (!built) {
    return built.error();
  }
  const std::vector<ValueColumn>& columns = built.value();
  const std::size_t fieldCount = fields.size();
  // The sink keeps the descriptors and each row's labels for the cells' samples, which borrow
  // them: no reference counting per cell.
  std::vector<const metrics::DescriptorPtr*> keptDescriptors;
  keptDescriptors.reserve(columns.size());
  for (const ValueColumn& column : columns) {
    keptDescriptors.push_back(&ch.keep(column.descriptor));
  }
  const auto keptColumns = ch.keep(std::move(keptDescriptors));

  // Declared after what its tasks read, so that it waits for them before that goes.
  tasks::TaskGroup group;
  std::deque<tasks::TaskResult<ConvertedBlock>> converting;
  std::vector<LineBlock> spareBlocks;
  std::vector<std::vector<double>> spareValues;
  LineBlock block;
  const auto startConverting = [&] {
    if (block.ends.empty()) {
      return;
    }
    std::vector<double> values;
    if (!spareValues.empty()) {
      values = std::move(spareValues.back());
      spareValues.pop_back();
    }
    converting.push_back(group.submit(
        [lines = std::move(block), spare = std::move(values), &columns, fieldCount]() mutable {
          return convertBlock(std::move(lines), std::move(spare), columns, fieldCount);
        }));
    block = LineBlock();
    if (!spareBlocks.empty()) {
      block = std::move(spareBlocks.back());
      spareBlocks.pop_back();
    }
  };
  const auto putOldest = [&] {
    ConvertedBlock converted = converting.front().get();
    converting.pop_front();
    const Status put = putBlock(converted, keptColumns, lines.failure(), ch);
    converted.lines.clear();
    spareBlocks.push_back(std::move(converted.lines));
    spareValues.push_back(std::move(converted.values));
    return put;
  };

  while (true) {
    // A read may wait: the lines already here are converted meanwhile.
    if (!lines.hasLineWithoutReading()) {
      startConverting();
    }
    while (!converting.empty() &&
           (converting.front().ready() || converting.size() > kBlocksAhead)) {
      if (Status put = putOldest(); !put) {
        return put;
      }
    }
    const auto row = lines.next();
    if (!row || isBlank(*row)) {
      break;  // a blank line ends the table; whatever follows is not read
    }
    block.add(*row, lines.failure().has_value());
    if (block.ends.size() == kBlockRows) {
      startConverting();
    }
  }
  startConverting();
  while (!converting.empty()) {
    if (Status put = putOldest(); !put) {
      return put;
    }
  }
  return lines.status();
}

}  // namespace mailtally::dovecot

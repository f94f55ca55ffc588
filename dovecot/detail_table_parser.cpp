#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dovecot/fields.h"
#include "dovecot/line_block.h"
#include "dovecot/line_reader.h"
#include "dovecot/plain_row.h"
#include "dovecot/table_columns.h"
#include "dovecot/table_parsers.h"
#include "dovecot/tuning.h"
#include "platform/base/text.h"
#include "platform/tasks/ordered_pipeline.h"

namespace mailtally::dovecot {
namespace {

constexpr std::string_view kEmptyEntity = "empty_user";

// Rows are converted a block at a time on the executor while the next lines are read, and the
// blocks go into the sink in order (see tuning.h for their sizes).

// A block's rows as the sink takes them. At the first faulty row the block stops: with that
// row's error, and for a faulty cell the cells before it, which go into the sink as well.
struct ConvertedBlock {
  LineBlock lines;  // handed back, for the storage
  metrics::RowBlock rows;
  std::vector<double> cutValues;  // the cells of the cut-off row before its faulty one
  std::string cutEntity;          // and its entity
  std::optional<Error> error;
};

double convertValue(std::string_view cell, CellFormat format, std::optional<Error>& error) {
  double value = 0;
  if (format == CellFormat::number && convertDigits(cell, value)) {
    return value;
  }
  auto converted = convertCell(cell, format);
  if (!converted) {
    error = converted.error();
    return 0;
  }
  return converted.value();
}

void addRow(metrics::RowBlock& rows, const std::vector<double>& values, std::string_view entity) {
  for (std::size_t c = 0; c < values.size(); ++c) {
    rows.values[c * rows.rowCapacity + rows.rows] = values[c];
  }
  rows.labelValues.push_back(rows.text.copy(entity));
  ++rows.rows;
}

// Each row's entity is its one label; the descriptors of a detail table have no constant labels,
// so the label names are the variable one.
ConvertedBlock convertBlock(LineBlock block, const std::vector<ValueColumn>& columns,
                            std::span<const CellFormat> formats, std::size_t fieldCount,
                            metrics::TextArena::KeptPieces* keptText) {
  ConvertedBlock converted;
  metrics::RowBlock& rows = converted.rows;
  rows.text = metrics::TextArena(keptText);
  rows.labelNames = columns.front().descriptor->variableLabels();
  rows.rowCapacity = block.lines;
  rows.values.resize(block.lines * columns.size());
  rows.labelValues.reserve(block.lines);
  std::vector<std::string_view> fields;
  std::vector<double> rowValues(columns.size());
  const bool plainRowsFit = fieldCount == columns.size() + 1;
  std::string_view rest = block.bytes;
  while (!rest.empty()) {
    if (PlainRow plain; plainRowsFit && convertPlainRow(rest, formats, rowValues.data(), plain)) {
      const std::string_view entity = plain.entity.empty() ? kEmptyEntity : plain.entity;
      if (isValidUtf8(entity)) {
        rest.remove_prefix(plain.next);
        addRow(rows, rowValues, entity);
        continue;
      }
    }
    const auto [row, next] = firstLine(rest);
    rest.remove_prefix(next);
    splitAtTabs(row, fields);
    if (fields.size() != fieldCount) {
      converted.error = Error("error while parsing rows: value count does not match column count");
      break;
    }
    const std::string_view entity = fields[0].empty() ? kEmptyEntity : fields[0];
    if (!isValidUtf8(entity)) {
      converted.error = Error("entity name " + quote(entity) + " is not valid UTF-8");
      break;
    }
    // The columns were refused before any row if their descriptors failed a check.
    std::size_t cells = 0;
    for (; cells < columns.size(); ++cells) {
      rowValues[cells] = convertValue(fields[cells + 1], columns[cells].format, converted.error);
      if (converted.error) {
        break;
      }
    }
    if (converted.error) {
      // The cells before the faulty one stay part of the scrape.
      converted.cutValues.assign(rowValues.begin(),
                                 rowValues.begin() + static_cast<std::ptrdiff_t>(cells));
      converted.cutEntity = entity;
      break;
    }
    addRow(rows, rowValues, entity);
  }
  converted.lines = std::move(block);
  return converted;
}

// Puts a converted block's rows into the sink, then the cells of a cut-off row with their labels
// kept by the sink. Returns the block's error, if it has one, after its rows: the faulty row's
// own, or the read failure for a row read after it.
Status putBlock(ConvertedBlock& block, std::span<const metrics::DescriptorPtr* const> keptColumns,
                const std::optional<Error>& readFailure, metrics::SampleSink& ch) {
  const std::size_t completeRows = block.rows.rows;
  if (completeRows > 0) {
    ch.putRows(keptColumns, metrics::MetricKind::untyped, std::move(block.rows));
  }
  if (!block.cutValues.empty()) {
    const auto& descriptor = *keptColumns.front();
    auto labels = metrics::newLabelSet(*descriptor, std::span(&block.cutEntity, 1));
    if (!labels) {
      return labels.error();
    }
    ch.putRow(keptColumns.first(block.cutValues.size()), metrics::MetricKind::untyped,
              block.cutValues, ch.keep(std::move(labels).value()));
  }
  if (!block.error) {
    return {};
  }
  if (readFailure && block.lines.firstAfterFailure != LineBlock::kNone &&
      completeRows >= block.lines.firstAfterFailure) {
    return *readFailure;
  }
  return *block.error;
}

// The table's columns, read from the header, and kept by the sink for the rows' samples.
struct TableHeader {
  std::shared_ptr<const std::vector<ValueColumn>> columns;
  std::size_t fieldCount = 0;
  std::span<const metrics::DescriptorPtr* const> keptColumns;
};

// Reads the header; nothing when the reply has nothing to export.
Result<std::optional<TableHeader>> readHeader(LineReader& lines, metrics::SampleSink& ch) {
  const auto header = lines.next();
  if (!header) {
    return Error("Failed to extract columns from input");
  }
  if (header->empty()) {
    // Nothing to export. The service keeps the connection open, so nothing more is read.
    return std::optional<TableHeader>();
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
  TableHeader table;
  table.columns = std::make_shared<const std::vector<ValueColumn>>(std::move(built).value());
  table.fieldCount = fields.size();
  // The sink keeps the descriptors and each row's labels for the cells' samples, which borrow
  // them: no reference counting per cell.
  std::vector<const metrics::DescriptorPtr*> keptDescriptors;
  keptDescriptors.reserve(table.columns->size());
  for (const ValueColumn& column : *table.columns) {
    keptDescriptors.push_back(&ch.keep(column.descriptor));
  }
  table.keptColumns = ch.keep(std::move(keptDescriptors));
  return std::optional<TableHeader>(std::move(table));
}

using BlockPipeline = tasks::OrderedPipeline<LineBlock, ConvertedBlock>;

// What runs on the executor: a block's conversion, and the work the sink does on its rows. The
// step owns the columns it reads; the sink outlives the parse, which waits for its blocks.
BlockPipeline::Step conversionStep(std::shared_ptr<const std::vector<ValueColumn>> columns,
                                   std::size_t fieldCount, const metrics::SampleSink& ch,
                                   metrics::TextArena::KeptPieces* keptText) {
  // The columns' formats side by side, as the one-pass conversion of a row reads them.
  std::vector<CellFormat> formats;
  formats.reserve(columns->size());
  for (const ValueColumn& column : *columns) {
    formats.push_back(column.format);
  }
  return [columns = std::move(columns), formats = std::move(formats), fieldCount, &ch,
          keptText](LineBlock block) {
    ConvertedBlock converted =
        convertBlock(std::move(block), *columns, formats, fieldCount, keptText);
    ch.prepareRows(converted.rows);
    return converted;
  };
}

// A faulty row ends the table: the blocks after it are not converted.
bool faultyBlock(const ConvertedBlock& block) {
  return block.error.has_value();
}

// Reads the rows after the header into blocks, has them converted while it reads on, and puts
// the converted blocks into the sink in order.
class RowReader {
 public:
  // The blocks' texts take their pieces from the list `reuse` keeps, where there is one.
  RowReader(LineReader& lines, const TableHeader& table, metrics::SampleSink& ch,
            tasks::TaskPool& executor, MemoryReuse* reuse)
      : lines_(lines),
        keptColumns_(table.keptColumns),
        ch_(ch),
        blocks_(executor, kBlocksAhead + 1,
                conversionStep(table.columns, table.fieldCount, ch,
                               freeListIn<metrics::KeptTextPieces>(reuse)),
                faultyBlock) {}

  // Up to the table's end or the first error. On an error, the blocks not yet converted are
  // dropped when the reader goes.
  Status readAll() {
    while (true) {
      // A read may wait: the lines already here are converted meanwhile.
      if (!lines_.hasLineWithoutReading()) {
        if (Status sent = sendBlock(); !sent) {
          return sent;
        }
      }
      if (Status put = putConverted(false); !put) {
        return put;
      }
      const auto whole = lines_.nextLines();
      if (!whole) {
        break;
      }
      auto ended = takeLines(*whole, lines_.failure().has_value());
      if (!ended) {
        return ended.error();
      }
      if (ended.value()) {
        break;  // a blank line ends the table; whatever follows is not read
      }
    }
    if (Status sent = sendLast(); !sent) {
      return sent;
    }
    if (Status put = putConverted(true); !put) {
      return put;
    }
    return lines_.status();
  }

 private:
  // Takes whole lines into the block up to the table's end, a blank line, and sends the block
  // whenever it is full. True at the table's end.
  Result<bool> takeLines(std::string_view whole, bool afterFailure) {
    while (!whole.empty()) {
      std::size_t taken = 0;
      std::size_t count = 0;
      bool ended = false;
      while (taken < whole.size() && block_.lines + count < blockRows_) {
        const auto [line, next] = firstLine(whole.substr(taken));
        if (isBlank(line)) {
          ended = true;
          break;
        }
        taken += next;
        ++count;
      }
      block_.add(whole.substr(0, taken), count, afterFailure);
      whole.remove_prefix(taken);
      if (ended) {
        return true;
      }
      if (block_.lines == blockRows_) {
        if (Status sent = sendBlock(); !sent) {
          return sent.error();
        }
        blockRows_ = std::min(2 * blockRows_, kMostBlockRows);
      }
    }
    return false;
  }

  // Hands the block to the executor, once there is room for it.
  Status sendBlock() {
    if (block_.lines == 0) {
      return {};
    }
    if (Status room = makeRoom(); !room) {
      return room;
    }
    blocks_.submit(std::exchange(block_, spareBlock()));
    return {};
  }

  // The last block, in small pieces that the workers convert side by side.
  Status sendLast() {
    if (block_.lines <= kLastPieceRows) {
      return sendBlock();
    }
    for (LineBlock& piece : cutIntoPieces(block_, kLastPieceRows)) {
      if (Status room = makeRoom(); !room) {
        return room;
      }
      blocks_.submit(std::move(piece));
    }
    block_.clear();
    return {};
  }

  Status makeRoom() {
    while (blocks_.full()) {
      if (Status put = putOldest(); !put) {
        return put;
      }
    }
    return {};
  }

  // Puts the converted blocks that are ready, or all of them.
  Status putConverted(bool all) {
    while (!blocks_.empty() && (all || blocks_.nextReady())) {
      if (Status put = putOldest(); !put) {
        return put;
      }
    }
    return {};
  }

  Status putOldest() {
    ConvertedBlock converted = blocks_.take();
    const Status put = putBlock(converted, keptColumns_, lines_.failure(), ch_);
    converted.lines.clear();
    spare_.push_back(std::move(converted.lines));
    return put;
  }

  LineBlock spareBlock() {
    if (spare_.empty()) {
      return {};
    }
    LineBlock block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }

  LineReader& lines_;
  const std::span<const metrics::DescriptorPtr* const> keptColumns_;
  metrics::SampleSink& ch_;
  BlockPipeline blocks_;
  LineBlock block_;  // the lines read and not yet sent
  std::size_t blockRows_ = kFirstBlockRows;
  std::vector<LineBlock> spare_;
};

}  // namespace

Status collectDetailMetricsFromReader(ByteReader& reader, const std::string& /*scope*/,
                                      metrics::SampleSink& ch, tasks::TaskPool& executor,
                                      MemoryReuse* reuse) {
  LineReader lines(reader, reuse);
  auto header = readHeader(lines, ch);
  if (!header) {
    return header.error();
  }
  if (!header.value()) {
    return {};
  }
  return RowReader(lines, *header.value(), ch, executor, reuse).readAll();
}

}  // namespace mailtally::dovecot

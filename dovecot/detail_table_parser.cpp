#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
// blocks go into the sink in order. Blocks start small, so that the workers start early, and
// grow, since each one costs the reading thread a hand-over both ways; the last one is cut into
// small pieces again, which the workers convert side by side while the answer waits. A few
// blocks ahead keep every worker busy and bound what waits: a block of 2,048 rows holds about
// 800 KB.
constexpr std::size_t kFirstBlockRows = 256;
constexpr std::size_t kMostBlockRows = 2048;
constexpr std::size_t kLastPieceRows = 256;
constexpr std::size_t kBlocksAhead = 8;

// Lines as read, copied: the reader's buffer is reused for the next ones. Each line keeps its
// line feed (and carriage return), and is found again by the conversion on the pool.
struct LineBlock {
  std::string bytes;
  std::size_t lines = 0;
  // The lines from this one on were read after a read had failed: a row among them that a
  // failed read cut short is no fault of the table, the read failure is the cause.
  std::size_t firstAfterFailure = kNone;

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void add(std::string_view whole, std::size_t count, bool afterFailure) {
    if (afterFailure && firstAfterFailure == kNone) {
      firstAfterFailure = lines;
    }
    bytes.append(whole);
    if (!whole.empty() && whole.back() != '\n') {
      bytes += '\n';  // the stream's last line, cut short
    }
    lines += count;
  }
  void clear() {
    bytes.clear();
    lines = 0;
    firstAfterFailure = kNone;
  }
};

// The line at the start of `text`, without its line feed and one carriage return before it, and
// where the next one starts.
std::pair<std::string_view, std::size_t> firstLine(std::string_view text) {
  const void* lineFeed = std::memchr(text.data(), '\n', text.size());
  const std::size_t end =
      lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text.data())
               : text.size();
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return {line, lineFeed ? end + 1 : end};
}

// The block's lines in blocks of at most `rows` lines each, in order.
std::vector<LineBlock> cutIntoPieces(const LineBlock& block, std::size_t rows) {
  std::vector<LineBlock> pieces;
  std::string_view rest = block.bytes;
  std::size_t line = 0;
  while (!rest.empty()) {
    std::size_t bytes = 0;
    std::size_t count = 0;
    while (bytes < rest.size() && count < rows) {
      bytes += firstLine(rest.substr(bytes)).second;
      ++count;
    }
    LineBlock& piece = pieces.emplace_back();
    piece.add(
        rest.substr(0, bytes), count,
        block.firstAfterFailure != LineBlock::kNone && line + count > block.firstAfterFailure);
    if (piece.firstAfterFailure != LineBlock::kNone) {
      piece.firstAfterFailure = block.firstAfterFailure > line ? block.firstAfterFailure - line : 0;
    }
    rest.remove_prefix(bytes);
    line += count;
  }
  return pieces;
}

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

// Each row's entity is its one label; the descriptors of a detail table have no constant labels,
// so the label names are the variable one. The rows are sorted by entity here, on the pool, for
// the gathering, which would otherwise sort them on its one thread.
ConvertedBlock convertBlock(LineBlock block, const std::vector<ValueColumn>& columns,
                            std::size_t fieldCount) {
  ConvertedBlock converted;
  metrics::RowBlock& rows = converted.rows;
  rows.labelNames = columns.front().descriptor->variableLabels();
  rows.rowCapacity = block.lines;
  rows.values.resize(block.lines * columns.size());
  rows.labelValues.reserve(block.lines);
  std::vector<std::string_view> fields;
  std::vector<double> rowValues(columns.size());
  std::string_view rest = block.bytes;
  while (!rest.empty()) {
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
    for (std::size_t c = 0; c < columns.size(); ++c) {
      rows.values[c * rows.rowCapacity + rows.rows] = rowValues[c];
    }
    rows.labelValues.push_back(rows.text.copy(entity));
    ++rows.rows;
  }
  rows.order.resize(rows.rows);
  std::iota(rows.order.begin(), rows.order.end(), 0u);
  std::sort(rows.order.begin(), rows.order.end(), [&rows](std::uint32_t a, std::uint32_t b) {
    return rows.labelValues[a] < rows.labelValues[b];
  });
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

}  // namespace

Status collectDetailMetricsFromReader(ByteReader& reader, const std::string& /*scope*/,
                                      metrics::SampleSink& ch, tasks::TaskPool& executor) {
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
  tasks::TaskGroup group(executor);
  std::deque<tasks::TaskResult<ConvertedBlock>> converting;
  std::vector<LineBlock> spareBlocks;
  LineBlock block;
  std::size_t blockRows = kFirstBlockRows;
  const auto convert = [&](LineBlock piece) {
    converting.push_back(group.submit([piece = std::move(piece), &columns, fieldCount]() mutable {
      return convertBlock(std::move(piece), columns, fieldCount);
    }));
  };
  const auto startConverting = [&] {
    if (block.lines == 0) {
      return;
    }
    convert(std::move(block));
    block = LineBlock();
    if (!spareBlocks.empty()) {
      block = std::move(spareBlocks.back());
      spareBlocks.pop_back();
    }
  };
  const auto convertLast = [&] {
    if (block.lines <= kLastPieceRows) {
      startConverting();
      return;
    }
    for (LineBlock& piece : cutIntoPieces(block, kLastPieceRows)) {
      convert(std::move(piece));
    }
    block.clear();
  };
  const auto putOldest = [&] {
    ConvertedBlock converted = converting.front().get();
    converting.pop_front();
    const Status put = putBlock(converted, keptColumns, lines.failure(), ch);
    converted.lines.clear();
    spareBlocks.push_back(std::move(converted.lines));
    return put;
  };

  // Takes whole lines into the block up to the table's end, a blank line, and converts the block
  // whenever it is full. True at the table's end.
  const auto takeLines = [&](std::string_view whole, bool afterFailure) {
    while (!whole.empty()) {
      std::size_t taken = 0;
      std::size_t count = 0;
      bool ended = false;
      while (taken < whole.size() && block.lines + count < blockRows) {
        const auto [line, next] = firstLine(whole.substr(taken));
        if (isBlank(line)) {
          ended = true;
          break;
        }
        taken += next;
        ++count;
      }
      block.add(whole.substr(0, taken), count, afterFailure);
      whole.remove_prefix(taken);
      if (ended) {
        return true;
      }
      if (block.lines == blockRows) {
        startConverting();
        blockRows = std::min(2 * blockRows, kMostBlockRows);
      }
    }
    return false;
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
    const auto whole = lines.nextLines();
    if (!whole || takeLines(*whole, lines.failure().has_value())) {
      break;  // a blank line ends the table; whatever follows is not read
    }
  }
  convertLast();
  while (!converting.empty()) {
    if (Status put = putOldest(); !put) {
      return put;
    }
  }
  return lines.status();
}

}  // namespace mailtally::dovecot

#include "metrics/exposition/table_encoding.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "metrics/exposition/proto_text_format.h"
#include "metrics/exposition/text_format.h"
#include "metrics/exposition/text_pieces.h"
#include "metrics/exposition/wire_format.h"
#include "metrics/model/number_format.h"

namespace mailtally::metrics {
namespace {

// Rows whose labels are fetched ahead of the one rendered: as many misses as a core keeps in
// flight, near enough that the fetched lines are still there.
constexpr std::size_t kRowsFetchedAhead = 8;
// Rows formatted into one reservation of the output buffer.
constexpr std::size_t kRowsReservedTogether = 512;

// A family without metrics, so that the encoders for records can write the name, help and type,
// and the rows can follow.
MetricFamily headerOf(const TableFamily& family) {
  MetricFamily header;
  header.name = family.name;
  header.help = family.help;
  header.type = family.type;
  return header;
}

Status appendStart(TextBuffer& out, const TableFamily& family, ExpositionFormat format,
                   RenderedTable& rendered) {
  if (format == ExpositionFormat::text) {
    appendTextHeader(out, family.name, &family.help, family.type);
    return {};
  }
  std::string start;
  if (format == ExpositionFormat::protoDelimited) {
    if (Status started =
            appendDelimitedFamilyStart(start, headerOf(family), rendered.wireMetricsSize());
        !started) {
      return started;
    }
  } else {
    appendProtoTextFamilyStart(start, headerOf(family), isCompactProtoText(format));
  }
  out += start;
  return {};
}

// Each row: its rendered bytes, then the value as the format writes it.
template <typename WriteValue>
void appendRows(TextBuffer& out, const RenderedTable::Chunk& chunk,
                std::span<const std::uint32_t> rows, const ColumnValues& values,
                std::string_view before, std::string_view after, std::size_t valueBound,
                WriteValue&& writeValue) {
  // The values first, in a loop of loads alone: the rows go in label order and the values lie
  // in arrival order, so nearly every one misses the cache, and a loop this short keeps many of
  // those misses in flight, where the formatting between them left one or two to overlap.
  std::array<double, RenderedTable::kRowsPerChunk> inOrder;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    inOrder[i] = values[rows[i]];
  }
  // Room for a group of rows at a time: the bytes written through `at` may alias the buffer's
  // own members, so a reservation a row would reload them after every row; a group, not the
  // whole chunk, so that the room asked for beyond what the values take stays small.
  const std::size_t rowBound = before.size() + valueBound + after.size();
  std::uint32_t start = 0;
  const char* bytes = chunk.bytes.data();
  for (std::size_t group = 0; group < rows.size(); group += kRowsReservedTogether) {
    const std::size_t groupEnd = std::min(group + kRowsReservedTogether, rows.size());
    const std::size_t prefixBytes = chunk.ends[groupEnd - 1] - start;
    char* at = out.reserve(prefixBytes + (groupEnd - group) * rowBound);
    for (std::size_t i = group; i < groupEnd; ++i) {
      const std::uint32_t end = chunk.ends[i];
      const std::string_view prefix(bytes + start, end - start);
      start = end;
      at = copyShort(at, before);
      at = copyShort(at, prefix);
      at = writeValue(at, inOrder[i]);
      at = copyShort(at, after);
    }
    out.commit(at);
  }
}

}  // namespace

RenderedTable::RenderedTable(std::shared_ptr<const TableRows> rows, ExpositionFormat format,
                             ValueKind valueKind, MemoryReuse* reuse)
    : rows_(std::move(rows)),
      format_(format),
      valueKind_(valueKind),
      chunkCount_((rows_->rowCount() + kRowsPerChunk - 1) / kRowsPerChunk),
      chunks_(std::make_unique<ChunkState[]>(chunkCount_)),
      kept_(freeListIn<KeptChunks>(reuse)) {
  if (format_ == ExpositionFormat::protoText || format_ == ExpositionFormat::protoCompactText) {
    protoText_.emplace(rows_->labelNames, valueKind_, isCompactProtoText(format_));
  }
}

RenderedTable::~RenderedTable() {
  if (kept_ == nullptr) {
    return;
  }
  kept_->raiseCapacity(chunkCount_);
  for (std::size_t i = 0; i < chunkCount_; ++i) {
    Chunk& chunk = chunks_[i].chunk;
    if (chunk.bytes.capacity() > 0 || chunk.ends.capacity() > 0) {
      kept_->give(std::move(chunk));
    }
  }
}

const RenderedTable::Chunk& RenderedTable::chunk(std::size_t index) {
  ChunkState& state = chunks_[index];
  // Pieces of different families can ask for the same chunk on several threads: one renders it
  // while the others wait, and afterwards it is only read.
  std::call_once(state.once, [&] { render(index, state.chunk); });
  return state.chunk;
}

void RenderedTable::render(std::size_t index, Chunk& chunk) const {
  const std::size_t begin = index * kRowsPerChunk;
  const std::size_t end = std::min(begin + kRowsPerChunk, rows_->rowCount());
  chunk = takeOrMake(kept_, [] { return Chunk(); });
  chunk.bytes.clear();
  chunk.ends.clear();
  chunk.ends.reserve(end - begin);
  // In label order the rows' labels lie scattered over memory, each row's views and then its
  // bytes a miss of the cache: both are fetched some rows ahead, so that the misses overlap
  // instead of stalling every row twice.
  const std::vector<std::uint32_t>& order = rows_->order;
  const std::size_t width = rows_->labelNames.size();
  for (std::size_t i = begin; i < end; ++i) {
    if (i + 2 * kRowsFetchedAhead < end) {
      __builtin_prefetch(rows_->labelValues.data() + order[i + 2 * kRowsFetchedAhead] * width);
    }
    if (i + kRowsFetchedAhead < end) {
      for (const std::string_view value : rows_->labelsOf(order[i + kRowsFetchedAhead]).values()) {
        __builtin_prefetch(value.data());
      }
    }
    if (i > begin) {
      chunk.bytes += rowEnd();
    }
    renderRow(chunk.bytes, rows_->labelsOf(order[i]));
    chunk.ends.push_back(static_cast<std::uint32_t>(chunk.bytes.size()));
  }
}

// What a row contributes to every family of its table: all of its Metric before the value.
void RenderedTable::renderRow(std::string& out, const RowLabels& labels) const {
  switch (format_) {
    case ExpositionFormat::text:
      appendTextLabels(out, labels);
      break;
    case ExpositionFormat::protoDelimited:
      appendWireRowStart(out, labels, valueKind_);
      break;
    case ExpositionFormat::protoCompactText:
    case ExpositionFormat::protoText:
      protoText_->appendRowStart(out, labels);
      break;
  }
}

std::size_t RenderedTable::wireMetricsSize() {
  std::call_once(sizeOnce_, [this] {
    for (std::size_t row = 0; row < rows_->rowCount(); ++row) {
      wireMetricsSize_ += wireRowMetricFieldSize(rows_->labelsOf(row));
    }
  });
  return wireMetricsSize_;
}

Status appendTableChunk(TextBuffer& out, const TableFamily& family, RenderedTable& rendered,
                        std::size_t index) {
  const TableRows& rows = *family.rows;
  const ExpositionFormat format = rendered.format();
  if (index == 0) {
    if (Status started = appendStart(out, family, format, rendered); !started) {
      return started;
    }
  }
  const RenderedTable::Chunk& chunk = rendered.chunk(index);
  const std::size_t begin = index * RenderedTable::kRowsPerChunk;
  const auto order = std::span<const std::uint32_t>(rows.order).subspan(begin, chunk.ends.size());
  const ColumnValues& values = rows.columns[family.column];
  switch (format) {
    case ExpositionFormat::text:
      appendRows(out, chunk, order, values, family.name, "\n", kMaxNumberLength + 1,
                 [](char* at, double value) { return writeValueField(at, value); });
      break;
    case ExpositionFormat::protoDelimited:
      appendRows(out, chunk, order, values, {}, {}, kWireDoubleSize,
                 [](char* at, double value) { return writeWireDouble(at, value); });
      break;
    case ExpositionFormat::protoCompactText:
    case ExpositionFormat::protoText:
      appendRows(out, chunk, order, values, {}, {}, kMaxNumberLength, writeProtoTextDouble);
      out += rendered.rowEnd();
      if (index + 1 == rendered.chunkCount()) {
        out += kProtoTextFamilyEnd;
      }
      break;
  }
  return {};
}

}  // namespace mailtally::metrics

/*
 * Writes table families chunk by chunk, splitting each row into a part shared by the families of a
 * table and the value that differs. RenderedTable renders the shared part of a chunk on first use
 * and keeps it; appendTableChunk then joins it with one column's values. The first chunk also
 * carries the family's header and the last one the closing newline of the protobuf text forms, so
 * the chunks must be output in index order, though they may be formatted in any order. The shared
 * bytes can name the value kind, so a rendering serves families of the kind it was made for.
 */
#include "metrics/exposition/table_encoding.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "metrics/exposition/text_format.h"
#include "metrics/exposition/text_pieces.h"
#include "metrics/exposition/wire_format.h"
#include "metrics/model/number_format.h"
#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {
namespace {

// A Gauge, Counter or Untyped message: its value field, tag and eight bytes.
constexpr std::size_t kValueMessageSize = 9;
// In a Metric: the tag and length of that message, then the message.
constexpr std::size_t kValueFieldSize = 2 + kValueMessageSize;

// The Metric field holding the value record, and its name in the text forms.
char wireValueTag(ValueKind kind) {
  // A tag is the field number shifted left by three, plus wire type 2 for length-delimited: 2
  // gives 16 + 2 = 0x12, 3 gives 0x1A and 5 gives 0x2A.
  switch (kind) {
    case ValueKind::gauge:
      return 0x12;  // field 2, length-delimited
    case ValueKind::counter:
      return 0x1A;  // field 3
    default:
      return 0x2A;  // field 5, untyped
  }
}

const char* valueFieldName(ValueKind kind) {
  switch (kind) {
    case ValueKind::gauge:
      return "gauge";
    case ValueKind::counter:
      return "counter";
    default:
      return "untyped";
  }
}

// Length of the Metric message without its own tag and length: 20 bytes of labels give 20 + 11 =
// 31.
std::size_t wireMetricSize(const RowLabels& labels) {
  return wireLabelsSize(labels) + kValueFieldSize;
}

// Stops exactly where the value begins; appendRows adds the value and whatever closes the row. A
// compact row ends here as metric:<label:<name:"scope" value:"user" > gauge:<value: with nothing
// after the colon.
void renderRow(std::string& out, const RowLabels& labels, ExpositionFormat format, ValueKind kind) {
  switch (format) {
    case ExpositionFormat::text:
      // The family name is left out because it differs between the families sharing these rows;
      // appendTableChunk passes it to go before each row.
      appendTextLabels(out, labels);
      break;
    case ExpositionFormat::protoDelimited:
      out += '\x22';  // Metric, field 4 of MetricFamily
      // This length already counts the eight value bytes that are added later, so exactly eight
      // must follow each rendered row.
      appendVarint(out, wireMetricSize(labels));
      appendWireLabels(out, labels);
      out += wireValueTag(kind);
      out += static_cast<char>(kValueMessageSize);
      out += '\x09';  // value, field 1, 64-bit
      break;
    case ExpositionFormat::protoCompactText:
      out += "metric:<";
      for (const LabelRef pair : labels) {
        out += "label:<name:";
        appendProtoTextString(out, pair.name);
        out += " value:";
        appendProtoTextString(out, pair.value);
        out += " > ";
      }
      out += valueFieldName(kind);
      out += ":<value:";
      break;
    case ExpositionFormat::protoText:
      out += "metric: <\n";
      for (const LabelRef pair : labels) {
        out += "  label: <\n    name: ";
        appendProtoTextString(out, pair.name);
        out += "\n    value: ";
        appendProtoTextString(out, pair.value);
        out += "\n  >\n";
      }
      out += "  ";
      out += valueFieldName(kind);
      out += ": <\n    value: ";
      break;
  }
}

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
  switch (format) {
    case ExpositionFormat::protoDelimited:
      // The length at the front of a delimited family covers all its rows, so their total size is
      // needed before the first chunk can go out. On failure nothing has been added to the output.
      if (Status started =
              appendDelimitedFamilyStart(start, headerOf(family), rendered.wireMetricsSize());
          !started) {
        return started;
      }
      break;
    case ExpositionFormat::protoCompactText:
      appendCompactText(start, headerOf(family));
      break;
    default:
      appendExpandedText(start, headerOf(family));
      break;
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
  // The ends are offsets into the chunk's bytes, and a row starts where the one before it ended:
  // with ends 10 and 25, the second row is bytes 10 to 24.
  std::uint32_t start = 0;
  const char* bytes = chunk.bytes.data();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint32_t end = chunk.ends[i];
    const std::string_view prefix(bytes + start, end - start);
    start = end;
    // Reserves the most a row can take, since the value's length is not known yet; commit then
    // keeps only what was written. A bound below what writeValue can produce would let it write
    // past the reserved space.
    char* at = out.reserve(before.size() + prefix.size() + valueBound + after.size());
    at = copyShort(at, before);
    at = copyShort(at, prefix);
    // Prefixes are stored in output order but values by table row, hence the step through rows.
    at = writeValue(at, values[rows[i]]);
    at = copyShort(at, after);
    out.commit(at);
  }
}

char* writeWireDouble(char* out, double value) {
  // Shifting gives the low byte first on any host, as the wire encoding requires: 1.0 goes out as
  // six zero bytes, then F0 3F.
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    *out++ = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  return out;
}

}  // namespace

// The chunk count rounds up, so one row more than a full chunk makes a second chunk. An empty
// table has none, and a caller that loops over chunks writes not even a header for it. The count
// reads rows_, since the parameter has been moved from.
RenderedTable::RenderedTable(std::shared_ptr<const TableRows> rows, ExpositionFormat format,
                             ValueKind valueKind)
    : rows_(std::move(rows)),
      format_(format),
      valueKind_(valueKind),
      chunkCount_((rows_->rowCount() + kRowsPerChunk - 1) / kRowsPerChunk),
      chunks_(std::make_unique<ChunkState[]>(chunkCount_)) {}

const RenderedTable::Chunk& RenderedTable::chunk(std::size_t index) {
  ChunkState& state = chunks_[index];
  // Pieces of different families can ask for the same chunk on several threads: one renders it
  // while the others wait, and afterwards it is only read.
  std::call_once(state.once, [&] { render(index, state.chunk); });
  return state.chunk;
}

void RenderedTable::render(std::size_t index, Chunk& chunk) const {
  const std::size_t begin = index * kRowsPerChunk;
  // The last chunk may be shorter than the rest.
  const std::size_t end = std::min(begin + kRowsPerChunk, rows_->rowCount());
  chunk.ends.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    renderRow(chunk.bytes, rows_->labelsOf(rows_->order[i]), format_, valueKind_);
    // Offsets are 32-bit, so the rendered bytes of a chunk must stay below 4 GiB.
    chunk.ends.push_back(static_cast<std::uint32_t>(chunk.bytes.size()));
  }
}

std::size_t RenderedTable::wireMetricsSize() {
  // The sum does not depend on the column, so the families of a table share one computation.
  std::call_once(sizeOnce_, [this] {
    for (std::size_t row = 0; row < rows_->rowCount(); ++row) {
      const std::size_t metric = wireMetricSize(rows_->labelsOf(row));
      // The field's tag byte, the length as a varint, then the message: 31 bytes take 1 + 1 + 31 =
      // 33, and 200 take 1 + 2 + 200 = 203.
      wireMetricsSize_ += 1 + varintSize(metric) + metric;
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
  // The number of ends is the number of rows in this chunk, which keeps the span within the table
  // for a short last chunk.
  const auto order = std::span<const std::uint32_t>(rows.order).subspan(begin, chunk.ends.size());
  const ColumnValues& values = rows.columns[family.column];
  switch (format) {
    case ExpositionFormat::text: {
      // One more than the longest number, for the space written before it.
      appendRows(out, chunk, order, values, family.name, "\n", kMaxNumberLength + 1,
                 [](char* at, double value) {
                   *at++ = ' ';
                   return writeSampleValue(at, value);
                 });
      break;
    }
    case ExpositionFormat::protoDelimited:
      // Nothing follows the value: it is the last field of its message, and that message the last
      // field of the Metric.
      appendRows(out, chunk, order, values, {}, {}, 8, writeWireDouble);
      break;
    case ExpositionFormat::protoCompactText:
      // Closes the value message and then the metric, both opened in renderRow.
      appendRows(out, chunk, order, values, {}, " > > ", kMaxNumberLength, writeProtoTextDouble);
      break;
    case ExpositionFormat::protoText:
      appendRows(out, chunk, order, values, {}, "\n  >\n>\n", kMaxNumberLength,
                 writeProtoTextDouble);
      break;
  }
  // Ends the family once, after its last row; a table of one chunk gets both header and newline in
  // the same call.
  if (index + 1 == rendered.chunkCount() && format != ExpositionFormat::text &&
      format != ExpositionFormat::protoDelimited) {
    out += '\n';
  }
  return {};
}

}  // namespace mailtally::metrics

/*
 * Encodes metric families as length-prefixed protobuf messages, appended to a caller's string.
 * Protobuf puts a message's length before its body, so size functions first work out the length of
 * each nested message and write functions then emit the same fields; the two sides must agree on
 * each field and each condition, or the output cannot be parsed. A family goes out whole, or as a
 * start followed by table rows whose metric fields were measured beforehand. A body beyond the
 * 32-bit signed limit is refused before anything is appended.
 */
#include "metrics/exposition/wire_format.h"

#include <bit>
#include <limits>
#include <string_view>

namespace mailtally::metrics {
namespace {

// The low three bits of a tag, which tell a reader how to find the end of the field.
enum WireType : std::uint32_t { varint = 0, fixed64 = 1, lengthDelimited = 2 };

// Every field number of the schema is below 16, so every tag is a single byte.
constexpr char tag(std::uint32_t field, WireType type) {
  // Field 4 with a length gives 4 * 8 + 2 = 34. Field 16 would give at least 128, whose high bit
  // announces a further byte.
  return static_cast<char>((field << 3) | type);
}

// Sizes of whole fields, tag included.
std::size_t varintFieldSize(std::uint64_t value) {
  return 1 + varintSize(value);
}
constexpr std::size_t doubleFieldSize = 1 + 8;
std::size_t lengthDelimitedFieldSize(std::size_t bodySize) {
  // A body of 6 bytes takes 8; from 128 bytes on the length itself needs a second byte.
  return 1 + varintSize(bodySize) + bodySize;
}

// Enums and int64 are sign-extended to 64 bits, as protobuf does.
std::uint64_t asVarint(std::int64_t value) {
  // A negative number therefore takes the full ten bytes: a timestamp of -5 costs 11 with its tag.
  return static_cast<std::uint64_t>(value);
}

// The body of one pair, without its own tag and length. Name and value are both written even when
// empty, at two bytes each. For a="b" this is 3 + 3 = 6.
template <typename Pair>
std::size_t labelPairSize(const Pair& pair) {
  return lengthDelimitedFieldSize(pair.name.size()) + lengthDelimitedFieldSize(pair.value.size());
}

// The label fields of a Metric, for a record's LabelSet and a table row's labels alike.
template <typename Pairs>
std::size_t labelsSize(const Pairs& pairs) {
  std::size_t size = 0;
  for (const auto& pair : pairs) {
    size += lengthDelimitedFieldSize(labelPairSize(pair));
  }
  return size;
}

// Both doubles are always written, so each quantile has a body of 18 bytes, and summarySize can
// multiply instead of looping.
std::size_t quantileSize() {
  return 2 * doubleFieldSize;
}

// Must count just what writeSummary emits. An unset count or sum takes no bytes here, whereas the
// text format prints it as 0.
std::size_t summarySize(const SummaryValue& summary) {
  std::size_t size = 0;
  if (summary.sampleCount) {
    size += varintFieldSize(*summary.sampleCount);
  }
  if (summary.sampleSum) {
    size += doubleFieldSize;
  }
  size += summary.quantile.size() * lengthDelimitedFieldSize(quantileSize());
  return size;
}

std::size_t bucketSize(const Bucket& bucket) {
  std::size_t size = 0;
  if (bucket.cumulativeCount) {
    size += varintFieldSize(*bucket.cumulativeCount);
  }
  if (bucket.upperBound) {
    size += doubleFieldSize;
  }
  return size;
}

std::size_t histogramSize(const HistogramValue& histogram) {
  std::size_t size = 0;
  if (histogram.sampleCount) {
    size += varintFieldSize(*histogram.sampleCount);
  }
  if (histogram.sampleSum) {
    size += doubleFieldSize;
  }
  // Bucket sizes vary with their counts and unset fields, so they are added one by one. A bucket
  // with no fields still takes two bytes, its tag and a zero length.
  for (const Bucket& bucket : histogram.bucket) {
    size += lengthDelimitedFieldSize(bucketSize(bucket));
  }
  return size;
}

// Gauge, Counter and Untyped hold just their value.
constexpr std::size_t valueMessageSize = doubleFieldSize;
// Its Metric field: tag, a length that takes one byte, the message.
constexpr std::size_t valueRecordFieldSize = 1 + 1 + valueMessageSize;
// beginValueRecord writes this length as a single raw byte, which works only below 128.
static_assert(valueMessageSize < 0x80);

// The Metric field that holds a value of this kind.
constexpr std::uint32_t valueRecordField(ValueKind kind) {
  switch (kind) {
    case ValueKind::gauge:
      return 2;
    case ValueKind::counter:
      return 3;
    // Other kinds would land here as well, so callers pass only gauge, counter or untyped.
    default:
      return 5;  // untyped
  }
}

// The body of a Metric without its own tag and length. A gauge labelled a="b" takes 8 bytes for
// the label and 11 for the value record, 19 in all. A summary or histogram kind with a null record
// adds nothing, and writeMetric skips it likewise.
std::size_t metricSize(const Metric& metric) {
  std::size_t size = labelsSize(metric.label);
  switch (metric.valueKind) {
    case ValueKind::gauge:
    case ValueKind::counter:
    case ValueKind::untyped:
      size += valueRecordFieldSize;
      break;
    case ValueKind::summary:
      if (metric.summary) {
        size += lengthDelimitedFieldSize(summarySize(*metric.summary));
      }
      break;
    case ValueKind::histogram:
      if (metric.histogram) {
        size += lengthDelimitedFieldSize(histogramSize(*metric.histogram));
      }
      break;
    case ValueKind::none:
      break;
  }
  if (metric.hasTimestamp) {
    size += varintFieldSize(asVarint(metric.timestampMs));
  }
  return size;
}

// Declared ahead for familySize; the definition stands next to writeHeader, whose fields it has to
// match.
std::size_t headerSize(const MetricFamily& family);

std::size_t familySize(const MetricFamily& family) {
  std::size_t size = headerSize(family);
  for (const Metric& metric : family.metric) {
    size += lengthDelimitedFieldSize(metricSize(metric));
  }
  return size;
}

// Appends fields to a string it does not own. It keeps no count and has no closing call: after a
// begin call the caller must write as many body bytes as it announced.
class WireWriter {
 public:
  explicit WireWriter(std::string& out) : out_(out) {}

  void varintField(std::uint32_t field, std::uint64_t value) {
    out_ += tag(field, varint);
    appendVarint(out_, value);
  }
  void doubleField(std::uint32_t field, double value) {
    out_ += tag(field, fixed64);
    doubleValue(value);
  }
  // Apart from doubleField because a value record's tag has already been written by
  // beginValueRecord.
  void doubleValue(double value) {
    char bytes[kWireDoubleSize];
    out_.append(bytes, static_cast<std::size_t>(writeWireDouble(bytes, value) - bytes));
  }
  void stringField(std::uint32_t field, std::string_view value) {
    beginMessage(field, value.size());
    out_.append(value);
  }
  void beginMessage(std::uint32_t field, std::size_t bodySize) {
    out_ += tag(field, lengthDelimited);
    appendVarint(out_, bodySize);
  }

  template <typename Pairs>
  void labels(const Pairs& pairs) {
    for (const auto& pair : pairs) {
      // The first 1 is the label field of the Metric; the 1 and 2 below are the name and value
      // fields inside the pair.
      beginMessage(1, labelPairSize(pair));
      stringField(1, pair.name);
      stringField(2, pair.value);
    }
  }

  // A Metric field, up to its value record.
  void beginMetric(std::size_t bodySize) { beginMessage(4, bodySize); }
  // A gauge, counter or untyped record up to the eight bytes of its value.
  void beginValueRecord(ValueKind kind) {
    // For a gauge these are the bytes 18, 9 and 9: the tag of field 2 with a length, the message
    // length, and the tag of field 1 as a fixed64.
    const char start[] = {tag(valueRecordField(kind), lengthDelimited),
                          static_cast<char>(valueMessageSize), tag(1, fixed64)};
    out_.append(start, sizeof start);
  }

 private:
  std::string& out_;
};

// Writes the body only; the caller has already written the tag and the length from summarySize.
void writeSummary(WireWriter& writer, const SummaryValue& summary) {
  if (summary.sampleCount) {
    writer.varintField(1, *summary.sampleCount);
  }
  if (summary.sampleSum) {
    writer.doubleField(2, *summary.sampleSum);
  }
  for (const Quantile& quantile : summary.quantile) {
    writer.beginMessage(3, quantileSize());
    writer.doubleField(1, quantile.quantile);
    writer.doubleField(2, quantile.value);
  }
}

void writeHistogram(WireWriter& writer, const HistogramValue& histogram) {
  if (histogram.sampleCount) {
    writer.varintField(1, *histogram.sampleCount);
  }
  if (histogram.sampleSum) {
    writer.doubleField(2, *histogram.sampleSum);
  }
  for (const Bucket& bucket : histogram.bucket) {
    // Sizes are not stored between the two passes, so the bucket's length is worked out again
    // here.
    writer.beginMessage(3, bucketSize(bucket));
    if (bucket.cumulativeCount) {
      writer.varintField(1, *bucket.cumulativeCount);
    }
    if (bucket.upperBound) {
      writer.doubleField(2, *bucket.upperBound);
    }
  }
}

// Metric fields by number: label 1, gauge 2, counter 3, summary 4, untyped 5, timestamp_ms 6,
// histogram 7. The text forms put histogram before timestamp_ms; the wire does not.
void writeMetric(WireWriter& writer, const Metric& metric) {
  writer.labels(metric.label);
  switch (metric.valueKind) {
    case ValueKind::gauge:
    case ValueKind::counter:
    case ValueKind::untyped:
      writer.beginValueRecord(metric.valueKind);
      writer.doubleValue(metric.value);
      break;
    case ValueKind::summary:
      if (metric.summary) {
        writer.beginMessage(4, summarySize(*metric.summary));
        writeSummary(writer, *metric.summary);
      }
      break;
    case ValueKind::histogram:
    case ValueKind::none:
      break;
  }
  if (metric.hasTimestamp) {
    writer.varintField(6, asVarint(metric.timestampMs));
  }
  // Held back until now to keep the fields in number order. metricSize need not follow that order,
  // since a sum comes out the same.
  if (metric.valueKind == ValueKind::histogram && metric.histogram) {
    writer.beginMessage(7, histogramSize(*metric.histogram));
    writeHistogram(writer, *metric.histogram);
  }
}

// Only fields that are set count, so an unset type stays unset on the wire, while a name that is
// set but empty still takes two bytes.
std::size_t headerSize(const MetricFamily& family) {
  std::size_t size = 0;
  if (family.name) {
    size += lengthDelimitedFieldSize(family.name->size());
  }
  if (family.help) {
    size += lengthDelimitedFieldSize(family.help->size());
  }
  if (family.type) {
    size += varintFieldSize(asVarint(static_cast<int>(*family.type)));
  }
  return size;
}

void writeHeader(WireWriter& writer, const MetricFamily& family) {
  if (family.name) {
    writer.stringField(1, *family.name);
  }
  if (family.help) {
    writer.stringField(2, *family.help);
  }
  if (family.type) {
    writer.varintField(3, asVarint(static_cast<int>(*family.type)));
  }
}

// A body of exactly 2147483647 bytes still passes. Both callers ask before their first append, so
// a refused family leaves the output as it was.
Status checkedBodySize(const MetricFamily& family, std::size_t bodySize) {
  if (bodySize > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return Error("MetricFamily " + family.name.value_or("") +
                 " is too large for the protobuf wire encoding: " + std::to_string(bodySize) +
                 " bytes");
  }
  return {};
}

}  // namespace

// Each byte carries seven bits: 127 takes one byte, 300 takes two, and the largest 64-bit value
// ten. Zero still takes one.
std::size_t varintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// The whole field with tag and length: 21 bytes for a row labelled a="b". The value always takes
// eight bytes, so the size depends on the labels alone and can be known before any value is.
std::size_t wireRowMetricFieldSize(const RowLabels& labels) {
  return lengthDelimitedFieldSize(labelsSize(labels) + valueRecordFieldSize);
}

// Stops right before the value. The length already counts those eight bytes, so the caller must
// append them next, and nothing more for this row.
void appendWireRowStart(std::string& out, const RowLabels& labels, ValueKind kind) {
  WireWriter writer(out);
  writer.beginMetric(labelsSize(labels) + valueRecordFieldSize);
  writer.labels(labels);
  writer.beginValueRecord(kind);
}

// metricsSize goes into the length prefix, so the metric fields appended afterwards must add up to
// exactly that many bytes. Metrics held by the header family itself are not written.
Status appendDelimitedFamilyStart(std::string& out, const MetricFamily& header,
                                  std::size_t metricsSize) {
  const std::size_t bodySize = headerSize(header) + metricsSize;
  if (Status checked = checkedBodySize(header, bodySize); !checked) {
    return checked;
  }
  appendVarint(out, bodySize);
  WireWriter writer(out);
  writeHeader(writer, header);
  return {};
}

// Low seven bits go first, and a set high bit means that more follow: 300 becomes the bytes 172
// and 2. Ten bytes are enough for 64 bits at seven apiece.
void appendVarint(std::string& out, std::uint64_t value) {
  char bytes[10];
  std::size_t size = 0;
  while (value >= 0x80) {
    bytes[size++] = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  bytes[size++] = static_cast<char>(value);
  out.append(bytes, size);
}

// Unlike the text format, this does not refuse a family for a missing name, missing metrics or a
// kind that differs from the type; it writes the fields that are set.
Status appendDelimitedFamily(std::string& out, const MetricFamily& family) {
  const std::size_t bodySize = familySize(family);
  if (Status checked = checkedBodySize(family, bodySize); !checked) {
    return checked;
  }
  // The exact final size, prefix included, so the many small appends below do not reallocate the
  // string.
  out.reserve(out.size() + varintSize(bodySize) + bodySize);
  appendVarint(out, bodySize);

  WireWriter writer(out);
  writeHeader(writer, family);
  for (const Metric& metric : family.metric) {
    writer.beginMetric(metricSize(metric));
    writeMetric(writer, metric);
  }
  return {};
}

}  // namespace mailtally::metrics

#include "metrics/exposition/text_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "metrics/model/number_format.h"
#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {
namespace {

// Help text escapes only backslash and newline; a double quote stays as it is.
void appendEscapedHelp(TextBuffer& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == '\n') {
      out.append(text.substr(start, i - start));
      out += '\\';
      out += c == '\n' ? 'n' : c;
      start = i + 1;
    }
  }
  out.append(text.substr(start));
}

const char* typeWord(MetricType type) {
  switch (type) {
    case MetricType::COUNTER:
      return "counter";
    case MetricType::GAUGE:
      return "gauge";
    case MetricType::SUMMARY:
      return "summary";
    case MetricType::UNTYPED:
      return "untyped";
    case MetricType::HISTOGRAM:
      return "histogram";
  }
  return nullptr;
}

bool holdsMemberOf(const Metric& metric, MetricType type) {
  switch (type) {
    case MetricType::COUNTER:
      return metric.valueKind == ValueKind::counter;
    case MetricType::GAUGE:
      return metric.valueKind == ValueKind::gauge;
    case MetricType::UNTYPED:
      return metric.valueKind == ValueKind::untyped;
    case MetricType::SUMMARY:
      return metric.valueKind == ValueKind::summary && metric.summary != nullptr;
    case MetricType::HISTOGRAM:
      return metric.valueKind == ValueKind::histogram && metric.histogram != nullptr;
  }
  return false;
}

// An extra label that a summary or histogram line adds after the metric's own pairs.
struct ExtraLabel {
  std::string_view name;
  double value = 0;
};

// Copies `size` bytes as two overlapping blocks of `Block` bytes; size is from Block to 2 Block.
template <std::size_t Block>
void copyOverlapping(char* out, const char* from, std::size_t size) {
  char head[Block];
  char tail[Block];
  std::memcpy(head, from, Block);
  std::memcpy(tail, from + size - Block, Block);
  std::memcpy(out, head, Block);
  std::memcpy(out + size - Block, tail, Block);
}

// Names and label values are a few dozen bytes at most: copied in a few moves, without the
// call of memcpy that each would otherwise cost.
[[gnu::always_inline]] inline char* copy(char* out, std::string_view text) {
  const std::size_t size = text.size();
  const char* from = text.data();
  if (size >= 16 && size <= 32) {
    copyOverlapping<16>(out, from, size);
  } else if (size >= 8 && size < 16) {
    copyOverlapping<8>(out, from, size);
  } else if (size >= 4 && size < 8) {
    copyOverlapping<4>(out, from, size);
  } else if (size > 32) {
    std::memcpy(out, from, size);
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      out[i] = from[i];
    }
  }
  return out + size;
}

// Label values hardly ever need escaping, so they are checked sixteen bytes at a time (eight
// below that) and copied whole; only a value that holds a backslash, a double quote or a newline
// goes byte by byte.
template <std::size_t Bytes>
bool blockNeedsEscaping(const char* at) {
  typedef char Block __attribute__((vector_size(Bytes)));
  Block block;
  std::memcpy(&block, at, Bytes);
  const Block special = (block == '\\') | (block == '"') | (block == '\n');
  std::uint64_t words[Bytes / 8];
  std::memcpy(words, &special, Bytes);
  std::uint64_t any = 0;
  for (const std::uint64_t word : words) {
    any |= word;
  }
  return any != 0;
}

template <std::size_t Bytes>
bool blocksNeedEscaping(std::string_view value) {
  const std::size_t size = value.size();
  for (std::size_t i = 0; i + Bytes <= size; i += Bytes) {
    if (blockNeedsEscaping<Bytes>(value.data() + i)) {
      return true;
    }
  }
  // The last block covers the rest, overlapping what was checked already.
  return blockNeedsEscaping<Bytes>(value.data() + size - Bytes);
}

bool needsEscaping(std::string_view value) {
  if (value.size() >= 16) {
    return blocksNeedEscaping<16>(value);
  }
  if (value.size() >= 8) {
    return blocksNeedEscaping<8>(value);
  }
  for (const char c : value) {
    if (c == '\\' || c == '"' || c == '\n') {
      return true;
    }
  }
  return false;
}

char* copyEscapedLabelValue(char* out, std::string_view value) {
  if (!needsEscaping(value)) {
    return copy(out, value);
  }
  for (const char c : value) {
    if (c == '\\' || c == '"' || c == '\n') {
      *out++ = '\\';
      *out++ = c == '\n' ? 'n' : c;
    } else {
      *out++ = c;
    }
  }
  return out;
}

char* writeSampleValue(char* out, double value) {
  // Small whole numbers are most table cells; they print as their plain digits under the number
  // rule, so they skip the shortest-digits search.
  if (value >= -999999 && value <= 999999) {
    const auto whole = static_cast<std::int32_t>(value);
    if (static_cast<double>(whole) == value) {
      return std::to_chars(out, out + kMaxNumberLength, whole).ptr;
    }
  }
  return writeTextNumber(out, value);
}

// Writes the sample lines of one family: name, suffix, label set, value, timestamp.
class SampleLineWriter {
 public:
  SampleLineWriter(TextBuffer& out, std::string_view name) : out_(out), name_(name) {}

  void line(const Metric& metric, std::string_view suffix, double value) {
    char* out = out_.reserve(lineBound(metric, suffix));
    out = copy(out, name_);
    if (!suffix.empty()) {
      out = copy(out, suffix);
    }
    if (!metric.label.empty()) {
      out = copyOwnLabels(out, metric);
      *out++ = '}';
    }
    out_.commit(finish(out, metric, value));
  }

  void line(const Metric& metric, std::string_view suffix, ExtraLabel extra, double value) {
    char* out = out_.reserve(lineBound(metric, suffix) + extra.name.size() + kMaxNumberLength + 8);
    out = copy(out, name_);
    out = copy(out, suffix);
    if (metric.label.empty()) {
      *out++ = '{';
    } else {
      out = copyOwnLabels(out, metric);
      *out++ = ',';
    }
    out = copy(out, extra.name);
    *out++ = '=';
    *out++ = '"';
    out = writeTextNumber(out, extra.value);
    *out++ = '"';
    *out++ = '}';
    out_.commit(finish(out, metric, value));
  }

 private:
  // The most a line can take, every label value byte escaped, punctuation included.
  std::size_t lineBound(const Metric& metric, std::string_view suffix) const {
    std::size_t bound = name_.size() + suffix.size() + 8 + 2 * kMaxNumberLength;
    for (const LabelPair& pair : metric.label) {
      bound += pair.name.size() + 2 * pair.value.size() + 4;
    }
    return bound;
  }

  // Opens the set and writes the pairs, without the closing brace.
  static char* copyOwnLabels(char* out, const Metric& metric) {
    char separator = '{';
    for (const LabelPair& pair : metric.label) {
      *out++ = separator;
      out = copy(out, pair.name);
      *out++ = '=';
      *out++ = '"';
      out = copyEscapedLabelValue(out, pair.value);
      *out++ = '"';
      separator = ',';
    }
    return out;
  }

  static char* finish(char* out, const Metric& metric, double value) {
    *out++ = ' ';
    out = writeSampleValue(out, value);
    if (metric.hasTimestamp) {
      *out++ = ' ';
      out = std::to_chars(out, out + kMaxNumberLength, metric.timestampMs).ptr;
    }
    *out++ = '\n';
    return out;
  }

  TextBuffer& out_;
  const std::string_view name_;
};

void writeSummary(SampleLineWriter& lines, const Metric& metric) {
  const SummaryValue& summary = *metric.summary;
  for (const Quantile& quantile : summary.quantile) {
    lines.line(metric, "", ExtraLabel{"quantile", quantile.quantile}, quantile.value);
  }
  lines.line(metric, "_sum", summary.sampleSum.value_or(0));
  lines.line(metric, "_count", static_cast<double>(summary.sampleCount.value_or(0)));
}

void writeHistogram(SampleLineWriter& lines, const Metric& metric) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const HistogramValue& histogram = *metric.histogram;
  const auto count = static_cast<double>(histogram.sampleCount.value_or(0));
  bool sawInfinity = false;
  for (const Bucket& bucket : histogram.bucket) {
    const double upperBound = bucket.upperBound.value_or(0);
    sawInfinity = sawInfinity || upperBound == infinity;
    lines.line(metric, "_bucket", ExtraLabel{"le", upperBound},
               static_cast<double>(bucket.cumulativeCount.value_or(0)));
  }
  if (!sawInfinity) {
    lines.line(metric, "_bucket", ExtraLabel{"le", infinity}, count);
  }
  lines.line(metric, "_sum", histogram.sampleSum.value_or(0));
  lines.line(metric, "_count", count);
}

}  // namespace

Status appendTextFamily(TextBuffer& out, const MetricFamily& family) {
  if (family.metric.empty()) {
    return Error("MetricFamily has no metrics: " + compactText(family));
  }
  if (!family.name || family.name->empty()) {
    return Error("MetricFamily has no name: " + compactText(family));
  }
  const std::string& name = *family.name;

  if (family.help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    appendEscapedHelp(out, *family.help);
    out += '\n';
  }

  out += "# TYPE ";
  out += name;
  const MetricType type = family.type.value_or(MetricType::COUNTER);
  const char* word = typeWord(type);
  if (word == nullptr) {
    return Error("unknown metric type " + std::to_string(static_cast<int>(type)));
  }
  out += ' ';
  out += word;
  out += '\n';

  SampleLineWriter lines(out, name);
  for (const Metric& metric : family.metric) {
    if (!holdsMemberOf(metric, type)) {
      return Error(std::string("expected ") + word + " in metric " + name + " " +
                   compactText(metric));
    }
    switch (type) {
      case MetricType::SUMMARY:
        writeSummary(lines, metric);
        break;
      case MetricType::HISTOGRAM:
        writeHistogram(lines, metric);
        break;
      default:
        lines.line(metric, "", metric.value);
    }
  }
  return {};
}

}  // namespace mailtally::metrics

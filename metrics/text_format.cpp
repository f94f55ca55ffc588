/*
 * Writes one metric family in the Prometheus text format: optional help, the type, then the sample
 * lines of each metric. Each metric is checked against the family's type before its lines are
 * written, which lets the summary and histogram writers follow their pointers unchecked. Sample
 * lines are written through a raw pointer into space reserved for the longest possible line, and
 * only the part used is committed.
 */
#include "metrics/text_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "metrics/number_format.h"
#include "metrics/protobuf_text.h"

namespace mailtally::metrics {
namespace {

// Help text escapes only backslash and newline; a double quote stays as it is.
void appendEscapedHelp(TextBuffer& out, std::string_view text) {
  // Marks the first byte not yet copied, so stretches without escapes are appended whole.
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
  // Reached when the value is none of the enumerators, which a cast can produce; the caller turns
  // it into an error.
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
      // The pointer is checked too, because writeSummary dereferences it without asking.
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

char* copy(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Whether any of the eight bytes of `word` equals `byte` (the classic zero-byte test).
bool holdsByte(std::uint64_t word, unsigned char byte) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  // Bytes equal to the one sought become zero, the rest nonzero.
  const std::uint64_t x = word ^ (kOnes * byte);
  // Subtracting one from a zero byte sets its high bit: 0x00 gives 0xff, and masking leaves 0x80.
  // The ~x term drops bytes whose high bit was already set, such as 0x90.
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

// Label values hardly ever need escaping, so they are checked eight bytes at a time and copied
// whole; only a value that holds a backslash, a double quote or a newline goes byte by byte.
bool needsEscaping(std::string_view value) {
  std::size_t i = 0;
  // A value of 20 bytes takes two rounds here and leaves four bytes for the loop below.
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t word;
    // memcpy reads the word without needing an aligned address.
    std::memcpy(&word, value.data() + i, 8);
    if (holdsByte(word, '\\') || holdsByte(word, '"') || holdsByte(word, '\n')) {
      return true;
    }
  }
  for (; i < value.size(); ++i) {
    const char c = value[i];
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
    // The range test keeps this cast defined and also turns away NaN, which fails both
    // comparisons. The cast drops any fraction, so 2.5 becomes 2, differs from the value and falls
    // through to the general writer.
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
    // The writes below do no bounds checks of their own, so anything added to a line must also be
    // counted in lineBound.
    char* out = out_.reserve(lineBound(metric, suffix));
    out = copy(out, name_);
    out = copy(out, suffix);
    if (!metric.label.empty()) {
      out = copyOwnLabels(out, metric);
      *out++ = '}';
    }
    out_.commit(finish(out, metric, value));
  }

  void line(const Metric& metric, std::string_view suffix, ExtraLabel extra, double value) {
    // The extra 8 covers the five characters around the added label: a brace or comma, the equals
    // sign, two quotes and the closing brace.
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
    // The two numbers are the value and the timestamp; the 8 covers the closing brace, the spaces
    // and the newline.
    std::size_t bound = name_.size() + suffix.size() + 8 + 2 * kMaxNumberLength;
    for (const LabelPair& pair : metric.label) {
      // Escaping at most doubles a value, and the 4 is for the separator, equals sign and two
      // quotes. For method="GET" that reserves 6 + 6 + 4 = 16 bytes, of which 13 are used.
      bound += pair.name.size() + 2 * pair.value.size() + 4;
    }
    return bound;
  }

  // Opens the set and writes the pairs, without the closing brace.
  static char* copyOwnLabels(char* out, const Metric& metric) {
    // The first pair opens the set and later ones follow a comma. With no pairs nothing is
    // written, not even the brace, so callers test for an empty label set first.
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
  // A missing sum or count is written as 0 rather than left out.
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
  // The format wants a bucket for infinity, which holds every observation. With buckets 1 and 5
  // counting 3 and 7 and a total of 9, a third line with 9 is added; a family that brings its own
  // infinity bucket gets no second one.
  if (!sawInfinity) {
    lines.line(metric, "_bucket", ExtraLabel{"le", infinity}, count);
  }
  lines.line(metric, "_sum", histogram.sampleSum.value_or(0));
  lines.line(metric, "_count", count);
}

}  // namespace

Status appendTextFamily(TextBuffer& out, const MetricFamily& family) {
  // This check and the next come before any output, so these errors leave the buffer as it was.
  // Errors found later leave the lines already written in it.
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
  // A family that names no type is treated as a counter, and its metrics must then hold counter
  // values.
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
      // Counters, gauges and untyped metrics keep their number in the same field and need a single
      // line without a suffix.
      default:
        lines.line(metric, "", metric.value);
    }
  }
  return {};
}

}  // namespace mailtally::metrics

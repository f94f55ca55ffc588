/*
 * Formats one metric family as text lines in a caller's buffer. A family without metrics or a name
 * is refused before anything is written; otherwise the header goes out first, and each metric is
 * then checked against the family's type just before its lines. Sample lines reserve their largest
 * possible size once and are filled through a bare pointer, so the size bound and the code that
 * writes a line must change together. An error does not take back what was already appended.
 */
#include "metrics/exposition/text_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "metrics/exposition/text_pieces.h"
#include "metrics/model/number_format.h"
#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {
namespace {

// Help text escapes only backslash and newline; a double quote stays as it is.
void appendEscapedHelp(TextBuffer& out, std::string_view text) {
  // start marks the first byte not yet copied, so plain runs go out in one append. For a, newline,
  // b the run "a" is appended, then a backslash and an n, and the tail "b" follows after the loop.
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

// Null stands for a value outside the enum; the header and the family writer both test for it.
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

// For a summary or histogram the record must exist too, because writeSummary and writeHistogram
// dereference it without a check of their own.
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
  // Copied without escaping, so it must not hold a quote, backslash or newline.
  std::string_view name;
  double value = 0;
};

// Writes the sample lines of one family: name, suffix, label set, value, timestamp.
class SampleLineWriter {
 public:
  // The buffer is held by reference and the name as a view, so both must outlive the writer.
  SampleLineWriter(TextBuffer& out, std::string_view name) : out_(out), name_(name) {}

  void line(const Metric& metric, std::string_view suffix, double value) {
    // The pointer holds only until the buffer grows, so nothing else may append to it between this
    // reserve and the commit.
    char* out = out_.reserve(lineBound(metric, suffix));
    out = copyShort(out, name_);
    if (!suffix.empty()) {
      out = copyShort(out, suffix);
    }
    // For no pairs copyLabelPairs writes nothing, not even the opening brace, so the closing one
    // depends on the same test.
    if (!metric.label.empty()) {
      out = copyLabelPairs(out, metric.label);
      *out++ = '}';
    }
    out_.commit(finish(out, metric, value));
  }

  void line(const Metric& metric, std::string_view suffix, ExtraLabel extra, double value) {
    // The 8 covers the extra label's punctuation: without other labels that is two braces, an
    // equals sign and two quotes, five bytes.
    char* out = out_.reserve(lineBound(metric, suffix) + extra.name.size() + kMaxNumberLength + 8);
    out = copyShort(out, name_);
    out = copyShort(out, suffix);
    if (metric.label.empty()) {
      *out++ = '{';
    } else {
      out = copyLabelPairs(out, metric.label);
      *out++ = ',';
    }
    out = copyShort(out, extra.name);
    *out++ = '=';
    *out++ = '"';
    out = writeSampleValue(out, extra.value);
    *out++ = '"';
    *out++ = '}';
    out_.commit(finish(out, metric, value));
  }

 private:
  // The most a line can take, every label value byte escaped, punctuation included.
  std::size_t lineBound(const Metric& metric, std::string_view suffix) const {
    // The two number lengths are the value and the timestamp; the 8 leaves room for two spaces and
    // the newline. The copies check no bounds, so anything new on a line has to be counted here.
    return name_.size() + suffix.size() + 8 + 2 * kMaxNumberLength + labelPairsBound(metric.label);
  }

  static char* finish(char* out, const Metric& metric, double value) {
    out = writeValueField(out, value);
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

// Needs metric.summary to be set, which holdsMemberOf has checked. An unset sum or count prints as
// 0.
void writeSummary(SampleLineWriter& lines, const Metric& metric) {
  const SummaryValue& summary = *metric.summary;
  for (const Quantile& quantile : summary.quantile) {
    lines.line(metric, "", ExtraLabel{"quantile", quantile.quantile}, quantile.value);
  }
  lines.line(metric, "_sum", summary.sampleSum.value_or(0));
  lines.line(metric, "_count", static_cast<double>(summary.sampleCount.value_or(0)));
}

// Buckets are written in the order given, with their counts taken as already cumulative. With
// counts 2 and 5 at bounds 0.5 and 1 and a sample count of 7, a last bucket of +Inf with 7 is
// added.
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

void appendTextHeader(TextBuffer& out, std::string_view name, const std::string* help,
                      MetricType type) {
  if (help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    appendEscapedHelp(out, *help);
    out += '\n';
  }
  out += "# TYPE ";
  out += name;
  if (const char* word = typeWord(type)) {
    out += ' ';
    out += word;
    out += '\n';
  }
}

void appendTextLabels(std::string& out, const RowLabels& labels) {
  if (labels.empty()) {
    return;
  }
  const std::size_t start = out.size();
  // Grows to the upper bound, then cuts back to what was written: for a="b" the bound is 9 bytes
  // and the text takes 7. The start pointer is taken after this resize, since growing may move the
  // string.
  out.resize(start + labelPairsBound(labels));
  char* begin = out.data() + start;
  char* end = copyLabelPairs(begin, labels);
  *end++ = '}';
  out.resize(start + static_cast<std::size_t>(end - begin));
}

Status appendTextFamily(TextBuffer& out, const MetricFamily& family) {
  // Comes before the name check, so a family lacking both is reported as having no metrics.
  if (family.metric.empty()) {
    return Error("MetricFamily has no metrics: " + compactText(family));
  }
  if (!family.name || family.name->empty()) {
    return Error("MetricFamily has no name: " + compactText(family));
  }
  const std::string& name = *family.name;
  const MetricType type = family.type.value_or(MetricType::COUNTER);
  const char* word = typeWord(type);
  // Written before the type is refused, so an unknown type leaves an unfinished TYPE line behind.
  appendTextHeader(out, name, family.help ? &*family.help : nullptr, type);
  if (word == nullptr) {
    return Error("unknown metric type " + std::to_string(static_cast<int>(type)));
  }

  SampleLineWriter lines(out, name);
  for (const Metric& metric : family.metric) {
    // Checked metric by metric, so the lines of earlier metrics stay in the buffer when a later
    // one fails.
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
      // Only counter, gauge and untyped get here, and all three keep their number in metric.value.
      default:
        lines.line(metric, "", metric.value);
    }
  }
  return {};
}

}  // namespace mailtally::metrics

/*
 * Renders metrics and metric families as protobuf text, in a compact and an expanded layout. The
 * append functions put a ProtoTextPrinter over the caller's string, and printFamily and
 * printMetric walk the record and call it field by field. The walk is the same for both layouts;
 * only the printer looks at the compact flag, when it writes indents, separators and line ends.
 * The printer's one changing state besides the string is the nesting level, so each beginMessage
 * needs its endMessage.
 */
#include "metrics/model/protobuf_text.h"

#include "metrics/model/number_format.h"

namespace mailtally::metrics {
// Works on bytes, not characters: a two-byte UTF-8 letter with the bytes C3 A9 comes out as
// \303\251.
void appendProtoTextString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Plain char may be signed, and a byte above 0x7F would then be negative and spoil the shifts
    // below. As unsigned, byte >> 6 lies between 0 and 3.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // An escape has three digits even for small bytes, so a digit that follows in the text
        // cannot be read as part of it: byte 1 followed by the character 7 gives \0017.
        if (byte < 0x20 || byte > 0x7E) {
          out += '\\';
          out += static_cast<char>('0' + (byte >> 6));
          out += static_cast<char>('0' + ((byte >> 3) & 7));
          out += static_cast<char>('0' + (byte & 7));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

const char* protoTextValueField(ValueKind kind) {
  switch (kind) {
    case ValueKind::gauge:
      return "gauge";
    case ValueKind::counter:
      return "counter";
    case ValueKind::untyped:
      return "untyped";
    default:
      // printMetric asks only for the three kinds above, so this null never reaches a string_view
      // there; another caller has to test for it.
      return nullptr;
  }
}

void ProtoTextPrinter::number(std::string_view name, double value) {
  startScalar(name);
  appendProtoTextDouble(out_, value);
  endScalar();
}

void ProtoTextPrinter::integer(std::string_view name, long long value) {
  startScalar(name);
  out_ += std::to_string(value);
  endScalar();
}

void ProtoTextPrinter::unsignedInteger(std::string_view name, unsigned long long value) {
  startScalar(name);
  out_ += std::to_string(value);
  endScalar();
}

void ProtoTextPrinter::enumeration(std::string_view name, MetricType type) {
  startScalar(name);
  // A type without a name is written as its number, so the field does not end up without a value.
  if (const char* typeName = metricTypeName(type)) {
    out_ += typeName;
  } else {
    out_ += std::to_string(static_cast<int>(type));
  }
  endScalar();
}

void ProtoTextPrinter::beginMessage(std::string_view name) {
  indent();
  out_.append(name);
  // In compact form a label reads label:<name:"a" value:"b" > because each field and each closing
  // bracket brings its own trailing space.
  out_ += compact_ ? ":<" : ": <\n";
  ++level_;
}

void ProtoTextPrinter::endMessage() {
  // The level drops before the indent is written, so that the bracket lines up with the name that
  // opened the message. Without a matching beginMessage the level would fall below zero, which
  // indent() would turn into a huge count of spaces.
  --level_;
  indent();
  out_ += compact_ ? "> " : ">\n";
}

void ProtoTextPrinter::startScalar(std::string_view name) {
  indent();
  out_.append(name);
  out_ += compact_ ? ":" : ": ";
}

void ProtoTextPrinter::familyHeader(const MetricFamily& family) {
  // Tests whether the field is set, not whether it has content: a name set to an empty string is
  // written as "".
  if (family.name) {
    string("name", *family.name);
  }
  if (family.help) {
    string("help", *family.help);
  }
  if (family.type) {
    enumeration("type", *family.type);
  }
}

namespace {

using Printer = ProtoTextPrinter;

// The value is written even when it is zero, since the metric's kind and not its value decides
// whether the message appears.
void printValueMessage(Printer& printer, std::string_view name, double value) {
  printer.beginMessage(name);
  printer.number("value", value);
  printer.endMessage();
}

// Writes the metric's fields without a message around them. printFamily adds the enclosing metric
// message, while compactText of a single Metric returns the bare fields.
void printMetric(Printer& printer, const Metric& metric) {
  printer.labels(metric.label);
  switch (metric.valueKind) {
    case ValueKind::gauge:
    case ValueKind::counter:
    case ValueKind::untyped:
      printValueMessage(printer, protoTextValueField(metric.valueKind), metric.value);
      break;
    case ValueKind::summary:
      // A summary kind without a summary record prints nothing here; the labels and the timestamp
      // still appear.
      if (metric.summary) {
        printer.beginMessage("summary");
        if (metric.summary->sampleCount) {
          printer.unsignedInteger("sample_count", *metric.summary->sampleCount);
        }
        if (metric.summary->sampleSum) {
          printer.number("sample_sum", *metric.summary->sampleSum);
        }
        for (const auto& quantile : metric.summary->quantile) {
          printer.beginMessage("quantile");
          printer.number("quantile", quantile.quantile);
          printer.number("value", quantile.value);
          printer.endMessage();
        }
        printer.endMessage();
      }
      break;
    case ValueKind::histogram:
      if (metric.histogram) {
        printer.beginMessage("histogram");
        if (metric.histogram->sampleCount) {
          printer.unsignedInteger("sample_count", *metric.histogram->sampleCount);
        }
        if (metric.histogram->sampleSum) {
          printer.number("sample_sum", *metric.histogram->sampleSum);
        }
        // Buckets keep the order of the record and their counts are written as stored, so neither
        // sorting nor adding up happens here.
        for (const auto& bucket : metric.histogram->bucket) {
          printer.beginMessage("bucket");
          if (bucket.cumulativeCount) {
            printer.unsignedInteger("cumulative_count", *bucket.cumulativeCount);
          }
          if (bucket.upperBound) {
            printer.number("upper_bound", *bucket.upperBound);
          }
          printer.endMessage();
        }
        printer.endMessage();
      }
      break;
    case ValueKind::none:
      break;
  }
  // A separate flag marks the timestamp as set, so a timestamp of 0 can still be written.
  if (metric.hasTimestamp) {
    printer.integer("timestamp_ms", metric.timestampMs);
  }
}

void printFamily(Printer& printer, const MetricFamily& family) {
  printer.familyHeader(family);
  for (const auto& metric : family.metric) {
    printer.beginMessage("metric");
    printMetric(printer, metric);
    printer.endMessage();
  }
}

}  // namespace

// Adds to whatever the string already holds, and the last field leaves its trailing space behind.
void appendCompactText(std::string& out, const Metric& metric) {
  Printer printer(out, true);
  printMetric(printer, metric);
}

void appendCompactText(std::string& out, const MetricFamily& family) {
  Printer printer(out, true);
  printFamily(printer, family);
}

std::string compactText(const Metric& metric) {
  std::string out;
  appendCompactText(out, metric);
  return out;
}

std::string compactText(const MetricFamily& family) {
  std::string out;
  appendCompactText(out, family);
  return out;
}

void appendExpandedText(std::string& out, const MetricFamily& family) {
  Printer printer(out, false);
  printFamily(printer, family);
}

}  // namespace mailtally::metrics

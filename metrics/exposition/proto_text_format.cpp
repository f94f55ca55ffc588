#include "metrics/exposition/proto_text_format.h"

#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {
namespace {

// Family fields are at level 0, a Metric's at 1 and its value record's at 2.
constexpr int kValueLevel = 2;

std::string rowEnd(bool compact) {
  std::string end;
  ProtoTextPrinter printer(end, compact, kValueLevel);
  printer.endScalar();
  printer.endMessage();
  printer.endMessage();
  return end;
}

}  // namespace

void appendProtoTextFamily(std::string& out, const MetricFamily& family, bool compact) {
  if (compact) {
    appendCompactText(out, family);
  } else {
    appendExpandedText(out, family);
  }
  out += kProtoTextFamilyEnd;
}

void appendProtoTextFamilyStart(std::string& out, const MetricFamily& header, bool compact) {
  ProtoTextPrinter(out, compact).familyHeader(header);
}

void appendProtoTextRowStart(std::string& out, const RowLabels& labels, ValueKind kind,
                             bool compact) {
  ProtoTextPrinter printer(out, compact);
  printer.beginMessage("metric");
  printer.labels(labels);
  printer.beginMessage(protoTextValueField(kind));
  printer.startScalar("value");
}

std::string_view protoTextRowEnd(bool compact) {
  static const std::string compactEnd = rowEnd(true);
  static const std::string expandedEnd = rowEnd(false);
  return compact ? compactEnd : expandedEnd;
}

}  // namespace mailtally::metrics

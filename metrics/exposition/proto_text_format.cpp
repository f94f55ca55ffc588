/*
 * Prints protobuf text either a whole family at once or as a family start and rows, whose fixed
 * parts are printed once and then copied around each row's label values.
 */
#include "metrics/exposition/proto_text_format.h"

#include <utility>

#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {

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

ProtoTextRowLayout::ProtoTextRowLayout(std::span<const std::string> labelNames, ValueKind kind,
                                       bool compact) {
  std::string fields;
  ProtoTextPrinter printer(fields, compact);
  printer.beginMessage("metric");
  for (const std::string& name : labelNames) {
    printer.beginMessage("label");
    printer.string("name", name);
    printer.startScalar("value");
    // Cuts the text where a label value goes, so its closing starts the next part; labels a and b
    // give three parts.
    between_.push_back(std::exchange(fields, {}));
    printer.endScalar();
    printer.endMessage();
  }
  printer.beginMessage(protoTextValueField(kind));
  printer.startScalar("value");
  between_.push_back(std::exchange(fields, {}));
  printer.endScalar();
  printer.endMessage();
  printer.endMessage();
  rowEnd_ = std::move(fields);
}

// Needs as many labels as the layout has names: more would read past between_, fewer would stop
// short of the value.
void ProtoTextRowLayout::appendRowStart(std::string& out, const RowLabels& labels) const {
  out += between_[0];
  for (std::size_t i = 0; i < labels.size(); ++i) {
    appendProtoTextString(out, labels.values()[i]);
    out += between_[i + 1];
  }
}

}  // namespace mailtally::metrics

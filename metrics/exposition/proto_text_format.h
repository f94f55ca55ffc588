#pragma once

// The two protobuf text encodings of a family, expanded (encoding=text) and compact
// (encoding=compact-text): the family as the printer of metrics/model renders it, then one more
// newline. A table's families are written from the same printer, piece by piece.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/exposition/exposition_format.h"
#include "metrics/model/family.h"
#include "metrics/model/row_labels.h"

namespace mailtally::metrics {

// Whether the format is the compact one of the two.
inline bool isCompactProtoText(ExpositionFormat format) {
  return format == ExpositionFormat::protoCompactText;
}

// Appends the whole family and the newline after it.
void appendProtoTextFamily(std::string& out, const MetricFamily& family, bool compact);

// For families written row by row: the set fields of `header` (which has no metrics), and the
// newline that ends a family.
void appendProtoTextFamilyStart(std::string& out, const MetricFamily& header, bool compact);
inline constexpr char kProtoTextFamilyEnd = '\n';

// The Metric fields of a table's rows, each holding a gauge, counter or untyped value. All but
// the label values is the same in every row, so it is printed once, for the table's label
// names; a row then adds its escaped label values between those fields.
class ProtoTextRowLayout {
 public:
  ProtoTextRowLayout(std::span<const std::string> labelNames, ValueKind kind, bool compact);

  // The row's Metric field up to its value, which writeProtoTextDouble writes.
  void appendRowStart(std::string& out, const RowLabels& labels) const;
  // What follows the value: the end of the value record and of the Metric.
  std::string_view rowEnd() const { return rowEnd_; }

 private:
  // Before the first label value, between two of them, and after the last up to the value.
  std::vector<std::string> between_;
  std::string rowEnd_;
};

}  // namespace mailtally::metrics

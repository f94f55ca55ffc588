#pragma once

// The two protobuf text encodings of a family, expanded (encoding=text) and compact
// (encoding=compact-text): the family as the printer of metrics/model renders it, then one more
// newline. A table's families are written from the same printer, piece by piece.

#include <string>
#include <string_view>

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

// For families written row by row, each row a Metric of a gauge, counter or untyped value:
// the set fields of `header` (which has no metrics); each row's Metric field up to its value,
// which writeProtoTextDouble writes, and the rest of it; and the family's end.
void appendProtoTextFamilyStart(std::string& out, const MetricFamily& header, bool compact);
void appendProtoTextRowStart(std::string& out, const RowLabels& labels, ValueKind kind,
                             bool compact);
std::string_view protoTextRowEnd(bool compact);
inline constexpr char kProtoTextFamilyEnd = '\n';

}  // namespace mailtally::metrics

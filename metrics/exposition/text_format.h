#pragma once

// The Prometheus text exposition format, version 0.0.4: HELP and TYPE lines, then one line per
// sample. The family is appended to a caller-owned buffer so that one buffer serves a whole
// response without allocating per sample.

#include <string>
#include <string_view>

#include "metrics/exposition/text_buffer.h"
#include "metrics/model/family.h"
#include "metrics/model/row_labels.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

// Appends the family in the text format. A family that cannot be written (no metrics, no name,
// an unknown type, a metric without the member its type asks for) fails; out then holds what
// was formatted before the fault, which the caller still sends.
Status appendTextFamily(TextBuffer& out, const MetricFamily& family);

// The HELP line (when there is a help) and the TYPE line of a family. For a type without a name
// the TYPE line stops after the family name.
void appendTextHeader(TextBuffer& out, std::string_view name, const std::string* help,
                      MetricType type);
// A table row's labels as sample lines show them, braces included; nothing for no labels.
void appendTextLabels(std::string& out, const RowLabels& labels);

}  // namespace mailtally::metrics

#pragma once

// The two protobuf text renderings of the gathered records: fields in declaration order, only
// set fields, strings with C-style and octal escapes. The compact form is one line (each field
// followed by a space); the expanded form puts each field on its own line, two spaces per level.

#include <string>
#include <string_view>

#include "metrics/model/family.h"

namespace mailtally::metrics {

void appendCompactText(std::string& out, const Metric& metric);
void appendCompactText(std::string& out, const MetricFamily& family);
std::string compactText(const Metric& metric);
std::string compactText(const MetricFamily& family);

// A string field's value: double-quoted, with C-style escapes and every other byte outside
// printable ASCII as three octal digits.
void appendProtoTextString(std::string& out, std::string_view text);

// The family's fields line by line, each line ending in a newline.
void appendExpandedText(std::string& out, const MetricFamily& family);

}  // namespace mailtally::metrics

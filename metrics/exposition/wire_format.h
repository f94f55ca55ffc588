#pragma once

// The protobuf wire encoding of io.prometheus.client.MetricFamily, written by hand: fields in
// field-number order, only set fields, nested messages length-delimited. A family is framed by
// its length as a varint, as a stream of delimited messages expects.

#include <cstdint>
#include <string>

#include "metrics/model/family.h"
#include "metrics/model/row_labels.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

// Appends the varint length prefix and the encoded family. A family larger than protobuf's
// 2 GiB message limit fails and leaves out unchanged.
Status appendDelimitedFamily(std::string& out, const MetricFamily& family);

// Appends value as an unsigned base-128 varint, low seven bits first.
void appendVarint(std::string& out, std::uint64_t value);
std::size_t varintSize(std::uint64_t value);

// For families written piece by piece: the length prefix of a family whose metric fields take
// `metricsSize` bytes, then the name, help and type fields of `header` (which has no metrics).
Status appendDelimitedFamilyStart(std::string& out, const MetricFamily& header,
                                  std::size_t metricsSize);
// A table row's label fields, and their size.
void appendWireLabels(std::string& out, const RowLabels& labels);
std::size_t wireLabelsSize(const RowLabels& labels);

}  // namespace mailtally::metrics

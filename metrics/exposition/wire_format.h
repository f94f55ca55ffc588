#pragma once

// The protobuf wire encoding of io.prometheus.client.MetricFamily, written by hand: fields in
// field-number order, only set fields, nested messages length-delimited. A family is framed by
// its length as a varint, as a stream of delimited messages expects.

#include <bit>
#include <cstddef>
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

// For families written row by row, each row a Metric of a gauge, counter or untyped value:
// the length prefix of a family whose metric fields take `metricsSize` bytes, then the name,
// help and type fields of `header` (which has no metrics).
Status appendDelimitedFamilyStart(std::string& out, const MetricFamily& header,
                                  std::size_t metricsSize);
// The whole Metric field of a row, tag and length included.
std::size_t wireRowMetricFieldSize(const RowLabels& labels);
// A row's Metric field up to its value, which writeWireDouble then writes.
void appendWireRowStart(std::string& out, const RowLabels& labels, ValueKind kind);

// A double as protobuf's fixed 64 bits, little-endian, into at least kWireDoubleSize bytes.
inline constexpr std::size_t kWireDoubleSize = 8;
inline char* writeWireDouble(char* out, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < kWireDoubleSize; ++i) {
    *out++ = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  return out;
}

}  // namespace mailtally::metrics

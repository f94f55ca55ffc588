#pragma once

// The four encodings a metrics response can be written in. Each is named on the wire by its
// Content-Type string; the enum keeps an unknown string from ever reaching an encoder.

#include <optional>
#include <string_view>

namespace mailtally::metrics {

enum class ExpositionFormat {
  text,              // Prometheus text format 0.0.4
  protoDelimited,    // length-delimited protobuf wire encoding
  protoText,         // expanded protobuf text
  protoCompactText,  // compact protobuf text, one line per family
};

inline constexpr std::string_view kTextFormatString = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr std::string_view kProtoDelimitedFormatString =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";
inline constexpr std::string_view kProtoTextFormatString =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
inline constexpr std::string_view kProtoCompactTextFormatString =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=compact-text";

// The Content-Type string of the format.
std::string_view expositionFormatString(ExpositionFormat format);

// The format named by exactly one of the four strings, or nothing for any other text.
std::optional<ExpositionFormat> expositionFormatFromString(std::string_view text);

}  // namespace mailtally::metrics

#pragma once

// Rules for metric names and label names, and the composition of fully-qualified names.

#include <string>
#include <string_view>

namespace mailtally::metrics {

// Letters, digits, "_" and ":", not empty, not beginning with a digit; ASCII only.
bool isValidMetricName(std::string_view name);
// Letters, digits and "_", not empty, not beginning with a digit or with "__".
bool isValidLabelName(std::string_view name);

// The non-empty ones of namespace, subsystem and name joined with "_"; empty when name is empty.
std::string buildMetricName(std::string_view metricNamespace, std::string_view subsystem,
                            std::string_view name);

}  // namespace mailtally::metrics

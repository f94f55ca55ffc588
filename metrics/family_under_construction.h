#pragma once

// A family while a gathering fills it: fixed by its first accepted sample, then only appended to.

#include <cstdint>
#include <string>

#include "metrics/family.h"
#include "metrics/metric_store.h"

namespace mailtally::metrics {

struct FamilyUnderConstruction {
  std::string name;
  std::string help;
  MetricType type = MetricType::UNTYPED;
  // The value record every metric of the family must hold.
  ValueKind valueKind = ValueKind::untyped;
  // The duplicate hash's state after the name and its separator, the same for every sample.
  std::uint64_t hashPrefix = 0;
  // In order of creation within the gathering.
  std::uint32_t number = 0;
  MetricStore metrics;
};

}  // namespace mailtally::metrics

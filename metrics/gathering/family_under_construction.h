#pragma once

// A family while a gathering fills it: fixed by its first accepted sample; its records wait in
// the gathering's record log until the result is put in order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "metrics/model/family.h"

namespace mailtally::metrics {

struct FamilyUnderConstruction {
  std::string name;
  std::string help;
  MetricType type = MetricType::UNTYPED;
  // The value record every metric of the family must hold.
  ValueKind valueKind = ValueKind::untyped;
  // In order of creation within the gathering.
  std::uint32_t number = 0;
  std::size_t recordCount = 0;
  // Filled only when the result is put in order.
  std::vector<Metric> metrics;
};

}  // namespace mailtally::metrics

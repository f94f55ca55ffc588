#pragma once

// The columns of a statistics table: one descriptor per value column, built from the header.
// A header that could never yield a valid sample is refused here, before any row is read, with
// an error that names the column.

#include <span>
#include <string_view>
#include <vector>

#include "dovecot/cell_conversion.h"
#include "metrics/model/descriptor.h"
#include "platform/base/result.h"

namespace mailtally::dovecot {

struct ValueColumn {
  metrics::DescriptorPtr descriptor;
  CellFormat format = CellFormat::number;
};

inline constexpr std::string_view kColumnHelp = "Help text not provided by this exporter.";

// "dovecot_global_" and the column name, no labels.
Result<std::vector<ValueColumn>> globalColumns(std::span<const std::string_view> names);

// "dovecot_", the key column's name, "_" and the value column's name, with the key column's name
// as the one label.
Result<std::vector<ValueColumn>> detailColumns(std::string_view keyName,
                                               std::span<const std::string_view> valueNames);

}  // namespace mailtally::dovecot

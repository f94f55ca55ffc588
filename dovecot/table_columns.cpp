/*
 * Turns header names into descriptors and cell formats, and stops at the first name the metrics
 * model refuses. Both entry points share buildColumns and differ in the middle part of the metric
 * name and in the labels. The per-entity one checks the key name first, since it becomes both that
 * middle part and the label.
 */
#include "dovecot/table_columns.h"

#include <string>

#include "metrics/model/names.h"
#include "platform/base/text.h"

namespace mailtally::dovecot {
namespace {

constexpr std::string_view kNamespace = "dovecot";

Error invalidColumn(std::string_view name, const Error& reason) {
  return Error("invalid column name " + quote(name) + " in header: " + reason.message());
}

// The result keeps the order of the header and one entry per name, repeats included, so a cell's
// position in a row finds its column.
Result<std::vector<ValueColumn>> buildColumns(std::string_view subsystem,
                                              std::span<const std::string_view> names,
                                              const std::vector<std::string>& labelNames) {
  std::vector<ValueColumn> columns;
  columns.reserve(names.size());
  for (const std::string_view name : names) {
    auto descriptor =
        metrics::newMetricDescriptor(metrics::buildMetricName(kNamespace, subsystem, name),
                                     std::string(kColumnHelp), labelNames);
    // A bad name does not make the call above fail: the descriptor carries the error, so it has to
    // be looked at before the descriptor is kept.
    if (const auto& error = descriptor->constructionError()) {
      return invalidColumn(name, *error);
    }
    columns.push_back({std::move(descriptor), cellFormatOfColumn(name)});
  }
  return columns;
}

}  // namespace

Result<std::vector<ValueColumn>> globalColumns(std::span<const std::string_view> names) {
  return buildColumns("global", names, {});
}

Result<std::vector<ValueColumn>> detailColumns(std::string_view keyName,
                                               std::span<const std::string_view> valueNames) {
  // Checked first so that the error blames the key column and not a value column. The rules
  // differ: "us:er" could be part of a metric name, but a label name takes no colon.
  if (!metrics::isValidLabelName(keyName)) {
    return Error("invalid key column name " + quote(keyName) + " in header: " + quote(keyName) +
                 " is not a valid label name");
  }
  return buildColumns(keyName, valueNames, {std::string(keyName)});
}

}  // namespace mailtally::dovecot

#include <span>
#include <string_view>
#include <vector>

#include "dovecot/fields.h"
#include "dovecot/line_reader.h"
#include "dovecot/table_columns.h"
#include "dovecot/table_parsers.h"
#include "platform/base/text.h"

namespace mailtally::dovecot {
namespace {

constexpr std::string_view kEmptyEntity = "empty_user";

// The row's label pairs, made once and shared by every cell of the row.
Result<metrics::LabelSet> entityLabels(const ValueColumn& anyColumn, std::string_view field) {
  const std::string entity(field.empty() ? kEmptyEntity : field);
  if (!isValidUtf8(entity)) {
    return Error("entity name " + quote(entity) + " is not valid UTF-8");
  }
  return metrics::newLabelSet(*anyColumn.descriptor, std::span(&entity, 1));
}

}  // namespace

Status collectDetailMetricsFromReader(ByteReader& reader, const std::string& /*scope*/,
                                      metrics::SampleSink& ch) {
  LineReader lines(reader);
  const auto header = lines.next();
  if (!header) {
    return Error("Failed to extract columns from input");
  }
  if (header->empty()) {
    // Nothing to export. The service keeps the connection open, so nothing more is read.
    return {};
  }
  std::vector<std::string_view> fields;
  splitAtTabs(*header, fields);
  if (fields.size() < 2) {
    return Error("Input does not provide any columns");
  }
  // Built before the next line replaces the header's bytes.
  auto built = detailColumns(fields[0], std::span(fields).subspan(1));
  if (!built) {
    return built.error();
  }
  const std::vector<ValueColumn>& columns = built.value();
  const std::size_t fieldCount = fields.size();
  // The sink keeps the descriptors and each row's labels for the cells' samples, which borrow
  // them: no reference counting per cell. A row's cells go into the sink together, as soon as
  // the row is converted.
  std::vector<const metrics::DescriptorPtr*> keptDescriptors;
  keptDescriptors.reserve(columns.size());
  for (const ValueColumn& column : columns) {
    keptDescriptors.push_back(&ch.keep(column.descriptor));
  }
  const auto keptColumns = ch.keep(std::move(keptDescriptors));
  std::vector<double> values(columns.size());
  // A row that a failed read cut short is no fault of the table: the read failure is the cause.
  const auto rowFailure = [&lines](Error error) { return lines.failure().value_or(error); };

  while (const auto row = lines.next()) {
    if (isBlank(*row)) {
      break;  // the end of the table; whatever follows is not read
    }
    splitAtTabs(*row, fields);
    if (fields.size() != fieldCount) {
      return rowFailure(Error("error while parsing rows: value count does not match column count"));
    }
    auto labels = entityLabels(columns.front(), fields[0]);
    if (!labels) {
      return rowFailure(labels.error());
    }
    const metrics::LabelSet& keptLabels = ch.keep(std::move(labels).value());
    // The columns were refused above if their descriptors failed a check.
    const auto putCells = [&](std::size_t count) {
      ch.putRow(keptColumns.first(count), metrics::MetricKind::untyped,
                std::span<const double>(values).first(count), keptLabels);
    };
    for (std::size_t i = 1; i < fieldCount; ++i) {
      auto value = convertCell(fields[i], columns[i - 1].format);
      if (!value) {
        putCells(i - 1);  // the cells before the faulty one stay part of the scrape
        return rowFailure(value.error());
      }
      values[i - 1] = value.value();
    }
    putCells(values.size());
  }
  return lines.status();
}

}  // namespace mailtally::dovecot

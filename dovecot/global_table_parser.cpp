#include <string_view>
#include <vector>

#include "dovecot/fields.h"
#include "dovecot/line_reader.h"
#include "dovecot/table_columns.h"
#include "dovecot/table_parsers.h"

namespace mailtally::dovecot {

Status collectGlobalMetricsFromReader(ByteReader& reader, const std::string& /*scope*/,
                                      metrics::SampleSink& ch, MemoryReuse* reuse) {
  LineReader lines(reader, reuse);
  const auto header = lines.next();
  if (!header) {
    return Error("Failed to extract columns from input");
  }
  if (header->empty()) {
    // Nothing to export. The service keeps the connection open, so nothing more is read.
    return {};
  }
  std::vector<std::string_view> fields;
  splitAtWhiteSpace(*header, fields);
  if (fields.empty()) {
    return Error("Input does not provide any columns");
  }
  // Built before the next line replaces the header's bytes.
  auto built = globalColumns(fields);
  if (!built) {
    return built.error();
  }
  const std::vector<ValueColumn>& columns = built.value();

  const auto row = lines.next();
  if (!row) {
    return lines.status();
  }
  // A line that a failed read cut short is no fault of the table: the read failure is the cause.
  const auto rowFailure = [&lines](Error error) { return lines.failure().value_or(error); };
  splitAtWhiteSpace(*row, fields);
  if (fields.size() != columns.size()) {
    return rowFailure(Error("error while parsing row: value count does not match column count"));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const ValueColumn& column = columns[i];
    auto value = convertCell(fields[i], column.format);
    if (!value) {
      return rowFailure(value.error());
    }
    auto sample = metrics::newConstSample(column.descriptor, metrics::MetricKind::untyped,
                                          value.value(), column.descriptor->constLabelPairs());
    if (!sample) {
      return sample.error();
    }
    ch.put(std::move(sample).value());
  }
  return lines.status();
}

}  // namespace mailtally::dovecot

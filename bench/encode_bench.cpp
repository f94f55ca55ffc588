// Encoding a gathered user table in each exposition format: 23 untyped families with one
// metric per user, every row's metrics sharing one label set, values cycling through 12,
// 0.008944 and 1797902409.530932, written into a destination that only counts. Reports samples
// per second (items) and output bytes per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "metrics/exposition/family_encoder.h"

namespace mailtally::metrics {
namespace {

constexpr const char* columns[] = {
    "reset_timestamp",
    "last_update",
    "num_logins",
    "num_cmds",
    "num_connected_sessions",
    "user_cpu",
    "sys_cpu",
    "clock_time",
    "min_faults",
    "maj_faults",
    "vol_cs",
    "invol_cs",
    "disk_input",
    "disk_output",
    "read_count",
    "read_bytes",
    "write_count",
    "write_bytes",
    "mail_lookup_path",
    "mail_lookup_attr",
    "mail_read_count",
    "mail_read_bytes",
    "mail_cache_hits",
};
constexpr std::size_t columnCount = std::size(columns);
// Three values against 23 columns: the index (row + column) % 3 moves by one per row and per
// column, so each family mixes all three. Row 0 holds 12 in column 0 and 0.008944 in column 1; row
// 1 starts at 0.008944.
constexpr double mixedValues[] = {12, 0.008944, 1797902409.530932};
constexpr double wholeValues[] = {12, 3, 140};

std::vector<MetricFamily> userTable(std::size_t samples, std::span<const double> cellValues) {
  // 230000 samples give 10000 rows of 23 columns, and 2300000 give 100000. The division drops a
  // remainder, while the item count reports the full argument, so arguments must stay multiples of
  // 23.
  const std::size_t rows = samples / columnCount;
  std::vector<LabelSet> rowLabels;
  rowLabels.reserve(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    char user[64];
    // Six padded digits keep every name at 22 characters up to row 999999, well inside the buffer,
    // so label length does not vary between rows.
    std::snprintf(user, sizeof user, "user%06zu@example.org", row);
    rowLabels.emplace_back(std::vector<LabelPair>{{"user", user}});
  }
  // The families are laid out column first, as an encoder takes them: family c holds column c of
  // every row, in row order.
  std::vector<MetricFamily> families(columnCount);
  for (std::size_t column = 0; column < columnCount; ++column) {
    MetricFamily& family = families[column];
    family.name = std::string("dovecot_user_") + columns[column];
    family.help = "Help text not provided by this exporter.";
    family.type = MetricType::UNTYPED;
    family.metric.resize(rows);
    for (std::size_t row = 0; row < rows; ++row) {
      Metric& metric = family.metric[row];
      // The label set is built once per row above and assigned to that row's metric in each of the
      // 23 families.
      metric.label = rowLabels[row];
      metric.valueKind = ValueKind::untyped;
      metric.value = cellValues[(row + column) % cellValues.size()];
    }
  }
  return families;
}

class DiscardingWriter final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override {
    written += bytes.size();
    return {};
  }
  // Running total over every write since construction; nothing resets it between iterations.
  std::size_t written = 0;
};

void encodeUserTable(benchmark::State& state, ExpositionFormat format,
                     std::span<const double> cellValues) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  const std::vector<MetricFamily> families = userTable(samples, cellValues);
  // One destination outlives all the iterations, while each iteration gets its own encoder, so
  // setup and Close are timed but building the table is not.
  DiscardingWriter destination;
  for (auto _ : state) {
    FamilyEncoder encoder = NewFamilyEncoder(destination, format);
    for (const MetricFamily& family : families) {
      if (!encoder.EncodeFamily(family)) {
        // Returning here leaves the loop early and reports no rates for the failed run.
        state.SkipWithError("encoding failed");
        return;
      }
    }
    benchmark::DoNotOptimize(encoder.Close());
  }
  const auto iterations = static_cast<std::int64_t>(state.iterations());
  // Items are counted per iteration and so are multiplied by the iterations. The bytes below are
  // not, because the destination has already summed them over the whole run.
  state.SetItemsProcessed(iterations * static_cast<std::int64_t>(samples));
  state.SetBytesProcessed(static_cast<std::int64_t>(destination.written));
}

// Mixed values make the text format print fractions and a large timestamp as well as a small whole
// number.
BENCHMARK_CAPTURE(encodeUserTable, text, ExpositionFormat::text, mixedValues)
    ->Arg(230000)
    ->Arg(2300000)
    ->Unit(benchmark::kMillisecond);
// Only small whole numbers, as most cells of a user table are: the text format's fast case.
BENCHMARK_CAPTURE(encodeUserTable, text_whole_values, ExpositionFormat::text, wholeValues)
    ->Arg(230000)
    ->Arg(2300000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeUserTable, delimited, ExpositionFormat::protoDelimited, mixedValues)
    ->Arg(230000)
    ->Arg(2300000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeUserTable, proto_text, ExpositionFormat::protoText, mixedValues)
    ->Arg(230000)
    ->Arg(2300000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeUserTable, compact_text, ExpositionFormat::protoCompactText, mixedValues)
    ->Arg(230000)
    ->Arg(2300000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mailtally::metrics

BENCHMARK_MAIN();

// Encoding a gathered user table in each exposition format, through encodeGathered as the
// endpoint calls it: 23 untyped families with one metric per user, held as one table whose
// rows every family shares, values cycling through 12, 0.008944 and 1797902409.530932, written
// into a destination that only counts. The same table as records (one Metric per cell, the form
// every other collector's families take) is the records case. Arguments: samples, and whether
// the pieces are formatted on a task pool (1) or on the calling thread (0). Reports samples per
// second (items) and output bytes per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "metrics/exposition/gathered_encoding.h"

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

std::shared_ptr<const TableRows> userRows(std::size_t samples, std::span<const double> values) {
  auto rows = std::make_shared<TableRows>();
  rows->rows = samples / columnCount;
  rows->labelNames = {"user"};
  rows->columns.resize(columnCount);
  for (std::size_t row = 0; row < rows->rows; ++row) {
    char user[64];
    std::snprintf(user, sizeof user, "user%06zu@example.org", row);
    rows->labelValues.push_back(rows->text.copy(user));
    rows->order.push_back(static_cast<std::uint32_t>(row));
    for (std::size_t column = 0; column < columnCount; ++column) {
      rows->columns[column].push_back(values[(row + column) % values.size()]);
    }
  }
  return rows;
}

std::vector<GatheredFamily> userTable(const std::shared_ptr<const TableRows>& rows) {
  std::vector<GatheredFamily> families;
  for (std::size_t column = 0; column < columnCount; ++column) {
    TableFamily family;
    family.name = std::string("dovecot_user_") + columns[column];
    family.help = "Help text not provided by this exporter.";
    family.rows = rows;
    family.column = column;
    families.emplace_back(std::move(family));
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

// What one response is done with, kept for the next, as the program keeps it.
MemoryReuse reuse;

// A pool of one worker per core (1), as the program has, or the inline executor (0).
tasks::TaskPool& executorFor(const benchmark::State& state) {
  static tasks::TaskPool workers(tasks::TaskPool::threadsForThisMachine());
  static tasks::TaskPool inlineExecutor(0);
  return state.range(1) == 0 ? inlineExecutor : workers;
}

void report(benchmark::State& state, std::size_t samples, std::size_t bytes) {
  const auto iterations = static_cast<std::int64_t>(state.iterations());
  state.SetItemsProcessed(iterations * static_cast<std::int64_t>(samples));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void encodeUserTable(benchmark::State& state, ExpositionFormat format,
                     std::span<const double> cellValues) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  const auto rows = userRows(samples, cellValues);
  tasks::TaskPool& executor = executorFor(state);
  DiscardingWriter destination;
  for (auto _ : state) {
    // The encoding releases each family once written; the rows stay, shared with this copy.
    std::vector<GatheredFamily> families = userTable(rows);
    if (!encodeGathered(families, destination, format, executor, {.reuse = &reuse})) {
      state.SkipWithError("encoding failed");
      return;
    }
  }
  report(state, samples, destination.written);
}

void encodeUserRecords(benchmark::State& state, ExpositionFormat format) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  const auto rows = userRows(samples, mixedValues);
  tasks::TaskPool& executor = executorFor(state);
  DiscardingWriter destination;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<GatheredFamily> families;
    for (GatheredFamily& family : userTable(rows)) {
      families.emplace_back(std::move(family).takeRecords());
    }
    state.ResumeTiming();
    if (!encodeGathered(families, destination, format, executor, {.reuse = &reuse})) {
      state.SkipWithError("encoding failed");
      return;
    }
  }
  report(state, samples, destination.written);
}

void sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"samples", "pool"})
      ->ArgsProduct({{230000, 2300000}, {0, 1}})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

BENCHMARK_CAPTURE(encodeUserTable, text, ExpositionFormat::text, mixedValues)->Apply(sizes);
// Only small whole numbers, as most cells of a user table are: the text format's fast case.
BENCHMARK_CAPTURE(encodeUserTable, text_whole_values, ExpositionFormat::text, wholeValues)
    ->Apply(sizes);
BENCHMARK_CAPTURE(encodeUserTable, delimited, ExpositionFormat::protoDelimited, mixedValues)
    ->Apply(sizes);
BENCHMARK_CAPTURE(encodeUserTable, proto_text, ExpositionFormat::protoText, mixedValues)
    ->Apply(sizes);
BENCHMARK_CAPTURE(encodeUserTable, compact_text, ExpositionFormat::protoCompactText, mixedValues)
    ->Apply(sizes);
BENCHMARK_CAPTURE(encodeUserRecords, text, ExpositionFormat::text)->Apply(sizes);
BENCHMARK_CAPTURE(encodeUserRecords, delimited, ExpositionFormat::protoDelimited)->Apply(sizes);
BENCHMARK_CAPTURE(encodeUserRecords, compact_text, ExpositionFormat::protoCompactText)
    ->Apply(sizes);

}  // namespace
}  // namespace mailtally::metrics

BENCHMARK_MAIN();

// Gathering speed and peak memory for a table shaped like Dovecot's user table: one shared label
// set {user=...} per row and 23 columns, each column a family.
//
// Peak memory is the highest count of live heap bytes during one gathering, minus the count at its
// start, divided by the number of samples: it includes the samples the collector builds, the label
// sets, the batches in flight, the duplicate set and the finished families.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/heap_accounting.h"
#include "metrics/gathering/gathering.h"
#include "metrics/model/sample.h"

namespace mailtally::metrics {
namespace {

constexpr std::size_t kColumns = 23;

// Builds its descriptors, label sets and samples while collecting, as the exporter does from
// the reply it parses (the sink keeps them, and takes each row whole); the user names stand
// for that reply.
// The collectors here convert nothing: the gathering needs no compute workers.
tasks::TaskPool inlineExecutor(0);
// The tables' value chunks, kept from one gathering for the next as the program keeps them.
MemoryReuse reuse;

class UserTableCollector final : public MetricCollector {
 public:
  explicit UserTableCollector(std::vector<std::string> users) : users_(std::move(users)) {}

  void Describe(DescriptorSink&) const override {}
  void Collect(SampleSink& ch, const ScrapeContext&) const override {
    std::vector<const DescriptorPtr*> columns;
    for (std::size_t c = 0; c < kColumns; ++c) {
      columns.push_back(
          &ch.keep(newMetricDescriptor("dovecot_user_column_" + std::to_string(c),
                                       "Help text not provided by this exporter.", {"user"})));
    }
    const auto row = ch.keep(columns);
    std::vector<std::string> labelValues(1);
    std::vector<double> values(kColumns);
    double value = 0;
    for (const auto& user : users_) {
      labelValues[0] = user;
      const LabelSet& labels = ch.keep(newLabelSet(**columns.front(), labelValues).value());
      for (double& cell : values) {
        cell = ++value;
      }
      ch.putRow(row, MetricKind::untyped, values, labels);
    }
  }

 private:
  std::vector<std::string> users_;
};

// Dovecot lists users in no particular order, so the gathering has to sort them.
std::vector<std::string> shuffledUsers(std::size_t count) {
  std::vector<std::string> users;
  users.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    users.push_back("user" + std::to_string(i) + "@example.org");
  }
  std::shuffle(users.begin(), users.end(), std::mt19937(42));
  return users;
}

void runGathering(benchmark::State& state,
                  const std::vector<std::shared_ptr<MetricCollector>>& collectors,
                  std::size_t samples) {
  long long peak = 0;
  for (auto _ : state) {
    const long long before = bench::liveHeapBytes();
    bench::resetPeakHeapBytes();
    auto gathered = gatherFrom(collectors, {.executor = inlineExecutor, .reuse = &reuse});
    peak = std::max(peak, bench::peakHeapBytes() - before);
    if (gathered.error) {
      state.SkipWithError(gathered.error->message().c_str());
    }
    benchmark::DoNotOptimize(gathered);
    state.PauseTiming();
    gathered = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
  state.counters["peak_bytes_per_sample"] =
      static_cast<double>(peak) / static_cast<double>(samples);
}

void BM_GatherUserTable(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  const std::vector<std::shared_ptr<MetricCollector>> collectors = {
      std::make_shared<UserTableCollector>(shuffledUsers(samples / kColumns))};
  runGathering(state, collectors, samples);
}
// CPU time is that of the calling thread, which does all the checking, merging and sorting; real
// time covers the collector's thread building the samples as well.
BENCHMARK(BM_GatherUserTable)->Arg(230000)->Arg(2300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherUserTable)
    ->Arg(230000)
    ->Arg(2300000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What an encoder pays to read the result: every record's label names and values and its
// value, family after family, as writing the text format does.
void BM_ReadGatheredUserTable(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  const std::vector<std::shared_ptr<MetricCollector>> collectors = {
      std::make_shared<UserTableCollector>(shuffledUsers(samples / kColumns))};
  const auto gathered = gatherFrom(collectors, {inlineExecutor});
  for (auto _ : state) {
    std::size_t bytes = 0;
    double sum = 0;
    for (const auto& family : gathered.families) {
      for (const auto& metric : family.metric) {
        for (const auto& pair : metric.label) {
          bytes += pair.name.size() + static_cast<unsigned char>(pair.value.back());
        }
        sum += metric.value;
      }
    }
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
}
BENCHMARK(BM_ReadGatheredUserTable)->Arg(230000)->Arg(2300000)->Unit(benchmark::kMillisecond);

// The fixed cost of one gathering of a handful of small collectors, result freed included:
// starting and joining one task per collector dominates it.
void BM_GatherSmallCollectors(benchmark::State& state) {
  const auto collectorCount = static_cast<std::size_t>(state.range(0));
  std::vector<std::shared_ptr<MetricCollector>> collectors;
  for (std::size_t i = 0; i < collectorCount; ++i) {
    collectors.push_back(
        std::make_shared<UserTableCollector>(std::vector<std::string>{"u" + std::to_string(i)}));
  }
  for (auto _ : state) {
    auto gathered = gatherFrom(collectors, {inlineExecutor});
    benchmark::DoNotOptimize(gathered);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * collectorCount));
}
BENCHMARK(BM_GatherSmallCollectors)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

// For comparison: what starting and joining that many threads costs alone.
void BM_StartAndJoinThreads(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back([] {});
    }
  }
}
BENCHMARK(BM_StartAndJoinThreads)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace mailtally::metrics

BENCHMARK_MAIN();

// The cost of one scrape's process and runtime figures, read from the live /proc.

#include <benchmark/benchmark.h>

#include "metrics/process/process_collector.h"
#include "metrics/process/runtime_stats.h"

namespace {

// The collectors run no compute work of their own.
mailtally::tasks::TaskPool inlineExecutor(0);

using namespace mailtally::metrics;

void BM_ProcessMetricsCollect(benchmark::State& state) {
  const ProcessMetricsCollector collector;
  for (auto _ : state) {
    VectorSampleSink sink;
    collector.Collect(sink, {inlineExecutor});
    benchmark::DoNotOptimize(sink.samples.data());
  }
}
BENCHMARK(BM_ProcessMetricsCollect);

void BM_RuntimeStatsCollect(benchmark::State& state) {
  const RuntimeStatsCollector collector;
  for (auto _ : state) {
    VectorSampleSink sink;
    collector.Collect(sink, {inlineExecutor});
    benchmark::DoNotOptimize(sink.samples.data());
  }
}
BENCHMARK(BM_RuntimeStatsCollect);

// No collector or sink here: a pass times one call, including the release of what it returns.
void BM_MemstatsJson(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(memstatsJson());
  }
}
BENCHMARK(BM_MemstatsJson);

}  // namespace

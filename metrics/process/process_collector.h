#pragma once

// The process_ metrics: CPU time, memory, start time and file descriptors of one process, read
// afresh from /proc on every scrape. A source that cannot be read leaves out its own metrics
// only; without /proc at construction the collector never sends anything.

#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "metrics/model/collector.h"

namespace mailtally::metrics {

class ProcessMetricsCollector final : public MetricCollector {
 public:
  // Reads procRoot/stat and procRoot/PID/...; tests point it at a fixture tree.
  explicit ProcessMetricsCollector(std::string procRoot = "/proc", pid_t pid = ::getpid());

  // cpu time, open descriptors, descriptor limit, virtual memory, its limit, resident memory,
  // start time.
  void Describe(DescriptorSink& ch) const override;
  // cpu time, virtual memory, resident memory, start time, open descriptors, descriptor limit,
  // virtual memory limit; each only when its source could be read.
  void Collect(SampleSink& ch, const ScrapeContext& scrape) const override;

 private:
  void collectStat(SampleSink& ch) const;
  void collectOpenFds(SampleSink& ch) const;
  void collectLimits(SampleSink& ch) const;

  std::string procRoot_;
  std::string pidDir_;
  bool procUsable_;
  long pageSize_;
  DescriptorPtr cpuSeconds_;
  DescriptorPtr openFds_;
  DescriptorPtr maxFds_;
  DescriptorPtr virtualMemory_;
  DescriptorPtr virtualMemoryMax_;
  DescriptorPtr residentMemory_;
  DescriptorPtr startTime_;
};

}  // namespace mailtally::metrics

#pragma once

// What a C++ process has in place of a managed runtime's statistics: its operating-system
// threads, glibc's allocator figures and the toolchain it was built with. There is no garbage
// collector, so there is no pause summary.

#include <cstdint>
#include <optional>
#include <string>

#include "metrics/model/collector.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

// glibc's mallinfo2() figures, in bytes, read when called.
struct AllocatorFigures {
  std::uint64_t inUseBytes = 0;  // handed out to callers, outside mmapped chunks
  std::uint64_t arenaBytes = 0;  // obtained from the system other than by mmap, all arenas
  std::uint64_t mmapBytes = 0;   // in chunks mapped one by one with mmap
  std::uint64_t freeBytes = 0;   // free inside the arenas
};
AllocatorFigures readAllocatorFigures();

// The number of threads of the calling process, from procRoot/self/status.
Result<std::uint64_t> readThreadCount(const std::string& procRoot = "/proc");

// The allocator figures and the thread count as one compact JSON object, read when called:
// {"arena_bytes":N,"in_use_bytes":N,"mmap_bytes":N,"free_bytes":N,"threads":N}; threads is
// null when it cannot be read.
std::string memstatsJson();

class RuntimeStatsCollector final : public MetricCollector {
 public:
  explicit RuntimeStatsCollector(std::string procRoot = "/proc");

  void Describe(DescriptorSink& ch) const override;
  // The thread count (when readable), the four allocator gauges and the build information.
  void Collect(SampleSink& ch, const ScrapeContext& scrape) const override;

 private:
  std::string procRoot_;
  DescriptorPtr threads_;
  DescriptorPtr inUseBytes_;
  DescriptorPtr arenaBytes_;
  DescriptorPtr mmapBytes_;
  DescriptorPtr freeBytes_;
  DescriptorPtr buildInfo_;
};

}  // namespace mailtally::metrics

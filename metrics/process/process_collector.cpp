/*
 * Turns the /proc entries of one process into samples, using descriptors made once at
 * construction. Collect() checks that the tree is there, then runs three independent steps for
 * stat, the fd directory and limits. Each reads its source afresh and returns early on failure
 * without stopping the next. No member changes after construction, so one scrape leaves nothing
 * behind for the following one.
 */
#include "metrics/process/process_collector.h"

#include <span>

#include "metrics/process/proc_parsers.h"
#include "metrics/process/proc_reader.h"

namespace mailtally::metrics {
namespace {

// The kernel reports times in USER_HZ, which is 100 on every Linux ABI; asking sysconf for
// the tick rate would not change the figure.
constexpr double kTicksPerSecond = 100;

// A sample that cannot be built is dropped silently, so it does not cost the scrape the others.
// The label values are empty because the descriptors have no variable labels.
void send(SampleSink& ch, const DescriptorPtr& descriptor, MetricKind kind, double value) {
  auto sample = newConstSample(descriptor, kind, value, std::span<const std::string>());
  if (sample) {
    ch.put(std::move(sample).value());
  }
}

}  // namespace

// The first initializer moves from procRoot, so the later ones read procRoot_. That needs
// procRoot_ to stay declared ahead of pidDir_ and procUsable_, since members are initialized in
// declaration order.
ProcessMetricsCollector::ProcessMetricsCollector(std::string procRoot, pid_t pid)
    : procRoot_(std::move(procRoot)),
      pidDir_(procRoot_ + "/" + std::to_string(pid)),
      procUsable_(isDirectory(procRoot_)),
      pageSize_(::sysconf(_SC_PAGESIZE)),
      cpuSeconds_(newMetricDescriptor("process_cpu_seconds_total",
                                      "Total user and system CPU time spent in seconds.", {})),
      openFds_(newMetricDescriptor("process_open_fds", "Number of open file descriptors.", {})),
      maxFds_(
          newMetricDescriptor("process_max_fds", "Maximum number of open file descriptors.", {})),
      virtualMemory_(
          newMetricDescriptor("process_virtual_memory_bytes", "Virtual memory size in bytes.", {})),
      virtualMemoryMax_(newMetricDescriptor("process_virtual_memory_max_bytes",
                                            "Maximum amount of virtual memory available in bytes.",
                                            {})),
      residentMemory_(newMetricDescriptor("process_resident_memory_bytes",
                                          "Resident memory size in bytes.", {})),
      startTime_(newMetricDescriptor("process_start_time_seconds",
                                     "Start time of the process since unix epoch in seconds.",
                                     {})) {}

void ProcessMetricsCollector::Describe(DescriptorSink& ch) const {
  for (const auto* descriptor : {&cpuSeconds_, &openFds_, &maxFds_, &virtualMemory_,
                                 &virtualMemoryMax_, &residentMemory_, &startTime_}) {
    ch.put(*descriptor);
  }
}

void ProcessMetricsCollector::Collect(SampleSink& ch, const ScrapeContext&) const {
  // procUsable_ keeps the answer from construction; the other two checks are repeated because the
  // process or the tree can go away between scrapes.
  if (!procUsable_ || !isDirectory(procRoot_) || !pathExists(pidDir_)) {
    return;
  }
  collectStat(ch);
  collectOpenFds(ch);
  collectLimits(ch);
}

void ProcessMetricsCollector::collectStat(SampleSink& ch) const {
  const auto content = readFileCapped(pidDir_ + "/stat");
  if (!content) {
    return;
  }
  const auto stat = parseProcStat(content.value());
  if (!stat) {
    return;
  }
  // Tick counts are added as integers before the division; a sum past 64 bits is no figure.
  std::uint64_t ticks = 0;
  // With utime 250 and stime 50 the sum is 300 ticks, sent as 3 seconds.
  if (!__builtin_add_overflow(stat->utime, stat->stime, &ticks)) {
    send(ch, cpuSeconds_, MetricKind::counter, static_cast<double>(ticks) / kTicksPerSecond);
  }
  send(ch, virtualMemory_, MetricKind::gauge, static_cast<double>(stat->vsize));
  // sysconf returns -1 on failure, which would turn the size negative.
  if (pageSize_ > 0) {
    send(ch, residentMemory_, MetricKind::gauge,
         static_cast<double>(stat->rss) * static_cast<double>(pageSize_));
  }
  // Read after the other figures are sent, since only the start time needs it. A btime of
  // 1600000000 and a starttime of 12345 ticks give 1600000123.45.
  const auto systemStat = readFileCapped(procRoot_ + "/stat");
  if (!systemStat) {
    return;
  }
  const auto bootTime = parseBootTime(systemStat.value());
  if (bootTime) {
    send(ch, startTime_, MetricKind::gauge,
         static_cast<double>(bootTime.value()) +
             static_cast<double>(stat->starttime) / kTicksPerSecond);
  }
}

void ProcessMetricsCollector::collectOpenFds(SampleSink& ch) const {
  const auto count = countDirectoryEntries(pidDir_ + "/fd");
  if (count) {
    send(ch, openFds_, MetricKind::gauge, static_cast<double>(count.value()));
  }
}

void ProcessMetricsCollector::collectLimits(SampleSink& ch) const {
  const auto content = readFileCapped(pidDir_ + "/limits");
  if (!content) {
    return;
  }
  const auto limits = parseProcLimits(content.value());
  if (!limits) {
    return;
  }
  // An absent limit sends nothing, whereas an unlimited one arrives as -1 and is sent as such.
  if (limits->maxOpenFiles) {
    send(ch, maxFds_, MetricKind::gauge, static_cast<double>(*limits->maxOpenFiles));
  }
  if (limits->maxAddressSpace) {
    send(ch, virtualMemoryMax_, MetricKind::gauge, static_cast<double>(*limits->maxAddressSpace));
  }
}

}  // namespace mailtally::metrics

/*
 * Publishes the allocator's figures and the process's thread count in two forms: gauges for a
 * metrics scrape and one small JSON object. Both draw on the same two readers, which read afresh
 * at each call, so no figure is carried over from one scrape to the next. The collector makes its
 * descriptors once, in its constructor, and a scrape only pairs them with new values. A thread
 * count that cannot be read is left out of the scrape, but appears as null in the JSON.
 */
#include "metrics/process/runtime_stats.h"

#include <malloc.h>

#include <span>
#include <string_view>

#include "metrics/process/proc_parsers.h"
#include "metrics/process/proc_reader.h"

namespace mailtally::metrics {
namespace {

// The toolchain this file, and so the binary, was compiled with.
std::string compilerVersion() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}

std::string standardLibraryVersion() {
#if defined(__GLIBCXX__)
  return "libstdc++ " + std::to_string(__GLIBCXX__);
#elif defined(_LIBCPP_VERSION)
  return "libc++ " + std::to_string(_LIBCPP_VERSION);
#else
  return "unknown";
#endif
}

// A sample that cannot be built is dropped, so it costs its own gauge and not the rest of the
// scrape. The empty span fits descriptors without variable labels, the only kind made here.
void send(SampleSink& ch, const DescriptorPtr& descriptor, double value) {
  auto sample =
      newConstSample(descriptor, MetricKind::gauge, value, std::span<const std::string>());
  if (sample) {
    ch.put(std::move(sample).value());
  }
}

// The name goes in unescaped, so it must hold no quote or backslash. The trailing comma means that
// another member has to follow: free_bytes with 12 adds "free_bytes":12, to the text.
void appendMember(std::string& out, std::string_view name, std::uint64_t value) {
  out += '"';
  out += name;
  out += "\":";
  out += std::to_string(value);
  out += ',';
}

}  // namespace

AllocatorFigures readAllocatorFigures() {
  // Under a sanitizer glibc's allocator is left unused until mallinfo2 sets it up, and that
  // set-up is not safe from two threads at once (two first scrapes crashed in it): the first
  // call is made alone. In a normal build the allocator was set up long before.
  static const bool setUp = (::mallinfo2(), true);
  (void)setUp;
  // The fields of mallinfo2 are size_t; the older mallinfo has int fields, which wrap once a
  // figure passes 2 GiB.
  const struct mallinfo2 info = ::mallinfo2();
  return {.inUseBytes = info.uordblks,
          .arenaBytes = info.arena,
          .mmapBytes = info.hblkhd,
          .freeBytes = info.fordblks};
}

Result<std::uint64_t> readThreadCount(const std::string& procRoot) {
  const auto content = readFileCapped(procRoot + "/self/status");
  if (!content) {
    return content.error();
  }
  return parseThreadCount(content.value());
}

std::string memstatsJson() {
  const auto figures = readAllocatorFigures();
  const auto threads = readThreadCount();
  std::string json = "{";
  appendMember(json, "arena_bytes", figures.arenaBytes);
  appendMember(json, "in_use_bytes", figures.inUseBytes);
  appendMember(json, "mmap_bytes", figures.mmapBytes);
  appendMember(json, "free_bytes", figures.freeBytes);
  // Written out here because appendMember can neither write null nor leave off the comma after the
  // last member.
  json += "\"threads\":";
  json += threads ? std::to_string(threads.value()) : "null";
  json += '}';
  return json;
}

RuntimeStatsCollector::RuntimeStatsCollector(std::string procRoot)
    : procRoot_(std::move(procRoot)),
      threads_(newMetricDescriptor("mailtally_os_threads",
                                   "Number of operating-system threads of the process.", {})),
      inUseBytes_(newMetricDescriptor(
          "mailtally_malloc_in_use_bytes",
          "Bytes that malloc has handed out and not taken back, outside mmapped chunks.", {})),
      arenaBytes_(newMetricDescriptor(
          "mailtally_malloc_arena_bytes",
          "Bytes that malloc has obtained from the system other than by mmap, in all arenas.", {})),
      mmapBytes_(newMetricDescriptor("mailtally_malloc_mmap_bytes",
                                     "Bytes in chunks that malloc has mapped one by one with mmap.",
                                     {})),
      freeBytes_(newMetricDescriptor("mailtally_malloc_free_bytes",
                                     "Bytes that malloc holds free in its arenas.", {})),
      buildInfo_(newMetricDescriptor(
          "mailtally_build_info",
          "A metric with a constant '1' value labeled by the compiler and C++ standard library "
          "the binary was built with.",
          {}, {{"compiler", compilerVersion()}, {"stdlib", standardLibraryVersion()}})) {}

void RuntimeStatsCollector::Describe(DescriptorSink& ch) const {
  // Keep this order the same as in Collect(): the test pairs descriptors and samples by position,
  // so a new gauge belongs at the same place in both.
  for (const auto* descriptor :
       {&threads_, &inUseBytes_, &arenaBytes_, &mmapBytes_, &freeBytes_, &buildInfo_}) {
    ch.put(*descriptor);
  }
}

void RuntimeStatsCollector::Collect(SampleSink& ch, const ScrapeContext&) const {
  if (const auto threads = readThreadCount(procRoot_)) {
    send(ch, threads_, static_cast<double>(threads.value()));
  }
  // One reading feeds all four gauges, so they come from the same call. The casts to double are
  // exact up to 2^53 bytes.
  const auto figures = readAllocatorFigures();
  send(ch, inUseBytes_, static_cast<double>(figures.inUseBytes));
  send(ch, arenaBytes_, static_cast<double>(figures.arenaBytes));
  send(ch, mmapBytes_, static_cast<double>(figures.mmapBytes));
  send(ch, freeBytes_, static_cast<double>(figures.freeBytes));
  send(ch, buildInfo_, 1);
}

}  // namespace mailtally::metrics

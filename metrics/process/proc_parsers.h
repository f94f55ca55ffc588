#pragma once

// Pure parsers for the /proc files the process and runtime collectors read. Each takes the
// file's bytes and returns the figures or an error naming what was wrong; none trusts its input.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/result.h"

namespace mailtally::metrics {

// The figures of /proc/PID/stat that become metrics. Every field from state to rss has been
// checked, also those not kept.
struct ProcStat {
  std::uint64_t utime = 0;      // clock ticks
  std::uint64_t stime = 0;      // clock ticks
  std::uint64_t starttime = 0;  // clock ticks after boot
  std::uint64_t vsize = 0;      // bytes
  std::int64_t rss = 0;         // pages
};

// The command name runs from the first "(" to the last ")", so names with spaces and
// parentheses do not shift the fields, which start two bytes after that ")".
Result<ProcStat> parseProcStat(std::string_view content);

// The boot time in seconds since the epoch, from the "btime" line of /proc/stat.
Result<std::uint64_t> parseBootTime(std::string_view content);

// The soft limits of /proc/PID/limits that become metrics; −1 stands for "unlimited". A limit
// whose line is absent stays empty.
struct ProcLimits {
  std::optional<std::int64_t> maxOpenFiles;
  std::optional<std::int64_t> maxAddressSpace;
};

// Every line must split at runs of two or more spaces into name, soft limit and the rest.
Result<ProcLimits> parseProcLimits(std::string_view content);

// The count on the "Threads:" line of /proc/PID/status.
Result<std::uint64_t> parseThreadCount(std::string_view content);

}  // namespace mailtally::metrics

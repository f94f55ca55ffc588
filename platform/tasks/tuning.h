#pragma once

// The tuning of the process's threads, in one place, each with the reason for its size.

#include <chrono>
#include <cstddef>

namespace mailtally::tasks {

// Compute workers: one per core, so that overlapping scrapes share the cores instead of
// oversubscribing them; at least two, so that a one-core machine still overlaps formatting with
// writing.
inline constexpr std::size_t kLeastComputeThreads = 2;

// Blocking threads (collectors waiting on sockets) kept for the next scrape without time limit:
// as many as a few overlapping scrapes use, so the usual load finds its threads ready.
inline constexpr std::size_t kKeptIdleBlockingThreads = 8;
// How long a blocking thread beyond those waits for work before it ends: longer than the gap
// between the scrapes of a burst, short enough that the burst's threads go soon after it.
inline constexpr std::chrono::milliseconds kBlockingIdleLifetime = std::chrono::seconds(5);

}  // namespace mailtally::tasks

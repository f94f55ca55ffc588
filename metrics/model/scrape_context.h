#pragma once

// What a collector knows of the scrape it collects for. A plain struct made by the endpoint for
// each scrape and passed through the gathering to every collector: the executor is always
// given; the other members have neutral defaults that ask nothing of a collector beyond its own
// limits.

#include <chrono>
#include <optional>
#include <stop_token>

#include "platform/base/memory_reuse.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::metrics {

struct ScrapeContext {
  // Where the scrape's compute work runs (converting rows, formatting, compressing); made where
  // the program is composed. The inline executor (a pool without workers) makes it serial.
  tasks::TaskPool& executor;
  // When the samples must be in for the answer to reach the client in time (its own time-out
  // less a margin for encoding and sending). None: no limit but each collector's own.
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  // Requested once the client has gone away: nobody waits for the samples any more, so a
  // collector may stop its slow work early.
  std::stop_token stop{};
  // Where the storage a scrape is done with (line buffers, a table's values) is kept for the
  // next ones; made where the program is composed. None: every scrape allocates its own.
  MemoryReuse* reuse = nullptr;
};

}  // namespace mailtally::metrics

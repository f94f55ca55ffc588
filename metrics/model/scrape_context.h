#pragma once

// What a collector knows of the scrape it collects for. A plain struct passed by the endpoint
// through the gathering to every collector; each member has a neutral default, and a
// default-made context asks nothing of a collector beyond its own limits.

#include <chrono>
#include <optional>
#include <stop_token>

namespace mailtally::metrics {

struct ScrapeContext {
  // When the samples must be in for the answer to reach the client in time (its own time-out
  // less a margin for encoding and sending). None: no limit but each collector's own.
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  // Requested once the client has gone away: nobody waits for the samples any more, so a
  // collector may stop its slow work early.
  std::stop_token stop{};
};

}  // namespace mailtally::metrics

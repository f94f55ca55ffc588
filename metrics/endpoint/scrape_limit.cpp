#include "metrics/endpoint/scrape_limit.h"

namespace mailtally::metrics {

ScrapeLimit::Slot ScrapeLimit::enter() {
  if (max_ == 0) {
    return Slot(nullptr, true);
  }
  // Taken first and given back when over: two scrapes cannot both see the last place free.
  if (taken_.fetch_add(1, std::memory_order_relaxed) >= max_) {
    taken_.fetch_sub(1, std::memory_order_relaxed);
    return Slot(nullptr, false);
  }
  return Slot(&taken_, true);
}

bool EverySecond::due() {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = last_.load(std::memory_order_relaxed);
  constexpr std::int64_t kSecond = 1'000'000'000;
  while (last == INT64_MIN || now - last >= kSecond) {
    if (last_.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

}  // namespace mailtally::metrics

#pragma once

// The cap on scrapes served at once, and the pace of the log line about refused ones.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace mailtally::metrics {

class ScrapeLimit {
 public:
  // 0: no limit.
  explicit ScrapeLimit(std::size_t maxInFlight) : max_(maxInFlight) {}

  // A place among the scrapes served, or none when all are taken; given back when it goes.
  class [[nodiscard]] Slot {
   public:
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (taken_ != nullptr) {
        taken_->fetch_sub(1, std::memory_order_relaxed);
      }
    }
    explicit operator bool() const { return admitted_; }

   private:
    friend class ScrapeLimit;
    Slot(std::atomic<std::size_t>* taken, bool admitted) : taken_(taken), admitted_(admitted) {}
    std::atomic<std::size_t>* taken_;
    bool admitted_;
  };

  Slot enter();

 private:
  const std::size_t max_;
  std::atomic<std::size_t> taken_{0};
};

// Says yes at most once a second, from any number of threads.
class EverySecond {
 public:
  bool due();

 private:
  // Nanoseconds of the steady clock at the last yes; the lowest value before the first.
  std::atomic<std::int64_t> last_{INT64_MIN};
};

}  // namespace mailtally::metrics

/*
 * Keeps scrape counts per status code and a number of scrapes in progress, both in atomics held by
 * shared pointers. Counting looks up or creates the code's child under the mutex, then adds to it
 * outside the lock. Collecting passes those same shared objects to the sink instead of reading
 * numbers from them here.
 */
#include "metrics/endpoint/scrape_metrics.h"

#include <vector>

namespace mailtally::metrics {

class ScrapeCounter::Child final : public LiveValue {
 public:
  explicit Child(const std::string& code) : labels(std::vector<LabelPair>{{"code", code}}) {}
  double current() const override {
    return static_cast<double>(count.load(std::memory_order_relaxed));
  }

  const LabelSet labels;
  std::atomic<std::uint64_t> count{0};
};

ScrapeCounter::ScrapeCounter()
    : descriptor_(newMetricDescriptor(std::string(kScrapeCounterName),
                                      "Total number of scrapes by HTTP status code.", {"code"})) {
  for (const char* code : {"200", "500", "503"}) {
    childFor(code);
  }
}

// A new code first gets a null pointer from the map; it is filled before the lock is released, so
// no other thread meets the null.
std::shared_ptr<ScrapeCounter::Child> ScrapeCounter::childFor(const std::string& code) {
  std::lock_guard lock(mutex_);
  auto& child = children_[code];
  if (!child) {
    child = std::make_shared<Child>(code);
  }
  return child;
}

void ScrapeCounter::increment(int statusCode) {
  childFor(std::to_string(statusCode))->count.fetch_add(1, std::memory_order_relaxed);
}

void ScrapeCounter::Describe(DescriptorSink& ch) const {
  ch.put(descriptor_);
}

void ScrapeCounter::Collect(SampleSink& ch, const ScrapeContext&) const {
  std::vector<std::shared_ptr<Child>> children;
  {
    // Just the pointers are copied under the lock, so increments need not wait while the sink
    // takes the samples. The map's order puts "200" before "500".
    std::lock_guard lock(mutex_);
    for (const auto& [code, child] : children_) {
      children.push_back(child);
    }
  }
  for (const auto& child : children) {
    ch.put(MetricSample::live(descriptor_, MetricSample::Form::liveCounter, child->labels, child));
  }
}

class InFlightGauge::Value final : public LiveValue {
 public:
  double current() const override { return value.load(std::memory_order_relaxed); }
  std::atomic<double> value{0};
};

InFlightGauge::InFlightGauge()
    : descriptor_(newMetricDescriptor(std::string(kInFlightGaugeName),
                                      "Current number of scrapes being served.", {})),
      value_(std::make_shared<Value>()) {}

void InFlightGauge::add(double delta) {
  // A failed exchange reloads current, so the delta is applied again to the fresh value: of two
  // threads adding 1 to 0, the loser sees 1 and stores 2.
  double current = value_->value.load(std::memory_order_relaxed);
  while (
      !value_->value.compare_exchange_weak(current, current + delta, std::memory_order_relaxed)) {
  }
}

void InFlightGauge::Describe(DescriptorSink& ch) const {
  ch.put(descriptor_);
}

void InFlightGauge::Collect(SampleSink& ch, const ScrapeContext&) const {
  ch.put(MetricSample::live(descriptor_, MetricSample::Form::liveGauge, LabelSet(), value_));
}

}  // namespace mailtally::metrics

#pragma once

// The metrics endpoint's own metrics: scrapes by HTTP status code, and scrapes in progress.
// Both are live: their values are read at the moment a gathering writes them.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "metrics/model/collector.h"

namespace mailtally::metrics {

inline constexpr std::string_view kScrapeCounterName = "mailtally_scrapes_total";
inline constexpr std::string_view kInFlightGaugeName = "mailtally_scrapes_in_flight";

class ScrapeCounter final : public MetricCollector {
 public:
  // The children "200", "500" and "503" exist from the start, so that they show at 0.
  ScrapeCounter();

  void increment(int statusCode);

  void Describe(DescriptorSink& ch) const override;
  void Collect(SampleSink& ch, const ScrapeContext& scrape) const override;

 private:
  class Child;
  std::shared_ptr<Child> childFor(const std::string& code);

  DescriptorPtr descriptor_;
  mutable std::mutex mutex_;  // guards adding children, not counting
  std::map<std::string, std::shared_ptr<Child>> children_;
};

class InFlightGauge final : public MetricCollector {
 public:
  InFlightGauge();

  void add(double delta);

  // Counts one scrape as in flight for as long as it lives, however the scrape ends.
  class Scope {
   public:
    explicit Scope(InFlightGauge& gauge) : gauge_(gauge) { gauge_.add(1); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { gauge_.add(-1); }

   private:
    InFlightGauge& gauge_;
  };

  void Describe(DescriptorSink& ch) const override;
  void Collect(SampleSink& ch, const ScrapeContext& scrape) const override;

 private:
  class Value;
  DescriptorPtr descriptor_;
  std::shared_ptr<Value> value_;
};

}  // namespace mailtally::metrics

#pragma once

// Collectors for the registry and gathering tests: fixed descriptors and samples, and tables in
// the shape of Dovecot's per-entity table.

#include <functional>
#include <string>
#include <vector>

#include "metrics/model/collector.h"
#include "metrics/model/descriptor.h"
#include "metrics/model/sample.h"

namespace mailtally::metrics::testing {

// A scrape whose compute work runs inline: the tests' gatherings start no compute threads.
inline const ScrapeContext& serialScrape() {
  static tasks::TaskPool inlineExecutor(0);
  static const ScrapeContext context{inlineExecutor};
  return context;
}

// Declares the given descriptors and sends the given samples, the same on every call.
class FixedCollector final : public MetricCollector {
 public:
  FixedCollector(std::vector<DescriptorPtr> descriptors, std::vector<MetricSample> samples = {})
      : descriptors_(std::move(descriptors)), samples_(std::move(samples)) {}

  void Describe(DescriptorSink& ch) const override {
    for (const auto& descriptor : descriptors_) {
      ch.put(descriptor);
    }
  }
  void Collect(SampleSink& ch, const ScrapeContext&) const override {
    for (const auto& sample : samples_) {
      ch.put(sample);
    }
  }

 private:
  std::vector<DescriptorPtr> descriptors_;
  std::vector<MetricSample> samples_;
};

// Declares nothing; Collect runs the given function.
class FunctionCollector final : public MetricCollector {
 public:
  explicit FunctionCollector(std::function<void(SampleSink&)> collect)
      : collect_(std::move(collect)) {}
  void Describe(DescriptorSink&) const override {}
  void Collect(SampleSink& ch, const ScrapeContext&) const override { collect_(ch); }

 private:
  std::function<void(SampleSink&)> collect_;
};

inline MetricSample sample(const DescriptorPtr& descriptor, MetricKind kind, double value,
                           const std::vector<std::string>& labelValues = {}) {
  return newConstSample(descriptor, kind, value, labelValues).value();
}

// A sample with a label list as given, unchecked and unsorted.
inline MetricSample sampleWithPairs(const DescriptorPtr& descriptor, double value,
                                    std::vector<LabelPair> pairs) {
  return newConstSample(descriptor, MetricKind::untyped, value, LabelSet(std::move(pairs))).value();
}

// One row per entity, one untyped sample per column, the row's label set shared by its cells;
// the cell of row r and column c has the value r * 1000 + c + base.
inline std::vector<MetricSample> tableSamples(const std::vector<DescriptorPtr>& columns,
                                              const std::vector<std::string>& entities,
                                              double base = 0) {
  std::vector<MetricSample> samples;
  for (std::size_t r = 0; r < entities.size(); ++r) {
    const auto labels = newLabelSet(*columns.front(), std::vector<std::string>{entities[r]});
    for (std::size_t c = 0; c < columns.size(); ++c) {
      samples.push_back(newConstSample(columns[c], MetricKind::untyped,
                                       static_cast<double>(r * 1000 + c) + base, labels.value())
                            .value());
    }
  }
  return samples;
}

}  // namespace mailtally::metrics::testing

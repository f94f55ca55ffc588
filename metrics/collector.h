#pragma once

// The interface of everything the registry gathers from, and the two sinks collectors send into.

#include <vector>

#include "metrics/descriptor.h"
#include "metrics/sample.h"

namespace mailtally::metrics {

class DescriptorSink {
 public:
  virtual ~DescriptorSink() = default;
  virtual void put(DescriptorPtr descriptor) = 0;
};

// Where a collector sends its samples. Sending may block until the registry has taken earlier
// samples; nothing is ever dropped. One sink is fed by one thread at a time.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void put(MetricSample sample) = 0;
};

class MetricCollector {
 public:
  virtual ~MetricCollector() = default;
  // Sends the collector's descriptors; may send none, or the same one twice.
  virtual void Describe(DescriptorSink& ch) const = 0;
  // Sends the collector's current samples. May run on several threads at once.
  virtual void Collect(SampleSink& ch) const = 0;
};

// Keeps what it is sent, for registration and for tests.
class VectorDescriptorSink final : public DescriptorSink {
 public:
  void put(DescriptorPtr descriptor) override { descriptors.push_back(std::move(descriptor)); }
  std::vector<DescriptorPtr> descriptors;
};

class VectorSampleSink final : public SampleSink {
 public:
  void put(MetricSample sample) override { samples.push_back(std::move(sample)); }
  std::vector<MetricSample> samples;
};

}  // namespace mailtally::metrics

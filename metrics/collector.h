#pragma once

// The interface of everything the registry gathers from, and the two sinks collectors send into.

#include <deque>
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

  // Keeps a descriptor or a label set until every sample put into this sink has been processed,
  // and returns the kept one, which samples made by newBorrowedSample may refer to. Each call
  // keeps one more: a collector keeps each part once and refers to it from many samples.
  virtual const DescriptorPtr& keep(DescriptorPtr descriptor) = 0;
  virtual const LabelSet& keep(LabelSet labels) = 0;
};

// What a sink keeps for its borrowed samples; references to kept parts stay valid as long as
// the store lives.
class KeptParts {
 public:
  const DescriptorPtr& keep(DescriptorPtr descriptor) {
    return descriptors_.emplace_back(std::move(descriptor));
  }
  const LabelSet& keep(LabelSet labels) { return labels_.emplace_back(std::move(labels)); }

 private:
  std::deque<DescriptorPtr> descriptors_;
  std::deque<LabelSet> labels_;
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

// Its borrowed samples are valid as long as the sink lives.
class VectorSampleSink final : public SampleSink {
 public:
  void put(MetricSample sample) override { samples.push_back(std::move(sample)); }
  const DescriptorPtr& keep(DescriptorPtr descriptor) override {
    return kept_.keep(std::move(descriptor));
  }
  const LabelSet& keep(LabelSet labels) override { return kept_.keep(std::move(labels)); }
  std::vector<MetricSample> samples;

 private:
  KeptParts kept_;
};

}  // namespace mailtally::metrics

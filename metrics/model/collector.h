#pragma once

// The interface of everything the registry gathers from, and the two sinks collectors send into.

#include <deque>
#include <span>
#include <vector>

#include "metrics/model/descriptor.h"
#include "metrics/model/row_block.h"
#include "metrics/model/sample.h"
#include "metrics/model/scrape_context.h"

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
  // Keeps a table's columns: pointers to descriptors kept by this sink.
  virtual std::span<const DescriptorPtr* const> keep(std::vector<const DescriptorPtr*> columns) = 0;

  // Puts the fixed-value samples of one table row: for each column i in order, the sample of
  // *keptColumns[i] with values[i], the kind and the row's labels, all kept by this sink. The
  // same as putting each one made by newBorrowedSample, which is what this does unless the sink
  // can hand the row over whole.
  virtual void putRow(std::span<const DescriptorPtr* const> keptColumns, MetricKind kind,
                      std::span<const double> values, const LabelSet& keptLabels) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      put(newBorrowedSample(*keptColumns[i], kind, values[i], keptLabels));
    }
  }
  // The work the sink would do on a block when it is put, done beforehand by whoever makes the
  // block, on any thread and for several blocks at once: the gathering orders the rows here, so
  // that its one thread need not. Nothing, unless the sink has such work.
  virtual void prepareRows(RowBlock& /*rows*/) const {}
  // Puts the rows of a block, one after another, each as putRow would with its labels kept by
  // this sink. The same as that, unless the sink can take the block whole.
  virtual void putRows(std::span<const DescriptorPtr* const> keptColumns, MetricKind kind,
                       RowBlock rows) {
    std::vector<double> values;
    for (std::size_t row = 0; row < rows.rows; ++row) {
      rows.copyRow(row, values);
      putRow(keptColumns, kind, values, keep(rows.labelsOf(row).toLabelSet()));
    }
  }
};

// What a sink keeps for its borrowed samples; references to kept parts stay valid as long as
// the store lives.
class KeptParts {
 public:
  const DescriptorPtr& keep(DescriptorPtr descriptor) {
    return descriptors_.emplace_back(std::move(descriptor));
  }
  const LabelSet& keep(LabelSet labels) { return labels_.emplace_back(std::move(labels)); }
  std::span<const DescriptorPtr* const> keep(std::vector<const DescriptorPtr*> columns) {
    return columns_.emplace_back(std::move(columns));
  }

 private:
  std::deque<DescriptorPtr> descriptors_;
  std::deque<LabelSet> labels_;
  std::deque<std::vector<const DescriptorPtr*>> columns_;
};

class MetricCollector {
 public:
  virtual ~MetricCollector() = default;
  // Sends the collector's descriptors; may send none, or the same one twice.
  virtual void Describe(DescriptorSink& ch) const = 0;
  // Sends the collector's current samples. May run on several threads at once. A collector
  // that waits on something slow keeps to the scrape's deadline and stops when asked to.
  virtual void Collect(SampleSink& ch, const ScrapeContext& scrape) const = 0;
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
  std::span<const DescriptorPtr* const> keep(std::vector<const DescriptorPtr*> columns) override {
    return kept_.keep(std::move(columns));
  }
  std::vector<MetricSample> samples;

 private:
  KeptParts kept_;
};

}  // namespace mailtally::metrics

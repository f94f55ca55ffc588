#pragma once

// The bounded first-in-first-out hand-over of samples from collecting threads to the one thread
// that processes them. Samples travel in batches so that a lock is taken once per batch, not once
// per sample; a full queue makes producers wait, and nothing is dropped.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "metrics/gathering/sample_batch.h"
#include "metrics/gathering/tuning.h"
#include "metrics/model/collector.h"

namespace mailtally::metrics {

class SampleQueue {
 public:
  using Batch = SampleBatch;

  explicit SampleQueue(std::size_t capacityInBatches = 16);
  SampleQueue(const SampleQueue&) = delete;
  SampleQueue& operator=(const SampleQueue&) = delete;

  // Producers announce themselves before sending and say when they are done, so that the
  // consumer knows when the last batch has arrived.
  void addProducer();
  void producerDone();

  // Blocks while the queue is full. Returns a batch for the producer to fill next: one the
  // consumer is done with when there is one (still holding its old samples, which the producer
  // clears on its own thread), so batches circulate instead of being allocated anew.
  Batch push(Batch batch);
  // Blocks until a batch is there (true) or every producer is done and the queue is empty
  // (false). The batch replaces the contents of `out`; what `out` held goes back to producers.
  bool pop(Batch& out);

 private:
  // Whether pop would find a batch or the end; for the consumer to spin on without the lock.
  bool poppable() const {
    return queued_.load(std::memory_order_acquire) > 0 ||
           activeProducers_.load(std::memory_order_acquire) == 0;
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<Batch> batches_;
  std::vector<Batch> spare_;
  // Changed under the lock; read without it by the spinning consumer.
  std::atomic<std::size_t> queued_{0};
  std::atomic<std::size_t> activeProducers_{0};
  bool consumerSleeping_ = false;
};

// A collector's sink into a SampleQueue: fills a batch on the producer's own thread and hands it
// over when full, and the rest when flushed. Closing flushes and signs off; so does destruction,
// if the sink is still open. What it keeps for borrowed samples lives as long as the sink, so a
// sink must outlive the processing of everything put into it.
class BatchingSampleSink final : public SampleSink {
 public:
  static constexpr std::size_t kDefaultBatchSize = tuning::kSamplesPerBatch;

  explicit BatchingSampleSink(SampleQueue& queue, std::size_t batchSize = kDefaultBatchSize);
  ~BatchingSampleSink() override;
  BatchingSampleSink(const BatchingSampleSink&) = delete;
  BatchingSampleSink& operator=(const BatchingSampleSink&) = delete;

  void put(MetricSample sample) override;
  const DescriptorPtr& keep(DescriptorPtr descriptor) override {
    return kept_.keep(std::move(descriptor));
  }
  const LabelSet& keep(LabelSet labels) override { return kept_.keep(std::move(labels)); }
  std::span<const DescriptorPtr* const> keep(std::vector<const DescriptorPtr*> columns) override {
    return kept_.keep(std::move(columns));
  }
  void putRow(std::span<const DescriptorPtr* const> keptColumns, MetricKind kind,
              std::span<const double> values, const LabelSet& keptLabels) override;
  // Sorts the rows by their label values into the block's order, which the gathering checks.
  void prepareRows(RowBlock& rows) const override;
  void putRows(std::span<const DescriptorPtr* const> keptColumns, MetricKind kind,
               RowBlock rows) override;
  void flush();
  // The producer is done: flushes, and lets the consumer know. Later calls do nothing.
  void close();

 private:
  SampleQueue& queue_;
  const std::size_t batchSize_;
  SampleQueue::Batch batch_;
  KeptParts kept_;
  bool closed_ = false;
};

}  // namespace mailtally::metrics

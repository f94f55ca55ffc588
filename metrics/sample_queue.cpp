/*
 * Passes batches of samples from several producers to a consumer through a bounded queue. Each
 * sink registers itself when built, pushes full batches, and on destruction flushes the rest and
 * signs off. Sinks must exist before the first pop, which otherwise reports the end at once.
 */
#include "metrics/sample_queue.h"

namespace mailtally::metrics {

SampleQueue::SampleQueue(std::size_t capacityInBatches)
    : capacity_(capacityInBatches == 0 ? 1 : capacityInBatches) {}

void SampleQueue::addProducer() {
  std::lock_guard lock(mutex_);
  ++activeProducers_;
}

void SampleQueue::producerDone() {
  std::lock_guard lock(mutex_);
  --activeProducers_;
  if (activeProducers_ == 0) {
    // No later push would wake the waiting consumers, so the last producer wakes them all.
    notEmpty_.notify_all();
  }
}

void SampleQueue::push(Batch batch) {
  if (batch.empty()) {
    return;
  }
  std::unique_lock lock(mutex_);
  notFull_.wait(lock, [&] { return batches_.size() < capacity_; });
  batches_.push_back(std::move(batch));
  lock.unlock();
  notEmpty_.notify_one();
}

bool SampleQueue::pop(Batch& out) {
  std::unique_lock lock(mutex_);
  notEmpty_.wait(lock, [&] { return !batches_.empty() || activeProducers_ == 0; });
  if (batches_.empty()) {
    return false;
  }
  out = std::move(batches_.front());
  batches_.pop_front();
  lock.unlock();
  notFull_.notify_one();
  return true;
}

BatchingSampleSink::BatchingSampleSink(SampleQueue& queue, std::size_t batchSize)
    : queue_(queue), batchSize_(batchSize == 0 ? 1 : batchSize) {
  queue_.addProducer();
  batch_.reserve(batchSize_);
}

BatchingSampleSink::~BatchingSampleSink() {
  // Must precede the sign-off, or the consumer could stop before the last batch arrives.
  flush();
  queue_.producerDone();
}

void BatchingSampleSink::put(MetricSample sample) {
  batch_.push_back(std::move(sample));
  if (batch_.size() >= batchSize_) {
    flush();
  }
}

void BatchingSampleSink::flush() {
  if (batch_.empty()) {
    return;
  }
  queue_.push(std::move(batch_));
  batch_ = {};
  batch_.reserve(batchSize_);
}

}  // namespace mailtally::metrics

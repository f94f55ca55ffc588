/*
 * Passes batches of samples from several collecting threads to one consumer through a bounded
 * queue, and hands emptied batches back for reuse. Each sink fills a batch of its own without
 * locking and enters the queue only to flush. The consumer pops until the queue is empty and no
 * producer is left, so sinks must be constructed before it starts to pop.
 */
#include "metrics/gathering/sample_queue.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "metrics/gathering/family_rules.h"
#include "platform/base/spin_wait.h"

namespace mailtally::metrics {

// A capacity of 0 would make push wait forever for free room, so it becomes 1.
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
    notEmpty_.notify_all();
  }
}

// Blocks while the queue is full. The batch returned may be a recycled one that still holds its
// old samples, so the caller has to clear it.
SampleQueue::Batch SampleQueue::push(Batch batch) {
  if (batch.empty()) {
    return batch;
  }
  std::unique_lock lock(mutex_);
  notFull_.wait(lock, [&] { return batches_.size() < capacity_; });
  batches_.push_back(std::move(batch));
  ++queued_;
  Batch next;
  if (!spare_.empty()) {
    next = std::move(spare_.back());
    spare_.pop_back();
  }
  // The consumer sets the flag under the same mutex before it waits, so either it sees the new
  // batch or this thread sees the flag; no wake-up is lost.
  const bool wake = consumerSleeping_;
  lock.unlock();
  if (wake) {
    notEmpty_.notify_one();
  }
  return next;
}

bool SampleQueue::pop(Batch& out) {
  std::unique_lock lock(mutex_);
  if (batches_.empty() && activeProducers_ > 0) {
    // Batches come in bursts: the next one is usually closer than a wake-up would take.
    lock.unlock();
    spinUntil([this] { return poppable(); });
    lock.lock();
  }
  consumerSleeping_ = true;
  notEmpty_.wait(lock, [&] { return !batches_.empty() || activeProducers_ == 0; });
  consumerSleeping_ = false;
  if (batches_.empty()) {
    return false;
  }
  // The caller's previous batch is taken back here, so passing the same variable to each pop keeps
  // its storage in use.
  if (out.hasStorage()) {
    spare_.push_back(std::move(out));
  }
  out = std::move(batches_.front());
  batches_.pop_front();
  --queued_;
  lock.unlock();
  notFull_.notify_one();
  return true;
}

BatchingSampleSink::BatchingSampleSink(SampleQueue& queue, std::size_t batchSize)
    : queue_(queue), batchSize_(batchSize == 0 ? 1 : batchSize) {
  queue_.addProducer();
}

BatchingSampleSink::~BatchingSampleSink() {
  close();
}

void BatchingSampleSink::close() {
  if (closed_) {
    return;
  }
  closed_ = true;
  // Must come before producerDone: with the count at zero and the queue empty, the consumer would
  // stop and miss the last batch.
  flush();
  queue_.producerDone();
}

void BatchingSampleSink::put(MetricSample sample) {
  batch_.add(std::move(sample));
  if (batch_.cellCount() >= batchSize_) {
    flush();
  }
}

void BatchingSampleSink::putRow(std::span<const DescriptorPtr* const> keptColumns, MetricKind kind,
                                std::span<const double> values, const LabelSet& keptLabels) {
  batch_.addRow(keptColumns, kind, values, keptLabels);
  // Checked after adding, so a row is never split: with a batch size of 100, 90 cells and a row of
  // 20 leave as 110.
  if (batch_.cellCount() >= batchSize_) {
    flush();
  }
}

// Sorts row numbers and leaves the rows in place: the values "c", "a", "b" give the order 1, 2, 0.
// With several labels, the first one that differs decides.
void BatchingSampleSink::prepareRows(RowBlock& rows) const {
  rows.order.resize(rows.rows);
  const std::size_t width = rows.labelNames.size();
  if (width == 1) {
    // By the value's first 16 bytes as two numbers first: most comparisons end there, without a
    // call to memcmp or a load from the block's text.
    struct Key {
      ValuePrefix prefix;
      std::uint32_t row;
    };
    std::vector<Key> keys(rows.rows);
    for (std::uint32_t row = 0; row < rows.rows; ++row) {
      keys[row] = Key{valuePrefix(rows.labelValues[row]), row};
    }
    std::sort(keys.begin(), keys.end(), [&rows](const Key& a, const Key& b) {
      if (a.prefix != b.prefix) {
        return a.prefix < b.prefix;
      }
      return rows.labelValues[a.row] < rows.labelValues[b.row];
    });
    for (std::size_t i = 0; i < keys.size(); ++i) {
      rows.order[i] = keys[i].row;
    }
    return;
  }
  std::iota(rows.order.begin(), rows.order.end(), 0u);
  std::sort(rows.order.begin(), rows.order.end(), [&rows](std::uint32_t a, std::uint32_t b) {
    const auto x = rows.labelsOf(a).values();
    const auto y = rows.labelsOf(b).values();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  });
}

void BatchingSampleSink::putRows(std::span<const DescriptorPtr* const> keptColumns, MetricKind kind,
                                 RowBlock rows) {
  batch_.addRows(keptColumns, kind, std::move(rows));
  if (batch_.cellCount() >= batchSize_) {
    flush();
  }
}

void BatchingSampleSink::flush() {
  if (batch_.empty()) {
    return;
  }
  batch_ = queue_.push(std::move(batch_));
  // Releases the samples of a recycled batch here rather than on the consumer's thread: their
  // descriptors' reference counts then stay in this core's cache.
  batch_.clear();
}

}  // namespace mailtally::metrics

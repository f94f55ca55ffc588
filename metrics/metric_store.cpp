/*
 * Keeps every chunk but the last full, so that an index splits into chunk number and offset by
 * shift and mask; taking the records out leaves an empty store.
 */
#include "metrics/metric_store.h"

#include <algorithm>

namespace mailtally::metrics {

void MetricStore::append(Metric metric, std::uint32_t run) {
  if (chunks_.empty() || chunks_.back().metrics.size() == kChunkSize) {
    chunks_.emplace_back();
  }
  Chunk& chunk = chunks_.back();
  // The first chunk grows as usual, so a family of a handful of records stays small; later
  // chunks are taken whole.
  if (chunk.metrics.size() == chunk.metrics.capacity()) {
    // A first chunk reserves 4, then 8, 16 and so on up to 1024 records; both vectors hold one
    // entry per record.
    const std::size_t capacity =
        chunks_.size() == 1
            ? std::min(kChunkSize, std::max<std::size_t>(4, 2 * chunk.metrics.size()))
            : kChunkSize;
    chunk.metrics.reserve(capacity);
    chunk.runs.reserve(capacity);
  }
  chunk.metrics.push_back(std::move(metric));
  chunk.runs.push_back(run);
  ++size_;
}

std::vector<Metric> MetricStore::takeInOrder(std::span<const std::uint32_t> order) {
  constexpr std::size_t kLookahead = 8;
  std::vector<Metric> metrics;
  metrics.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + kLookahead < order.size()) {
      __builtin_prefetch(&at(order[k + kLookahead]));
    }
    const std::size_t i = order[k];
    // Moving leaves a hollow record behind, so an index occurring twice in the order would yield
    // it twice.
    metrics.push_back(std::move(chunks_[i >> kChunkShift].metrics[i & (kChunkSize - 1)]));
  }
  // Clearing alone would keep the chunk table's own memory.
  chunks_.clear();
  chunks_.shrink_to_fit();
  size_ = 0;
  return metrics;
}

}  // namespace mailtally::metrics

#pragma once

// The gathered records of one family in arrival order, each with the number of the label run it
// belongs to (consecutive records with the very same shared label pairs form one run). Storage
// grows by chunks of at most kChunkSize records: a large family never needs a reallocation that
// holds two copies of it, and its slack stays below one chunk.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "metrics/family.h"

namespace mailtally::metrics {

class MetricStore {
 public:
  static constexpr std::size_t kChunkShift = 10;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkShift;

  void append(Metric metric, std::uint32_t run);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Metric& at(std::size_t i) const {
    return chunks_[i >> kChunkShift].metrics[i & (kChunkSize - 1)];
  }
  std::uint32_t runAt(std::size_t i) const {
    return chunks_[i >> kChunkShift].runs[i & (kChunkSize - 1)];
  }
  // Moves the records out in the given order (a permutation of 0..size-1) and frees the store.
  std::vector<Metric> takeInOrder(std::span<const std::uint32_t> order);

 private:
  struct Chunk {
    std::vector<Metric> metrics;
    std::vector<std::uint32_t> runs;
  };

  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
};

}  // namespace mailtally::metrics

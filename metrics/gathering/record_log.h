#pragma once

// Every record a gathering accepted, in arrival order and compactly: a plain record (one value,
// no timestamp) is its value and its family's number, twelve bytes; its labels are those of its
// run and its value record the family's. Anything else is kept whole on the side. Storage grows
// by fixed chunks, so no reallocation ever holds two copies.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "metrics/gathering/tuning.h"
#include "metrics/model/family.h"

namespace mailtally::metrics {

class RecordLog {
 public:
  void appendPlain(std::uint32_t family, double value);
  void appendWhole(std::uint32_t family, Metric metric);

  std::size_t size() const { return size_; }
  std::uint32_t familyAt(std::size_t i) const {
    return chunk(i).families[i % kChunkSize] & ~kWholeFlag;
  }
  // Starts loading record i; the records of the next runs are fetched while this one is moved.
  void prefetch(std::size_t i) const {
    __builtin_prefetch(&chunk(i).families[i % kChunkSize]);
    __builtin_prefetch(&chunk(i).values[i % kChunkSize]);
  }
  // Moves record i into `out`, a fresh Metric: a plain one gets the given labels and value record.
  void moveInto(Metric& out, std::size_t i, const LabelSet& labels, ValueKind kind);

 private:
  static constexpr std::size_t kChunkSize = tuning::kRecordsPerChunk;
  static constexpr std::uint32_t kWholeFlag = 0x80000000u;

  struct Chunk {
    // The value's bits; for a whole record, its index among the whole records.
    std::uint64_t values[kChunkSize];
    std::uint32_t families[kChunkSize];
  };

  const Chunk& chunk(std::size_t i) const { return *chunks_[i / kChunkSize]; }
  Chunk& slotFor(std::size_t i);

  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::deque<Metric> whole_;
  std::size_t size_ = 0;
};

}  // namespace mailtally::metrics

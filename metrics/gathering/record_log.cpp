/*
 * Stores records by position in fixed-size chunks: a plain value as its 64 bits, a full Metric as
 * an index into whole_, told apart by a flag in the family number.
 */
#include "metrics/gathering/record_log.h"

#include <bit>

namespace mailtally::metrics {

RecordLog::Chunk& RecordLog::slotFor(std::size_t i) {
  // Adds a chunk just when i is the first position past the existing ones, so positions must be
  // filled in sequence.
  if (i / kChunkSize == chunks_.size()) {
    chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
  }
  return *chunks_[i / kChunkSize];
}

void RecordLog::appendPlain(std::uint32_t family, double value) {
  Chunk& chunk = slotFor(size_);
  chunk.values[size_ % kChunkSize] = std::bit_cast<std::uint64_t>(value);
  chunk.families[size_ % kChunkSize] = family;
  ++size_;
}

void RecordLog::appendWhole(std::uint32_t family, Metric metric) {
  Chunk& chunk = slotFor(size_);
  chunk.values[size_ % kChunkSize] = whole_.size();
  chunk.families[size_ % kChunkSize] = family | kWholeFlag;
  whole_.push_back(std::move(metric));
  ++size_;
}

void RecordLog::moveInto(Metric& out, std::size_t i, const LabelSet& labels, ValueKind kind) {
  const Chunk& c = chunk(i);
  const std::uint64_t bits = c.values[i % kChunkSize];
  // A whole record leaves with its own labels and kind, ignoring those passed in, and can be taken
  // once.
  if (c.families[i % kChunkSize] & kWholeFlag) {
    out = std::move(whole_[bits]);
    return;
  }
  out.label = labels;
  out.valueKind = kind;
  out.value = std::bit_cast<double>(bits);
}

}  // namespace mailtally::metrics

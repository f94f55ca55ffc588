#pragma once

// The sizes the gathering is tuned with, each with why it is what it is. Measured with
// bench/gather_bench and bench/scrape_e2e.sh; change them there, not by feel.

#include <cstddef>
#include <cstdint>

namespace mailtally::metrics::tuning {

// Batches in flight between the collectors and the processing thread, for all collectors
// together: enough to keep both sides busy, few enough that they and the recycled ones hold no
// more than a couple of megabytes.
inline constexpr std::size_t kQueueCapacityInBatches = 16;

// Samples a collector's sink gathers before it hands them over as one batch: the queue's lock
// and the wake-up of the processing thread are paid once per batch, not once per sample, while a
// batch stays small enough to sit in the processor's cache.
inline constexpr std::size_t kSamplesPerBatch = 1024;

// Table rows staged before they go into their columns a block at a time: writing every row's
// values straight into their columns would write to as many places in memory at once as there
// are columns, more than the processor follows.
inline constexpr std::size_t kStagedRows = 64;

// Families the duplicate check keeps as bits of one entry per label list: as many as a large
// table has columns with the health and process metrics beside them, so that a scrape rarely
// needs the slower set behind them.
inline constexpr std::uint32_t kFamiliesWithBits = 128;

// Records in one chunk of the record log: large enough that chunks are few, small enough that
// a gathering of a few samples does not pay for a large one.
inline constexpr std::size_t kRecordsPerChunk = 4096;

// Runs ahead of the one being distributed whose records are prefetched: far enough to hide the
// memory latency, near enough that the prefetched lines are still there when reached.
inline constexpr std::size_t kPrefetchRunsAhead = 4;

// First sizes of the gathering's hash tables, which double as they fill: a gathering of only
// the process metrics should not allocate for a table of users.
inline constexpr std::size_t kInitialDescriptorSlots = 64;
inline constexpr std::size_t kInitialLabelListSlots = 64;
inline constexpr std::size_t kInitialHashSlots = 256;

}  // namespace mailtally::metrics::tuning

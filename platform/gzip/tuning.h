#pragma once

// The tuning of the gzip streams, in one place, each with the reason for its size.

#include <cstddef>

namespace mailtally::gzip {

// zlib's own default: what clients expect of an HTTP body, most of the ratio of level 9 at a
// fraction of its time.
inline constexpr int kDefaultLevel = 6;
// zlib's default memory level: its state stays small enough to keep a few for reuse.
inline constexpr int kMemoryLevel = 8;
// The output buffer of the one-thread writer: a write per chunk goes downstream, so it is large
// enough that the writes are few and small enough to stay in the cache.
inline constexpr std::size_t kOutputChunkSize = 32 * 1024;

// A block compressed on a worker. Blocks start without the window before them: priming each with
// the 32 KiB before it cost a tenth of the compression's CPU (longer match searches at its start
// beside the hashing of the window), while a block of this size without it comes out less than
// one percent larger than one stream; and small enough that a body of a few megabytes still
// spreads over the workers.
inline constexpr std::size_t kParallelBlockSize = 256 * 1024;
// Blocks in flight beyond twice the workers: the workers still have blocks to compress while
// the writer waits for the oldest and while the formatting falls behind now and then.
inline constexpr std::size_t kExtraBlocksInFlight = 2;
// And at most this many: more would only hold memory, each block in flight its input, window and
// output.
inline constexpr std::size_t kMostBlocksInFlight = 32;

}  // namespace mailtally::gzip

#pragma once

// The tuning of the statistics query and its parsers, in one place, each with the reason for
// its size.

#include <cstddef>

namespace mailtally::dovecot {

// The per-entity parser converts its rows a block at a time on the executor while the next
// lines are read. Blocks start small, so that the workers start early ...
inline constexpr std::size_t kFirstBlockRows = 256;
// ... and grow, since each one costs the reading thread a hand-over both ways, up to a size whose
// lines and rows still fit the caches of the worker that converts them.
inline constexpr std::size_t kMostBlockRows = 2048;
// The last block is cut into pieces this small again: the answer waits for them, and the workers
// convert them side by side.
inline constexpr std::size_t kLastPieceRows = 256;
// Blocks converted ahead of the one going into the sink: enough to keep every worker busy, few
// enough to bound what waits.
inline constexpr std::size_t kBlocksAhead = 8;

// Line buffers kept for the next readers: as many as the scopes of one scrape read at once, and
// a few more.
inline constexpr std::size_t kKeptLineBuffers = 4;

}  // namespace mailtally::dovecot

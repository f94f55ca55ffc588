#pragma once

// The encoders' tuning constants, in one place, each with the reason for its value. None of them
// changes the bytes written; they trade memory, latency and hand-overs between threads.

#include <cstddef>

namespace mailtally::metrics::encoding_tuning {

// Rows of a table formatted as one piece: enough that a piece's fixed costs (a task, a buffer,
// a send) are small beside its rows, few enough that the pieces of one large table keep every
// worker busy and the first bytes of the body go out early.
inline constexpr std::size_t kRowsPerChunk = 2048;

// Pieces formatted ahead of the one going out, for each worker: one being formatted and one
// ready, so that no worker waits while a send is under way.
inline constexpr std::size_t kPiecesAheadPerWorker = 2;
// Fewer than this would leave nothing to format while a piece goes out.
inline constexpr std::size_t kFewestPiecesAhead = 2;

// Workers formatting one body at once: two of them format faster than one connection sends,
// so more would only spread the same pieces over more cores, each woken for a piece and
// reading the table's rendered labels from the caches of other cores, and take cores from the
// mail server (four cost a scrape of 100,000 or 1,000,000 users 6-9% more CPU than two, in the
// same time). Gzip compression, ten times dearer a byte, has all the workers.
inline constexpr std::size_t kMostFormattingWorkers = 2;

// One send takes at most this share (one in so many) of the pieces ahead, so that the others
// are formatted meanwhile.
inline constexpr std::size_t kPiecesAheadPerSend = 2;

// Piece buffers kept between responses: one in so many of a response's, so that a burst of
// overlapping scrapes leaves no more behind than one scrape uses.
inline constexpr std::size_t kBuffersPerKeptBuffer = 2;
// A buffer larger than a table piece of ordinary rows needs (a family of records of many
// megabytes) is given back instead of kept.
inline constexpr std::size_t kLargestKeptBuffer = 256 * 1024;

// A text buffer's first room: a page, grown by doubling, so that small families allocate once.
inline constexpr std::size_t kFirstTextBufferBytes = 4096;

}  // namespace mailtally::metrics::encoding_tuning

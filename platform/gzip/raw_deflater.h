#pragma once

// Deflates one block of a larger stream on its own (RFC 1951, no wrapper), so that blocks can be
// compressed side by side and concatenated: each starts afresh, its matches within itself, and
// ends on a byte boundary with a sync flush, the last one with the final block.

#include <zlib.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mailtally::gzip {

class RawDeflater {
 public:
  static Result<RawDeflater> create(int level);

  RawDeflater(RawDeflater&& other) noexcept;
  RawDeflater& operator=(RawDeflater&& other) noexcept;
  ~RawDeflater();

  // Appends the deflated input to output.
  Status deflateBlock(std::string_view input, bool last, std::string& output);

 private:
  explicit RawDeflater(std::unique_ptr<z_stream> stream);

  std::unique_ptr<z_stream> stream_;
  // Where each block is deflated before it is appended to the output; kept for the next block.
  std::unique_ptr<char[]> scratch_;
  std::size_t scratchSize_ = 0;
};

// The ten header bytes GzipWriter's zlib writes for the level: no name, comment or time.
std::string gzipHeader(int level);

// CRC-32 and length of the whole input, little-endian, as the member ends.
std::string gzipTrailer(uLong crc, std::size_t length);

}  // namespace mailtally::gzip

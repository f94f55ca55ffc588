#pragma once

// A source of bytes: a connection to the statistics service, or a reply held in memory.

#include <cstddef>
#include <limits>
#include <string>

#include "platform/base/result.h"

namespace mailtally::dovecot {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads at most `size` bytes into `buffer` and returns how many; 0 means the end of the stream.
  // Returns as soon as some bytes are there, without waiting to fill the buffer.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// A reply held in memory, handed out in chunks of at most `chunkSize` bytes, so that tests can
// cut it at any point.
class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string text,
                        std::size_t chunkSize = std::numeric_limits<std::size_t>::max());

  Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  std::string text_;
  std::size_t chunkSize_;
  std::size_t position_ = 0;
};

}  // namespace mailtally::dovecot

#pragma once

// A destination of bytes: a response body, a gzip stream, a file. A write either takes all the
// bytes or fails; after a failure the destination is not written again.

#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mailtally {

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Status write(std::string_view bytes) = 0;

  // Like write, but may return while the bytes are still going out, so that the caller can
  // prepare its next piece meanwhile. The bytes must stay valid and unchanged until the next call
  // of write, writeLater or settle, each of which waits for them first; their failure shows
  // there. By default the same as write.
  virtual Status writeLater(std::string_view bytes) { return write(bytes); }
  // The same for several pieces in order, as one write where the destination can: a response
  // then sends them together. By default each is written at once.
  virtual Status writeLater(std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
      if (Status written = write(piece); !written) {
        return written;
      }
    }
    return {};
  }
  // Waits until what writeLater was given has gone out, and returns its failure if any.
  virtual Status settle() { return {}; }
};

// Collects everything written, for tests and for building a body in memory.
class StringWriter final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

}  // namespace mailtally

#pragma once

// A destination of bytes: a response body, a gzip stream, a file. A write either takes all the
// bytes or fails; after a failure the destination is not written again.

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mailtally {

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Status write(std::string_view bytes) = 0;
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

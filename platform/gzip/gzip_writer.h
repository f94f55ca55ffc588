#pragma once

// A gzip stream (RFC 1952) that compresses into a downstream writer: a header with no file name,
// comment or modification time, the deflated bytes, and the trailer written by finish().

#include <functional>
#include <memory>
#include <string_view>

#include "platform/base/result.h"
#include "platform/gzip/tuning.h"

namespace mailtally::gzip {

class GzipWriter {
 public:
  // Receives the compressed bytes in pieces of up to about 32 KiB.
  using Downstream = std::function<Status(std::string_view bytes)>;
  static constexpr int kDefaultLevel = gzip::kDefaultLevel;

  static Result<GzipWriter> create(Downstream downstream, int level = kDefaultLevel);

  GzipWriter(GzipWriter&& other) noexcept;
  GzipWriter& operator=(GzipWriter&& other) noexcept;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  ~GzipWriter();

  // Compresses the bytes; compressed output goes downstream as it accumulates. After a failed
  // downstream write every write returns that failure.
  Status write(std::string_view bytes);

  // Compresses what is left and writes the trailer. The trailer is written even after a failed
  // downstream write, so that a reader which got everything else can still check it; the first
  // failure is returned. Later calls do nothing.
  Status finish();

 private:
  struct State;
  explicit GzipWriter(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace mailtally::gzip

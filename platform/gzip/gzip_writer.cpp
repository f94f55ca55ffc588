#include "platform/gzip/gzip_writer.h"

#include <zlib.h>

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "platform/gzip/tuning.h"

namespace mailtally::gzip {
namespace {

// Window bits 15 plus 16 ask zlib for the gzip wrapper rather than the zlib one.
constexpr int kGzipWindowBits = 15 + 16;
constexpr std::size_t kOutputSize = kOutputChunkSize;

}  // namespace

struct GzipWriter::State {
  explicit State(Downstream target) : downstream(std::move(target)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { deflateEnd(&stream); }

  // Runs deflate until it wants more input (or, when finishing, until the end), sending every
  // filled output block downstream. Output is sent even after a failure when finishing.
  Status deflateAll(int flush) {
    for (;;) {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      const int status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) {
        return Error("gzip: compressor state is broken");
      }
      const std::size_t produced = output.size() - stream.avail_out;
      if (produced > 0 && (!failure || flush == Z_FINISH)) {
        Status sent = downstream(std::string_view(output.data(), produced));
        if (!sent && !failure) {
          failure = sent.error();
        }
      }
      if (flush == Z_FINISH ? status == Z_STREAM_END : stream.avail_out != 0) {
        break;
      }
    }
    if (failure) {
      return *failure;
    }
    return {};
  }

  Downstream downstream;
  z_stream stream{};
  std::array<char, kOutputSize> output{};
  std::optional<Error> failure;
  bool finished = false;
};

Result<GzipWriter> GzipWriter::create(Downstream downstream, int level) {
  auto state = std::make_unique<State>(std::move(downstream));
  const int status = deflateInit2(&state->stream, level, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                                  Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    // deflateEnd in the destructor copes with a stream that never started.
    return Error(status == Z_MEM_ERROR
                     ? "gzip: out of memory"
                     : "gzip: invalid compression level " + std::to_string(level));
  }
  return GzipWriter(std::move(state));
}

GzipWriter::GzipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipWriter::GzipWriter(GzipWriter&& other) noexcept = default;
GzipWriter& GzipWriter::operator=(GzipWriter&& other) noexcept = default;
GzipWriter::~GzipWriter() = default;

Status GzipWriter::write(std::string_view bytes) {
  if (state_->failure) {
    return *state_->failure;
  }
  if (state_->finished) {
    return Error("gzip: write after finish");
  }
  while (!bytes.empty()) {
    // avail_in is narrower than size_t: feed huge writes in slices.
    const std::size_t slice = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
    state_->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    state_->stream.avail_in = static_cast<uInt>(slice);
    Status status = state_->deflateAll(Z_NO_FLUSH);
    if (!status) {
      return status;
    }
    bytes.remove_prefix(slice);
  }
  return {};
}

Status GzipWriter::finish() {
  if (state_->finished) {
    return {};
  }
  state_->finished = true;
  state_->stream.avail_in = 0;
  return state_->deflateAll(Z_FINISH);
}

}  // namespace mailtally::gzip

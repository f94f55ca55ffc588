#include "platform/gzip/raw_deflater.h"

#include <limits>
#include <memory>
#include <utility>

#include "platform/gzip/tuning.h"

namespace mailtally::gzip {
namespace {

// Negative window bits ask zlib for a raw stream without header or trailer.
constexpr int kRawWindowBits = -15;
// Beyond deflateBound: the sync flush's empty stored block and the bits before it.
constexpr std::size_t kFlushMargin = 16;

}  // namespace

Result<RawDeflater> RawDeflater::create(int level) {
  // On the heap because zlib's internal state points back to its z_stream: moving a RawDeflater
  // moves only the pointer, and the address zlib knows stays valid.
  auto stream = std::make_unique<z_stream>();
  const int status = deflateInit2(stream.get(), level, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                                  Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    return Error(status == Z_MEM_ERROR
                     ? "gzip: out of memory"
                     : "gzip: invalid compression level " + std::to_string(level));
  }
  return RawDeflater(std::move(stream));
}

RawDeflater::RawDeflater(std::unique_ptr<z_stream> stream) : stream_(std::move(stream)) {}
RawDeflater::RawDeflater(RawDeflater&& other) noexcept
    : stream_(std::move(other.stream_)),
      scratch_(std::move(other.scratch_)),
      scratchSize_(std::exchange(other.scratchSize_, 0)) {}
RawDeflater& RawDeflater::operator=(RawDeflater&& other) noexcept {
  if (this != &other) {
    if (stream_) {
      deflateEnd(stream_.get());
    }
    stream_ = std::move(other.stream_);
    scratch_ = std::move(other.scratch_);
    scratchSize_ = std::exchange(other.scratchSize_, 0);
  }
  return *this;
}
RawDeflater::~RawDeflater() {
  if (stream_) {
    deflateEnd(stream_.get());
  }
}

Status RawDeflater::deflateBlock(std::string_view input, bool last, std::string& output) {
  z_stream& stream = *stream_;
  if (deflateReset(&stream) != Z_OK) {
    return Error("gzip: compressor state is broken");
  }
  // Blocks are far smaller than avail_in can count.
  if (input.size() > std::numeric_limits<uInt>::max() / 2) {
    return Error("gzip: block too large");
  }
  // Into the deflater's own buffer, then the bytes produced onto the output: a buffer of the
  // bound's size made for every block was zeroed and faulted in page by page each time, ten
  // times the bytes a text block deflates to. Left uninitialised, only the pages deflate writes
  // are touched.
  const std::size_t bound = deflateBound(&stream, static_cast<uLong>(input.size())) + kFlushMargin;
  if (scratchSize_ < bound) {
    scratch_ = std::make_unique_for_overwrite<char[]>(bound);
    scratchSize_ = bound;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(scratch_.get());
    stream.avail_out = static_cast<uInt>(scratchSize_);
    const int status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR) {
      return Error("gzip: compressor state is broken");
    }
    output.append(scratch_.get(), scratchSize_ - stream.avail_out);
    const bool complete = last ? status == Z_STREAM_END : stream.avail_out != 0;
    if (complete) {
      return {};
    }
  }
}

std::string gzipHeader(int level) {
  // The extra flags zlib sets: 2 for the slowest level, 4 for the fastest ones.
  const char extraFlags = level == 9 ? 2 : (level >= 0 && level < 2 ? 4 : 0);
  constexpr char kUnix = 3;
  return std::string{'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, extraFlags, kUnix};
}

std::string gzipTrailer(uLong crc, std::size_t length) {
  const auto size = static_cast<std::uint32_t>(length);  // ISIZE is the length modulo 2^32
  std::string trailer(8, '\0');
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first: a length of 300, 0x12c, gives 2c 01 00 00 in the last four bytes.
    trailer[i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    trailer[4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  }
  return trailer;
}

}  // namespace mailtally::gzip

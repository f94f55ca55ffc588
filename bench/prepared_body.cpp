/*
 * Loads a saved exposition body from disk, cuts it into one piece per metric family or message,
 * and sends those pieces to an HTTP response either as they are or through zlib as one gzip
 * stream. The loaders do all the reading and checking up front, so a writer only walks the pieces
 * in order. The pieces are views into the loaded bytes, which must stay in place and unchanged
 * while they are used.
 */
#include "bench/prepared_body.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace mailtally::bench {
namespace {

Result<std::string> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return Error("cannot read " + path);
  }
  return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Cuts before each line that starts with "# HELP ", leaving the newline with the piece before it.
// "# HELP a\nx 1\n# HELP b\n" gives a first piece of 13 bytes. An empty body gives no pieces.
std::vector<std::string_view> textFamilies(std::string_view body) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t next = body.find("\n# HELP ", start);
    next = next == std::string_view::npos ? body.size() : next + 1;
    pieces.push_back(body.substr(start, next - start));
    start = next;
  }
  return pieces;
}

// Each message follows its length, stored as a varint of seven bits per byte, lowest first, with
// the high bit set on all but the last. Bytes AC 02 give 44 + (2 << 7) = 300. A piece keeps its
// length prefix, so the pieces joined together are the body again.
Result<std::vector<std::string_view>> delimitedMessages(std::string_view body) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t position = start;
    std::uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
      // A tenth byte is shifted by 63; an eleventh would shift past the 64 bits of length, which
      // is undefined.
      if (position == body.size() || shift > 63) {
        return Error("a message length is cut off or too long");
      }
      const auto byte = static_cast<unsigned char>(body[position++]);
      length |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        break;
      }
    }
    // Comparing with the bytes left avoids adding a huge length to position, which could wrap
    // around.
    if (length > body.size() - position) {
      return Error("a message runs past the end of the body");
    }
    const std::size_t end = position + static_cast<std::size_t>(length);
    pieces.push_back(body.substr(start, end - start));
    start = end;
  }
  return pieces;
}

struct DeflateStream {
  z_stream stream{};
  bool ready = false;
  explicit DeflateStream(int level) {
    // 15 window bits plus 16: a gzip header and trailer around the deflate stream.
    ready = deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  // Not copyable, because zlib's internal state belongs to this one z_stream and deflateEnd must
  // free it once.
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  ~DeflateStream() {
    if (ready) {
      deflateEnd(&stream);
    }
  }
};

}  // namespace

Result<PreparedBody> loadTextBody(const std::string& path) {
  auto bytes = readFile(path);
  if (!bytes) {
    return bytes.error();
  }
  PreparedBody body{std::move(bytes).value(), {}};
  // Cut only after the bytes have moved into body, since the pieces point into that string.
  body.pieces = textFamilies(body.bytes);
  return body;
}

Result<PreparedBody> loadDelimitedBody(const std::string& path) {
  auto bytes = readFile(path);
  if (!bytes) {
    return bytes.error();
  }
  PreparedBody body{std::move(bytes).value(), {}};
  auto pieces = delimitedMessages(body.bytes);
  if (!pieces) {
    return Error(path + ": " + pieces.error().message());
  }
  body.pieces = std::move(pieces).value();
  return body;
}

// Stops at the first failed write; pieces before it have already been handed over.
bool writePieces(const PreparedBody& body, http::ResponseWriter& response) {
  for (const std::string_view piece : body.pieces) {
    if (!response.write(piece)) {
      return false;
    }
  }
  return true;
}

bool writeGzipped(const PreparedBody& body, int level, http::ResponseWriter& response) {
  DeflateStream compressor(level);
  // Checked before Content-Encoding is set, so the plain error reply is not labelled as gzip.
  if (!compressor.ready) {
    http::writeError(response, "cannot start zlib", 500);
    return false;
  }
  response.headers().set("Content-Encoding", "gzip");
  constexpr std::size_t kOutputSize = 32 * 1024;
  const auto output = std::make_unique<unsigned char[]>(kOutputSize);
  z_stream& stream = compressor.stream;
  // Runs deflate until it leaves room in the output buffer, the sign that it has taken all input
  // and has nothing more to hand out for this flush mode. 70 KiB of output takes three rounds: 32,
  // 32 and 6. If the output ends exactly at a full buffer, one more round produces nothing and
  // ends the loop.
  auto drain = [&](int flush) {
    do {
      stream.next_out = output.get();
      stream.avail_out = kOutputSize;
      if (deflate(&stream, flush) == Z_STREAM_ERROR) {
        return false;
      }
      const std::size_t produced = kOutputSize - stream.avail_out;
      // Without a flush, deflate may hold a small piece back and produce no output yet.
      if (produced > 0 &&
          !response.write({reinterpret_cast<const char*>(output.get()), produced})) {
        return false;
      }
    } while (stream.avail_out == 0);
    return true;
  };
  for (const std::string_view piece : body.pieces) {
    // The cast only satisfies zlib's non-const pointer type; deflate does not write to its input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    if (!drain(Z_NO_FLUSH)) {
      return false;
    }
  }
  // Emits what deflate still holds plus the gzip trailer, without which the stream would be
  // incomplete.
  return drain(Z_FINISH);
}

}  // namespace mailtally::bench

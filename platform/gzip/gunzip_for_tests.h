#pragma once

// For tests of what the gzip writers produce: inflates a whole gzip stream with zlib itself.

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailtally::gzip {

// The inflated bytes of exactly one gzip member that ends cleanly with a good trailer and has
// nothing after it; nothing for anything else.
inline std::optional<std::string> gunzipWhole(std::string_view compressed) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return std::nullopt;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string output;
  std::vector<char> buffer(1 << 16);
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    output.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) {
    return std::nullopt;
  }
  return output;
}

}  // namespace mailtally::gzip

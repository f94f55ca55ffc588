#pragma once

// Scrape bodies saved in advance, cut into the pieces the metrics endpoint writes (one per
// family), and sent as they are or gzip-compressed afresh on every request.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/response_writer.h"

namespace mailtally::bench {

struct PreparedBody {
  std::string bytes;
  std::vector<std::string_view> pieces;  // into bytes
};

// A text-format body, cut before every "# HELP" line.
Result<PreparedBody> loadTextBody(const std::string& path);
// A body of length-delimited protobuf messages, one piece per message.
Result<PreparedBody> loadDelimitedBody(const std::string& path);

// Writes the pieces; false once the client has gone.
bool writePieces(const PreparedBody& body, http::ResponseWriter& response);

// Compresses the pieces into one gzip stream at `level` on the calling thread, with zlib alone,
// and writes it in pieces of 32 KiB. Sets Content-Encoding. False once the client has gone.
bool writeGzipped(const PreparedBody& body, int level, http::ResponseWriter& response);

}  // namespace mailtally::bench

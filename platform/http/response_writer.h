#pragma once

// The face a handler answers through, and the handler type itself.

#include <functional>
#include <span>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/header_map.h"
#include "platform/http/request.h"

namespace mailtally::http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The header fields to send. Changes made after writeHeader (or after the first write) are not
  // sent.
  virtual HeaderMap& headers() = 0;

  // Sets the status code; only the first call counts. A code outside 100 to 999 is sent as 500.
  virtual void writeHeader(int status) = 0;

  // Appends bytes to the body, with status 200 when writeHeader has not been called. Blocks while
  // the client is slow to read, so a response is never held in memory whole. Fails once the
  // client has gone, and for responses that carry no body (status 1xx, 204, 304).
  virtual Status write(std::string_view bytes) = 0;

  // Like write, but may return while the bytes are still going out, so that the handler can
  // prepare its next piece meanwhile. The bytes must stay valid and unchanged until the next call
  // of write, writeLater or settle, or until the handler returns; their failure shows at that
  // next call. By default the same as write.
  virtual Status writeLater(std::string_view bytes) { return write(bytes); }
  // The same for several pieces in order, sent together where the response can. By default
  // each is written at once.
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

// A handler is a blocking call: it runs on a thread of its own and may take its time.
using Handler = std::function<void(const Request& request, ResponseWriter& response)>;

// Answers with the status, Content-Type "text/plain; charset=utf-8", X-Content-Type-Options
// "nosniff" and the text followed by a line feed as the body.
void writeError(ResponseWriter& response, std::string_view text, int status);

}  // namespace mailtally::http

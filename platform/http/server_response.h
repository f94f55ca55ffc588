#pragma once

// The server side of one response: decides its framing (Content-Length, chunked, or delimited
// by closing the connection), fills in the headers the server owns and streams the body into a
// byte sink with bounded buffering.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/response_writer.h"

namespace mailtally::http {

// Where the bytes of a response go: send blocks until every piece has been written, or fails.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status send(std::span<const std::string_view> pieces) = 0;
};

// What the framing of a response depends on in its request.
struct ResponseContext {
  bool headRequest = false;
  bool http11 = true;              // chunked bodies are understood
  bool keepAliveRequested = true;  // by the request's version and Connection header
  std::string date;                // the value for the Date header
};

class ServerResponse final : public ResponseWriter {
 public:
  // A handler that writes at most this much and returns gets a Content-Length.
  static constexpr std::size_t kBufferBeforeChunking = 2048;
  // Once streaming, body bytes go out in pieces of about this size.
  static constexpr std::size_t kStreamBuffer = 4096;

  ServerResponse(ByteSink& sink, ResponseContext context);

  HeaderMap& headers() override { return headers_; }
  void writeHeader(int status) override;
  Status write(std::string_view bytes) override;

  // Sends whatever is still due once the handler has returned: the header if it has not gone
  // out, buffered bytes and the last chunk.
  Status finish();

  // Whether the connection may carry another request after this response.
  bool keepsConnection() const { return !closeAfter_ && !failure_; }

 private:
  enum class Framing { kUndecided, kNoBody, kContentLength, kChunked, kUntilClose };

  bool bodyAllowed() const;
  void commit(bool handlerDone, std::string_view extra);
  void decideConnection();
  Status send(std::string_view extra, bool last);

  ByteSink& sink_;
  ResponseContext context_;
  HeaderMap headers_;
  HeaderMap sentHeaders_;
  int status_ = 0;
  std::optional<std::uint64_t> declaredLength_;
  std::uint64_t bodyBytes_ = 0;
  Framing framing_ = Framing::kUndecided;
  std::string head_;
  std::string buffered_;
  bool closeAfter_ = false;
  std::optional<Error> failure_;
};

}  // namespace mailtally::http

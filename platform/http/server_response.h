#pragma once

// The server side of one response: decides its framing (Content-Length, chunked, or delimited
// by closing the connection), fills in the headers the server owns and streams the body into a
// byte sink with bounded buffering.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/response_writer.h"

namespace mailtally::http {

// Where the bytes of a response go: send blocks until every piece has been written, or fails.
// startSend returns at once and awaitSend waits for that send and returns its result; the bytes
// must stay valid until then, and one send at a time is started. By default startSend sends at
// once.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status send(std::span<const std::string_view> pieces) = 0;
  virtual void startSend(std::span<const std::string_view> pieces) { started_ = send(pieces); }
  virtual Status awaitSend() { return std::exchange(started_, Status()); }

 private:
  Status started_;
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
  // A send still under way points into this response: it is waited for.
  ~ServerResponse() override;
  ServerResponse(const ServerResponse&) = delete;
  ServerResponse& operator=(const ServerResponse&) = delete;

  HeaderMap& headers() override { return headers_; }
  void writeHeader(int status) override;
  Status write(std::string_view bytes) override;
  // Large pieces go out while the handler goes on; small ones are buffered as by write.
  Status writeLater(std::string_view bytes) override;
  // Pieces that together fill more than the stream buffer go out as one chunk in one send.
  Status writeLater(std::span<const std::string_view> pieces) override;
  Status settle() override;

  // Sends whatever is still due once the handler has returned: the header if it has not gone
  // out, buffered bytes and the last chunk.
  Status finish();

  // Whether the connection may carry another request after this response.
  bool keepsConnection() const { return !closeAfter_ && !failure_; }

 private:
  enum class Framing { kUndecided, kNoBody, kContentLength, kChunked, kUntilClose };

  // One send's bytes: what was due of the head and the buffer, the chunk framing and the
  // caller's piece. Built in place, since the pieces point into its strings.
  struct Outgoing {
    std::string head;
    std::string buffered;
    std::string sizeLine;
    std::vector<std::string_view> pieces;
  };

  Status writeBody(std::span<const std::string_view> pieces, bool later);
  bool bodyAllowed() const;
  void commit(bool handlerDone, std::span<const std::string_view> extra);
  void decideConnection();
  void takeOutgoing(Outgoing& out, std::span<const std::string_view> extra, bool last);
  Status send(std::span<const std::string_view> extra, bool last);
  void startSend(std::span<const std::string_view> extra);
  Status noteSent(Status sent);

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
  std::unique_ptr<Outgoing> pending_;  // started, not yet awaited
};

}  // namespace mailtally::http

#include "platform/http/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
// Beast 1.74's parser trips GCC 12's flow analysis with sanitizers on: a false alarm in the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/read.hpp>
#pragma GCC diagnostic pop
#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <stop_token>
#include <type_traits>
#include <vector>

#include "platform/http/http_date.h"
#include "platform/http/lingering_close.h"
#include "platform/http/request_checks.h"
#include "platform/http/request_head_parser.h"
#include "platform/http/request_head_reader.h"
#include "platform/http/server_response.h"
#include "platform/http/socket_address.h"
#include "platform/http/tls_context.h"
#include "platform/http/tls_opening.h"
#include "platform/http/write_completion.h"

namespace mailtally::http::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;
using boost::system::error_code;

constexpr std::uint32_t kMaxHeaderBytes = (1u << 20) + 4096;
constexpr std::uint64_t kMaxOptionsBodyBytes = 4096;
// Makes an awaited operation store its error in the given variable instead of throwing, so the
// caller can choose between an answer and a silent close.
constexpr auto kNoThrow = [](error_code& error) {
  return asio::redirect_error(asio::use_awaitable, error);
};

// Beast keeps its HTTP errors in one category, so any of them identifies it. The two excluded ones
// mean that the client stopped sending, which leaves nothing to answer. The size limit errors
// belong to the category too, so callers must test for those first.
bool isParseError(const error_code& error) {
  return error.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         error != bhttp::error::end_of_stream && error != bhttp::error::partial_message;
}

void answerGlobalOptions(const Request&, ResponseWriter& response) {
  response.headers().set("Content-Length", "0");
  response.writeHeader(200);
}

void refuseAsteriskTarget(const Request& request, ResponseWriter& response) {
  if (request.atLeastHttp11()) {
    response.headers().set("Connection", "close");
  }
  response.writeHeader(400);
}

// What run does after a request: go on reading, close so that the response still arrives, or close
// at once because nothing more can usefully be sent.
enum class Next { kNextRequest, kClose, kDrop };

// What a handler thread and the connection share while one request is answered.
struct Exchange {
  Exchange(Request incoming, ByteSink& sink, ResponseContext context,
           const asio::any_io_executor& strand)
      : request(std::move(incoming)), response(sink, std::move(context)), finished(strand) {}
  Request request;
  ServerResponse response;
  std::shared_ptr<const ServingPolicy> policy;  // as it stood when the request came
  asio::steady_timer finished;                  // cancelled once the handler is done
  std::stop_source clientGone;                  // requested by the connection, read by the handler
  bool watching = false;                        // a read for the client's hang-up is under way
  bool done = false;
  bool handlerFailed = false;
};

template <typename Stream>
class Connection;

tcp::socket& socketOf(tcp::socket& socket) {
  return socket;
}
tcp::socket& socketOf(TlsStream& stream) {
  return stream.next_layer();
}

// Waits until a request may be read, without holding a buffer while the connection is idle.
asio::awaitable<error_code> awaitRequest(tcp::socket& socket, beast::flat_buffer&) {
  error_code error;
  co_await socket.async_wait(tcp::socket::wait_read, kNoThrow(error));
  co_return error;
}
// A TLS stream may hold decrypted bytes that the socket no longer shows as readable, so one
// byte is read instead; OpenSSL keeps the rest of its record.
asio::awaitable<error_code> awaitRequest(TlsStream& stream, beast::flat_buffer& buffer) {
  error_code error;
  const std::size_t got = co_await stream.async_read_some(buffer.prepare(1), kNoThrow(error));
  buffer.commit(got);
  co_return error;
}

// What a handler thread runs for one request. Shared ownership keeps the exchange and the
// connection alive for it even if the connection's coroutine should end first; the ticket,
// declared first and so destroyed last, tells the end of serving once both are gone.
template <typename Stream>
struct HandlerTask {
  HandlerTasks::Ticket ticket;
  std::shared_ptr<Connection<Stream>> connection;
  std::shared_ptr<Exchange> exchange;
  // A copy, since a built-in handler is a local variable of the coroutine that starts the task.
  Handler handler;
  void operator()() const;
};

// Serves one connection over a TCP socket or a TLS stream: the same code for both.
template <typename Stream>
class Connection final : public ByteSink, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(Stream stream, std::string localAddress, std::string remoteAddress,
             ConnectionEnvironment& environment, std::shared_ptr<const ServingPolicy> policy)
      : stream_(std::move(stream)),
        strand_(stream_.get_executor()),
        localAddress_(std::move(localAddress)),
        remoteAddress_(std::move(remoteAddress)),
        environment_(environment),
        policy_(std::move(policy)) {}

  asio::awaitable<void> run();
  Status send(std::span<const std::string_view> pieces) override;
  void startSend(std::span<const std::string_view> pieces) override;
  Status awaitSend() override;

 private:
  asio::awaitable<Next> serveRequest();
  // Coroutine parameters are references or plain values: GCC 12 mishandles class-type
  // temporaries passed to coroutines.
  asio::awaitable<Next> answer(Request& request, bool keepAliveRequested);
  asio::awaitable<Next> refuse(int status, std::string_view detail);
  // While the handler of the exchange runs: notices the client closing or resetting the
  // connection and requests the exchange's stop.
  void watchForHangUp(std::shared_ptr<Exchange> exchange);
  asio::awaitable<bool> writeAll(std::string_view bytes);
  Error writeFailure(const error_code& error) const;
  friend struct HandlerTask<Stream>;

  Stream stream_;
  const asio::any_io_executor strand_;
  beast::flat_buffer buffer_;
  const std::string localAddress_;
  const std::string remoteAddress_;
  ConnectionEnvironment& environment_;
  const std::shared_ptr<const ServingPolicy> policy_;

  // The write a handler thread has started and not yet waited for.
  struct PendingWrite {
    std::vector<asio::const_buffer> buffers;
    WriteCompletion completion;
  };
  // Null when no write is outstanding. Only the sending side changes the pointer; the strand works
  // on the object through a reference.
  std::unique_ptr<PendingWrite> pending_;
};

template <typename Stream>
asio::awaitable<void> Connection<Stream>::run() {
  const std::shared_ptr<ConnectionRegistry::Entry> entry =
      environment_.registry.add(socketOf(stream_));
  Next next = entry ? Next::kNextRequest : Next::kDrop;
  try {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      if (next == Next::kNextRequest) {
        error_code error;
        co_await stream_.async_handshake(TlsStream::server, kNoThrow(error));
        next = error ? Next::kDrop : next;
      }
    }
    while (next == Next::kNextRequest) {
      if (buffer_.size() == 0) {
        buffer_.shrink_to_fit();  // An idle connection holds no buffer.
        const error_code error = co_await awaitRequest(stream_, buffer_);
        if (error) {
          next = Next::kDrop;
          break;
        }
      }
      next = co_await serveRequest();
    }
  } catch (const std::exception&) {
    next = Next::kDrop;  // Out of memory or the like: this connection ends, the others go on.
  }
  if (entry) {
    environment_.registry.remove(entry);
  }
  if (next == Next::kClose) {
    closeAfterLingering(std::move(stream_));
  } else {
    error_code ignored;
    socketOf(stream_).close(ignored);
  }
}

template <typename Stream>
asio::awaitable<Next> Connection<Stream>::serveRequest() {
  RequestHeadParser parser;
  parser.header_limit(kMaxHeaderBytes);
  // Beast 1.74 refuses every body when the limit is "none", so the largest value stands for it.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  const HeadReading head = co_await readRequestHead(stream_, buffer_, parser);
  if (head.folded) {
    co_return co_await refuse(400, "obsolete line folding");
  }
  error_code error = head.error;
  if (error == bhttp::error::header_limit || error == bhttp::error::buffer_overflow) {
    co_return co_await refuse(431, "");
  }
  if (isParseError(error)) {
    co_return co_await refuse(400, "");
  }
  if (error) {
    co_return Next::kDrop;
  }

  Request& request = parser.request();
  request.remoteAddress = remoteAddress_;
  request.received = std::chrono::steady_clock::now();
  if (const std::optional<Refusal> refusal = completeRequest(request)) {
    co_return co_await refuse(refusal->status, refusal->detail);
  }

  bool bodyTooLong = false;
  if (request.target == "*" && request.method == "OPTIONS") {
    // The limit of the parser covers chunked bodies; a declared length is checked here.
    parser.body_limit(kMaxOptionsBodyBytes);
    bodyTooLong = parser.content_length().value_or(0) > kMaxOptionsBodyBytes;
  }
  if (const auto expect = request.header("Expect")) {
    if (!equalsIgnoringCase(*expect, "100-continue")) {
      co_return co_await refuse(417, "");
    }
    if (request.atLeastHttp11() && !parser.is_done()) {
      const bool written = co_await writeAll("HTTP/1.1 100 Continue\r\n\r\n");
      if (!written) {
        co_return Next::kDrop;
      }
    }
  }
  if (!parser.is_done() && !bodyTooLong) {
    co_await bhttp::async_read(stream_, buffer_, parser, kNoThrow(error));
    if (error == bhttp::error::body_limit) {
      bodyTooLong = true;
    } else if (isParseError(error)) {
      co_return co_await refuse(400, "");
    } else if (error) {
      co_return Next::kDrop;
    }
  }
  const bool keepAliveRequested = parser.keep_alive() && !bodyTooLong;
  co_return co_await answer(request, keepAliveRequested);
}

template <typename Stream>
asio::awaitable<Next> Connection<Stream>::answer(Request& request, bool keepAliveRequested) {
  ResponseContext context;
  context.headRequest = request.method == "HEAD";
  context.http11 = request.atLeastHttp11();
  context.keepAliveRequested = keepAliveRequested;
  context.date = formatHttpDate(std::time(nullptr));
  Handler builtIn;
  if (request.target == "*") {
    builtIn = request.method == "OPTIONS" ? answerGlobalOptions : refuseAsteriskTarget;
  }
  const Handler& handler = builtIn ? builtIn : environment_.handler;

  auto exchange =
      std::make_shared<Exchange>(std::move(request), *this, std::move(context), strand_);
  exchange->policy = environment_.currentPolicy();
  for (const auto& [name, value] : exchange->policy->headers) {
    exchange->response.headers().set(name, value);
  }
  exchange->request.clientGone = exchange->clientGone.get_token();
  exchange->finished.expires_at(asio::steady_timer::time_point::max());
  Status started = environment_.workers.run(HandlerTask<Stream>{
      environment_.handlerTasks.enter(), this->shared_from_this(), exchange, handler});
  if (!started) {
    co_return Next::kDrop;
  }
  watchForHangUp(exchange);
  // The watch reads into the buffer, so the next request waits for its end as well.
  while (!exchange->done || exchange->watching) {
    error_code ignored;
    if (exchange->done) {
      socketOf(stream_).cancel(ignored);  // the handler's writes are over: this ends only the watch
    }
    co_await exchange->finished.async_wait(kNoThrow(ignored));
  }
  if (exchange->clientGone.stop_requested()) {
    co_return Next::kDrop;  // the end of the stream has been read already
  }
  const bool keep = exchange->response.keepsConnection() && !exchange->handlerFailed;
  co_return keep ? Next::kNextRequest : Next::kClose;
}

template <typename Stream>
void HandlerTask<Stream>::operator()() const {
  try {
    const ServingPolicy& policy = *exchange->policy;
    if (!policy.admit || policy.admit(exchange->request, exchange->response)) {
      handler(exchange->request, exchange->response);
    }
  } catch (...) {
    exchange->handlerFailed = true;
  }
  (void)exchange->response.finish();  // A client that has gone is noticed by keepsConnection.
  asio::post(connection->strand_, [exchange = exchange] {
    exchange->done = true;
    exchange->finished.cancel();
  });
}

template <typename Stream>
void Connection<Stream>::watchForHangUp(std::shared_ptr<Exchange> exchange) {
  // The bytes of a pipelined request go into the buffer the next request is read from, so that
  // the socket can be watched on; a full buffer ends the watch.
  const std::size_t room = kMaxHeaderBytes - std::min<std::size_t>(buffer_.size(), kMaxHeaderBytes);
  if (room == 0) {
    return;
  }
  exchange->watching = true;
  stream_.async_read_some(
      buffer_.prepare(std::min<std::size_t>(room, 4096)),
      [this, self = this->shared_from_this(), exchange](error_code error, std::size_t count) {
        exchange->watching = false;
        buffer_.commit(count);
        if (exchange->done) {
          exchange->finished.cancel();  // answer() waits for the watch to end
          if (error && error != asio::error::operation_aborted) {
            exchange->clientGone.request_stop();
          }
          return;
        }
        if (error) {
          // The end of the stream, a reset or a broken socket: nobody will read the answer.
          exchange->clientGone.request_stop();
          return;
        }
        watchForHangUp(exchange);
      });
}

template <typename Stream>
asio::awaitable<Next> Connection<Stream>::refuse(int status, std::string_view detail) {
  const std::string response =
      refusalResponse(Refusal{status, std::string(detail)}, policy_->headers);
  const bool written = co_await writeAll(response);
  co_return written ? Next::kClose : Next::kDrop;
}

template <typename Stream>
asio::awaitable<bool> Connection<Stream>::writeAll(std::string_view bytes) {
  error_code error;
  co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), kNoThrow(error));
  co_return !error;
}

// Runs on a handler thread: the write is started on the connection's strand and waited for, so a
// slow client holds back its own handler and nothing else.
template <typename Stream>
Status Connection<Stream>::send(std::span<const std::string_view> pieces) {
  startSend(pieces);
  return awaitSend();
}

template <typename Stream>
void Connection<Stream>::startSend(std::span<const std::string_view> pieces) {
  pending_ = std::make_unique<PendingWrite>();
  PendingWrite& pending = *pending_;
  pending.buffers.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    if (!piece.empty()) {
      pending.buffers.emplace_back(piece.data(), piece.size());
    }
  }
  asio::post(strand_, [this, &pending] {
    asio::async_write(stream_, pending.buffers, [&pending](error_code error, std::size_t) {
      pending.completion.deliver(error);
    });
  });
}

template <typename Stream>
Status Connection<Stream>::awaitSend() {
  if (!pending_) {
    return {};
  }
  const error_code error = pending_->completion.await();
  pending_.reset();
  if (error) {
    return writeFailure(error);
  }
  return {};
}

template <typename Stream>
Error Connection<Stream>::writeFailure(const error_code& error) const {
  std::string reason;
  if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) {
    reason = "use of closed network connection";
  } else if (error.category() == boost::system::system_category()) {
    reason = "write: " + systemErrorText(error.value());
  } else {
    reason = error.message();
  }
  return Error("write tcp " + localAddress_ + "->" + remoteAddress_ + ": " + reason);
}

template <typename Stream>
asio::awaitable<void> runConnection(std::shared_ptr<Connection<Stream>> connection) {
  co_await connection->run();
}

// A connection to a TLS port before its first byte: no TLS state yet, so a client that never
// begins its handshake costs its descriptor and little else.
struct TlsStart {
  tcp::socket socket;
  std::string localAddress;
  std::string remoteAddress;
  ConnectionEnvironment& environment;
  std::shared_ptr<const ServingPolicy> policy;
};

// A TLS handshake goes on to the connection; anything else, most often plain HTTP, is told so in
// plain HTTP, instead of a close that would leave the client guessing.
asio::awaitable<void> startTls(std::shared_ptr<TlsStart> start) {
  ConnectionRegistry& registry = start->environment.registry;
  const std::shared_ptr<ConnectionRegistry::Entry> entry = registry.add(start->socket);
  const Opening opening = entry ? co_await awaitOpening(start->socket) : Opening::gone;
  error_code error;
  if (opening == Opening::somethingElse) {
    const std::string refusal =
        refusalResponse(Refusal{400, "this port speaks TLS; the client sent plain HTTP, use https"},
                        start->policy->headers);
    co_await asio::async_write(start->socket, asio::buffer(refusal), kNoThrow(error));
  }
  if (entry) {
    registry.remove(entry);
  }
  if (opening != Opening::tlsHandshake) {
    if (opening == Opening::somethingElse && !error) {
      closeAfterLingering(std::move(start->socket));
    } else {
      start->socket.close(error);
    }
    co_return;
  }
  auto connection = std::make_shared<Connection<TlsStream>>(
      TlsStream(std::move(start->socket), start->policy->tls->asio()),
      std::move(start->localAddress), std::move(start->remoteAddress), start->environment,
      start->policy);
  co_await connection->run();
}

}  // namespace

void startConnection(tcp::socket socket, std::string localAddress, std::string remoteAddress,
                     ConnectionEnvironment& environment,
                     std::shared_ptr<const ServingPolicy> policy) {
  const asio::any_io_executor strand = socket.get_executor();
  if (policy->tls) {
    auto start = std::make_shared<TlsStart>(TlsStart{std::move(socket), std::move(localAddress),
                                                     std::move(remoteAddress), environment,
                                                     std::move(policy)});
    asio::co_spawn(strand, startTls(std::move(start)), asio::detached);
    return;
  }
  auto connection = std::make_shared<Connection<tcp::socket>>(
      std::move(socket), std::move(localAddress), std::move(remoteAddress), environment,
      std::move(policy));
  asio::co_spawn(strand, runConnection(std::move(connection)), asio::detached);
}

}  // namespace mailtally::http::detail

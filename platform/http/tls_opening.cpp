#include "platform/http/tls_opening.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

namespace mailtally::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr unsigned char kHandshakeRecord = 0x16;
constexpr std::size_t kRecordHeader = 5;
// The longest record a peer may send (2^14 bytes and expansion); longer is left to OpenSSL to
// refuse.
constexpr std::size_t kLongestRecord = kRecordHeader + (1u << 14) + 2048;

std::size_t bytesWaiting(int descriptor) {
  int waiting = 0;
  return ::ioctl(descriptor, FIONREAD, &waiting) == 0 && waiting > 0
             ? static_cast<std::size_t>(waiting)
             : 0;
}

void setLowWaterMark(int descriptor, std::size_t bytes) {
  const int value = static_cast<int>(bytes);
  // Should it fail, readiness comes with the first byte and the next look waits again.
  (void)::setsockopt(descriptor, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
}

bool hungUp(int descriptor) {
  pollfd watched{descriptor, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

ssize_t peek(int descriptor, unsigned char* into, std::size_t size) {
  ssize_t got = 0;
  do {
    got = ::recv(descriptor, into, size, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

asio::awaitable<Opening> awaitOpening(tcp::socket& socket) {
  const int descriptor = socket.native_handle();
  std::size_t wanted = 1;
  for (;;) {
    error_code error;
    co_await socket.async_wait(tcp::socket::wait_read,
                               asio::redirect_error(asio::use_awaitable, error));
    const std::size_t waiting = bytesWaiting(descriptor);
    if (error || waiting == 0) {
      co_return Opening::gone;  // readable without a byte: the client closed or failed
    }
    std::array<unsigned char, kRecordHeader> header{};
    const ssize_t got = peek(descriptor, header.data(), header.size());
    if (got <= 0) {
      co_return Opening::gone;
    }
    if (header[0] != kHandshakeRecord) {
      setLowWaterMark(descriptor, 1);
      co_return Opening::somethingElse;
    }
    const std::size_t record =
        got < static_cast<ssize_t>(kRecordHeader)
            ? kRecordHeader
            : kRecordHeader + (std::size_t{header[3]} << 8 | std::size_t{header[4]});
    if (waiting >= record || record > kLongestRecord) {
      setLowWaterMark(descriptor, 1);  // from here on the TLS stream reads as usual
      co_return Opening::tlsHandshake;
    }
    if (waiting < wanted && hungUp(descriptor)) {
      co_return Opening::gone;  // woken by the close, with the record still short
    }
    wanted = record;
    setLowWaterMark(descriptor, wanted);
  }
}

}  // namespace mailtally::http::detail

/*
 * Ends a connection in stages so that its last answer can still reach the client. The TCP path
 * shuts down sending, then discards input until an error, the byte limit or the timer ends it. The
 * TLS path first attempts its own shutdown under a timer, then hands the bare socket to the TCP
 * path. Pending handlers share ownership of the state, which goes with the last of them.
 */
#include "platform/http/lingering_close.h"

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace mailtally::http::detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// How long, and for how many bytes, a closing connection still reads what the client sends, so
// that the client reads the answer rather than a reset.
constexpr std::chrono::milliseconds kLingerTime(500);
constexpr std::size_t kLingerBytes = 256 * 1024;

struct Lingering {
  explicit Lingering(tcp::socket connection)
      : socket(std::move(connection)), timer(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer timer;
  std::array<char, 4096> scratch{};
  std::size_t drained = 0;
};

void drain(std::shared_ptr<Lingering> state) {
  // Taken before the handler's capture moves the pointer away, since the call still needs the
  // socket and scratch.
  Lingering& lingering = *state;
  lingering.socket.async_read_some(asio::buffer(lingering.scratch),
                                   [state = std::move(state)](error_code error, std::size_t n) {
                                     state->drained += n;
                                     // Full reads of 4096 bytes reach the limit after 64 rounds.
                                     if (error || state->drained >= kLingerBytes) {
                                       state->timer.cancel();
                                       return;
                                     }
                                     drain(state);
                                   });
}

}  // namespace

void closeAfterLingering(tcp::socket socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  auto state = std::make_shared<Lingering>(std::move(socket));
  state->timer.expires_after(kLingerTime);
  // Closes whatever the error: cancelling the timer from drain() merely brings the close forward.
  state->timer.async_wait([state](error_code) {
    error_code closeError;
    state->socket.close(closeError);
  });
  drain(std::move(state));
}

void closeAfterLingering(asio::ssl::stream<tcp::socket> stream) {
  struct Closing {
    explicit Closing(asio::ssl::stream<tcp::socket> connection)
        : stream(std::move(connection)), timer(stream.get_executor()) {}
    asio::ssl::stream<tcp::socket> stream;
    asio::steady_timer timer;
  };
  auto state = std::make_shared<Closing>(std::move(stream));
  state->timer.expires_after(kLingerTime);
  state->timer.async_wait([state](error_code error) {
    // A cancelled wait must not close, as the socket is moving on to the TCP path.
    if (!error) {
      error_code ignored;
      state->stream.next_layer().close(ignored);
    }
  });
  // That path starts a fresh timer, so both stages together can take about a second.
  state->stream.async_shutdown([state](error_code) {
    state->timer.cancel();
    closeAfterLingering(std::move(state->stream.next_layer()));
  });
}

}  // namespace mailtally::http::detail

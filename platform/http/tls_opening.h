#pragma once

// Internal to the server: how a connection to a TLS port begins.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace mailtally::http::detail {

enum class Opening {
  tlsHandshake,   // the first record, whole, is a handshake record
  somethingElse,  // most often plain HTTP
  gone,           // closed or failed before that could be told
};

// Waits until the client's first TLS record has arrived whole, or its first byte shows that it
// is no TLS. The waiting happens in the kernel (the socket's low-water mark), and nothing is
// read, so that a client that never sends, or starts its handshake and stalls, costs its
// descriptor and no TLS state.
boost::asio::awaitable<Opening> awaitOpening(boost::asio::ip::tcp::socket& socket);

}  // namespace mailtally::http::detail

#pragma once

// Internal to the server: the end of a connection that the server closes itself.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace mailtally::http::detail {

// Sends FIN, reads what the client still sends for a short while, then closes, so that the
// client reads the answer rather than a reset. Runs on without the connection.
void closeAfterLingering(boost::asio::ip::tcp::socket socket);

// The same for TLS: sends TLS's close_notify and waits a short while for the client's, so that a
// body delimited by the close cannot be cut short unnoticed, then closes the TCP connection so.
void closeAfterLingering(boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream);

}  // namespace mailtally::http::detail

#pragma once

// Internal to the server: the end of a connection that the server closes itself.

#include <boost/asio/ip/tcp.hpp>

namespace mailtally::http::detail {

// Sends FIN, reads what the client still sends for a short while, then closes, so that the
// client reads the answer rather than a reset. Runs on without the connection.
void closeAfterLingering(boost::asio::ip::tcp::socket socket);

}  // namespace mailtally::http::detail

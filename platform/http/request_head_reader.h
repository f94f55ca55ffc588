#pragma once

// Internal to the server: reading a request head off a connection into the parser.
//
// Beast accepts obsolete line folding and joins the folded lines into one field value. A proxy in
// front of the server may read such a line as a field of its own, or the other way round, and so
// frame the request differently; a folded head is therefore refused instead.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <string_view>

#include "platform/http/request_head_parser.h"

namespace mailtally::http::detail {

struct HeadReading {
  boost::beast::error_code error;  // as Beast's async_read_header reports it
  bool folded = false;             // a line of the head was folded; nothing else is read
};

// Reads until the parser has the whole head, as Beast's async_read_header does; the bytes after
// the head stay in the buffer. Stream is a TCP socket or a TLS stream over one.
template <typename Stream>
boost::asio::awaitable<HeadReading> readRequestHead(Stream& stream,
                                                    boost::beast::flat_buffer& buffer,
                                                    RequestHeadParser& parser);

extern template boost::asio::awaitable<HeadReading> readRequestHead(boost::asio::ip::tcp::socket&,
                                                                    boost::beast::flat_buffer&,
                                                                    RequestHeadParser&);
extern template boost::asio::awaitable<HeadReading> readRequestHead(
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket>&, boost::beast::flat_buffer&,
    RequestHeadParser&);

// Whether head bytes not yet parsed fold a line: a line of the head, up to the empty line that
// ends it, that begins with a space or a tab. `atLineStart` tells that the bytes begin a line (the
// request line has been parsed).
bool foldsALine(std::string_view unparsed, bool atLineStart);

}  // namespace mailtally::http::detail

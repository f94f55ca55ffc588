/*
 * Reads a request head piece by piece, looking at the raw bytes for folded lines before the parser
 * can join them. Each round checks and parses what the buffer holds, then reads more if the head
 * is incomplete. The buffer carries unparsed bytes from round to round and keeps what follows the
 * head for the caller. The result is a finished head, a folded one or an error.
 */
#include "platform/http/request_head_reader.h"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

namespace mailtally::http::detail {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// As much as Beast's own reading asks for at a time.
constexpr std::size_t kReadSize = 65536;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

bool foldsALine(std::string_view unparsed, bool atLineStart) {
  if (atLineStart && unparsed.starts_with("\r\n")) {
    return false;  // the empty line: the head is over
  }
  // Cuts after the last line of the head, so that a body is not mistaken for a fold: "A: b\r\n\r\n
  // x" is searched as "A: b\r\n".
  const std::size_t end = unparsed.find("\r\n\r\n");
  const std::string_view head = end == unparsed.npos ? unparsed : unparsed.substr(0, end + 2);
  if (atLineStart && !head.empty() && isBlank(head.front())) {
    return true;
  }
  for (std::size_t at = head.find('\n'); at != head.npos; at = head.find('\n', at + 1)) {
    // A line feed at the very end decides nothing, as the next line's first byte has not arrived.
    // If the parser takes the bytes up to it, atLineStart covers that byte on the next call.
    if (at + 1 < head.size() && isBlank(head[at + 1])) {
      return true;
    }
  }
  return false;
}

template <typename Stream>
asio::awaitable<HeadReading> readRequestHead(Stream& stream, boost::beast::flat_buffer& buffer,
                                             RequestHeadParser& parser) {
  // Beast's parser takes the request line and then whole fields, so once it has taken any bytes
  // the rest begins a line.
  bool atLineStart = false;
  for (;;) {
    if (buffer.size() > 0) {
      const std::string_view unparsed(static_cast<const char*>(buffer.data().data()),
                                      buffer.size());
      // Must precede put, which would merge the folded lines and leave no trace of them.
      if (foldsALine(unparsed, atLineStart)) {
        co_return HeadReading{{}, true};
      }
      error_code error;
      const std::size_t used = parser.put(buffer.data(), error);
      buffer.consume(used);
      atLineStart = atLineStart || used > 0;
      if (!error && parser.is_header_done()) {
        co_return HeadReading{};
      }
      // need_more is no failure; it leads on to the read below.
      if (error && error != bhttp::error::need_more) {
        co_return HeadReading{error};
      }
      if (!error && used > 0) {
        continue;  // more of the head may be in what is left
      }
    }
    // The buffer is full of bytes the parser cannot use yet, so another read would have no room.
    if (buffer.size() >= buffer.max_size()) {
      co_return HeadReading{bhttp::error::buffer_overflow};
    }
    error_code error;
    // Asking prepare for more than max_size allows would throw. With a limit of 8192 and 8000
    // bytes held, at most 192 are requested.
    const std::size_t wanted = std::min(kReadSize, buffer.max_size() - buffer.size());
    const std::size_t got = co_await stream.async_read_some(
        buffer.prepare(wanted), asio::redirect_error(asio::use_awaitable, error));
    buffer.commit(got);
    if (error == asio::error::eof) {
      // A close before the first byte is the normal end of a kept-alive connection; after that it
      // cuts a request short.
      const bool nothingYet = !parser.got_some() && buffer.size() == 0;
      co_return HeadReading{nothingYet ? bhttp::error::end_of_stream
                                       : bhttp::error::partial_message};
    }
    if (error) {
      co_return HeadReading{error};
    }
  }
}

// The template's body is visible in this source alone, so another stream type needs its own
// instantiation here to link.
template asio::awaitable<HeadReading> readRequestHead(asio::ip::tcp::socket&,
                                                      boost::beast::flat_buffer&,
                                                      RequestHeadParser&);
template asio::awaitable<HeadReading> readRequestHead(asio::ssl::stream<asio::ip::tcp::socket>&,
                                                      boost::beast::flat_buffer&,
                                                      RequestHeadParser&);

}  // namespace mailtally::http::detail

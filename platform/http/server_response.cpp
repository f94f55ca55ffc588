/*
 * Turns a handler's header and body calls into the bytes of one HTTP response and passes them to a
 * ByteSink. Body bytes gather in buffered_ until they outgrow it or finish is called; commit then
 * fixes the framing and builds the head, which takeOutgoing places before the body in the next
 * send. Each write first settles an earlier writeLater, and a failed send is kept in failure_ so
 * that later calls fail too. finish has to come after the last write, as it sends the rest and
 * ends the body.
 */
#include "platform/http/server_response.h"

#include <charconv>
#include <vector>

#include "platform/http/content_sniffing.h"
#include "platform/http/status_text.h"

namespace mailtally::http {
namespace {

std::optional<std::uint64_t> parseContentLength(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one decimal number that fits: "12 ", "+5" and "12a" are all refused.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A header value on one line: line breaks become blanks, blanks at the ends go.
void appendFieldValue(std::string& out, std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  // A line break left in the value would let the rest of it be read as a further header field.
  for (char c : value) {
    out += (c == '\r' || c == '\n') ? ' ' : c;
  }
}

// An HTTP/1.0 client gets an HTTP/1.0 answer: it then knows that, without "Connection:
// keep-alive", the connection ends with this response.
std::string serializeHead(bool http11, int status, const HeaderMap& headers) {
  std::string head = (http11 ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(status) + " ";
  const std::string_view reason = statusText(status);
  head += reason.empty() ? "status code " + std::to_string(status) : std::string(reason);
  head += "\r\n";
  for (const HeaderMap::Field& field : headers.fields()) {
    if (!isHttpToken(field.name)) {
      continue;  // Such a name would break the framing of the whole response.
    }
    head += field.name;
    head += ": ";
    appendFieldValue(head, field.value);
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

std::string chunkSizeLine(std::size_t size) {
  // The size is written in hexadecimal, so 300 bytes give "12c". A 64-bit size needs at most 16
  // digits, so the conversion cannot run out of room.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, size, 16);
  (void)error;
  std::string line(digits, end);
  line += "\r\n";
  return line;
}

}  // namespace

ServerResponse::ServerResponse(ByteSink& sink, ResponseContext context)
    : sink_(sink), context_(std::move(context)) {}

// A send begun by writeLater still reads from pending_, so it has to end before the members go.
ServerResponse::~ServerResponse() {
  (void)settle();
}

void ServerResponse::writeHeader(int status) {
  if (status_ != 0) {
    return;
  }
  status_ = (status < 100 || status > 999) ? 500 : status;
  // The copy fixes what is sent; later changes to headers_ do not reach it.
  sentHeaders_ = headers_;
  if (const auto length = sentHeaders_.get("Content-Length")) {
    declaredLength_ = parseContentLength(*length);
    if (!declaredLength_) {
      // Without the unreadable value, commit is free to choose the framing itself.
      sentHeaders_.remove("Content-Length");
    }
  }
}

bool ServerResponse::bodyAllowed() const {
  return !(status_ >= 100 && status_ < 200) && status_ != 204 && status_ != 304;
}

Status ServerResponse::write(std::string_view bytes) {
  return writeBody(std::span(&bytes, 1), false);
}

Status ServerResponse::writeLater(std::string_view bytes) {
  return writeBody(std::span(&bytes, 1), true);
}

Status ServerResponse::writeLater(std::span<const std::string_view> pieces) {
  return writeBody(pieces, true);
}

Status ServerResponse::settle() {
  if (pending_) {
    const Status sent = noteSent(sink_.awaitSend());
    // Only now may the buffers go, since the sink was reading from them until awaitSend returned.
    pending_.reset();
    return sent;
  }
  return failure_ ? Status(*failure_) : Status();
}

Status ServerResponse::writeBody(std::span<const std::string_view> pieces, bool later) {
  if (Status settled = settle(); !settled) {
    return settled;
  }
  writeHeader(200);
  if (!bodyAllowed()) {
    return Error("http: request method or response status code does not allow body");
  }
  std::size_t size = 0;
  for (const std::string_view piece : pieces) {
    size += piece.size();
  }
  // Refused before anything is counted or buffered: with 10 bytes declared and 8 accepted, a piece
  // of 3 is turned down whole and the count stays at 8.
  if (declaredLength_ && bodyBytes_ + size > *declaredLength_) {
    return Error("http: wrote more than the declared Content-Length");
  }
  bodyBytes_ += size;
  const auto buffer = [&] {
    for (const std::string_view piece : pieces) {
      buffered_.append(piece);
    }
    return Status();
  };
  if (framing_ == Framing::kUndecided) {
    if (buffered_.size() + size <= kBufferBeforeChunking) {
      return buffer();
    }
    // The pieces are passed along so that the content type can be judged from them too; they then
    // go out behind the buffer without being copied into it.
    commit(false, pieces);
  } else if (framing_ == Framing::kNoBody) {
    return {};
  } else if (buffered_.size() + size < kStreamBuffer) {
    return buffer();
  }
  if (later) {
    startSend(pieces);
    return {};
  }
  return send(pieces, false);
}

Status ServerResponse::finish() {
  writeHeader(200);
  if (Status settled = settle(); !settled) {
    return settled;
  }
  // The whole body is still in the buffer, so its exact length can be declared.
  if (framing_ == Framing::kUndecided) {
    commit(true, {});
  }
  if (framing_ == Framing::kContentLength && !context_.headRequest && declaredLength_ &&
      bodyBytes_ < *declaredLength_) {
    // The client waits for bytes that will never come; only closing tells it.
    closeAfter_ = true;
  }
  return send({}, true);
}

void ServerResponse::commit(bool handlerDone, std::span<const std::string_view> extra) {
  HeaderMap& headers = sentHeaders_;
  headers.remove("Transfer-Encoding");  // The framing is the server's business.
  const bool allowed = bodyAllowed();
  std::size_t length = buffered_.size();
  for (const std::string_view piece : extra) {
    length += piece.size();
  }
  // Status 1xx and 204 must not carry a Content-Length, while a 304 may state the length of the
  // full answer.
  if (!allowed && status_ != 304) {
    headers.remove("Content-Length");
  }
  // For HEAD, a length of 0 may only mean that the handler wrote no body, so it is not declared.
  if (handlerDone && allowed && !declaredLength_ && (!context_.headRequest || length > 0)) {
    headers.set("Content-Length", std::to_string(length));
  }
  if (allowed && length > 0 && !headers.contains("Content-Type") &&
      !headers.contains("Content-Encoding")) {
    std::string sample = buffered_.substr(0, 512);
    for (const std::string_view piece : extra) {
      // The sample never exceeds 512 bytes, so the subtraction cannot wrap: after 500 buffered
      // bytes, at most 12 come from the pieces.
      sample.append(piece.substr(0, 512 - sample.size()));
    }
    headers.set("Content-Type", detectContentType(sample));
  }

  if (context_.headRequest || !allowed) {
    framing_ = Framing::kNoBody;
  } else if (headers.contains("Content-Length")) {
    framing_ = Framing::kContentLength;
  } else if (context_.http11) {
    framing_ = Framing::kChunked;
    headers.set("Transfer-Encoding", "chunked");
  } else {
    // HTTP/1.0 has no chunks, so closing the connection is what marks the end of the body.
    framing_ = Framing::kUntilClose;
    closeAfter_ = true;
  }
  // Comes after the framing, which may have set closeAfter_, and before the head is built, because
  // it still changes the headers.
  decideConnection();
  if (!headers.contains("Date")) {
    headers.set("Date", context_.date);
  }
  head_ = serializeHead(context_.http11, status_, headers);
  if (framing_ == Framing::kNoBody) {
    buffered_.clear();
  }
}

void ServerResponse::decideConnection() {
  HeaderMap& headers = sentHeaders_;
  const auto connection = headers.get("Connection");
  if (!context_.keepAliveRequested || (connection && headerValueHasToken(*connection, "close"))) {
    closeAfter_ = true;
  }
  if (closeAfter_) {
    if (context_.http11) {
      headers.set("Connection", "close");
    } else {
      headers.remove("Connection");  // Closing is what HTTP/1.0 does anyway.
    }
  } else if (!context_.http11) {
    // An HTTP/1.0 connection closes by default, so staying open has to be announced.
    headers.set("Connection", "keep-alive");
  }
}

// The strings are swapped into out before views of them are taken, so out must stay in place until
// the send is over. As a last chunk, "hello" goes out as "5\r\n", "hello", "\r\n" and "0\r\n\r\n".
void ServerResponse::takeOutgoing(Outgoing& out, std::span<const std::string_view> extra,
                                  bool last) {
  out.head.swap(head_);
  out.buffered.swap(buffered_);
  std::vector<std::string_view>& pieces = out.pieces;
  if (!out.head.empty()) {
    pieces.push_back(out.head);
  }
  std::size_t bodySize = out.buffered.size();
  for (const std::string_view piece : extra) {
    bodySize += piece.size();
  }
  // A chunk of size 0 would end the body early, so none is written when there are no bytes.
  if (framing_ == Framing::kChunked && bodySize > 0) {
    out.sizeLine = chunkSizeLine(bodySize);
    pieces.push_back(out.sizeLine);
  }
  if (framing_ != Framing::kNoBody) {
    pieces.push_back(out.buffered);
    pieces.insert(pieces.end(), extra.begin(), extra.end());
  }
  if (framing_ == Framing::kChunked && bodySize > 0) {
    pieces.push_back("\r\n");
  }
  if (framing_ == Framing::kChunked && last) {
    pieces.push_back("0\r\n\r\n");
  }
  std::erase_if(pieces, [](std::string_view piece) { return piece.empty(); });
}

Status ServerResponse::send(std::span<const std::string_view> extra, bool last) {
  Outgoing out;
  takeOutgoing(out, extra, last);
  const Status sent = out.pieces.empty() ? Status() : noteSent(sink_.send(out.pieces));
  // The buffer keeps its room for the next bytes.
  buffered_.swap(out.buffered);
  buffered_.clear();
  return sent;
}

void ServerResponse::startSend(std::span<const std::string_view> extra) {
  // Kept on the heap beyond this call, because the sink goes on reading from it until settle.
  pending_ = std::make_unique<Outgoing>();
  takeOutgoing(*pending_, extra, false);
  if (pending_->pieces.empty()) {
    pending_.reset();
    return;
  }
  sink_.startSend(pending_->pieces);
}

// Part of the response may already be out when a send fails, so the connection cannot be used for
// another one.
Status ServerResponse::noteSent(Status sent) {
  if (!sent) {
    failure_ = sent.error();
    closeAfter_ = true;
  }
  return sent;
}

}  // namespace mailtally::http

/*
 * Runs handlers against a ServerResponse whose sink keeps the bytes in memory, and checks those
 * bytes as they would appear on the wire. Tests of framing and headers go through respond, which
 * calls the handler, then finish, and splits the result into head and body. Tests that need an
 * error or the state between two calls drive the response themselves. One sink can fail from a
 * chosen send on; the other takes the bytes of a started send only when it is awaited.
 */
#include "platform/http/server_response.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mailtally::http {
namespace {

// The white space before the first tag matters: the sniffed type is text/html only if detection
// skips leading line breaks and tabs.
constexpr std::string_view kLanding =
    "\n\t\t\t<html>\n\t\t\t<head><title>Mailtally</title></head>\n\t\t\t<body>\n"
    "\t\t\t<h1>Mailtally</h1>\n\t\t\t<p><a href='/metrics'>Metrics</a></p>\n"
    "\t\t\t</body>\n\t\t\t</html>";

class RecordingSink final : public ByteSink {
 public:
  Status send(std::span<const std::string_view> pieces) override {
    ++sends;
    for (std::string_view piece : pieces) {
      bytes.append(piece);
    }
    // The count includes the current send, so failAfter = 2 lets two sends pass and fails the
    // third and later ones; 0 fails the first and the default -1 none. The bytes of a failing send
    // are recorded all the same.
    if (failAfter >= 0 && sends > failAfter) {
      return Error("write tcp a->b: write: broken pipe");
    }
    return {};
  }
  std::string bytes;
  int sends = 0;
  int failAfter = -1;
};

struct Sent {
  std::string head;  // status line and header fields, ending in an empty line
  std::string body;  // as on the wire
  bool keepsConnection = false;
};

// The head flag comes last here but first in ResponseContext, so the calls below read as version,
// keep-alive, HEAD. The fixed date makes the head predictable enough to compare as a whole.
ResponseContext context(bool http11 = true, bool keepAlive = true, bool head = false) {
  return ResponseContext{head, http11, keepAlive, "Thu, 01 Jan 1970 00:00:00 GMT"};
}

Sent respond(const ResponseContext& settings, const std::function<void(ResponseWriter&)>& handler) {
  RecordingSink sink;
  ServerResponse response(sink, settings);
  handler(response);
  // A short body is still buffered when the handler returns, so nothing may have reached the sink
  // before finish. EXPECT is used since gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(response.finish().ok());
  const std::size_t end = sink.bytes.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos);
  return Sent{sink.bytes.substr(0, end + 4), sink.bytes.substr(end + 4),
              response.keepsConnection()};
}

// Each round takes one chunk: a hexadecimal size line, that many bytes and a CRLF. From
// "5\r\nhello\r\n0\r\n\r\n" it reads 5, takes "hello", drops 5 + 2 bytes and stops at size 0.
std::string decodeChunks(std::string_view body) {
  std::string decoded;
  for (;;) {
    const std::size_t lineEnd = body.find("\r\n");
    const std::size_t size = std::stoul(std::string(body.substr(0, lineEnd)), nullptr, 16);
    body.remove_prefix(lineEnd + 2);
    if (size == 0) {
      // Only the closing CRLF may be left: no trailer fields and nothing written after the last
      // chunk.
      EXPECT_EQ(body, "\r\n");
      return decoded;
    }
    decoded.append(body.substr(0, size));
    EXPECT_EQ(body.substr(size, 2), "\r\n");
    body.remove_prefix(size + 2);
  }
}

TEST(ServerResponseTest, SmallBodyGetsLengthDateAndSniffedType) {
  const Sent sent =
      respond(context(), [](ResponseWriter& w) { ASSERT_TRUE(w.write(kLanding).ok()); });
  EXPECT_EQ(sent.head, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLanding.size()) +
                           "\r\nContent-Type: text/html; charset=utf-8\r\n"
                           "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n\r\n");
  EXPECT_EQ(sent.body, kLanding);
  EXPECT_TRUE(sent.keepsConnection);
}

TEST(ServerResponseTest, FramingFollowsSizeVersionAndMethod) {
  // 5000 bytes in two writes: the first 1000 fit the 2048-byte buffer, the next 4000 overflow it,
  // so the total is still unknown when the head has to go out.
  const std::string large(5000, 'x');
  const auto writeLarge = [&](ResponseWriter& w) {
    ASSERT_TRUE(w.write(large.substr(0, 1000)).ok());
    ASSERT_TRUE(w.write(large.substr(1000)).ok());
  };

  const Sent chunked = respond(context(), writeLarge);
  EXPECT_NE(chunked.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(chunked.head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(decodeChunks(chunked.body), large);
  EXPECT_TRUE(chunked.keepsConnection);

  const Sent http10 = respond(context(false), writeLarge);
  EXPECT_TRUE(http10.head.starts_with("HTTP/1.0 200 OK\r\n"));
  EXPECT_EQ(http10.head.find("Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(http10.head.find("Connection"), std::string::npos);
  EXPECT_EQ(http10.body, large);
  EXPECT_FALSE(http10.keepsConnection);  // the end of the body is the end of the connection

  // A known length lets an HTTP/1.0 connection stay open, but this must be announced, as closing
  // is the default there; in HTTP/1.1 it is the other way round and only close is announced.
  const Sent http10KeepAlive =
      respond(context(false), [](ResponseWriter& w) { (void)w.write("ok"); });
  EXPECT_NE(http10KeepAlive.head.find("Connection: keep-alive\r\n"), std::string::npos);
  EXPECT_TRUE(http10KeepAlive.keepsConnection);

  const Sent closing =
      respond(context(true, false), [](ResponseWriter& w) { (void)w.write("ok"); });
  EXPECT_NE(closing.head.find("Connection: close\r\n"), std::string::npos);
  EXPECT_FALSE(closing.keepsConnection);

  const Sent headSmall =
      respond(context(true, true, true), [](ResponseWriter& w) { (void)w.write(kLanding); });
  EXPECT_NE(headSmall.head.find("Content-Length: " + std::to_string(kLanding.size())),
            std::string::npos);
  EXPECT_EQ(headSmall.body, "");

  // Past the buffer the head goes out before the total is known, so it names neither length nor
  // coding. With no body to delimit, the connection can still be reused.
  const Sent headLarge = respond(context(true, true, true), writeLarge);
  EXPECT_EQ(headLarge.head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(headLarge.head.find("Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(headLarge.body, "");
  EXPECT_TRUE(headLarge.keepsConnection);

  // The limit is inclusive: 2048 bytes still get a length, byte 2049 switches to chunks.
  const Sent atLimit = respond(context(), [](ResponseWriter& w) {
    (void)w.write(std::string(ServerResponse::kBufferBeforeChunking, 'a'));
  });
  EXPECT_NE(atLimit.head.find("Content-Length: 2048\r\n"), std::string::npos);
  const Sent overLimit = respond(context(), [](ResponseWriter& w) {
    (void)w.write(std::string(ServerResponse::kBufferBeforeChunking, 'a'));
    (void)w.write("b");
  });
  EXPECT_NE(overLimit.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);

  const Sent empty = respond(context(), [](ResponseWriter& w) { w.writeHeader(404); });
  EXPECT_TRUE(empty.head.starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_NE(empty.head.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(empty.head.find("Content-Type"), std::string::npos);
}

TEST(ServerResponseTest, HandlerHeadersWinOverInferredOnes) {
  const Sent typed = respond(context(), [](ResponseWriter& w) {
    w.headers().set("Content-Type", "text/plain; version=0.0.4");
    w.headers().set("Content-Encoding", "gzip");
    (void)w.write("<html>");
  });
  EXPECT_NE(typed.head.find("Content-Type: text/plain; version=0.0.4\r\n"), std::string::npos);

  const Sent encoded = respond(context(), [](ResponseWriter& w) {
    w.headers().set("Content-Encoding", "gzip");
    (void)w.write("\x1f\x8b\x08");
  });
  EXPECT_EQ(encoded.head.find("Content-Type"), std::string::npos);

  const Sent late = respond(context(), [](ResponseWriter& w) {
    w.writeHeader(202);
    w.headers().set("X-Late", "1");  // after writeHeader: not sent
  });
  EXPECT_TRUE(late.head.starts_with("HTTP/1.1 202 Accepted\r\n"));
  EXPECT_EQ(late.head.find("X-Late"), std::string::npos);

  // CR and LF each become one space, hence two spaces in the expected value, and the rest stays
  // inside X-Value instead of forming a header of its own. A name with a space in it is dropped
  // with its value.
  const Sent injected = respond(context(), [](ResponseWriter& w) {
    w.headers().set("X-Value", "a\r\nSet-Cookie: b");
    w.headers().set("Bad Name", "c");
    w.writeHeader(999);
  });
  EXPECT_TRUE(injected.head.starts_with("HTTP/1.1 999 status code 999\r\n"));
  EXPECT_NE(injected.head.find("X-Value: a  Set-Cookie: b\r\n"), std::string::npos);
  EXPECT_EQ(injected.head.find("Bad Name"), std::string::npos);
}

TEST(ServerResponseTest, DeclaredLengthIsKeptAndEnforced) {
  RecordingSink sink;
  ServerResponse response(sink, context());
  response.headers().set("Content-Length", "3");
  EXPECT_TRUE(response.write("ab").ok());
  // 2 + 2 bytes would exceed 3, so the second write is refused whole and the body stays at 2.
  EXPECT_EQ(response.write("cd").error().message(),
            "http: wrote more than the declared Content-Length");
  EXPECT_TRUE(response.finish().ok());
  EXPECT_NE(sink.bytes.find("Content-Length: 3\r\n"), std::string::npos);
  EXPECT_FALSE(response.keepsConnection());  // one byte short: only closing ends the body
}

TEST(ServerResponseTest, StatusesWithoutBodyRefuseWrites) {
  RecordingSink sink;
  ServerResponse response(sink, context());
  response.writeHeader(204);
  EXPECT_FALSE(response.write("x").ok());
  EXPECT_TRUE(response.finish().ok());
  EXPECT_EQ(sink.bytes.find("Content-Length"), std::string::npos);
}

TEST(ServerResponseTest, StreamsInBoundedPiecesAndStopsAtTheFirstFailedWrite) {
  RecordingSink sink;
  ServerResponse response(sink, context());
  const std::string line(100, 'y');
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(response.write(line).ok());
    // Never more than one stream buffer waits in memory (the wire also carries the framing).
    const long written = 100L * (i + 1);
    ASSERT_LE(written - static_cast<long>(sink.bytes.size()),
              static_cast<long>(ServerResponse::kStreamBuffer));
  }
  // 100,000 bytes in 4096-byte pieces make about 25 sends; one send per write would make 1000.
  EXPECT_LT(sink.sends, 40);  // small writes are gathered, not sent one by one

  // The next send is the first to fail. It comes within the loop, since 100 writes of 100 bytes
  // exceed the stream buffer twice over.
  sink.failAfter = sink.sends;
  Status failed = Status();
  for (int i = 0; i < 100 && failed.ok(); ++i) {
    failed = response.write(line);
  }
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "write tcp a->b: write: broken pipe");
  const int sendsAfterFailure = sink.sends;
  EXPECT_FALSE(response.write(line).ok());
  EXPECT_FALSE(response.finish().ok());
  EXPECT_EQ(sink.sends, sendsAfterFailure);
  EXPECT_FALSE(response.keepsConnection());
}

// Takes what a started send holds only when it is awaited, as the connection does while the
// handler goes on; its failure then shows at the next call.
class LateSink final : public ByteSink {
 public:
  Status send(std::span<const std::string_view> pieces) override {
    for (std::string_view piece : pieces) {
      bytes.append(piece);
    }
    return {};
  }
  // Keeps views, not copies: if the response freed or reused its strings before awaitSend, the
  // recorded bytes would come out wrong.
  void startSend(std::span<const std::string_view> pieces) override {
    pending.assign(pieces.begin(), pieces.end());
  }
  Status awaitSend() override {
    const Status sent = send(pending);
    pending.clear();
    return failAwait ? Status(Error("write tcp a->b: write: broken pipe")) : sent;
  }
  std::string bytes;
  std::vector<std::string_view> pending;
  bool failAwait = false;
};

TEST(ServerResponseTest, LaterWritesKeepTheirFramingUntilSentAndReportFailuresNext) {
  const std::string first(6000, 'a');
  const std::string second(5000, 'b');
  LateSink sink;
  {
    ServerResponse response(sink, context());
    ASSERT_TRUE(response.write("head of body ").ok());
    ASSERT_TRUE(response.writeLater(first).ok());
    EXPECT_EQ(sink.bytes, "");  // started, not yet taken
    ASSERT_TRUE(response.writeLater(second).ok());
    // Several pieces at once go out as one chunk.
    const std::string_view more[] = {std::string_view(first).substr(0, 4000),
                                     std::string_view(second).substr(0, 3000)};
    // 4000 and 3000 bytes each fit the stream buffer; only their sum of 7000 passes it.
    ASSERT_TRUE(response.writeLater(std::span<const std::string_view>(more)).ok());
    ASSERT_TRUE(response.finish().ok());
  }
  const std::size_t end = sink.bytes.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(sink.bytes.substr(0, end).find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(sink.bytes.find("\r\n1b58\r\n"), std::string::npos);  // 7000 bytes
  EXPECT_EQ(decodeChunks(std::string_view(sink.bytes).substr(end + 4)),
            "head of body " + first + second + first.substr(0, 4000) + second.substr(0, 3000));

  LateSink failing;
  failing.failAwait = true;
  ServerResponse response(failing, context());
  // Starting succeeds; the error appears only once the send is awaited, which the next call does
  // even though its 4 bytes would fit the buffer.
  ASSERT_TRUE(response.writeLater(first).ok());
  const Status next = response.write("more");
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().message(), "write tcp a->b: write: broken pipe");
  EXPECT_FALSE(response.finish().ok());
  EXPECT_FALSE(response.keepsConnection());
}

}  // namespace
}  // namespace mailtally::http

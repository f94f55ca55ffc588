/*
 * Builds requests by hand, without a connection or parser, and runs them through the checks.
 * Accepted ones are compared by the path, query and host filled in, refused ones by status and
 * detail. The response text is compared literally, since clients see it byte for byte.
 */
#include "platform/http/request_checks.h"

#include <gtest/gtest.h>

namespace mailtally::http {
namespace {

// The major version keeps its default of 1, so minorVersion alone selects HTTP/1.0 or 1.1. Fields
// are added in order and repeats are passed on, which the duplicate-header cases need.
Request requestWith(std::string_view method, std::string_view target, int minorVersion,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> headers) {
  Request request;
  request.method = method;
  request.target = target;
  request.versionMinor = minorVersion;
  for (const auto& [name, value] : headers) {
    request.headers.add(name, value);
  }
  return request;
}

TEST(RequestChecksTest, SplitsEveryTargetForm) {
  // Each request carries "Host: h:1", so an expected host of "h:1" means the header was used and
  // another value means the target won. The path is decoded but the query is not: "%20" becomes a
  // space while "%41" stays. "//metrics" is a path, not a host, and user information before "@" is
  // dropped from the host.
  const struct {
    std::string_view method, target;
    std::string_view path, query, host;
  } cases[] = {
      {"GET", "/a%20b/c?x=%41&y", "/a b/c", "x=%41&y", "h:1"},
      {"GET", "//metrics", "//metrics", "", "h:1"},
      {"GET", "http://example.com:8080/m?q", "/m", "q", "example.com:8080"},
      {"GET", "http://user@example.com", "", "", "example.com"},
      {"CONNECT", "example.com:443", "", "", "example.com:443"},
      {"CONNECT", "/x/../y", "/x/../y", "", "h:1"},
      {"OPTIONS", "*", "", "", "h:1"},
  };
  for (const auto& c : cases) {
    Request request = requestWith(c.method, c.target, 1, {{"Host", "h:1"}});
    ASSERT_FALSE(completeRequest(request).has_value()) << c.target;
    EXPECT_EQ(request.path, c.path) << c.target;
    EXPECT_EQ(request.rawQuery, c.query) << c.target;
    EXPECT_EQ(request.host, c.host) << c.target;
  }
}

TEST(RequestChecksTest, RefusesWhatCannotBeServed) {
  // Apart from the fault under test each request is acceptable, so the detail shows which check
  // fired. The "Host" and "host" pair, like the two spellings of Content-Length, also proves that
  // names are matched without case.
  const struct {
    Request request;
    int status;
    std::string_view detail;
  } cases[] = {
      {requestWith("GET", "noslash", 1, {{"Host", "h"}}), 400, "invalid request target"},
      {requestWith("GET", "/%zz", 1, {{"Host", "h"}}), 400, "invalid request target"},
      {requestWith("GET", "/", 1, {}), 400, "missing required Host header"},
      {requestWith("GET", "/", 1, {{"Host", "a"}, {"host", "b"}}), 400, "too many Host headers"},
      {requestWith("GET", "/", 1, {{"Host", "a b"}}), 400, "malformed Host header"},
      {requestWith("POST", "/", 1, {{"Host", "h"}, {"Transfer-Encoding", "gzip"}}), 501,
       "unsupported transfer encoding"},
      // Framing that a proxy in front might read otherwise.
      {requestWith("POST", "/", 1,
                   {{"Host", "h"}, {"Content-Length", "5"}, {"content-length", "5"}}),
       400, "repeated Content-Length"},
      {requestWith("POST", "/", 1, {{"Host", "h"}, {"Content-Length", "5, 5"}}), 400,
       "repeated Content-Length"},
      {requestWith("POST", "/", 0, {{"Transfer-Encoding", "chunked"}}), 400,
       "Transfer-Encoding in an HTTP/1.0 request"},
  };
  // Taken by value because completeRequest needs a request it can modify and the table is const.
  for (auto c : cases) {
    const std::optional<Refusal> refusal = completeRequest(c.request);
    ASSERT_TRUE(refusal.has_value()) << c.request.target;
    EXPECT_EQ(refusal->status, c.status) << c.request.target;
    EXPECT_EQ(refusal->detail, c.detail) << c.request.target;
  }
  Request http10 = requestWith("GET", "/", 0, {});
  EXPECT_FALSE(completeRequest(http10).has_value());  // HTTP/1.0 needs no Host
  // The counterpart to the repeated lengths above: a single value must still pass.
  Request oneLength = requestWith("POST", "/", 1, {{"Host", "h"}, {"Content-Length", "5"}});
  EXPECT_FALSE(completeRequest(oneLength).has_value());
}

TEST(RequestChecksTest, RefusalResponseClosesTheConnection) {
  EXPECT_EQ(refusalResponse(Refusal{431, ""}),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
            "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
  // Checks that the detail follows the status in the body, after the empty line that ends the
  // head.
  EXPECT_TRUE(refusalResponse(Refusal{400, "too many Host headers"})
                  .ends_with("\r\n\r\n400 Bad Request: too many Host headers"));
}

}  // namespace
}  // namespace mailtally::http

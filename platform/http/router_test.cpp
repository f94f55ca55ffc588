/*
 * Checks, without a network, which pattern wins for a request, when a redirect is sent and where
 * it leads, and what is answered when nothing matches. Requests are built from a method, target
 * and host, routed through a Router and caught in a ResponseRecorder. The handlers write the name
 * they were given, so the body tells which one ran. Tests that need other patterns than the
 * fixture's build their own router.
 */
#include "platform/http/router.h"

#include <gtest/gtest.h>

#include "platform/http/request_checks.h"
#include "platform/http/response_recorder.h"

namespace mailtally::http {
namespace {

Request makeRequest(std::string_view method, std::string_view target,
                    std::string_view host = "localhost:9166") {
  Request request;
  request.method = method;
  request.target = target;
  request.headers.add("Host", host);
  // An empty result means that the request was accepted. The Host header has to be added before
  // this call, and a failure is reported without stopping the test.
  EXPECT_FALSE(completeRequest(request).has_value()) << target;
  return request;
}

// A handler that answers with its own name.
Handler named(std::string name) {
  // The name is captured by copy, so the handler does not depend on the argument's lifetime. Its
  // first write implies status 200.
  return [name](const Request&, ResponseWriter& response) { (void)response.write(name); };
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The patterns overlap on purpose: "/" catches what the others leave, the two "/stats/"
    // subtrees nest, and "/metrics" exists both with and without a host.
    for (const char* pattern :
         {"/", "/metrics", "/debug/vars", "/stats/", "/stats/deep/", "example.com/metrics"}) {
      ASSERT_TRUE(router_.handle(pattern, named(pattern)).ok());
    }
  }

  ResponseRecorder serve(const Request& request) {
    ResponseRecorder response;
    router_.serve(request, response);
    return response;
  }

  Router router_;
};

// "/metrics/" falls to "/" because "/metrics" matches only exactly. The host is compared whole, so
// "other.example.com" does not get the pattern of "example.com", and the host in an absolute
// target overrides the Host header.
TEST_F(RouterTest, ChoosesExactThenLongestSubtreeThenHostPatterns) {
  const struct {
    std::string_view method, target, host, handler;
  } cases[] = {
      {"GET", "/", "localhost", "/"},
      {"GET", "/anything/else", "localhost", "/"},
      {"POST", "/x", "localhost", "/"},
      {"DELETE", "/metrics", "localhost", "/metrics"},
      {"GET", "/metrics?name=x", "localhost", "/metrics"},
      {"GET", "/metrics/", "localhost", "/"},
      {"GET", "/debug/vars/", "localhost", "/"},
      {"GET", "/stats/", "localhost", "/stats/"},
      {"GET", "/stats/x", "localhost", "/stats/"},
      {"GET", "/stats/deep/y", "localhost", "/stats/deep/"},
      {"GET", "/metrics", "example.com:8080", "example.com/metrics"},
      {"GET", "/metrics", "example.com", "example.com/metrics"},
      {"GET", "/metrics", "other.example.com", "/metrics"},
      {"GET", "http://example.com/metrics", "other.example.com", "example.com/metrics"},
      {"GET", "/m%65trics", "localhost", "/metrics"},  // routing sees the decoded path
  };
  for (const auto& c : cases) {
    const ResponseRecorder response = serve(makeRequest(c.method, c.target, c.host));
    EXPECT_EQ(response.status(), 200) << c.target;
    EXPECT_EQ(response.body(), c.handler) << c.method << " " << c.target << " Host " << c.host;
  }
}

// "/stats/deep" is redirected although "/stats/" would match it, since the check for a bare
// subtree comes before the lookup. "/a//b/" shows that cleaning keeps the final slash, and
// "/x/../a%20b" that the decoded path is escaped again.
TEST_F(RouterTest, RedirectsUncleanPathsAndBareSubtrees) {
  const struct {
    std::string_view target, location;
  } cases[] = {
      {"//metrics", "/metrics"},
      {"/./metrics", "/metrics"},
      {"/x/../metrics", "/metrics"},
      {"/x/../metrics?a=1", "/metrics?a=1"},
      {"/../metrics?", "/metrics"},
      {"/stats", "/stats/"},
      {"/stats?x=1&y", "/stats/?x=1&y"},
      {"/stats/deep", "/stats/deep/"},
      {"/a//b/", "/a/b/"},
      {"http://localhost", "/"},
      {"/x/../a%20b", "/a%20b"},
      {"/x/..//caf%C3%A9?q=caf\xC3\xA9", "/caf%C3%A9?q=caf%C3%A9"},
  };
  for (const auto& c : cases) {
    const ResponseRecorder response = serve(makeRequest("GET", c.target));
    EXPECT_EQ(response.status(), 301) << c.target;
    EXPECT_EQ(response.sentHeaders().get("Location"), c.location) << c.target;
  }
}

TEST_F(RouterTest, RedirectPageDependsOnTheMethod) {
  // "/x/.." cleans to "/". The query goes into Location unchanged, but into the page with "&" and
  // "<" escaped for HTML.
  const ResponseRecorder get = serve(makeRequest("GET", "/x/..?a=1&b=<"));
  EXPECT_EQ(get.sentHeaders().get("Location"), "/?a=1&b=<");
  EXPECT_EQ(get.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body(), "<a href=\"/?a=1&amp;b=&lt;\">Moved Permanently</a>.\n\n");

  const ResponseRecorder head = serve(makeRequest("HEAD", "//metrics"));
  EXPECT_EQ(head.status(), 301);
  EXPECT_EQ(head.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body(), "");

  const ResponseRecorder post = serve(makeRequest("POST", "//metrics"));
  EXPECT_EQ(post.status(), 301);
  EXPECT_FALSE(post.sentHeaders().contains("Content-Type"));
  EXPECT_EQ(post.body(), "");
}

TEST_F(RouterTest, ConnectIsRoutedAsReceived) {
  // Not cleaned, the path differs from "/metrics" and falls to the "/" subtree.
  const ResponseRecorder uncleaned = serve(makeRequest("CONNECT", "/x/../metrics"));
  EXPECT_EQ(uncleaned.status(), 200);
  EXPECT_EQ(uncleaned.body(), "/");

  const ResponseRecorder subtree = serve(makeRequest("CONNECT", "/stats"));
  EXPECT_EQ(subtree.status(), 301);
  EXPECT_EQ(subtree.sentHeaders().get("Location"), "/stats/");

  // A target without a leading "/" is not caught even by the "/" pattern.
  const ResponseRecorder authority = serve(makeRequest("CONNECT", "example.com:443"));
  EXPECT_EQ(authority.status(), 404);
  EXPECT_EQ(authority.body(), "404 page not found\n");
}

TEST(RouterRedirectTest, LocationNeverNamesAnotherHost) {
  // Only CONNECT paths reach a redirect uncleaned, so only they can begin with "//".
  Router router;
  // The patterns end in "/" and the targets do not, so serve takes the redirect branch:
  // "//evil.example" gains a "/" and its second slash becomes "%2F".
  ASSERT_TRUE(router.handle("//evil.example/", named("//evil.example/")).ok());
  ASSERT_TRUE(router.handle("host//evil.example/", named("host//evil.example/")).ok());
  const struct {
    std::string_view target, host, location;
  } cases[] = {
      {"//evil.example", "localhost", "/%2Fevil.example/"},
      {"host//evil.example?q", "host", "/%2Fevil.example/?q"},
  };
  for (const auto& c : cases) {
    ResponseRecorder response;
    router.serve(makeRequest("CONNECT", c.target, c.host), response);
    EXPECT_EQ(response.status(), 301) << c.target;
    EXPECT_EQ(response.sentHeaders().get("Location"), c.location) << c.target;
  }
}

TEST(RouterWithoutRootTest, AnswersNotFoundWhereNothingMatches) {
  Router router;
  ASSERT_TRUE(router.handle("/metrics", named("metrics")).ok());
  ASSERT_TRUE(router.handle("metrics", named("host-only")).ok());  // a host, never a path
  // The Host is "metrics", so host patterns are tried as well: "metrics/" is not "metrics".
  // "/metricsx" shows that a pattern without a final slash is no prefix, and "/metrics/" that a
  // redirect adds a slash but does not take one away.
  for (std::string_view target : {"/", "/metricsx", "/metrics/"}) {
    ResponseRecorder response;
    router.serve(makeRequest("GET", target, "metrics"), response);
    EXPECT_EQ(response.status(), 404) << target;
    EXPECT_EQ(response.body(), "404 page not found\n");
    EXPECT_EQ(response.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.sentHeaders().get("X-Content-Type-Options"), "nosniff");
  }
}

// handle returns its errors before it touches the containers, so a refused pattern leaves the
// router as it was.
TEST(RouterInstallTest, RefusesEmptyAndRepeatedPatterns) {
  Router router;
  EXPECT_EQ(router.handle("", named("x")).error().message(), "http: invalid pattern");
  EXPECT_TRUE(router.handle("/metrics", named("x")).ok());
  EXPECT_EQ(router.handle("/metrics", named("y")).error().message(),
            "http: multiple registrations for /metrics");
  EXPECT_TRUE(router.handle("/metrics/", named("z")).ok());  // a different pattern
}

}  // namespace
}  // namespace mailtally::http

/*
 * Checks the exact error texts of opening a listener, from parsing and lookup through to bind. The
 * busy-port test opens real sockets on port 0 and reuses the number the kernel chose, so it
 * depends on no fixed port.
 */
#include "platform/http/listener.h"

#include <gtest/gtest.h>

#include <string>

namespace mailtally::http {
namespace {

// An unexpected success yields a text too, so the comparison fails showing the address. That
// listener closes on return and does not hold its port for the next case.
std::string listenError(std::string_view address) {
  Result<Listener> listener = Listener::open(address);
  return listener ? "(listening on " + listener->address() + ")" : listener.error().message();
}

TEST(ListenerTest, AddressErrorsReadLikeTheNetworkLayer) {
  const struct {
    std::string_view address, error;
  } cases[] = {
      {"127.0.0.1", "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"nosuchhost.invalid:80",
       "listen tcp nosuchhost.invalid:80: lookup nosuchhost.invalid: no such host"},
      {"1:2:3", "listen tcp 1:2:3: address 1:2:3: too many colons in address"},
      {"[::1", "listen tcp [::1: address [::1: missing ']' in address"},
      {":70000", "listen tcp :70000: address 70000: invalid port"},
      {":nosuchservice", "listen tcp :nosuchservice: lookup tcp/nosuchservice: unknown port"},
      {"192.0.2.1:0", "listen tcp 192.0.2.1:0: bind: cannot assign requested address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listenError(c.address), c.error) << c.address;
  }
}

TEST(ListenerTest, ABusyPortIsNamedAsRequested) {
  Result<Listener> first = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(first.ok()) << first.error().message();
  const std::string port = std::to_string(first->port());
  EXPECT_EQ(first->address(), "127.0.0.1:" + port);
  EXPECT_EQ(listenError("127.0.0.1:" + port),
            "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
  // The host name resolves to the same IPv4 address, which the message shows in its place.
  EXPECT_EQ(listenError("localhost:" + port),
            "listen tcp 127.0.0.1:" + port + ": bind: address already in use");

  Result<Listener> wildcard = Listener::open(":0");
  ASSERT_TRUE(wildcard.ok()) << wildcard.error().message();
  const std::string wildcardPort = std::to_string(wildcard->port());
  EXPECT_EQ(listenError(":" + wildcardPort),
            "listen tcp :" + wildcardPort + ": bind: address already in use");
}

}  // namespace
}  // namespace mailtally::http

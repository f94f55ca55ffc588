#pragma once

// Socket addresses and system errors in the wording of network error messages.

#include <sys/socket.h>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mailtally::http {

// The system's text for an errno value in lower case: "address already in use".
std::string systemErrorText(int errorNumber);

// "192.0.2.1:80", "[2001:db8::1]:80".
std::string formatSocketAddress(const sockaddr* address, socklen_t length);

// The host and the port of "host:port", "[v6]:port" or ":port"; errors read like
// "address 127.0.0.1: missing port in address".
struct HostPort {
  std::string host;
  std::string port;
};
Result<HostPort> splitHostPort(std::string_view address);

}  // namespace mailtally::http

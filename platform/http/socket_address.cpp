/*
 * Turns system error numbers and socket addresses into text, and splits a textual address into
 * host and port without resolving or checking either. Failures of the split quote the whole
 * address before the reason.
 */
#include "platform/http/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>

namespace mailtally::http {

std::string systemErrorText(int errorNumber) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  std::string text = strerror_r(errorNumber, buffer, sizeof buffer);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

std::string formatSocketAddress(const sockaddr* address, socklen_t length) {
  char host[INET6_ADDRSTRLEN] = {};
  // The family decides which structure lies behind the pointer, and the length must cover it
  // before it is read; otherwise the result is "?".
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &ipv4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(ipv4->sin_port));
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &ipv6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(ipv6->sin6_port));
  }
  return "?";
}

Result<HostPort> splitHostPort(std::string_view address) {
  const auto failure = [&](std::string_view reason) {
    return Error("address " + std::string(address) + ": " + std::string(reason));
  };
  // The last colon, since an IPv6 host has its own. In "[::1]:80" it is at 5, just after the
  // bracket at 4, giving "::1" and "80"; a bare "::1" is refused, as its host part ":" still holds
  // a colon.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return failure("missing port in address");
  }
  HostPort parts;
  std::size_t hostEnd = colon;
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) {
      return failure("missing ']' in address");
    }
    if (close + 1 == address.size()) {
      return failure("missing port in address");
    }
    // "[::1]:80:90" has a colon after the bracket but not the last one; "[::1]80" has none there.
    if (close + 1 != colon) {
      return failure(address[close + 1] == ':' ? "too many colons in address"
                                               : "missing port in address");
    }
    parts.host.assign(address.substr(1, close - 1));
    hostEnd = close + 1;
  } else {
    parts.host.assign(address.substr(0, colon));
    if (parts.host.find(':') != std::string::npos) {
      return failure("too many colons in address");
    }
  }
  const std::string_view afterOpening = address.substr(address.starts_with('[') ? 1 : 0);
  if (afterOpening.find('[') != std::string_view::npos) {
    return failure("unexpected '[' in address");
  }
  if (address.substr(hostEnd).find(']') != std::string_view::npos ||
      (!address.starts_with('[') && parts.host.find(']') != std::string::npos)) {
    return failure("unexpected ']' in address");
  }
  // The port is taken as it is, so it may be empty or a name.
  parts.port.assign(address.substr(colon + 1));
  return parts;
}

}  // namespace mailtally::http

/*
 * Turns an address string, or a descriptor that already listens, into an owned TCP listening
 * socket. Opening splits host from port, resolves the port and then the host, binds and listens,
 * and finally asks the kernel for the address it really got. Adopting skips the binding: it checks
 * the descriptor, sets its flags and reads the address in the same way. Each step returns a
 * Result, and open puts the failing step's message behind "listen tcp" and the address. The
 * descriptor has one owner throughout, with -1 marking a Listener that owns none.
 */
#include "platform/http/listener.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/http/socket_address.h"

namespace mailtally::http {
namespace {

// A socket address of either family, ready for bind. The length must be that of the concrete
// sockaddr type, not of the storage; wildcard is set when no host was given and turns on
// dual-stack listening and the IPv4 fallback.
struct ResolvedAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool wildcard = false;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

// Accepts a decimal number or a TCP service name. An empty port gives 0, for which bind lets the
// kernel pick a free port.
Result<int> resolvePort(std::string_view port) {
  if (port.empty()) {
    return 0;
  }
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Leading zeros go first, so that the digit count bounds the value before std::stoi, which
    // throws on overflow. "00080" becomes "80", "000" becomes empty and counts as 0, and eleven
    // nines are refused by length alone.
    const std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (digits.size() > 5 || (!digits.empty() && std::stoi(std::string(digits)) > 65535)) {
      return Error("address " + std::string(port) + ": invalid port");
    }
    return digits.empty() ? 0 : std::stoi(std::string(digits));
  }
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  const std::string name(port);
  // An unknown name can return 0 with a null result, so both are tested.
  if (getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    return Error("lookup tcp/" + name + ": unknown port");
  }
  return static_cast<int>(ntohs(static_cast<uint16_t>(found->s_port)));
}

ResolvedAddress wildcardAddress(int family, int port) {
  ResolvedAddress address;
  address.wildcard = true;
  if (family == AF_INET6) {
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_addr = in6addr_any;
    ipv6->sin6_port = htons(static_cast<uint16_t>(port));
    address.length = sizeof(sockaddr_in6);
  } else {
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    ipv4->sin_family = AF_INET;
    ipv4->sin_addr.s_addr = htonl(INADDR_ANY);
    ipv4->sin_port = htons(static_cast<uint16_t>(port));
    address.length = sizeof(sockaddr_in);
  }
  return address;
}

// The host's first IPv4 address, else its first address of any family.
Result<ResolvedAddress> resolveHost(const std::string& host, int port) {
  // No service is passed, so the addresses come back with port 0 and the port is filled in below.
  // Asking for stream sockets avoids one duplicate entry per socket type.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (status != 0) {
    // Saved first, because building the strings below may change errno.
    const int savedErrno = errno;
    std::string reason;
    if (status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAIL) {
      reason = "no such host";
    } else if (status == EAI_SYSTEM) {
      reason = systemErrorText(savedErrno);
    } else {
      reason = gai_strerror(status);
      std::transform(reason.begin(), reason.end(), reason.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return Error("lookup " + host + ": " + reason);
  }
  // Frees the list on each return from here on. The chosen entry points into that list, so its
  // address is copied out before returning.
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, freeaddrinfo);
  const addrinfo* chosen = nullptr;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
    if (chosen == nullptr && entry->ai_family == AF_INET6) {
      chosen = entry;
    }
  }
  if (chosen == nullptr) {
    return Error("lookup " + host + ": no such host");
  }
  ResolvedAddress address;
  // Copies the whole address, so an IPv6 scope id survives; just the port is overwritten
  // afterwards.
  std::memcpy(&address.storage, chosen->ai_addr, chosen->ai_addrlen);
  address.length = chosen->ai_addrlen;
  const auto networkPort = htons(static_cast<uint16_t>(port));
  if (address.family() == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = networkPort;
  } else {
    reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = networkPort;
  }
  return address;
}

// How a failed system call reads: "bind: address already in use".
std::string callFailure(std::string_view call, int errorNumber) {
  return std::string(call) + ": " + systemErrorText(errorNumber);
}

// The bound socket, or the failed call with its errno in *failedErrno; the descriptor is closed
// on failure.
Result<int> bindAndListen(const ResolvedAddress& address, int* failedErrno) {
  // Setting both flags at creation leaves no moment in which a concurrent fork and exec could
  // inherit the descriptor.
  const int descriptor = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) {
    *failedErrno = errno;
    return Error(callFailure("socket", *failedErrno));
  }
  // Keeps errno before closing, since close may overwrite it and the caller decides on the IPv4
  // fallback by its value.
  const auto fail = [descriptor, failedErrno](std::string_view call) {
    *failedErrno = errno;
    ::close(descriptor);
    return Error(callFailure(call, *failedErrno));
  };
  const int on = 1;
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. A port
  // with a live listener is still refused.
  if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail("setsockopt");
  }
  // Must come before bind. An explicit "[::]:80" names a host, so it is not marked wildcard and
  // keeps the system's default here.
  if (address.wildcard && address.family() == AF_INET6) {
    const int off = 0;  // One socket for IPv4 and IPv6 clients alike.
    if (::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      return fail("setsockopt");
    }
  }
  if (::bind(descriptor, address.get(), address.length) != 0) {
    return fail("bind");
  }
  if (::listen(descriptor, SOMAXCONN) != 0) {
    return fail("listen");
  }
  return descriptor;
}

// The address as listening errors name it: ":9166" for all addresses.
std::string requestedAddressText(const ResolvedAddress& address, int port) {
  if (address.wildcard) {
    return ":" + std::to_string(port);
  }
  return formatSocketAddress(address.get(), address.length);
}

// The address the socket is bound to, and its port.
struct BoundAddress {
  int family = 0;
  std::string text;
  int port = 0;
};

// Reads the address back from the kernel, which is how a requested port 0 becomes a real number.
// On failure the family stays 0, which matches neither IP family.
BoundAddress boundAddressOf(int descriptor) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return {};
  }
  BoundAddress address{bound.ss_family,
                       formatSocketAddress(reinterpret_cast<sockaddr*>(&bound), length)};
  if (bound.ss_family == AF_INET6) {
    address.port = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  } else if (bound.ss_family == AF_INET) {
    address.port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
  return address;
}

// Why the descriptor cannot be served as it is, or nothing.
std::optional<std::string> unusableListenerProblem(int descriptor) {
  int listening = 0;
  socklen_t length = sizeof listening;
  // Also catches descriptors that are closed or no socket at all, for which the system's own error
  // text is returned.
  if (::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0) {
    return systemErrorText(errno);
  }
  int type = 0;
  length = sizeof type;
  if (listening == 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
      type != SOCK_STREAM) {
    return "not a listening stream socket";
  }
  // A Unix-domain stream socket passes the tests above, so the family is checked too.
  const int family = boundAddressOf(descriptor).family;
  if (family != AF_INET && family != AF_INET6) {
    return "not a TCP socket";
  }
  // An inherited socket often comes blocking, and a child must not inherit it in turn.
  const int descriptorFlags = ::fcntl(descriptor, F_GETFD);
  // Both flag sets are read first and extended, so flags already set are kept. O_NONBLOCK belongs
  // to the open file description and therefore also changes for other processes sharing this
  // socket.
  const int statusFlags = ::fcntl(descriptor, F_GETFL);
  if (descriptorFlags < 0 || statusFlags < 0 ||
      ::fcntl(descriptor, F_SETFD, descriptorFlags | FD_CLOEXEC) != 0 ||
      ::fcntl(descriptor, F_SETFL, statusFlags | O_NONBLOCK) != 0) {
    return "fcntl: " + systemErrorText(errno);
  }
  return std::nullopt;
}

}  // namespace

// The problem text is complete before the close, so closing cannot disturb the errno it reports. A
// negative number is reported but not closed.
Result<Listener> Listener::adopt(int descriptor) {
  if (std::optional<std::string> problem = unusableListenerProblem(descriptor)) {
    if (descriptor >= 0) {
      ::close(descriptor);
    }
    return Error("descriptor " + std::to_string(descriptor) + ": " + *problem);
  }
  BoundAddress bound = boundAddressOf(descriptor);
  return Listener(descriptor, bound.family, std::move(bound.text), bound.port);
}

Result<Listener> Listener::open(std::string_view address) {
  const std::string given = address.empty() ? std::string(":80") : std::string(address);
  const auto failure = [&](std::string_view addressText, const std::string& reason) {
    return Error("listen tcp " + std::string(addressText) + ": " + reason);
  };
  Result<HostPort> parts = splitHostPort(given);
  if (!parts) {
    return failure(given, parts.error().message());
  }
  // The port comes before the host, so a bad port is reported without waiting for a name lookup.
  Result<int> port = resolvePort(parts->port);
  if (!port) {
    return failure(given, port.error().message());
  }

  ResolvedAddress resolved;
  // No host means trying the IPv6 wildcard first, as one such socket serves IPv4 clients as well.
  if (parts->host.empty()) {
    resolved = wildcardAddress(AF_INET6, port.value());
  } else {
    Result<ResolvedAddress> host = resolveHost(parts->host, port.value());
    if (!host) {
      return failure(given, host.error().message());
    }
    resolved = host.value();
  }
  int failedErrno = 0;
  Result<int> descriptor = bindAndListen(resolved, &failedErrno);
  if (!descriptor && resolved.wildcard && failedErrno == EAFNOSUPPORT) {
    // Without IPv6 the IPv4 wildcard still serves everyone.
    resolved = wildcardAddress(AF_INET, port.value());
    descriptor = bindAndListen(resolved, &failedErrno);
  }
  if (!descriptor) {
    return failure(requestedAddressText(resolved, port.value()), descriptor.error().message());
  }

  BoundAddress bound = boundAddressOf(descriptor.value());
  return Listener(descriptor.value(), bound.family, std::move(bound.text), bound.port);
}

Listener::Listener(int descriptor, int family, std::string address, int port)
    : descriptor_(descriptor), family_(family), address_(std::move(address)), port_(port) {}

// Leaves -1 in the source, so its destructor does not close the descriptor that has moved here.
Listener::Listener(Listener&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      family_(other.family_),
      address_(std::move(other.address_)),
      port_(other.port_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
    descriptor_ = std::exchange(other.descriptor_, -1);
    family_ = other.family_;
    address_ = std::move(other.address_);
    port_ = other.port_;
  }
  return *this;
}

Listener::~Listener() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);  // Not retried on EINTR: Linux has released the descriptor anyway.
  }
}

}  // namespace mailtally::http

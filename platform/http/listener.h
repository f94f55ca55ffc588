#pragma once

// A TCP socket listening for connections: bound here, or inherited already listening.

#include <string>
#include <string_view>
#include <utility>

#include "platform/base/result.h"

namespace mailtally::http {

class Listener {
 public:
  // Listens at "host:port": "" means port 80 on all addresses, ":9166" port 9166 on all
  // addresses; a host name is resolved now. Errors read like the network layer's:
  // "listen tcp :9166: bind: address already in use".
  static Result<Listener> open(std::string_view address);

  // Takes over a descriptor that already listens, such as one inherited from the process that
  // started this one. It must be a listening TCP socket; it is made close-on-exec and
  // non-blocking. The descriptor is the Listener's from now on, and closed if refused. Errors
  // name it: "descriptor 3: not a listening stream socket".
  static Result<Listener> adopt(int descriptor);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int descriptor() const { return descriptor_; }
  int family() const { return family_; }
  // The bound address, as accept errors name it: "[::]:9166", "127.0.0.1:9166".
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  // Hands the descriptor over to the caller, who closes it from now on.
  int release() { return std::exchange(descriptor_, -1); }

 private:
  Listener(int descriptor, int family, std::string address, int port);

  int descriptor_ = -1;
  int family_ = 0;
  std::string address_;
  int port_ = 0;
};

}  // namespace mailtally::http

/*
 * Turns the variables and the descriptor that systemd leaves a socket-activated process into a
 * Listener. All three variables are taken out of the environment first and judged from copies, so
 * an early return cannot leave one behind. The process id is checked before the count, and
 * descriptor 3 is adopted once both fit. A refusal comes back as an Error that begins with
 * "systemd socket: ", adopt's own message included.
 */
#include "platform/http/systemd_socket.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/text.h"

namespace mailtally::http {
namespace {

// Where systemd puts the first socket it passes.
constexpr int kFirstPassedDescriptor = 3;

// The environment variable, read once and removed at once.
std::optional<std::string> takeVariable(const char* name) {
  const char* value = std::getenv(name);
  std::optional<std::string> taken;
  if (value != nullptr) {
    // Copied before the unsetenv below, after which getenv's pointer may no longer be valid.
    taken = value;
  }
  ::unsetenv(name);
  return taken;
}

// A decimal number without sign or blanks, as systemd writes them.
std::optional<long long> decimal(std::string_view text) {
  long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars accepts a leading minus and stops without an error at the first character that is
  // no digit, so "-5" and "12 " are refused here; a number too large for long long arrives as an
  // error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      text.front() == '-') {
    return std::nullopt;
  }
  return number;
}

Error noneHandedOver(const std::string& why) {
  return Error("systemd socket: none handed over: " + why);
}

}  // namespace

Result<Listener> systemdListener() {
  const std::optional<std::string> pid = takeVariable("LISTEN_PID");
  const std::optional<std::string> count = takeVariable("LISTEN_FDS");
  (void)takeVariable("LISTEN_FDNAMES");
  if (!pid) {
    return noneHandedOver("LISTEN_PID is not set");
  }
  const std::optional<long long> pidNumber = decimal(*pid);
  if (!pidNumber) {
    return noneHandedOver("LISTEN_PID is " + quote(*pid) + ", not a process id");
  }
  // The variables may have been inherited from a parent that was itself socket-activated.
  if (*pidNumber != ::getpid()) {
    return noneHandedOver("LISTEN_PID is " + *pid + ", not this process (" +
                          std::to_string(::getpid()) + ")");
  }
  if (!count) {
    return noneHandedOver("LISTEN_FDS is not set");
  }
  const std::optional<long long> countNumber = decimal(*count);
  if (!countNumber) {
    return noneHandedOver("LISTEN_FDS is " + quote(*count) + ", not a number");
  }
  if (*countNumber == 0) {
    return noneHandedOver("LISTEN_FDS is 0");
  }
  // Zero is gone and decimal() passes no minus, so what gets past this is exactly 1.
  if (*countNumber > 1) {
    return Error("systemd socket: " + *count + " sockets handed over, only one can be served");
  }
  Result<Listener> listener = Listener::adopt(kFirstPassedDescriptor);
  if (!listener) {
    return Error("systemd socket: " + listener.error().message());
  }
  return listener;
}

}  // namespace mailtally::http

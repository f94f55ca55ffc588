/*
 * Sorts accept errors into those worth a retry and the rest, and produces the growing delay
 * between retries together with its text for the log.
 */
#include "platform/http/accept_backoff.h"

#include <algorithm>
#include <cerrno>

namespace mailtally::http {

bool isTemporaryAcceptError(int errorNumber) {
  switch (errorNumber) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:  // A firewall rule refused the connection.
    case ETIMEDOUT:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds AcceptBackoff::next() {
  constexpr std::chrono::milliseconds kFirst(5);
  constexpr std::chrono::milliseconds kLongest(1000);
  // Zero marks the state after a reset. Doubling 640 gives 1280, which is cut to 1000 and stays
  // there.
  delay_ = delay_.count() == 0 ? kFirst : std::min(delay_ * 2, kLongest);
  return delay_;
}

std::string formatDelay(std::chrono::milliseconds delay) {
  const long long milliseconds = delay.count();
  if (milliseconds < 1000) {
    return std::to_string(milliseconds) + "ms";
  }
  std::string text = std::to_string(milliseconds / 1000);
  if (const long long fraction = milliseconds % 1000; fraction != 0) {
    // Adding 1000 keeps the leading zeros: for 1050 ms the fraction 50 becomes "1050", then "050",
    // then "05", and the result is "1.05s".
    std::string digits = std::to_string(fraction + 1000).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + "s";
}

}  // namespace mailtally::http

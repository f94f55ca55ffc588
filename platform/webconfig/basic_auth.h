#pragma once

// Basic authentication (RFC 7617) against the bcrypt hashes of the web configuration file.
//
// bcrypt is slow on purpose, so three things keep it from hurting the server:
// - A correct password is remembered, keyed by the user and a salted SHA-256 of what was sent,
//   so that a scrape every few seconds pays for bcrypt once. A hit is compared in constant time
//   and takes only a short lock that no bcrypt check ever holds. One entry per user at most, and
//   a fixed bound on top.
// - At most a few bcrypt checks run at once (a small semaphore, a quarter of the processors),
//   so a flood of wrong passwords takes that many processors and no more. Waiting checks are
//   served in turn, and one that gets no slot within half a second is refused without hashing:
//   a correct password waits behind the few wrong ones queued before it, never much more than
//   half a second, and a cached one does not wait at all.
// - An unknown user, too, is checked against a fixed hash of the cost most users' hashes have,
//   so that a user name cannot be found by timing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mailtally::webconfig {

// The user name and password of an Authorization header, when it is well formed: the scheme
// "Basic" in any case, one or more spaces, strict base64 (standard alphabet, padded, no stray
// bits), split at the first ':'.
struct BasicCredentials {
  std::string user;
  std::string password;
};
std::optional<BasicCredentials> parseBasicAuthorization(std::string_view headerValue);

class BasicAuth {
 public:
  struct Limits {
    std::size_t concurrentChecks = 0;  // bcrypt checks at once; 0: a quarter of the processors
    std::chrono::milliseconds slotWait{500};
  };

  // users: user name to bcrypt hash, as parseWebConfig checked them.
  explicit BasicAuth(std::map<std::string, std::string, std::less<>> users);
  BasicAuth(std::map<std::string, std::string, std::less<>> users, Limits limits);
  ~BasicAuth();
  BasicAuth(const BasicAuth&) = delete;
  BasicAuth& operator=(const BasicAuth&) = delete;

  // authorizationHeader: the Authorization header's value, or nullopt when the request has none.
  // True only for a known user with the right password. Thread-safe; may block for a bcrypt
  // check (tens of milliseconds at the usual cost) or for a free slot.
  bool check(std::optional<std::string_view> authorizationHeader) const;

  // How many bcrypt checks have started so far: what the cache saves shows here.
  std::uint64_t bcryptChecks() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mailtally::webconfig

#include "platform/webconfig/basic_auth.h"

namespace mailtally::webconfig {

struct BasicAuth::State {};

std::optional<BasicCredentials> parseBasicAuthorization(std::string_view) {
  return std::nullopt;
}

BasicAuth::BasicAuth(std::map<std::string, std::string, std::less<>> users)
    : BasicAuth(std::move(users), Limits{}) {}
BasicAuth::BasicAuth(std::map<std::string, std::string, std::less<>>, Limits)
    : state_(std::make_unique<State>()) {}
BasicAuth::~BasicAuth() = default;

bool BasicAuth::check(std::optional<std::string_view>) const {
  return false;
}
std::uint64_t BasicAuth::bcryptChecks() const {
  return 0;
}

}  // namespace mailtally::webconfig

// The value of an Authorization header. Properties beyond not crashing: what parses has exactly
// one spelling (the client's canonical encoding of the parsed credentials, in some case of
// "Basic" and some spacing), and the checker accepts exactly the one known user's password.

#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/webconfig/basic_auth.h"
#include "platform/webconfig/basic_credentials_for_tests.h"

namespace {

using namespace mailtally;
using namespace mailtally::webconfig;

// "wonderland" at the lowest cost, so that a matching input is cheap to check.
constexpr const char* kHash = "$2b$04$3k1g9dvihqeI/Cg3L.gmVOYInlRgzttFaAF26XSdjO7pV2HyLyHF6";

std::string_view withoutScheme(std::string_view header) {
  const std::size_t start = header.find_first_not_of(" \t");
  const std::size_t end = header.find_last_not_of(" \t");
  header = header.substr(start, end - start + 1);
  header.remove_prefix(5);  // "Basic", in whatever case
  return header.substr(header.find_first_not_of(" \t"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) {
    return -1;
  }
  static const BasicAuth auth(std::map<std::string, std::string, std::less<>>{{"alice", kHash}});
  const std::string_view input = fuzz::inputText(data, size);
  const std::optional<BasicCredentials> credentials = parseBasicAuthorization(input);
  if (credentials) {
    FUZZ_CHECK(credentials->user.find(':') == std::string::npos, input);
    const std::string canonical = basicAuthorization(credentials->user, credentials->password);
    FUZZ_CHECK(withoutScheme(input) == withoutScheme(canonical), input);
    const auto again = parseBasicAuthorization(canonical);
    FUZZ_CHECK(
        again && again->user == credentials->user && again->password == credentials->password,
        input);
  }
  const bool right =
      credentials && credentials->user == "alice" && credentials->password == "wonderland";
  FUZZ_CHECK(auth.check(input) == right, input);
  return 0;
}

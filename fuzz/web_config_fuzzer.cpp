// The text of a web configuration file. Properties beyond not crashing: an accepted file holds
// only what the server can honour (both TLS files or none, a client CA for the verifying modes,
// versions in order, headers the server may add, bcrypt hashes of users that can log in), and an
// error is one line of printable text that names the file.

#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/webconfig/bcrypt.h"
#include "platform/webconfig/header_rules.h"
#include "platform/webconfig/web_config.h"

namespace {

using namespace mailtally;
using namespace mailtally::webconfig;

constexpr std::string_view kFile = "/etc/mailtally/web.yml";

void checkAccepted(const WebConfig& config, std::string_view input) {
  if (config.tls) {
    const TlsServerConfig& tls = *config.tls;
    FUZZ_CHECK(!tls.certFile.empty() && !tls.keyFile.empty(), input);
    const bool verifies = tls.clientAuth == ClientAuth::verifyClientCertIfGiven ||
                          tls.clientAuth == ClientAuth::requireAndVerifyClientCert;
    FUZZ_CHECK(!verifies || !tls.clientCaFile.empty(), input);
    FUZZ_CHECK(verifies || tls.clientAllowedSans.empty(), input);
    FUZZ_CHECK(!tls.maxVersion || *tls.maxVersion >= tls.minVersion, input);
  }
  for (const auto& [name, value] : config.http.headers) {
    FUZZ_CHECK(isHeaderName(name) && !isServerOwnedHeader(name) && isHeaderValue(value), input);
  }
  for (const auto& [user, hash] : config.basicAuthUsers) {
    FUZZ_CHECK(user.find(':') == std::string::npos && isBcryptHash(hash), input);
  }
}

void checkRefused(const std::string& message, std::string_view input) {
  FUZZ_CHECK(message.starts_with("web config file " + std::string(kFile) + ": "), message);
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7f, input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) {
    return -1;
  }
  const std::string_view input = fuzz::inputText(data, size);
  const Result<WebConfig> config = parseWebConfig(input, kFile);
  if (config.ok()) {
    checkAccepted(config.value(), input);
  } else {
    checkRefused(config.error().message(), input);
  }
  return 0;
}

/*
 * Translates the configuration's TLS names through constant tables, which are searched from front
 * to back. The client authentication and version tables serve both directions, from the name to
 * the enum and back for messages, so one row keeps the two in step. Cipher suites and curves go
 * one way only, to OpenSSL's name. An unknown name gives an empty optional, and the caller words
 * the refusal.
 */
#include "platform/webconfig/tls_names.h"

#include <algorithm>
#include <array>
#include <utility>

namespace mailtally::webconfig {

namespace {

// Compares names exactly, case included: "TLS12" is found, "tls12" is not. The size is deduced
// from the table, so a new row needs only the array's count raised.
template <typename Value, std::size_t count>
std::optional<Value> lookUp(const std::array<std::pair<std::string_view, Value>, count>& table,
                            std::string_view name) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [name](const auto& entry) { return entry.first == name; });
  if (found == table.end()) {
    return std::nullopt;
  }
  return found->second;
}

// The way back, by value: TlsVersion::tls12 gives "TLS12". With two rows of the same value the
// first would win.
template <typename Value, std::size_t count>
const char* nameOf(const std::array<std::pair<std::string_view, Value>, count>& table,
                   Value value) {
  for (const auto& [name, entry] : table) {
    if (entry == value) {
      // Usable as a C string only because the tables are built from string literals, which end in
      // a NUL; a string_view in general does not.
      return name.data();
    }
  }
  // Reached only by a value that has no row, so a new enumerator needs one to show up in messages.
  return "";
}

constexpr std::array<std::pair<std::string_view, ClientAuth>, 5> kClientAuth{{
    {"NoClientCert", ClientAuth::noClientCert},
    {"RequestClientCert", ClientAuth::requestClientCert},
    {"RequireAnyClientCert", ClientAuth::requireAnyClientCert},
    {"VerifyClientCertIfGiven", ClientAuth::verifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::requireAndVerifyClientCert},
}};

constexpr std::array<std::pair<std::string_view, TlsVersion>, 4> kVersions{{
    {"TLS10", TlsVersion::tls10},
    {"TLS11", TlsVersion::tls11},
    {"TLS12", TlsVersion::tls12},
    {"TLS13", TlsVersion::tls13},
}};

// The IANA name is on the left, OpenSSL's on the right. A suite missing here is refused as unknown
// when the configuration is read.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kCipherSuites{{
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
}};

// Kept apart from the table above so that the reader can tell a TLS 1.3 suite, which cannot be
// chosen, from a name nobody knows.
constexpr std::array<std::string_view, 3> kTls13CipherSuites{
    "TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCurves{{
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
}};

}  // namespace

std::optional<ClientAuth> clientAuthFromName(std::string_view name) {
  return lookUp(kClientAuth, name);
}

const char* clientAuthName(ClientAuth mode) {
  return nameOf(kClientAuth, mode);
}

std::optional<TlsVersion> versionFromName(std::string_view name) {
  return lookUp(kVersions, name);
}

const char* versionName(TlsVersion version) {
  return nameOf(kVersions, version);
}

std::optional<std::string> cipherSuiteOpenSslName(std::string_view ianaName) {
  const auto found = lookUp(kCipherSuites, ianaName);
  // Copies the table's view into a string of the caller's own; an empty optional stays empty.
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

bool isTls13CipherSuite(std::string_view ianaName) {
  return std::find(kTls13CipherSuites.begin(), kTls13CipherSuites.end(), ianaName) !=
         kTls13CipherSuites.end();
}

std::optional<std::string> curveOpenSslName(std::string_view name) {
  const auto found = lookUp(kCurves, name);
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

}  // namespace mailtally::webconfig

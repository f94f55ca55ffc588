#pragma once

// The names the web configuration file uses for TLS settings, and the names OpenSSL knows them
// by. Cipher suites are written with their IANA names; only suites of TLS 1.2 and below that
// OpenSSL still offers are known.

#include <optional>
#include <string>
#include <string_view>

#include "platform/webconfig/web_config.h"

namespace mailtally::webconfig {

std::optional<ClientAuth> clientAuthFromName(std::string_view name);
const char* clientAuthName(ClientAuth mode);

std::optional<TlsVersion> versionFromName(std::string_view name);  // TLS10 .. TLS13
const char* versionName(TlsVersion version);

std::optional<std::string> cipherSuiteOpenSslName(std::string_view ianaName);
bool isTls13CipherSuite(std::string_view ianaName);

// CurveP256, CurveP384, CurveP521 and X25519 to P-256, P-384, P-521 and X25519.
std::optional<std::string> curveOpenSslName(std::string_view name);

}  // namespace mailtally::webconfig

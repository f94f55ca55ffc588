#pragma once

// The web configuration file: a YAML file that says whether the HTTP server speaks TLS, which
// extra headers it sends and who may ask it anything. The format, every key optional:
//
//   tls_server_config:
//     cert_file: server.crt       # PEM; may hold the chain after the certificate
//     key_file: server.key        # PEM; both or neither: with neither the server speaks plain HTTP
//     client_auth_type: NoClientCert   # or RequestClientCert, RequireAnyClientCert,
//                                      # VerifyClientCertIfGiven, RequireAndVerifyClientCert
//     client_ca_file: clients.crt # needed by the two verifying modes
//     client_allowed_sans: [prometheus.example.org]  # only with a verifying mode
//     min_version: TLS12          # TLS10, TLS11, TLS12 (default) or TLS13
//     max_version: TLS13          # default: the newest the library has
//     cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256]  # IANA names, TLS 1.2 and below
//     curve_preferences: [X25519, CurveP256]  # also CurveP384, CurveP521
//     prefer_server_cipher_suites: true
//   http_server_config:
//     headers: {Strict-Transport-Security: max-age=31536000}  # on every answer
//     http2: true                 # accepted; the server speaks HTTP/1.1 either way
//   basic_auth_users:
//     prometheus: $2y$10$...      # user name to bcrypt hash ($2a$, $2b$ or $2y$, any cost)
//
// Read strictly, so that a typing error never silently weakens the protection: an unknown key,
// a value of the wrong type, a key given twice, a TLS setting without cert_file and key_file, a
// header the server sets itself, or a hash that is not bcrypt is an error. Relative paths are
// taken from the configuration file's folder, so the file works wherever the program starts.
// One YAML document; a key left empty counts as not given. An empty file means plain HTTP
// without authentication, an empty basic_auth_users no authentication.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace mailtally::webconfig {

enum class ClientAuth {
  noClientCert,
  requestClientCert,
  requireAnyClientCert,
  verifyClientCertIfGiven,
  requireAndVerifyClientCert,
};

enum class TlsVersion { tls10, tls11, tls12, tls13 };

struct TlsServerConfig {
  std::string certFile;  // resolved against the configuration file's folder
  std::string keyFile;
  ClientAuth clientAuth = ClientAuth::noClientCert;
  std::string clientCaFile;  // empty when not given
  std::vector<std::string> clientAllowedSans;
  TlsVersion minVersion = TlsVersion::tls12;
  std::optional<TlsVersion> maxVersion;
  std::vector<std::string> cipherSuites;      // OpenSSL's names, in the file's order
  std::vector<std::string> curvePreferences;  // OpenSSL's group names: P-256, P-384, P-521, X25519
  bool preferServerCipherSuites = true;

  bool operator==(const TlsServerConfig&) const = default;
};

struct HttpServerConfig {
  std::vector<std::pair<std::string, std::string>> headers;  // in the file's order
  bool http2 = true;

  bool operator==(const HttpServerConfig&) const = default;
};

struct WebConfig {
  std::optional<TlsServerConfig> tls;  // none: plain HTTP
  HttpServerConfig http;
  std::map<std::string, std::string, std::less<>> basicAuthUsers;  // user name to bcrypt hash;
                                                                   // empty: no authentication

  bool operator==(const WebConfig&) const = default;
};

// Reads the text of a configuration file; fileName names it in errors and anchors relative
// paths. An error reads "web config file NAME: KEY: PROBLEM", e.g.
// web config file /etc/x.yml: tls_server_config.min_version: unknown TLS version "TLS9"
Result<WebConfig> parseWebConfig(std::string_view yamlText, std::string_view fileName);

// Reads the file, then parses it; a file that cannot be read is an error of the same form.
Result<WebConfig> loadWebConfig(const std::string& path);

}  // namespace mailtally::webconfig

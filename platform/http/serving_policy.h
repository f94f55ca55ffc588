#pragma once

// What the server applies: TLS or not, headers added to every answer, and a check every request
// passes before its handler runs. The server asks its provider for the current policy when it
// accepts a connection, whose TLS it then decides for good, and again for each request, whose
// headers and check it decides: a new policy's TLS applies from the next connection on, its
// password and headers from the next request on, open connections included.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/response_writer.h"

namespace mailtally::http {

enum class TlsVersion { tls10, tls11, tls12, tls13 };

// Which certificate a client must show: none asked for; asked for and not checked; required and
// not checked; checked when given; required and checked.
enum class ClientCertificates { none, request, requireAny, verifyIfGiven, requireAndVerify };

struct TlsSettings {
  std::string certificateFile;  // PEM, the server's certificate first, then its chain
  std::string keyFile;          // PEM
  ClientCertificates clientCertificates = ClientCertificates::none;
  std::string clientCaFile;  // PEM; the client certificates' authorities, needed to verify
  // A verified client certificate must carry one of these as a subject alternative name (DNS,
  // e-mail, IP address or URI); empty: any.
  std::vector<std::string> clientAllowedSans;
  TlsVersion minVersion = TlsVersion::tls12;
  std::optional<TlsVersion> maxVersion;   // none: the newest OpenSSL speaks
  std::vector<std::string> cipherSuites;  // OpenSSL names, for TLS 1.2 and below; empty: defaults
  std::vector<std::string> curves;        // OpenSSL group names in order; empty: defaults
  bool preferServerCipherSuites = true;
};

// The certificate, key and settings read once, shared by every connection that starts while it
// is current.
class TlsContext;

// Reads the files and builds the context; errors name the file or setting and OpenSSL's reason.
Result<std::shared_ptr<const TlsContext>> makeTlsContext(const TlsSettings& settings);

struct ServingPolicy {
  std::shared_ptr<const TlsContext> tls;  // null: plain HTTP
  // Added to every answer, the server's own refusals included.
  std::vector<std::pair<std::string, std::string>> headers;
  // Runs on the request's handler thread before the handler (it may take its time): true lets
  // the request through, false means it has answered the request itself. Null: all pass.
  std::function<bool(const Request&, ResponseWriter&)> admit;
};

// Called for each connection and each request, on an I/O thread: it should be quick. Returning
// null is the same as a default policy.
using ServingPolicyProvider = std::function<std::shared_ptr<const ServingPolicy>()>;

}  // namespace mailtally::http

/*
 * Builds the OpenSSL server context from TlsSettings: certificate and key first, then protocol
 * versions, ciphers and groups, then the client certificate rules. Each step returns a Status, and
 * the first failure ends the build. The client rules install a callback that OpenSSL runs later,
 * during handshakes, and that calls carriesAllowedSan for the client's own certificate. The
 * context is handed out as shared and const after the last step, so no connection sees one half
 * configured.
 */
#include "platform/http/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <string_view>

#include "platform/http/header_map.h"

namespace mailtally::http {

namespace ssl = boost::asio::ssl;
using boost::system::error_code;

namespace detail {
namespace {

// Borrows the bytes, so the view must not outlive the ASN1 string. The length is the string's own,
// so a name with a zero byte inside is compared whole and cannot pass for its first part.
std::string_view asView(const ASN1_STRING* text) {
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
          static_cast<std::size_t>(ASN1_STRING_length(text))};
}

bool sameAddress(std::string_view octets, const std::string& written) {
  std::array<unsigned char, 16> address{};
  const int family = octets.size() == 4 ? AF_INET : AF_INET6;
  if ((octets.size() != 4 && octets.size() != 16) ||
      ::inet_pton(family, written.c_str(), address.data()) != 1) {
    return false;
  }
  return std::string_view(reinterpret_cast<const char*>(address.data()), octets.size()) == octets;
}

// The type says which member of the union `d` may be read. Kinds not listed, such as directory
// names, do not match.
bool nameMatches(const GENERAL_NAME* name, const std::string& allowed) {
  switch (name->type) {
    case GEN_DNS:
      return equalsIgnoringCase(asView(name->d.dNSName), allowed);
    case GEN_EMAIL:
      return asView(name->d.rfc822Name) == allowed;
    case GEN_URI:
      return asView(name->d.uniformResourceIdentifier) == allowed;
    case GEN_IPADD:
      return sameAddress(asView(name->d.iPAddress), allowed);
    default:
      return false;
  }
}

}  // namespace

bool carriesAllowedSan(X509* certificate, const std::vector<std::string>& allowed) {
  using Names = std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)>;
  const Names names(static_cast<GENERAL_NAMES*>(
                        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)),
                    &GENERAL_NAMES_free);
  // Null when the extension is missing, occurs more than once or cannot be decoded; each counts as
  // no match.
  if (!names) {
    return false;
  }
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    for (const std::string& candidate : allowed) {
      if (nameMatches(name, candidate)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace detail

namespace {

int protocolVersion(TlsVersion version) {
  switch (version) {
    case TlsVersion::tls10:
      return TLS1_VERSION;
    case TlsVersion::tls11:
      return TLS1_1_VERSION;
    case TlsVersion::tls12:
      return TLS1_2_VERSION;
    case TlsVersion::tls13:
      return TLS1_3_VERSION;
  }
  return TLS1_2_VERSION;
}

// OpenSSL takes cipher and group lists separated by colons: {"X25519", "P-256"} becomes
// "X25519:P-256".
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += text.empty() ? item : ":" + item;
  }
  return text;
}

// OpenSSL's reason for the last failure, and the queue cleared for the next.
std::string openSslReason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) {
    return "rejected by OpenSSL";
  }
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

// The key is loaded after the certificate, and the last check compares the two. Asio reports
// loading errors through `error`; the direct OpenSSL call leaves its reason in the queue, where
// openSslReason fetches it.
Status loadIdentity(ssl::context& context, const TlsSettings& settings) {
  error_code error;
  context.use_certificate_chain_file(settings.certificateFile, error);
  if (error) {
    return Error("TLS certificate " + settings.certificateFile + ": " + error.message());
  }
  context.use_private_key_file(settings.keyFile, ssl::context::pem, error);
  if (error) {
    return Error("TLS key " + settings.keyFile + ": " + error.message());
  }
  if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
    return Error("TLS key " + settings.keyFile + " does not match the certificate " +
                 settings.certificateFile + ": " + openSslReason());
  }
  return {};
}

bool verifies(ClientCertificates mode) {
  return mode == ClientCertificates::verifyIfGiven || mode == ClientCertificates::requireAndVerify;
}

Status configureClientCertificates(ssl::context& context, const TlsSettings& settings) {
  const ClientCertificates mode = settings.clientCertificates;
  if (mode == ClientCertificates::none) {
    context.set_verify_mode(ssl::verify_none);
    return {};
  }
  // The CA file is loaded in modes that do not verify too, where its names still go into the
  // certificate request; a mode that verifies cannot do without one.
  if (!settings.clientCaFile.empty()) {
    error_code error;
    context.load_verify_file(settings.clientCaFile, error);
    if (error) {
      return Error("TLS client CA " + settings.clientCaFile + ": " + error.message());
    }
    // Named in the certificate request, so that a client with several picks the right one.
    if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.clientCaFile.c_str())) {
      // The context takes ownership of the list, so it is not freed here.
      SSL_CTX_set_client_CA_list(context.native_handle(), names);
    }
  } else if (verifies(mode)) {
    return Error("TLS client certificates cannot be verified without a client CA file");
  }
  // requireAny sets this but not `check` below: a client without a certificate fails the
  // handshake, while one whose certificate no authority vouches for passes.
  const bool required =
      mode == ClientCertificates::requireAny || mode == ClientCertificates::requireAndVerify;
  context.set_verify_mode(ssl::verify_peer | ssl::verify_client_once |
                          (required ? ssl::verify_fail_if_no_peer_cert : 0));
  const bool check = verifies(mode);
  // OpenSSL does not call this when the client sent no certificate, which is how verifyIfGiven
  // lets such a client in. `allowed` is a copy because the callback outlives `settings`.
  context.set_verify_callback(
      [check, allowed = settings.clientAllowedSans](bool preverified, ssl::verify_context& chain) {
        if (!check) {
          return true;  // asked for, taken as it is
        }
        X509_STORE_CTX* store = chain.native_handle();
        // Depth 0 is the client's own certificate, with its authorities above it. The names are
        // asked of depth 0 alone, and a failed chain check stays failed.
        if (!preverified || allowed.empty() || X509_STORE_CTX_get_error_depth(store) > 0) {
          return preverified;
        }
        if (detail::carriesAllowedSan(X509_STORE_CTX_get_current_cert(store), allowed)) {
          return true;
        }
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);  // told as "bad certificate"
        return false;
      });
  return {};
}

Status configureProtocol(ssl::context& context, const TlsSettings& settings) {
  SSL_CTX* native = context.native_handle();
  if (SSL_CTX_set_min_proto_version(native, protocolVersion(settings.minVersion)) != 1 ||
      (settings.maxVersion &&
       SSL_CTX_set_max_proto_version(native, protocolVersion(*settings.maxVersion)) != 1)) {
    return Error("TLS versions: " + openSslReason());
  }
  // The comparison relies on TlsVersion listing the oldest version first. A minimum of tls13 with
  // a maximum of tls12 would leave no version to agree on.
  if (settings.maxVersion && *settings.maxVersion < settings.minVersion) {
    return Error("TLS versions: the maximum is below the minimum");
  }
  if (!settings.cipherSuites.empty() &&
      SSL_CTX_set_cipher_list(native, joined(settings.cipherSuites).c_str()) != 1) {
    return Error("TLS cipher suites " + joined(settings.cipherSuites) + ": " + openSslReason());
  }
  if (!settings.curves.empty() &&
      SSL_CTX_set1_groups_list(native, joined(settings.curves).c_str()) != 1) {
    return Error("TLS curves " + joined(settings.curves) + ": " + openSslReason());
  }
  // Without this option the client's order of preference decides the cipher.
  if (settings.preferServerCipherSuites) {
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<const TlsContext>> makeTlsContext(const TlsSettings& settings) {
  // Asio calls without an error_code, the context's constructor among them, throw on failure; the
  // catch below turns that into an Error like the others.
  try {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                         ssl::context::single_dh_use);
    SSL_CTX* native = context->native_handle();
    // A client may not make the server renegotiate, a cheap way to cost it CPU.
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
    // An idle connection gives its record buffers back.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    // Sessions are resumed only by the context that made them, client checks included.
    static constexpr unsigned char kSessionContext[] = "http-server";
    // sizeof counts the closing zero byte, so one is taken off, which leaves 11 bytes.
    SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
    if (Status loaded = loadIdentity(*context, settings); !loaded) {
      return loaded.error();
    }
    if (Status protocol = configureProtocol(*context, settings); !protocol) {
      return protocol.error();
    }
    if (Status clients = configureClientCertificates(*context, settings); !clients) {
      return clients.error();
    }
    return std::shared_ptr<const TlsContext>(std::make_shared<TlsContext>(std::move(context)));
  } catch (const std::exception& failure) {
    return Error(std::string("TLS context: ") + failure.what());
  }
}

}  // namespace mailtally::http

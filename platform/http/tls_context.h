#pragma once

// Internal to the server: the OpenSSL context behind a TlsContext, and the check of a client
// certificate's alternative names.

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/serving_policy.h"

namespace mailtally::http {

class TlsContext {
 public:
  explicit TlsContext(std::unique_ptr<boost::asio::ssl::context> context)
      : context_(std::move(context)) {}
  // Asio's streams take the context by reference; OpenSSL's own locking makes sharing it safe.
  boost::asio::ssl::context& asio() const { return *context_; }

 private:
  std::unique_ptr<boost::asio::ssl::context> context_;
};

namespace detail {

// Whether one of the certificate's subject alternative names equals one of `allowed`: host
// names without regard to case, IP addresses as addresses ("::1" however the text writes it),
// e-mail addresses and URIs exactly.
bool carriesAllowedSan(X509* certificate, const std::vector<std::string>& allowed);

}  // namespace detail
}  // namespace mailtally::http

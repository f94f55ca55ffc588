/*
 * Checks the name comparison on certificates built in memory and the wording of a failed
 * makeTlsContext. certificateWith attaches a subject alternative name extension to an otherwise
 * empty, unsigned certificate, which is enough because carriesAllowedSan reads nothing else. No
 * key, handshake or existing file is needed.
 */
#include "platform/http/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <memory>

namespace mailtally::http {
namespace {

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// A certificate that carries the alternative names, written as openssl's configuration writes
// them ("DNS:a.example, IP:::1"); nothing else in it matters here.
Certificate certificateWith(const char* names) {
  Certificate certificate(X509_new(), &X509_free);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names);
  EXPECT_NE(extension, nullptr) << names;
  X509_add_ext(certificate.get(), extension, -1);
  // X509_add_ext stored a copy, so this one is still the caller's to free.
  X509_EXTENSION_free(extension);
  return certificate;
}

TEST(CarriesAllowedSan, MatchesEachKindOfNameAndAddressesAsAddresses) {
  const Certificate certificate = certificateWith(
      "DNS:scraper.example, IP:127.0.0.1, IP:2001:db8::1, email:ops@example.org, "
      "URI:spiffe://example.org/prometheus");
  const struct {
    std::vector<std::string> allowed;
    bool carried;
  } cases[] = {
      {{"scraper.example"}, true},
      {{"SCRAPER.Example"}, true},  // host names know no case
      {{"other.example", "scraper.example"}, true},
      {{"scraper.example."}, false},
      {{"crap"}, false},
      {{"127.0.0.1"}, true},
      {{"127.0.0.01"}, false},
      {{"2001:0db8:0:0:0:0:0:1"}, true},  // the same address written out
      {{"2001:db8::2"}, false},
      {{"ops@example.org"}, true},
      {{"spiffe://example.org/prometheus"}, true},
      {{"spiffe://example.org/"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::carriesAllowedSan(certificate.get(), c.allowed), c.carried)
        << (c.allowed.empty() ? "(none)" : c.allowed.back());
  }
  // Without the extension there is no list of names to search, so the answer is false.
  Certificate bare(X509_new(), &X509_free);
  EXPECT_FALSE(detail::carriesAllowedSan(bare.get(), {"scraper.example"}));
}

TEST(MakeTlsContext, ErrorsNameTheFileOrTheSetting) {
  TlsSettings settings;
  settings.certificateFile = "/nonexistent/cert.pem";
  settings.keyFile = "/nonexistent/key.pem";
  const auto missing = makeTlsContext(settings);
  ASSERT_FALSE(missing);
  // rfind from position 0 tests the start alone, as the rest is the library's wording.
  EXPECT_EQ(missing.error().message().rfind("TLS certificate /nonexistent/cert.pem: ", 0), 0u)
      << missing.error().message();
}

}  // namespace
}  // namespace mailtally::http

/*
 * Feeds YAML texts to parseWebConfig and compares the parsed settings, or the whole error message,
 * with what is written out beside them. The parsing tests pass a file name that only labels errors
 * and anchors relative paths. The last test writes real files and goes through loadWebConfig,
 * which adds the failures of reading to those of parsing. Expected messages are compared as full
 * texts, so a change of wording in the reader has to be made here too.
 */
#include "platform/webconfig/web_config.h"

#include <gtest/gtest.h>

#include "platform/base/temporary_folder_for_tests.h"

namespace mailtally::webconfig {
namespace {

// Relative paths in the YAML are joined to this folder, so a.crt is expected as
// /etc/mailtally/a.crt. The expected paths are spelled out in the tests and have to change along
// with this name.
constexpr const char* kFile = "/etc/mailtally/web.yml";
// Has the shape the reader demands of a password entry: the $2y$ prefix, a two-digit cost and 53
// more characters. It is compared as text only; no password is checked against it.
constexpr const char* kHash = "$2y$10$7pzaG.fgn1pFhIp44wrmFOcSYsAeGjPdhpZngVBLjI6OgAQmR8T7O";

// The settings that have a default are given another value here (TLS13, false, false), so a key
// that was accepted but dropped would show up as a wrong value.
TEST(WebConfig, ReadsEveryKey) {
  // The hash is spliced in twice, once plain and once in single quotes, and both spellings must
  // give the same text. The second user name holds a space.
  const std::string yaml = std::string(R"(
tls_server_config:
  cert_file: server.crt
  key_file: /keys/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca/clients.crt
  client_allowed_sans: [prometheus.example.org, "10.0.0.1"]
  min_version: TLS13
  max_version: TLS13
  cipher_suites:
    - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
    - TLS_RSA_WITH_AES_256_CBC_SHA
  curve_preferences: [X25519, CurveP256, CurveP384, CurveP521]
  prefer_server_cipher_suites: false
http_server_config:
  headers:
    Strict-Transport-Security: max-age=31536000
    X-Frame-Options: deny
    x-empty: ""
  http2: false
basic_auth_users:
  prometheus: )") + kHash + "\n  \"grafana agent\": '" +
                           kHash + "'\n";
  const Result<WebConfig> config = parseWebConfig(yaml, kFile);
  ASSERT_TRUE(config.ok()) << config.error().message();

  // Stops the test here when there is no TLS part, since the next line dereferences the optional.
  ASSERT_TRUE(config->tls.has_value());
  const TlsServerConfig& tls = *config->tls;
  // A relative path is joined to the configuration file's folder, while the absolute key path
  // below stays as written.
  EXPECT_EQ(tls.certFile, "/etc/mailtally/server.crt");
  EXPECT_EQ(tls.keyFile, "/keys/server.key");
  EXPECT_EQ(tls.clientAuth, ClientAuth::requireAndVerifyClientCert);
  EXPECT_EQ(tls.clientCaFile, "/etc/mailtally/ca/clients.crt");
  EXPECT_EQ(tls.clientAllowedSans,
            (std::vector<std::string>{"prometheus.example.org", "10.0.0.1"}));
  EXPECT_EQ(tls.minVersion, TlsVersion::tls13);
  EXPECT_EQ(tls.maxVersion, TlsVersion::tls13);
  // The file's IANA names come out as OpenSSL's, in the same order: TLS_RSA_WITH_AES_256_CBC_SHA
  // becomes AES256-SHA.
  EXPECT_EQ(tls.cipherSuites,
            (std::vector<std::string>{"ECDHE-RSA-AES128-GCM-SHA256", "AES256-SHA"}));
  EXPECT_EQ(tls.curvePreferences, (std::vector<std::string>{"X25519", "P-256", "P-384", "P-521"}));
  EXPECT_FALSE(tls.preferServerCipherSuites);

  // A list of pairs rather than a map, so the file's order and the letter case of the names are
  // checked as well. The quoted empty value is kept as an empty text; a null in its place is an
  // error, as the refusals below show.
  const std::vector<std::pair<std::string, std::string>> headers{
      {"Strict-Transport-Security", "max-age=31536000"},
      {"X-Frame-Options", "deny"},
      {"x-empty", ""}};
  EXPECT_EQ(config->http.headers, headers);
  EXPECT_FALSE(config->http.http2);
  // The map sorts by user name, so the order in which the file lists the users plays no part in
  // this comparison.
  const std::map<std::string, std::string, std::less<>> users{{"grafana agent", kHash},
                                                              {"prometheus", kHash}};
  EXPECT_EQ(config->basicAuthUsers, users);
}

TEST(WebConfig, DefaultsAndPlainHttp) {
  struct Case {
    const char* yaml;
    WebConfig expected;
  };
  // Only the two paths are set; the other members keep the struct's own initial values, which is
  // what the parser must leave when their keys are absent.
  TlsServerConfig minimalTls;
  minimalTls.certFile = "/etc/mailtally/a.crt";
  minimalTls.keyFile = "/etc/mailtally/a.key";
  // The first four texts amount to one null value, and the fifth has only null sections. In the
  // sixth, an empty text and a null both count as not given, so the result has no TLS part at all
  // instead of one with empty paths.
  const Case cases[] = {
      {"", {}},
      {"# nothing but a comment\n", {}},
      {"---\n", {}},
      {"~", {}},
      {"tls_server_config:\nhttp_server_config: ~\nbasic_auth_users:\n", {}},
      {"tls_server_config:\n  cert_file: ''\n  key_file:\n", {}},
      {"tls_server_config: {cert_file: a.crt, key_file: a.key}", {minimalTls, {}, {}}},
  };
  for (const Case& c : cases) {
    const Result<WebConfig> config = parseWebConfig(c.yaml, kFile);
    ASSERT_TRUE(config.ok()) << c.yaml << ": " << config.error().message();
    // Compares whole configurations through the defaulted operator==, so a stray value in a member
    // the case does not mention fails too.
    EXPECT_EQ(config.value(), c.expected) << c.yaml;
  }
}

TEST(WebConfig, RelativePathsFollowTheFile) {
  const char* yaml = "tls_server_config: {cert_file: a.crt, key_file: ../b.key}";
  const Result<WebConfig> nested = parseWebConfig(yaml, "conf/web.yml");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested->tls->certFile, "conf/a.crt");
  // The folder is put in front and the ".." stays. Collapsing it could name another file when conf
  // is a symbolic link.
  EXPECT_EQ(nested->tls->keyFile, "conf/../b.key");
  // A file in the working folder leaves relative paths as they are.
  const Result<WebConfig> here = parseWebConfig(yaml, "web.yml");
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(here->tls->certFile, "a.crt");
}

// Each case pairs a faulty document with the one message it must give, including the path of the
// key at fault.
TEST(WebConfig, RefusesWhatItCannotHonour) {
  // A valid block that ends inside the mapping: a case appends further keys with the same
  // two-space indent, and the error then stems from the appended lines.
  const std::string tls = "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n";
  struct Case {
    std::string yaml;
    const char* error;  // after "web config file /etc/mailtally/web.yml: "
  };
  // List positions in messages count from 0, so cipher_suites[1] is the second suite. Header names
  // are compared without regard to case, so x-a repeats X-A and is reported in its own spelling. A
  // line break in a header value would start another header on the wire, and a colon in a user
  // name would be taken for the separator between name and password in Basic authentication.
  const Case cases[] = {
      // The document's shape.
      {"- a\n- b\n", "expected a mapping, got a list"},
      {"just text", "expected a mapping, got a text"},
      {"a: 1\n---\nb: 2\n", "line 2, column 1: a second document or stray text after the document"},
      {"tls_server_config: [\n", "line 2, column 1: end of sequence flow not found"},
      // The library's message names the byte it stumbled on; it must not break the line.
      {"a: \"\\\x01\"", "line 1, column 7: \"unknown escape character: \\x01\""},
      {"listen_address: ':9166'\n", "listen_address: unknown key"},
      {"basic_auth_users: {}\nbasic_auth_users: {}\n", "basic_auth_users: given twice"},
      {"? [a]\n: b\n", "a key is a list, not a text"},
      // tls_server_config.
      {"tls_server_config: yes\n", "tls_server_config: expected a mapping, got a text"},
      {tls + "  certfile: b.crt\n", "tls_server_config.certfile: unknown key"},
      {tls + "  cert_file: b.crt\n", "tls_server_config.cert_file: given twice"},
      {tls + "  cert_file_: x\n", "tls_server_config.cert_file_: unknown key"},
      {"tls_server_config: {cert_file: a.crt}",
       "tls_server_config: cert_file is given without key_file"},
      {"tls_server_config: {key_file: a.key}",
       "tls_server_config: key_file is given without cert_file"},
      {"tls_server_config: {cert_file: [a.crt], key_file: a.key}",
       "tls_server_config.cert_file: expected a text, got a list"},
      {"tls_server_config: {client_auth_type: RequireAnyClientCert}",
       "tls_server_config.client_auth_type: needs cert_file and key_file"},
      {"tls_server_config: {cert_file: '', min_version: TLS13, key_file: ''}",
       "tls_server_config.min_version: needs cert_file and key_file"},
      {tls + "  client_auth_type: requireanyclientcert\n",
       "tls_server_config.client_auth_type: unknown client auth type \"requireanyclientcert\""},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
       "tls_server_config.client_ca_file: needed by client_auth_type VerifyClientCertIfGiven"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ''\n",
       "tls_server_config.client_ca_file: needed by client_auth_type RequireAndVerifyClientCert"},
      {tls + "  client_auth_type: RequireAnyClientCert\n  client_allowed_sans: [a]\n",
       "tls_server_config.client_allowed_sans: needs client_auth_type VerifyClientCertIfGiven or "
       "RequireAndVerifyClientCert"},
      {tls + "  client_allowed_sans: a\n",
       "tls_server_config.client_allowed_sans: expected a list, got a text"},
      {tls + "  min_version: TLS9\n",
       "tls_server_config.min_version: unknown TLS version \"TLS9\""},
      {tls + "  max_version: tls12\n",
       "tls_server_config.max_version: unknown TLS version \"tls12\""},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n",
       "tls_server_config.max_version: TLS12 is below min_version TLS13"},
      {tls + "  cipher_suites: [TLS_RSA_WITH_AES_128_CBC_SHA, TLS_RSA_WITH_RC4_128_SHA]\n",
       "tls_server_config.cipher_suites[1]: unknown cipher suite \"TLS_RSA_WITH_RC4_128_SHA\""},
      {tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
       "tls_server_config.cipher_suites[0]: \"TLS_AES_128_GCM_SHA256\" is a TLS 1.3 suite, which "
       "cannot be chosen"},
      {tls + "  cipher_suites: [[x]]\n",
       "tls_server_config.cipher_suites[0]: expected a text, got a list"},
      {tls + "  curve_preferences: [P-256]\n",
       "tls_server_config.curve_preferences[0]: unknown curve \"P-256\""},
      {tls + "  prefer_server_cipher_suites: \"true\"\n",
       "tls_server_config.prefer_server_cipher_suites: expected true or false, got \"true\""},
      {tls + "  prefer_server_cipher_suites: 1\n",
       "tls_server_config.prefer_server_cipher_suites: expected true or false, got \"1\""},
      // http_server_config.
      {"http_server_config: {http2: maybe}",
       "http_server_config.http2: expected true or false, got \"maybe\""},
      {"http_server_config: {http1: true}", "http_server_config.http1: unknown key"},
      {"http_server_config: {headers: [a]}",
       "http_server_config.headers: expected a mapping, got a list"},
      {"http_server_config: {headers: {content-TYPE: text/html}}",
       "http_server_config.headers.content-TYPE: set by the server itself"},
      {"http_server_config: {headers: {WWW-Authenticate: Basic}}",
       "http_server_config.headers.WWW-Authenticate: set by the server itself"},
      {"http_server_config: {headers: {Transfer-Encoding: chunked}}",
       "http_server_config.headers.Transfer-Encoding: set by the server itself"},
      {"http_server_config: {headers: {X-A: 1, x-a: 2}}",
       "http_server_config.headers.x-a: given twice"},
      {"http_server_config: {headers: {\"X A\": 1}}",
       "http_server_config.headers.\"X A\": not a valid header name"},
      {"http_server_config: {headers: {\"X-A\": \"a\\r\\nSet-Cookie: b\"}}",
       "http_server_config.headers.X-A: the value holds a control character"},
      {"http_server_config: {headers: {X-A: ~}}",
       "http_server_config.headers.X-A: expected a text, got nothing"},
      {"http_server_config: {headers: {X-A: {b: c}}}",
       "http_server_config.headers.X-A: expected a text, got a mapping"},
      // basic_auth_users.
      {"basic_auth_users: [alice]", "basic_auth_users: expected a mapping, got a list"},
      {"basic_auth_users: {alice: secret}",
       "basic_auth_users.alice: not a bcrypt hash ($2a$, $2b$ or $2y$)"},
      {"basic_auth_users: {alice: '$1$abc$0123456789abcdefghijkl'}",
       "basic_auth_users.alice: not a bcrypt hash ($2a$, $2b$ or $2y$)"},
      {"basic_auth_users: {alice: ~}", "basic_auth_users.alice: no password hash"},
      {std::string("basic_auth_users: {'a:b': '") + kHash + "'}",
       "basic_auth_users.\"a:b\": a user name cannot hold ':'"},
      {std::string("basic_auth_users: {a: '") + kHash + "', a: '" + kHash + "'}",
       "basic_auth_users.a: given twice"},
  };
  for (const Case& c : cases) {
    const Result<WebConfig> config = parseWebConfig(c.yaml, kFile);
    ASSERT_FALSE(config.ok()) << c.yaml;
    // The prefix is put together from kFile, so the cases hold only the part from the key or
    // position onwards.
    EXPECT_EQ(config.error().message(), std::string("web config file ") + kFile + ": " + c.error)
        << c.yaml;
  }
}

TEST(WebConfigFile, LoadsAndNamesTheFile) {
  const TemporaryFolder folder;
  const std::string path =
      folder.write("web.yml", "tls_server_config: {cert_file: c, key_file: k}\n");
  const Result<WebConfig> config = loadWebConfig(path);
  ASSERT_TRUE(config.ok()) << config.error().message();
  // The relative path is anchored at the folder of the path handed to loadWebConfig, not at the
  // working folder.
  EXPECT_EQ(config->tls->certFile, (folder.path() / "c").string());

  // /dev/null would read as an empty text, which means plain HTTP without authentication, so it
  // must be refused before parsing. The big file has 1,048,577 bytes, one over the limit, and
  // consists of '#' alone: as YAML it is a mere comment, so only its size can be the reason for
  // refusal. The last file can be read but not parsed, and its error must carry the same prefix.
  const struct {
    std::string path;
    std::string problem;
  } failures[] = {
      {(folder.path() / "missing.yml").string(), "No such file or directory"},
      {folder.path().string(), "is a directory"},
      {"/dev/null", "not a regular file"},
      {folder.write("big.yml", std::string((1 << 20) + 1, '#')), "larger than 1048576 bytes"},
      {folder.write("bad.yml", "basic_auth_users: x\n"),
       "basic_auth_users: expected a mapping, got a text"},
  };
  for (const auto& failure : failures) {
    const Result<WebConfig> result = loadWebConfig(failure.path);
    ASSERT_FALSE(result.ok()) << failure.path;
    EXPECT_EQ(result.error().message(), "web config file " + failure.path + ": " + failure.problem);
  }
}

}  // namespace
}  // namespace mailtally::webconfig

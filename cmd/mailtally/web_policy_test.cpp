/*
 * Checks how a parsed web configuration becomes a serving policy, and how a policy source follows
 * its file while it is in use. The ServingPolicy tests build configurations in memory and inspect
 * the settings or the policy they give; where requests matter, a helper plays the server's part
 * for one of them. The WebPolicySource tests write real files to a temporary folder and replace
 * them between calls. There, comparing the returned pointers tells a policy that was kept from one
 * that was built anew.
 */
#include "cmd/mailtally/web_policy.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/http/response_recorder.h"

namespace mailtally::cmd {
namespace {

namespace fs = std::filesystem;

// A bcrypt hash of the password at the lowest cost, made by the system's crypt library.
std::string bcryptHash(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data data{};
  // With no random bytes passed in, the library draws its own, so two hashes of the same password
  // differ. Cost 4 means 2^4 = 16 rounds, which keeps the tests quick.
  EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
  // The returned pointer leads into `data`, a local, so the hash must be copied into the returned
  // string before this function ends.
  const char* hash = crypt_rn(password.c_str(), salt, &data, sizeof data);
  EXPECT_NE(hash, nullptr);
  return hash;
}

// Builds the header value a client would send: the credentials in base64, three bytes to four
// characters, after the scheme's name.
std::string basicAuthorization(std::string_view credentials) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i < credentials.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, credentials.size() - i);
    unsigned value = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Bytes past the end count as zero. The cast keeps a byte above 127 from being sign-extended
      // over the bits already collected.
      value = value << 8 | (j < n ? static_cast<unsigned char>(credentials[i + j]) : 0);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // A group of n bytes fills n + 1 characters and the rest is padding: "a" alone is 0x610000,
      // whose first two sextets are 24 and 16, giving "YQ==".
      encoded += j <= n ? kAlphabet[(value >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return "Basic " + encoded;
}

struct Answer {
  bool admitted;
  int status;
  // nullopt means that the header was not sent at all, which differs from one sent empty.
  std::optional<std::string> challenge;
  std::optional<std::string> extraHeader;
  std::string body;
};

// Puts one request to the policy with a fresh recorder, so no answer depends on an earlier one. A
// nullopt authorization leaves the header out, while an empty string sends it without a value.
Answer ask(const http::ServingPolicy& policy, std::optional<std::string> authorization) {
  http::Request request;
  if (authorization) {
    request.headers.add("Authorization", *authorization);
  }
  http::ResponseRecorder response;
  for (const auto& [name, value] : policy.headers) {
    response.headers().set(name, value);  // as the server does before the check
  }
  // A policy without a check admits everyone; testing for that first means an empty check is not
  // called.
  const bool admitted = !policy.admit || policy.admit(request, response);
  // Values are copied into strings because the recorder ends with this function and the answer
  // does not.
  const auto header = [&](std::string_view name) -> std::optional<std::string> {
    if (auto value = response.sentHeaders().get(name)) {
      return std::string(*value);
    }
    return std::nullopt;
  };
  return {admitted, response.status(), header("WWW-Authenticate"), header("X-Frame-Options"),
          response.body()};
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "web-policy-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, hence the writable string rather than a
    // literal.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  // Written beside and renamed over, as editors and certificate tools do.
  std::string write(const std::string& name, const std::string& text) const {
    const fs::path target = path_ / name;
    // In the same folder as the target, so the rename stays within one file system and swaps the
    // file in one step.
    const fs::path next = path_ / (name + ".new");
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before the rename.
    std::ofstream(next) << text;
    fs::rename(next, target);
    return target.string();
  }

 private:
  fs::path path_;
};

TEST(ServingPolicy, BasicAuthAdmitsTheRightPasswordOnlyAndChallengesTheRest) {
  webconfig::WebConfig config;
  config.basicAuthUsers = {{"prometheus", bcryptHash("secret")}};
  config.http.headers = {{"X-Frame-Options", "deny"}};
  const auto policy = servingPolicyOf(config, "/etc/web.yml");
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(policy.value()->tls, nullptr);

  const Answer right = ask(*policy.value(), basicAuthorization("prometheus:secret"));
  EXPECT_TRUE(right.admitted);
  EXPECT_EQ(right.challenge, std::nullopt);
  // Each entry fails in its own way: no header, an empty one, a wrong password, an unknown user
  // with a valid password, no colon, and another scheme.
  for (const std::optional<std::string>& refused :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional(basicAuthorization("prometheus:wrong")),
        std::optional(basicAuthorization("grafana:secret")),
        std::optional(basicAuthorization("prometheus")),
        std::optional<std::string>("Bearer cHJvbWV0aGV1czpzZWNyZXQ=")}) {
    const Answer answer = ask(*policy.value(), refused);
    EXPECT_FALSE(answer.admitted) << refused.value_or("(none)");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.challenge, "Basic");
    EXPECT_EQ(answer.extraHeader, "deny");  // the extra headers go on the refusal too
    EXPECT_EQ(answer.body, "Unauthorized\n");
  }
}

TEST(ServingPolicy, WithoutUsersEveryRequestPasses) {
  const auto policy = servingPolicyOf(webconfig::WebConfig{}, "/etc/web.yml");
  ASSERT_TRUE(policy);
  // No users means no check at all, rather than one that agrees to everything.
  EXPECT_FALSE(policy.value()->admit);
  EXPECT_EQ(policy.value()->tls, nullptr);
}

TEST(ServingPolicy, TlsSettingsKeepEveryChoiceOfTheFile) {
  using webconfig::ClientAuth;
  const std::pair<ClientAuth, http::ClientCertificates> modes[] = {
      {ClientAuth::noClientCert, http::ClientCertificates::none},
      {ClientAuth::requestClientCert, http::ClientCertificates::request},
      {ClientAuth::requireAnyClientCert, http::ClientCertificates::requireAny},
      {ClientAuth::verifyClientCertIfGiven, http::ClientCertificates::verifyIfGiven},
      {ClientAuth::requireAndVerifyClientCert, http::ClientCertificates::requireAndVerify},
  };
  for (const auto& [mode, expected] : modes) {
    webconfig::TlsServerConfig config;
    config.clientAuth = mode;
    EXPECT_EQ(tlsSettingsOf(config).clientCertificates, expected);
  }
  // The three paths differ, as do the two versions, so a mix-up between fields would show.
  webconfig::TlsServerConfig config;
  config.certFile = "/c.pem";
  config.keyFile = "/k.pem";
  config.clientCaFile = "/ca.pem";
  config.clientAllowedSans = {"scraper.example"};
  config.minVersion = webconfig::TlsVersion::tls11;
  config.maxVersion = webconfig::TlsVersion::tls12;
  config.cipherSuites = {"ECDHE-RSA-AES128-GCM-SHA256"};
  config.curvePreferences = {"X25519", "P-256"};
  config.preferServerCipherSuites = false;
  const http::TlsSettings settings = tlsSettingsOf(config);
  EXPECT_EQ(settings.certificateFile, "/c.pem");
  EXPECT_EQ(settings.keyFile, "/k.pem");
  EXPECT_EQ(settings.clientCaFile, "/ca.pem");
  EXPECT_EQ(settings.clientAllowedSans, config.clientAllowedSans);
  EXPECT_EQ(settings.minVersion, http::TlsVersion::tls11);
  EXPECT_EQ(settings.maxVersion, http::TlsVersion::tls12);
  EXPECT_EQ(settings.cipherSuites, config.cipherSuites);
  EXPECT_EQ(settings.curves, config.curvePreferences);
  EXPECT_FALSE(settings.preferServerCipherSuites);
  EXPECT_EQ(tlsSettingsOf(webconfig::TlsServerConfig{}).maxVersion, std::nullopt);
}

TEST(ServingPolicy, AMissingCertificateIsAnErrorNamingTheConfigurationAndTheFile) {
  webconfig::WebConfig config;
  config.tls.emplace();
  config.tls->certFile = "/nonexistent/cert.pem";
  config.tls->keyFile = "/nonexistent/key.pem";
  const auto policy = servingPolicyOf(config, "/etc/web.yml");
  ASSERT_FALSE(policy);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the wording of the reason open.
  EXPECT_EQ(policy.error().message().rfind(
                "web config file /etc/web.yml: TLS certificate /nonexistent/cert.pem: ", 0),
            0u)
      << policy.error().message();
}

TEST(WebPolicySource, FollowsChangesAndKeepsTheLastValidPolicyWhileTheFileIsBroken) {
  TempFolder folder;
  std::vector<std::string> logged;
  // Declared before the source, which keeps a reference to it and so must be destroyed first.
  Logger logger([&logged](std::string_view line) { logged.emplace_back(line); });
  const auto users = [](const std::string& password) {
    return "basic_auth_users:\n  prometheus: " + bcryptHash(password) + "\n";
  };
  const std::string path = folder.write("web.yml", users("first"));
  auto source = WebPolicySource::open(path, logger);
  ASSERT_TRUE(source) << source.error().message();
  const auto first = source.value()->current();
  EXPECT_EQ(source.value()->current(), first) << "read again without a change";
  EXPECT_TRUE(ask(*first, basicAuthorization("prometheus:first")).admitted);

  // Bcrypt hashes all have the same length, so this file is exactly as long as the one it
  // replaces: size alone would not reveal the change.
  folder.write("web.yml", users("second"));
  const auto second = source.value()->current();
  // `first` still holds the old policy, so the new one cannot have been given the same address by
  // chance.
  ASSERT_NE(second, first);
  EXPECT_FALSE(ask(*second, basicAuthorization("prometheus:first")).admitted);
  EXPECT_TRUE(ask(*second, basicAuthorization("prometheus:second")).admitted);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("web config file " + path + ": read again after a change"),
            std::string::npos)
      << logged[0];

  // The bracket is never closed, so this is not valid YAML.
  folder.write("web.yml", "basic_auth_users: [\n");
  EXPECT_EQ(source.value()->current(), second);
  EXPECT_EQ(source.value()->current(), second);
  ASSERT_EQ(logged.size(), 2u) << "logged once per change, not once per connection";
  EXPECT_NE(logged[1].find("web config file " + path + ": "), std::string::npos) << logged[1];
  EXPECT_NE(logged[1].find("; keeping the previous web configuration"), std::string::npos)
      << logged[1];

  // A valid file is picked up again after the broken one, through the same source.
  folder.write("web.yml", users("third"));
  EXPECT_TRUE(ask(*source.value()->current(), basicAuthorization("prometheus:third")).admitted);
}

TEST(WebPolicySource, ABadFileAtStartIsAnError) {
  TempFolder folder;
  Logger logger([](std::string_view) {});
  // Names a certificate but no key.
  const std::string path = folder.write("web.yml", "tls_server_config:\n  cert_file: a.pem\n");
  const auto source = WebPolicySource::open(path, logger);
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().message().rfind("web config file " + path + ": ", 0), 0u)
      << source.error().message();
  // The path gets a suffix that no written file has, so here the configuration itself is absent.
  EXPECT_FALSE(WebPolicySource::open(folder.write("x", "") + ".missing", logger));
}

}  // namespace
}  // namespace mailtally::cmd

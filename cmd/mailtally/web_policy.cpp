/*
 * Turns the web configuration file into the policy the server works by, and keeps that policy in
 * step with the files. open() loads it once and fails if it cannot; current() then looks for
 * changes on each call and loads again when there are some, keeping the previous policy if that
 * fails. Both go through load(), which reads the configuration, starts a watch on the files it
 * names and has servingPolicyOf() build the TLS context and the password check. Policies are
 * handed out as shared pointers to const, so a caller can go on using one after it has been
 * replaced.
 */
#include "cmd/mailtally/web_policy.h"

#include <utility>
#include <vector>

namespace mailtally::cmd {

namespace {

http::ClientCertificates clientCertificatesOf(webconfig::ClientAuth mode) {
  using webconfig::ClientAuth;
  switch (mode) {
    case ClientAuth::noClientCert:
      return http::ClientCertificates::none;
    case ClientAuth::requestClientCert:
      return http::ClientCertificates::request;
    case ClientAuth::requireAnyClientCert:
      return http::ClientCertificates::requireAny;
    case ClientAuth::verifyClientCertIfGiven:
      return http::ClientCertificates::verifyIfGiven;
    case ClientAuth::requireAndVerifyClientCert:
      return http::ClientCertificates::requireAndVerify;
  }
  return http::ClientCertificates::requireAndVerify;  // the strictest, should a mode be added
}

// Used for both ends of the version range. A value outside the four becomes 1.3, which as a lower
// bound admits the fewest versions.
http::TlsVersion tlsVersionOf(webconfig::TlsVersion version) {
  using webconfig::TlsVersion;
  switch (version) {
    case TlsVersion::tls10:
      return http::TlsVersion::tls10;
    case TlsVersion::tls11:
      return http::TlsVersion::tls11;
    case TlsVersion::tls12:
      return http::TlsVersion::tls12;
    case TlsVersion::tls13:
      return http::TlsVersion::tls13;
  }
  return http::TlsVersion::tls13;
}

// The files whose change makes the policy read again: the configuration and what it names.
std::vector<std::string> watchedFiles(const std::string& configPath,
                                      const webconfig::WebConfig& config) {
  std::vector<std::string> files = {configPath};
  if (config.tls) {
    for (const std::string& file :
         {config.tls->certFile, config.tls->keyFile, config.tls->clientCaFile}) {
      // An empty name is no file to watch: with a certificate and a key but no client CA, the list
      // holds three paths.
      if (!file.empty()) {
        files.push_back(file);
      }
    }
  }
  return files;
}

}  // namespace

// Copies names and choices only; no file is opened until makeTlsContext() gets the result.
http::TlsSettings tlsSettingsOf(const webconfig::TlsServerConfig& config) {
  http::TlsSettings settings;
  settings.certificateFile = config.certFile;
  settings.keyFile = config.keyFile;
  settings.clientCertificates = clientCertificatesOf(config.clientAuth);
  settings.clientCaFile = config.clientCaFile;
  settings.clientAllowedSans = config.clientAllowedSans;
  settings.minVersion = tlsVersionOf(config.minVersion);
  // Without a maximum in the configuration, the default of TlsSettings stays.
  if (config.maxVersion) {
    settings.maxVersion = tlsVersionOf(*config.maxVersion);
  }
  settings.cipherSuites = config.cipherSuites;
  settings.curves = config.curvePreferences;
  settings.preferServerCipherSuites = config.preferServerCipherSuites;
  return settings;
}

// The path serves only to say in the error which configuration was being read.
Result<std::shared_ptr<const http::ServingPolicy>> servingPolicyOf(
    const webconfig::WebConfig& config, const std::string& configPath) {
  auto policy = std::make_shared<http::ServingPolicy>();
  if (config.tls) {
    Result<std::shared_ptr<const http::TlsContext>> context =
        http::makeTlsContext(tlsSettingsOf(*config.tls));
    if (!context) {
      return Error("web config file " + configPath + ": " + context.error().message());
    }
    policy->tls = std::move(context).value();
  }
  policy->headers = config.http.headers;
  if (!config.basicAuthUsers.empty()) {
    // The check owns its copy of the users, because the configuration is a local of load() and is
    // gone when requests arrive.
    auto users = std::make_shared<const webconfig::BasicAuth>(config.basicAuthUsers);
    // Nothing but the challenge: no hint of whether the user or the password was wrong.
    policy->admit = [users](const http::Request& request, http::ResponseWriter& response) {
      // True lets the request go on; false means that the 401 has already been written here.
      if (users->check(request.header("Authorization"))) {
        return true;
      }
      response.headers().set("WWW-Authenticate", "Basic");
      http::writeError(response, "Unauthorized", 401);
      return false;
    };
  }
  return std::shared_ptr<const http::ServingPolicy>(std::move(policy));
}

// The watch is set as soon as the configuration has been read, even if building the policy then
// fails, and stays empty if the configuration could not be read. current() relies on this
// difference.
Result<std::shared_ptr<const http::ServingPolicy>> WebPolicySource::load(
    const std::string& path, std::optional<webconfig::FileWatch>& watch) {
  Result<webconfig::WebConfig> config = webconfig::loadWebConfig(path);
  if (!config) {
    return config.error();
  }
  // Looked at before the certificate and key are read, so that a change while they are read
  // shows at the next look. The configuration was read just before: a second change within
  // that moment waits for the next one.
  watch.emplace(watchedFiles(path, config.value()));
  return servingPolicyOf(config.value(), path);
}

Result<std::unique_ptr<WebPolicySource>> WebPolicySource::open(std::string path, Logger& logger) {
  std::optional<webconfig::FileWatch> watch;
  Result<std::shared_ptr<const http::ServingPolicy>> policy = load(path, watch);
  // There is no earlier policy to fall back on yet, so the error goes to the caller.
  if (!policy) {
    return policy.error();
  }
  // The watch can be dereferenced because a load that yields a policy has set it.
  return std::unique_ptr<WebPolicySource>(
      new WebPolicySource(std::move(path), logger, std::move(policy).value(), std::move(*watch)));
}

WebPolicySource::WebPolicySource(std::string path, Logger& logger,
                                 std::shared_ptr<const http::ServingPolicy> policy,
                                 webconfig::FileWatch watch)
    : path_(std::move(path)),
      logger_(logger),
      policy_(std::move(policy)),
      watch_(std::move(watch)) {}

// The lock covers the look, the loading and the swap, so callers that arrive together read a
// change once and the others wait for the result.
std::shared_ptr<const http::ServingPolicy> WebPolicySource::current() {
  std::lock_guard lock(mutex_);
  if (!watch_.changed()) {
    return policy_;
  }
  std::optional<webconfig::FileWatch> watch;
  Result<std::shared_ptr<const http::ServingPolicy>> policy = load(path_, watch);
  // If the configuration could not be read there is no new list of files, and the old watch stays
  // in use.
  if (watch) {
    watch_ = std::move(*watch);  // follows the files a changed configuration names
  }
  if (!policy) {
    // The watch has taken this look: the same broken state is not reported again.
    logger_.print(policy.error().message() + "; keeping the previous web configuration");
    return policy_;
  }
  policy_ = std::move(policy).value();
  logger_.print("web config file " + path_ + ": read again after a change");
  return policy_;
}

}  // namespace mailtally::cmd

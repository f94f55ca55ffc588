#pragma once

// How the web configuration file becomes the HTTP server's serving policy, and how a running
// server follows changes of that file and of the files it names.
//
// The server asks for the policy for each new connection and each request; each time, the
// configuration file, the certificate, the key and the client CA are looked at (a stat each, a
// few microseconds beside a TLS handshake's milliseconds), so a renewed certificate applies from
// the very next connection, and a new password from the very next request, open connections
// included: a password taken away stops working at once. Only a change reads the files again.
//
// A file that turns invalid while running fails closed by keeping the last valid policy: a new
// connection then gets exactly the service the old file gave and nothing it would have refused,
// and a certificate renewal that writes the certificate and the key one after the other does
// not stop the service between the two writes. The problem is logged once per change.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/logger.h"
#include "platform/base/result.h"
#include "platform/http/serving_policy.h"
#include "platform/webconfig/basic_auth.h"
#include "platform/webconfig/file_watch.h"
#include "platform/webconfig/web_config.h"

namespace mailtally::cmd {

http::TlsSettings tlsSettingsOf(const webconfig::TlsServerConfig& config);

// Builds the policy: the TLS context (reading the certificate, key and client CA), the extra
// headers, and, when the file has users, a check that answers every request without a matching
// Authorization header with 401 and a Basic challenge.
Result<std::shared_ptr<const http::ServingPolicy>> servingPolicyOf(
    const webconfig::WebConfig& config, const std::string& configPath);

class WebPolicySource {
 public:
  // Reads the file and builds its policy; the error is the start-up error to report.
  static Result<std::unique_ptr<WebPolicySource>> open(std::string path, Logger& logger);

  // The policy for a new connection; reads the files again first if any has changed.
  // Thread-safe.
  std::shared_ptr<const http::ServingPolicy> current();

 private:
  WebPolicySource(std::string path, Logger& logger,
                  std::shared_ptr<const http::ServingPolicy> policy, webconfig::FileWatch watch);
  // Reads the files. Whenever the configuration itself could be read, `watch` becomes a look at
  // the files it names, taken before they were read.
  static Result<std::shared_ptr<const http::ServingPolicy>> load(
      const std::string& path, std::optional<webconfig::FileWatch>& watch);

  const std::string path_;
  Logger& logger_;
  std::mutex mutex_;
  std::shared_ptr<const http::ServingPolicy> policy_;  // guarded by mutex_
  webconfig::FileWatch watch_;                         // guarded by mutex_
};

}  // namespace mailtally::cmd

#pragma once

#include <string>

namespace mailtally::cmd {

// The four settings of the command line, all used as given.
struct Settings {
  std::string listenAddress = ":9166";
  std::string metricsPath = "/metrics";
  std::string socketPath = "/var/run/dovecot/stats";
  std::string dovecotScopes = "user";
};

}  // namespace mailtally::cmd

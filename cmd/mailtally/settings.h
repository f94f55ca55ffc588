#pragma once

#include <cstddef>
#include <string>

namespace mailtally::cmd {

// The settings of the command line; the texts are used as given.
struct Settings {
  std::string listenAddress = ":9166";
  std::string metricsPath = "/metrics";
  std::string socketPath = "/var/run/dovecot/stats";
  std::string dovecotScopes = "user";

  // Serve on the socket systemd hands over instead of listening at listenAddress.
  bool systemdSocket = false;
  // Scrapes served at once; 0: no limit.
  std::size_t maxRequests = 0;

  // The web configuration file; empty: plain HTTP for everyone.
  std::string webConfigFile = "";
};

}  // namespace mailtally::cmd

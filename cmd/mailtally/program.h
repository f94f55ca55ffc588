#pragma once

// What the process holds from its first moment, before the command line is read: the route
// table with the runtime-variables page, and the registry with the process and runtime
// collectors. Start-up adds the rest.

#include <string>
#include <vector>

#include "metrics/gathering/registry.h"
#include "platform/http/router.h"

namespace mailtally::cmd {

class Program {
 public:
  // The argument list as invoked, program name first, as "/debug/vars" publishes it.
  explicit Program(std::vector<std::string> commandLine);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  http::Router& routes() { return routes_; }
  metrics::MetricRegistry& registry() { return registry_; }

 private:
  const std::vector<std::string> commandLine_;
  http::Router routes_;
  metrics::MetricRegistry registry_;
};

std::vector<std::string> argumentsOf(int argc, char** argv);

}  // namespace mailtally::cmd

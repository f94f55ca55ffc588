#pragma once

#include <string>
#include <vector>

#include "cmd/mailtally/program.h"
#include "cmd/mailtally/settings.h"

namespace mailtally::cmd {

// Every piece between two commas, blanks kept and empty pieces included.
std::vector<std::string> splitScopes(const std::string& dovecotScopes);

// Builds the exporter collector, registers it and the metrics endpoint, installs the telemetry
// path and the landing page, and serves until serving fails. Returns the process's exit status.
int runMailtally(Program& program, const Settings& settings);

}  // namespace mailtally::cmd

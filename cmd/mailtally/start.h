#pragma once

#include "cmd/mailtally/settings.h"

namespace mailtally::cmd {

// Builds the collector, registers it, installs the routes and serves until serving fails.
// Returns the process's exit status.
int runMailtally(const Settings& settings);

}  // namespace mailtally::cmd

/*
 * Prepares what exists before the command line is read: the /debug/vars route and the process and
 * runtime collectors.
 */
#include "cmd/mailtally/program.h"

#include <memory>

#include "cmd/mailtally/pages.h"
#include "exporter/dovecot_up.h"
#include "metrics/process/process_collector.h"
#include "metrics/process/runtime_stats.h"
#include "platform/base/logger.h"

namespace mailtally::cmd {

Program::Program(std::vector<std::string> commandLine) : commandLine_(std::move(commandLine)) {
  // The handler keeps a pointer to this object and builds the page anew per request, so the
  // Program must outlive serving. Being non-copyable, it cannot leave the route pointing at
  // another copy's source.
  const auto status =
      routes_.handle("/debug/vars", [this](const http::Request&, http::ResponseWriter& response) {
        response.headers().set("Content-Type", "application/json; charset=utf-8");
        (void)response.write(runtimeVariablesPage({
            {"cmdline", jsonStringArray(commandLine_)},
            {"memstats", metrics::memstatsJson()},
        }));
      });
  if (!status.ok()) {
    standardLogger().fatal(status.error().message());
  }
  registry_.mustRegister({std::make_shared<metrics::ProcessMetricsCollector>(),
                          std::make_shared<metrics::RuntimeStatsCollector>()});
  (void)exporter::dovecotUpDesc();  // built once, before the command line is read
}

// Copies the arguments, so the result does not depend on argv afterwards. With argc 0 it is empty.
std::vector<std::string> argumentsOf(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
  }
  return arguments;
}

}  // namespace mailtally::cmd

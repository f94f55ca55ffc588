/*
 * Turns the program's arguments into Settings, or into an exit with a status and the text to
 * print. The flags are declared once with their defaults, parsed by the flags library, and then
 * checked here for what the library is not asked to check: the reserved telemetry paths and the
 * form of the request limit. The inner entry point takes its arguments, output widths and file
 * reader from the caller and hands output back as data; the outer one supplies those of the real
 * process and delivers the exit.
 */
#include "cmd/mailtally/command_line.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "platform/base/text.h"
#include "platform/flags/application.h"
#include "platform/flags/process.h"

namespace mailtally::cmd {

namespace {

// Each name is used both to declare its flag and to look up its value, so the two cannot drift
// apart.
constexpr std::string_view kListenAddressFlag = "web.listen-address";
constexpr std::string_view kTelemetryPathFlag = "web.telemetry-path";
constexpr std::string_view kSocketPathFlag = "dovecot.socket-path";
constexpr std::string_view kScopesFlag = "dovecot.scopes";

constexpr std::string_view kSystemdSocketFlag = "web.systemd-socket";
constexpr std::string_view kMaxRequestsFlag = "web.max-requests";

// Who may connect and how: listed after the flags of what is served.
constexpr std::string_view kWebConfigFileFlag = "web.config.file";

// The defaults come from a default-constructed Settings, so they are kept in one place and not
// repeated here.
flags::Application mailtallyApplication() {
  const Settings defaults;
  flags::Application application("mailtally", "Prometheus metrics exporter for Dovecot");
  application
      .addValueFlag(std::string(kListenAddressFlag),
                    "Address to listen on for web interface and telemetry.", defaults.listenAddress)
      .addValueFlag(std::string(kTelemetryPathFlag), "Path under which to expose metrics.",
                    defaults.metricsPath)
      .addValueFlag(std::string(kSocketPathFlag),
                    "Path to the UNIX domain socket of Dovecot's statistics service.",
                    defaults.socketPath)
      .addValueFlag(std::string(kScopesFlag), "Stats scopes to query (comma separated)",
                    defaults.dovecotScopes);

  application.addToggleFlag(
      std::string(kSystemdSocketFlag),
      "Serve on the listening socket handed over by systemd instead of --web.listen-address.");
  // Declared as a plain text value, which is why the default is turned into a string;
  // readCommandLine checks that it is a number.
  application.addValueFlag(std::string(kMaxRequestsFlag),
                           "Maximum number of scrapes served at once; 0 for no limit.",
                           std::to_string(defaults.maxRequests));
  application.addValueFlag(std::string(kWebConfigFileFlag),
                           "Web configuration file (YAML): TLS, basic authentication, headers.",
                           defaults.webConfigFile);
  return application;
}

// The landing page takes "/" (and with it the empty path) and the runtime-variables page
// "/debug/vars"; the metrics cannot be routed beside them on either.
std::optional<std::string> reservedTelemetryPathProblem(const std::string& path) {
  if (path.empty() || path == "/") {
    return "telemetry path " + quote(path) + " is reserved for the landing page";
  }
  if (path == "/debug/vars") {
    return "telemetry path " + quote(path) + " is reserved for the runtime-variables page";
  }
  return std::nullopt;
}

// Digits only: a sign, blanks or a fraction are refused rather than read as something else.
std::optional<std::size_t> wholeNumber(std::string_view text) {
  // from_chars stops at the first character that does not fit, so the end must be compared too:
  // "12" gives 12, "12x" is refused. A number too large for size_t sets the error. The empty check
  // precedes front(), which needs at least one character.
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || text.front() == '-' || error != std::errc() ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

// Moves the two texts across, so the caller's exit is used up.
CommandLineExit toCommandLineExit(flags::Exit exit) {
  return CommandLineExit{exit.status, std::move(exit.standardOutput),
                         std::move(exit.standardError)};
}

}  // namespace

std::variant<Settings, CommandLineExit> readCommandLine(const std::vector<std::string>& arguments,
                                                        const flags::OutputWidths& widths,
                                                        flags::FileReader& files) {
  const flags::Application application = mailtallyApplication();
  flags::ParseOutcome outcome = flags::parseCommandLine(application, arguments, widths, files);
  // The parser may end the run itself; its status and output are passed on unchanged.
  if (flags::Exit* exit = std::get_if<flags::Exit>(&outcome)) {
    return toCommandLineExit(std::move(*exit));
  }
  // Refers into outcome, which must stay alive while the values are read.
  const flags::FlagValues& values = std::get<flags::FlagValues>(outcome);
  // Filled by position: the order here must follow the first members of Settings. These are all
  // texts, so a swap would not show up as a type error.
  Settings settings{values.value(kListenAddressFlag), values.value(kTelemetryPathFlag),
                    values.value(kSocketPathFlag), values.value(kScopesFlag)};
  // A toggle's value arrives as text as well.
  settings.systemdSocket = values.value(kSystemdSocketFlag) == "true";
  settings.webConfigFile = values.value(kWebConfigFileFlag);
  // Checked before the request limit, so when both are wrong only the path is reported.
  if (std::optional<std::string> problem = reservedTelemetryPathProblem(settings.metricsPath)) {
    return toCommandLineExit(
        flags::commandLineError(flags::programName(application, arguments), *problem));
  }
  const std::string& maxRequests = values.value(kMaxRequestsFlag);
  if (const std::optional<std::size_t> number = wholeNumber(maxRequests)) {
    settings.maxRequests = *number;
  } else {
    return toCommandLineExit(flags::commandLineError(
        flags::programName(application, arguments),
        "invalid value " + quote(maxRequests) + " for flag '--" + std::string(kMaxRequestsFlag) +
            "': a whole number of 0 or more is expected"));
  }
  return settings;
}

// The int is the status from deliverExit, for a run that ends here; Settings means the program
// should go on.
std::variant<Settings, int> readProcessCommandLine(int argc, char** argv) {
  flags::SystemFileReader files;
  std::variant<Settings, CommandLineExit> read =
      readCommandLine(flags::argumentsFromArgv(argc, argv), flags::processOutputWidths(), files);
  if (const CommandLineExit* exit = std::get_if<CommandLineExit>(&read)) {
    return flags::deliverExit(flags::Exit{exit->status, exit->standardOutput, exit->standardError});
  }
  return std::get<Settings>(std::move(read));
}

}  // namespace mailtally::cmd

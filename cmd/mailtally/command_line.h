#pragma once

// mailtally's command line: its flags with defaults, the built-in help and completion flags,
// and the errors, help text and outputs that end the process instead of starting it.

#include <string>
#include <variant>
#include <vector>

#include "cmd/mailtally/settings.h"
#include "platform/flags/file_reader.h"
#include "platform/flags/parse.h"

namespace mailtally::cmd {

// The process is to print these and exit with this status.
struct CommandLineExit {
  int status;
  std::string standardOutput;
  std::string standardError;
};

// Pure: the outcome of reading these arguments (program name first), with help laid out for
// the given widths and argument files opened through `files`.
std::variant<Settings, CommandLineExit> readCommandLine(const std::vector<std::string>& arguments,
                                                        const flags::OutputWidths& widths,
                                                        flags::FileReader& files);

// Process-facing: reads argv, COLUMNS and the terminal widths, writes any output, and returns
// either the settings or the exit status the process must end with.
std::variant<Settings, int> readProcessCommandLine(int argc, char** argv);

}  // namespace mailtally::cmd

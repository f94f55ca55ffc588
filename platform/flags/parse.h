#pragma once

// Reading a command line, as a pure function of the arguments, the output widths and a file
// reader: either the flag values, or what the process must print before it exits.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/flags/application.h"
#include "platform/flags/file_reader.h"

namespace mailtally::flags {

// The columns to lay help text out for, per stream it may be written to.
struct OutputWidths {
  long long standardError = 80;
  long long standardOutput = 80;
};

// The process is to print these and exit with this status.
struct Exit {
  int status = 0;
  std::string standardOutput;
  std::string standardError;
};

// The value of every flag: as given, or its default. Switches read "true" or "false".
class FlagValues {
 public:
  explicit FlagValues(std::map<std::string, std::string, std::less<>> values)
      : values_(std::move(values)) {}
  // The value of a defined flag; an empty text for a name that is not defined.
  const std::string& value(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

using ParseOutcome = std::variant<FlagValues, Exit>;

// `arguments` are the process's arguments, the program name first (possibly none at all).
ParseOutcome parseCommandLine(const Application& application,
                              const std::vector<std::string>& arguments, const OutputWidths& widths,
                              FileReader& files);

// The name errors are prefixed with: the base name of the program file as invoked, or the
// application's name when there is none.
std::string programName(const Application& application, const std::vector<std::string>& arguments);

// A command-line error as the process reports it: one line on standard error, status 1.
Exit commandLineError(std::string_view programName, std::string_view message);

}  // namespace mailtally::flags

#pragma once

// The thin layer between the pure command-line reader and the process: the real argument list,
// the real output widths, the real file system and the real output streams.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/flags/file_reader.h"
#include "platform/flags/parse.h"

namespace mailtally::flags {

// Opens argument files with open(2) and reads them with read(2).
class SystemFileReader : public FileReader {
 public:
  Result<std::unique_ptr<ByteSource>> open(const std::string& path) override;
};

std::vector<std::string> argumentsFromArgv(int argc, char** argv);

// The width that COLUMNS asks for, when it is a positive integer; one beyond kMaxHelpWidth (however
// many digits it has) asks for kMaxHelpWidth. Zero, negative and non-integer values ask for none.
std::optional<long long> widthFromColumns(const char* columns);

// For each stream: COLUMNS if it asks for a width, else the terminal's columns when the stream
// is a terminal, else 80.
OutputWidths processOutputWidths();

// Writes the exit's texts to standard output and standard error and returns its status.
int deliverExit(const Exit& exit);

// parseCommandLine on the process's own command line: the flag values, or the status the
// process must exit with once the outputs are written.
std::variant<FlagValues, int> parseProcessCommandLine(const Application& application, int argc,
                                                      char** argv);

}  // namespace mailtally::flags

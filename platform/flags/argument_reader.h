#pragma once

// Reads the words of a command line into the flags they set, stopping at the first error. What
// to do with what was read is decided afterwards (see parse.h).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/flags/application.h"
#include "platform/flags/file_reader.h"

namespace mailtally::flags {

struct ReadFlag {
  const FlagSpec* flag = nullptr;
  bool negated = false;    // Given as "--no-name".
  std::string value;       // For a value flag.
  std::size_t origin = 0;  // Position among the words of the word it was read from.
};

struct ReadArguments {
  std::vector<ReadFlag> flags;  // In the order read.
  std::optional<Error> error;   // The error that stopped reading.
};

// The words are those after the program name.
ReadArguments readArguments(const Application& application, const std::vector<std::string>& words,
                            FileReader& files);

}  // namespace mailtally::flags

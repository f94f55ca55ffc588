#pragma once

// How the command-line reader gets at argument files ("@name"). The reader itself never touches
// the file system, so tests and fuzzers hand it files held in memory.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/result.h"

namespace mailtally::flags {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer`; 0 means the end of the file. The error text is
  // the system's, as it appears in the message.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

class FileReader {
 public:
  virtual ~FileReader() = default;
  // Opens the named file for reading; the error text is the system's.
  virtual Result<std::unique_ptr<ByteSource>> open(const std::string& path) = 0;
};

}  // namespace mailtally::flags

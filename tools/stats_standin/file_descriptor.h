#pragma once

// An owned POSIX file descriptor, closed when its owner goes.

#include <string>
#include <utility>

#include "platform/base/result.h"

namespace mailtally::standin {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The whole content of a file. A missing file gives an error with an empty message, so that
// callers can tell "not there" from a real failure.
Result<std::string> readWholeFile(const std::string& path);

// The text of an errno value, as "what: reason".
Error systemError(const std::string& what, int error);

}  // namespace mailtally::standin

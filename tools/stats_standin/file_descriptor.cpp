/*
 * Keeps a POSIX descriptor with a single owner through moves and destruction, and uses it to read
 * a file piece by piece until read returns 0, turning failures into errors with errno's text.
 */
#include "tools/stats_standin/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mailtally::standin {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // The inner exchange empties `other`, the outer one installs its descriptor here and hands the
    // previous one to `old`, which closes it at the end of this block: with 5 here and 7 in
    // `other`, 5 is closed.
    FileDescriptor old(std::exchange(fd_, std::exchange(other.fd_, -1)));
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Error systemError(const std::string& what, int error) {
  return Error(what + ": " + std::strerror(error));
}

Result<std::string> readWholeFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    const int error = errno;
    return error == ENOENT ? Error("") : systemError("open " + path, error);
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return systemError("read " + path, errno);
    }
    if (got == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace mailtally::standin

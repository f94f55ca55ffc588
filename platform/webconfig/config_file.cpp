/*
 * Opens the path once, checks through the descriptor what was opened, and then reads to the end in
 * blocks while holding the total to the limit.
 */
#include "platform/webconfig/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mailtally::webconfig {

namespace {

class OpenFile {
 public:
  explicit OpenFile(const std::string& path)
      : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~OpenFile() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

// Call it right after the failed call, since a later one may overwrite errno.
Error systemError() {
  return Error(std::strerror(errno));
}

}  // namespace

Result<std::string> readConfigFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO by mistake must not hang the program; it is refused below.
  const OpenFile file(path);
  if (file.descriptor() < 0) {
    return systemError();
  }
  struct stat info {};
  // Asks the descriptor, not the path, so the answer is about the very file that is read below.
  if (::fstat(file.descriptor(), &info) != 0) {
    return systemError();
  }
  if (S_ISDIR(info.st_mode)) {
    return Error("is a directory");
  }
  if (!S_ISREG(info.st_mode)) {
    return Error("not a regular file");
  }
  std::string contents;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(file.descriptor(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError();
    }
    if (count == 0) {
      return contents;
    }
    // Counts the bytes really read, so a file that grows meanwhile is bounded too; exactly 1048576
    // bytes still pass.
    if (contents.size() + static_cast<std::size_t>(count) > kMaxConfigFileBytes) {
      return Error("larger than " + std::to_string(kMaxConfigFileBytes) + " bytes");
    }
    contents.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace mailtally::webconfig

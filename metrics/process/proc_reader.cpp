/*
 * Wraps the POSIX calls for files and directories, so that a failure comes back as an error naming
 * the operation, the path and the system's reason. Small owner classes close what was opened on
 * every way out, early error returns included. The two predicates at the end report a failed stat
 * simply as false.
 */
#include "metrics/process/proc_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace mailtally::metrics {
namespace {

// Takes errno as an argument because building the message may itself change errno; callers copy it
// first.
Error systemError(std::string_view what, const std::string& path, int savedErrno) {
  return Error(std::string(what) + " " + path + ": " + std::strerror(savedErrno));
}

// Owns one descriptor. Copying is deleted since two owners would close the same number twice, and
// the second close could hit a descriptor opened in between.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class UniqueDir {
 public:
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir() {
    if (dir_ != nullptr) {
      ::closedir(dir_);
    }
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// The comparisons stop at the first mismatch, so a one-character name is not read past its
// terminator.
bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

Result<std::string> readFileCapped(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK: a FIFO planted in place of a /proc file must not stall the scrape. Regular
  // files and /proc entries ignore the flag.
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    const int savedErrno = errno;
    return systemError("open", path, savedErrno);
  }
  const UniqueFd fd(raw);
  std::string content;
  char chunk[8192];
  // With a cap of 10000 the first read asks for at most 8192 bytes and, if that is filled, the
  // next for 1808. Reaching the cap is a success, not an error.
  while (content.size() < maxBytes) {
    const std::size_t wanted = std::min(sizeof chunk, maxBytes - content.size());
    const ssize_t got = ::read(fd.get(), chunk, wanted);
    if (got < 0) {
      const int savedErrno = errno;
      if (savedErrno == EINTR) {
        continue;  // interrupted before any byte moved: simply read again
      }
      return systemError("read", path, savedErrno);
    }
    if (got == 0) {
      break;
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  return content;
}

Result<std::size_t> countDirectoryEntries(const std::string& path) {
  const UniqueDir dir(::opendir(path.c_str()));
  if (dir.get() == nullptr) {
    const int savedErrno = errno;
    return systemError("open directory", path, savedErrno);
  }
  std::size_t count = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      const int savedErrno = errno;
      if (savedErrno != 0) {
        return systemError("list directory", path, savedErrno);
      }
      return count;
    }
    if (!isDotOrDotDot(entry->d_name)) {
      ++count;
    }
  }
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool pathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace mailtally::metrics

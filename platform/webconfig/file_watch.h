#pragma once

// Tells whether any of a few files changed since the last look, for reading a configuration
// and the files it names again when one of them changes. A file counts as changed when its
// device, inode, size, modification time (to the nanosecond) or change time differ, or when it
// appeared or went away: a file replaced by a rename or behind a symbolic link shows as well as
// one rewritten in place.

#include <string>
#include <vector>

#include <sys/stat.h>

namespace mailtally::webconfig {

class FileWatch {
 public:
  // Takes the first look at once.
  explicit FileWatch(std::vector<std::string> paths);

  // Whether any file differs from the previous look; remembers this look for the next call.
  // Not thread-safe: one owner asks.
  bool changed();

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  struct Look {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec statusChanged{};
    bool operator==(const Look& other) const;
  };
  static Look look(const std::string& path);

  std::vector<std::string> paths_;
  std::vector<Look> looks_;
};

}  // namespace mailtally::webconfig

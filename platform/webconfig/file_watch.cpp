#include "platform/webconfig/file_watch.h"

#include <utility>

namespace mailtally::webconfig {

namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FileWatch::Look::operator==(const Look& other) const {
  return present == other.present && device == other.device && inode == other.inode &&
         size == other.size && sameTime(modified, other.modified) &&
         sameTime(statusChanged, other.statusChanged);
}

FileWatch::FileWatch(std::vector<std::string> paths) : paths_(std::move(paths)) {
  looks_.reserve(paths_.size());
  for (const std::string& path : paths_) {
    looks_.push_back(look(path));
  }
}

bool FileWatch::changed() {
  bool any = false;
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    Look now = look(paths_[i]);
    if (!(now == looks_[i])) {
      looks_[i] = now;
      any = true;
    }
  }
  return any;
}

FileWatch::Look FileWatch::look(const std::string& path) {
  // stat follows symbolic links: a link turned to a new target shows as another inode. A file
  // that cannot be looked at, for whatever reason, counts as absent.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return Look{};
  }
  return Look{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

}  // namespace mailtally::webconfig

#pragma once

// A file reader over files held in memory, so the command-line reader can be tested and fuzzed
// without a file system.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/flags/file_reader.h"

namespace mailtally::flags {

class MemoryFileReader : public FileReader {
 public:
  // Reads hand out at most `chunkBytes` bytes each, to exercise lines that span reads.
  explicit MemoryFileReader(std::size_t chunkBytes = 1 << 16) : chunkBytes_(chunkBytes) {}

  void addFile(std::string path, std::string content) {
    files_[std::move(path)] = Entry{std::move(content), {}, {}};
  }
  // Opening the file fails with this text.
  void addUnopenable(std::string path, std::string errorText) {
    files_[std::move(path)] = Entry{{}, std::move(errorText), {}};
  }
  // The file opens, but reading it fails with this text (as a directory does).
  void addUnreadable(std::string path, std::string errorText) {
    files_[std::move(path)] = Entry{{}, {}, std::move(errorText)};
  }

  Result<std::unique_ptr<ByteSource>> open(const std::string& path) override {
    const auto found = files_.find(path);
    if (found == files_.end()) {
      return Error("No such file or directory");
    }
    if (!found->second.openError.empty()) {
      return Error(found->second.openError);
    }
    return std::unique_ptr<ByteSource>(std::make_unique<Source>(found->second, chunkBytes_));
  }

 private:
  struct Entry {
    std::string content;
    std::string openError;
    std::string readError;
  };

  class Source : public ByteSource {
   public:
    Source(const Entry& entry, std::size_t chunkBytes) : entry_(entry), chunkBytes_(chunkBytes) {}
    Result<std::size_t> read(char* buffer, std::size_t capacity) override {
      if (!entry_.readError.empty()) {
        return Error(entry_.readError);
      }
      const std::size_t count =
          std::min({capacity, chunkBytes_, entry_.content.size() - position_});
      std::memcpy(buffer, entry_.content.data() + position_, count);
      position_ += count;
      return count;
    }

   private:
    const Entry& entry_;
    std::size_t chunkBytes_;
    std::size_t position_ = 0;
  };

  std::size_t chunkBytes_;
  std::map<std::string, Entry> files_;
};

}  // namespace mailtally::flags

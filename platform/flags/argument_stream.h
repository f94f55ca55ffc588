#pragma once

// The words of a command line, one at a time, with "@file" words replaced by the lines of the
// file they name. Files are opened when their word is reached and read line by line as the
// words are taken, so reading stops at the first bad word without reading the rest.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/flags/file_reader.h"

namespace mailtally::flags {

// A line may hold this many bytes, not counting its line feed.
inline constexpr std::size_t kMaxArgumentLineBytes = 65535;
// Argument files may name further argument files this many levels deep; a file that names
// itself would otherwise be expanded without end.
inline constexpr std::size_t kMaxArgumentFileDepth = 32;

struct Word {
  std::string text;
  // The position among the given words of the word it comes from (the "@file" word for a line
  // of an argument file).
  std::size_t origin = 0;
};

class ArgumentStream {
 public:
  // The words are those after the program name. The file reader must outlive the stream.
  ArgumentStream(const std::vector<std::string>& words, FileReader& files);
  ~ArgumentStream();
  ArgumentStream(const ArgumentStream&) = delete;
  ArgumentStream& operator=(const ArgumentStream&) = delete;

  // The next word, after expanding any "@file" words; std::nullopt at the end.
  Result<std::optional<Word>> next();
  // The next word as it stands, "@" and all.
  Result<std::optional<Word>> nextUnexpanded();

 private:
  class ArgumentFile;

  Status expand(const std::string& word);
  std::size_t origin() const { return nextWord_ == 0 ? 0 : nextWord_ - 1; }

  const std::vector<std::string>& words_;
  FileReader& files_;
  std::size_t nextWord_ = 0;
  // The files being read, innermost last.
  std::vector<std::unique_ptr<ArgumentFile>> openFiles_;
};

}  // namespace mailtally::flags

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
// Argument files may be opened this many times in all, and yield this many arguments and bytes
// in all, counted each time a file is read. Files that name each other several times would
// otherwise multiply their contents at every level: eleven small files make millions of
// arguments. The bounds are far above real use (Linux passes a program at most 2 MiB of command
// line by default). Opening a file costs system calls, so 10,000 openings take a fraction of a
// second; a million arguments and 64 MiB keep what is read to tens of megabytes.
inline constexpr std::size_t kMaxArgumentFilesOpened = 10'000;
inline constexpr std::size_t kMaxArgumentFileArguments = 1'000'000;
inline constexpr std::size_t kMaxArgumentFileBytes = 64 * 1024 * 1024;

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
  // All argument files so far: the openings, the arguments they yielded, and the bytes of their
  // lines (comments and line endings included).
  std::size_t filesOpened_ = 0;
  std::size_t fileArguments_ = 0;
  std::size_t fileBytes_ = 0;
};

}  // namespace mailtally::flags

/*
 * Yields words from a stack of open argument files, innermost first, and from the given words when
 * the stack is empty. For a word starting with "@", next has expand push the named file, so its
 * lines come before the rest of whatever named it. Each file fills a buffer in chunks and cuts
 * lines from it on demand. The counts of openings, arguments and bytes only grow, so closing a
 * file does not give back its share of the limits.
 */
#include "platform/flags/argument_stream.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/base/text.h"

namespace mailtally::flags {

namespace {

// Reads start small and double up to the largest chunk: most argument files are a few lines,
// and deeply nested ones should not each cost a large buffer.
constexpr std::size_t kFirstReadBytes = 512;
constexpr std::size_t kLargestReadBytes = 64 * 1024;

Error readError(const std::string& fileName, std::string_view reason) {
  std::string message = "failed to read arguments from ";
  appendQuoted(message, fileName);
  message += ": ";
  message += reason;
  return Error(std::move(message));
}

Error openError(const std::string& fileName, std::string_view reason) {
  std::string message = "failed to open arguments file ";
  appendQuoted(message, fileName);
  message += ": ";
  message += reason;
  return Error(std::move(message));
}

}  // namespace

// One open argument file, cut into lines on demand.
class ArgumentStream::ArgumentFile {
 public:
  // Every line taken is added to `bytesTaken`, the total over all argument files.
  ArgumentFile(std::string name, std::unique_ptr<ByteSource> source, std::size_t& bytesTaken)
      : name_(std::move(name)), source_(std::move(source)), bytesTaken_(bytesTaken) {}

  const std::string& name() const { return name_; }

  // The next line that is not a comment, without its line ending; std::nullopt at the end.
  Result<std::optional<std::string>> nextArgument() {
    while (true) {
      Result<std::optional<std::string>> line = nextLine();
      // Skipped comments have already been counted in the bytes taken. An empty line is no comment
      // and comes out as an empty argument.
      if (!line.ok() || !line.value().has_value() || !line.value()->starts_with('#')) {
        return line;
      }
    }
  }

 private:
  Result<std::optional<std::string>> nextLine() {
    while (true) {
      const std::size_t feed = buffer_.find('\n', start_);
      if (feed != std::string::npos) {
        return takeLine(feed, feed + 1);
      }
      // No line feed yet and already past the limit: stopping here keeps an endless line from
      // filling memory. Exactly 65535 bytes may still be followed by their line feed, so they
      // pass.
      if (buffer_.size() - start_ > kMaxArgumentLineBytes) {
        return tooLong();
      }
      if (ended_) {
        // Text after the last line feed counts as a line, but a file that ends in a line feed
        // yields no extra empty one.
        if (start_ == buffer_.size()) {
          return std::optional<std::string>();
        }
        return takeLine(buffer_.size(), buffer_.size());
      }
      if (Status filled = fill(); !filled.ok()) {
        return filled.error();
      }
    }
  }

  Result<std::optional<std::string>> takeLine(std::size_t end, std::size_t next) {
    // Needed besides the check in nextLine, which is skipped when a single fill brings in an
    // overlong line together with its line feed.
    if (end - start_ > kMaxArgumentLineBytes) {
      return tooLong();
    }
    // For "ab\r\n" this adds 4, though the argument is only the 2 bytes "ab". The carriage return
    // also counts towards the line limit above.
    bytesTaken_ += next - start_;
    if (bytesTaken_ > kMaxArgumentFileBytes) {
      return readError(name_, "argument files expand to more than " +
                                  std::to_string(kMaxArgumentFileBytes / (1024 * 1024)) + " MiB");
    }
    std::size_t length = end - start_;
    if (length > 0 && buffer_[end - 1] == '\r') {
      --length;
    }
    std::string line = buffer_.substr(start_, length);
    start_ = next;
    return std::optional<std::string>(std::move(line));
  }

  Error tooLong() const {
    return readError(name_, "line longer than " + std::to_string(kMaxArgumentLineBytes) + " bytes");
  }

  Status fill() {
    // Lines already taken are dropped only here, not one by one, so taking a line does not shift
    // the rest of the buffer.
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t used = buffer_.size();
    buffer_.resize(used + readBytes_);
    Result<std::size_t> got = source_->read(buffer_.data() + used, readBytes_);
    if (!got.ok()) {
      buffer_.resize(used);
      return readError(name_, got.error().message());
    }
    buffer_.resize(used + got.value());
    // A read of zero bytes marks the end of the file; a short read does not.
    ended_ = got.value() == 0;
    // The reads ask for 512, 1024, 2048 bytes and so on, reaching 64 KiB at the eighth.
    readBytes_ = std::min(readBytes_ * 2, kLargestReadBytes);
    return {};
  }

  std::string name_;
  std::unique_ptr<ByteSource> source_;
  std::size_t& bytesTaken_;
  std::string buffer_;
  std::size_t start_ = 0;  // Where the unread lines begin in buffer_.
  std::size_t readBytes_ = kFirstReadBytes;
  bool ended_ = false;
};

ArgumentStream::ArgumentStream(const std::vector<std::string>& words, FileReader& files)
    : words_(words), files_(files) {}

// Defined here, where ArgumentFile is complete, because destroying the unique_ptrs in openFiles_
// needs its definition.
ArgumentStream::~ArgumentStream() = default;

Result<std::optional<Word>> ArgumentStream::next() {
  while (true) {
    Result<std::optional<Word>> word = nextUnexpanded();
    if (!word.ok() || !word.value().has_value() || !word.value()->text.starts_with('@')) {
      return word;
    }
    // On success the loop asks again: the new file may be empty, or its first line may name
    // another file.
    if (Status expanded = expand(word.value()->text); !expanded.ok()) {
      return expanded.error();
    }
  }
}

Result<std::optional<Word>> ArgumentStream::nextUnexpanded() {
  while (!openFiles_.empty()) {
    Result<std::optional<std::string>> line = openFiles_.back()->nextArgument();
    if (!line.ok()) {
      return line.error();
    }
    if (line.value().has_value()) {
      // Counted before the comparison, so the millionth argument still passes and the next one
      // fails. Comments do not count.
      if (++fileArguments_ > kMaxArgumentFileArguments) {
        return readError(openFiles_.back()->name(), "argument files expand to more than " +
                                                        std::to_string(kMaxArgumentFileArguments) +
                                                        " arguments");
      }
      return std::optional<Word>(Word{std::move(*line.value()), origin()});
    }
    // This file is used up; the one that named it, if any, goes on after its "@" line.
    openFiles_.pop_back();
  }
  if (nextWord_ == words_.size()) {
    return std::optional<Word>();
  }
  // Advanced first because origin() is nextWord_ - 1: the first word makes it 1 and gets origin 0.
  // It stands still while files are open, so their lines share the origin of the "@file" word.
  ++nextWord_;
  return std::optional<Word>(Word{words_[nextWord_ - 1], origin()});
}

Status ArgumentStream::expand(const std::string& word) {
  const std::string fileName = word.substr(1);
  if (fileName.empty()) {
    return Error("expected @ file to expand arguments from");
  }
  // The message names the file that asked for one level too many, not the one it asked for. A file
  // stays on the stack until its end is read, so one whose last line is an "@" word still counts
  // as a level.
  if (openFiles_.size() >= kMaxArgumentFileDepth) {
    return readError(openFiles_.back()->name(), "argument files nested more than " +
                                                    std::to_string(kMaxArgumentFileDepth) +
                                                    " levels deep");
  }
  // A failed opening counts too.
  if (++filesOpened_ > kMaxArgumentFilesOpened) {
    return openError(fileName, "argument files opened more than " +
                                   std::to_string(kMaxArgumentFilesOpened) + " times");
  }
  Result<std::unique_ptr<ByteSource>> source = files_.open(fileName);
  if (!source.ok()) {
    return openError(fileName, source.error().message());
  }
  // Each file gets a reference to the same fileBytes_, which makes the byte limit hold for all
  // files together.
  openFiles_.push_back(
      std::make_unique<ArgumentFile>(fileName, std::move(source.value()), fileBytes_));
  return {};
}

}  // namespace mailtally::flags

#include "platform/flags/argument_stream.h"

#include <string_view>
#include <utility>

#include "platform/base/text.h"

namespace mailtally::flags {

namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

Error readError(const std::string& fileName, std::string_view reason) {
  std::string message = "failed to read arguments from ";
  appendQuoted(message, fileName);
  message += ": ";
  message += reason;
  return Error(std::move(message));
}

}  // namespace

// One open argument file, cut into lines on demand.
class ArgumentStream::ArgumentFile {
 public:
  ArgumentFile(std::string name, std::unique_ptr<ByteSource> source)
      : name_(std::move(name)), source_(std::move(source)) {}

  const std::string& name() const { return name_; }

  // The next line that is not a comment, without its line ending; std::nullopt at the end.
  Result<std::optional<std::string>> nextArgument() {
    while (true) {
      Result<std::optional<std::string>> line = nextLine();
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
      if (buffer_.size() - start_ > kMaxArgumentLineBytes) {
        return tooLong();
      }
      if (ended_) {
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
    if (end - start_ > kMaxArgumentLineBytes) {
      return tooLong();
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
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t used = buffer_.size();
    buffer_.resize(used + kReadChunkBytes);
    Result<std::size_t> got = source_->read(buffer_.data() + used, kReadChunkBytes);
    if (!got.ok()) {
      buffer_.resize(used);
      return readError(name_, got.error().message());
    }
    buffer_.resize(used + got.value());
    ended_ = got.value() == 0;
    return {};
  }

  std::string name_;
  std::unique_ptr<ByteSource> source_;
  std::string buffer_;
  std::size_t start_ = 0;  // Where the unread lines begin in buffer_.
  bool ended_ = false;
};

ArgumentStream::ArgumentStream(const std::vector<std::string>& words, FileReader& files)
    : words_(words), files_(files) {}

ArgumentStream::~ArgumentStream() = default;

Result<std::optional<Word>> ArgumentStream::next() {
  while (true) {
    Result<std::optional<Word>> word = nextUnexpanded();
    if (!word.ok() || !word.value().has_value() || !word.value()->text.starts_with('@')) {
      return word;
    }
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
      return std::optional<Word>(Word{std::move(*line.value()), origin()});
    }
    openFiles_.pop_back();
  }
  if (nextWord_ == words_.size()) {
    return std::optional<Word>();
  }
  ++nextWord_;
  return std::optional<Word>(Word{words_[nextWord_ - 1], origin()});
}

Status ArgumentStream::expand(const std::string& word) {
  const std::string fileName = word.substr(1);
  if (fileName.empty()) {
    return Error("expected @ file to expand arguments from");
  }
  if (openFiles_.size() >= kMaxArgumentFileDepth) {
    return readError(openFiles_.back()->name(), "argument files nested more than " +
                                                    std::to_string(kMaxArgumentFileDepth) +
                                                    " levels deep");
  }
  Result<std::unique_ptr<ByteSource>> source = files_.open(fileName);
  if (!source.ok()) {
    std::string message = "failed to open arguments file ";
    appendQuoted(message, fileName);
    message += ": ";
    message += source.error().message();
    return Error(std::move(message));
  }
  openFiles_.push_back(std::make_unique<ArgumentFile>(fileName, std::move(source.value())));
  return {};
}

}  // namespace mailtally::flags

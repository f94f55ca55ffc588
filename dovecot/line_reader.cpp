/*
 * Cuts a byte stream into lines inside one fixed buffer. next() and nextLines() search the bytes
 * not yet scanned and call fill() when these hold no line feed; fill() moves the unfinished line
 * to the front and reads once behind it. Both advance the same positions, so calls to them can be
 * mixed.
 */
#include "dovecot/line_reader.h"

#include <cstring>

#include "dovecot/tuning.h"

namespace mailtally::dovecot {
namespace {

struct KeptLineBuffers {
  using Item = std::unique_ptr<char[]>;
  static constexpr std::size_t kCapacity = kKeptLineBuffers;
};

std::unique_ptr<char[]> newBuffer(FreeList<std::unique_ptr<char[]>>* kept) {
  return takeOrMake(
      kept, [] { return std::make_unique_for_overwrite<char[]>(LineReader::kMaxBufferSize); });
}

}  // namespace

Error lineTooLongError() {
  return Error("line too long: more than " + std::to_string(LineReader::kMaxBufferSize - 1) +
               " bytes without a line feed");
}

LineReader::LineReader(ByteReader& source, MemoryReuse* reuse)
    : source_(source), kept_(freeListIn<KeptLineBuffers>(reuse)), buffer_(newBuffer(kept_)) {}

LineReader::~LineReader() {
  if (kept_ != nullptr) {
    kept_->give(std::move(buffer_));
  }
}

std::optional<std::string_view> LineReader::next() {
  while (true) {
    const char* data = buffer_.get();
    if (const void* lineFeed = std::memchr(data + scanned_, '\n', end_ - scanned_)) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - data);
      const std::string_view line = take(start_, at);
      start_ = scanned_ = at + 1;
      return line;
    }
    // Remembered so that a line arriving in many small reads is not searched again from its start
    // after each one.
    scanned_ = end_;
    if (stopped_) {
      if (start_ == end_) {
        return std::nullopt;
      }
      const std::string_view rest = take(start_, end_);
      start_ = scanned_ = end_;
      return rest;
    }
    fill();
  }
}

std::optional<std::string_view> LineReader::nextLines() {
  while (true) {
    const char* data = buffer_.get();
    // Searching backwards finds the last line feed, so one view covers all whole lines: "a\nb\nc"
    // gives "a\nb\n" and leaves "c" for later.
    if (const void* lineFeed = memrchr(data + scanned_, '\n', end_ - scanned_)) {
      const auto after = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - data) + 1;
      const std::string_view lines(data + start_, after - start_);
      start_ = scanned_ = after;
      return lines;
    }
    scanned_ = end_;
    if (stopped_) {
      if (start_ == end_) {
        return std::nullopt;
      }
      const std::string_view rest(data + start_, end_ - start_);
      start_ = scanned_ = end_;
      return rest;
    }
    fill();
  }
}

bool LineReader::fill() {
  if (stopped_) {
    return false;
  }
  compact();
  // The unfinished line now starts at 0, so a full buffer is one line without a line feed and
  // leaves no room to read.
  if (end_ == capacity_) {
    failure_ = lineTooLongError();
    stopped_ = true;
    start_ = scanned_ = end_;  // the unfinished line is dropped, not handed out
    return false;
  }
  auto count = source_.read(buffer_.get() + end_, capacity_ - end_);
  if (!count) {
    // The bytes already read stay, and the callers hand them out before they report the end.
    failure_ = count.error();
    stopped_ = true;
  } else if (count.value() == 0) {
    stopped_ = true;
  } else {
    end_ += count.value();
  }
  return !stopped_;
}

bool LineReader::hasLineWithoutReading() const {
  return stopped_ || std::memchr(buffer_.get() + scanned_, '\n', end_ - scanned_) != nullptr;
}

std::string_view LineReader::take(std::size_t begin, std::size_t end) {
  // An empty line has no byte of its own, so the one before it must not be looked at.
  if (end > begin && buffer_[end - 1] == '\r') {
    --end;
  }
  return {buffer_.get() + begin, end - begin};
}

// Makes room for a read: moves the unfinished line to the front.
void LineReader::compact() {
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    scanned_ -= start_;
    start_ = 0;
  }
}

}  // namespace mailtally::dovecot

#pragma once

// Splits a byte stream into lines. A line is the bytes before a line feed, without it and without
// one carriage return right before it; the last line of the stream may lack its line feed. The
// buffer holds 65,536 bytes, so a line holds at most 65,535 bytes (a carriage return before the
// line feed included); it is filled by reads of whatever room is left, so a large reply takes
// few reads, and buffers are kept for the next readers, a few of them, instead of freed, where
// the reader is given a MemoryReuse.
//
// A line is handed out as soon as its line feed is in: the statistics service keeps the
// connection open after its table, so waiting for more bytes could wait for ever.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "dovecot/byte_reader.h"
#include "platform/base/memory_reuse.h"
#include "platform/base/result.h"

namespace mailtally::dovecot {

class LineReader {
 public:
  static constexpr std::size_t kMaxBufferSize = 65536;

  // Takes its buffer from those `reuse` keeps, and gives it back there; without one it
  // allocates its own. `reuse` must outlive the reader.
  explicit LineReader(ByteReader& source, MemoryReuse* reuse = nullptr);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, valid until the next call; nothing once the stream has ended or failed and
  // the lines read before that are used up.
  std::optional<std::string_view> next();
  // The lines next() would give from here on, as many as there are whole in the buffer at once,
  // as they came: each with its line feed (and carriage return), the last line of the stream
  // maybe without one. Reads only when no whole line is there; valid until the next call. For a
  // caller that finds the lines itself, where a call per line would cost more than the line.
  std::optional<std::string_view> nextLines();
  // Whether next() can answer without reading from the stream, which may wait.
  bool hasLineWithoutReading() const;

  // Why reading stopped, when it was not the end of the stream: a read failure or an over-long
  // line.
  const std::optional<Error>& failure() const { return failure_; }
  // That failure as a status: success at the end of the stream or while lines are left.
  Status status() const { return failure_ ? Status(*failure_) : Status(); }

 private:
  std::string_view take(std::size_t begin, std::size_t end);
  void compact();
  // Reads more into the buffer, or notes why it cannot; false once stopped.
  bool fill();

  ByteReader& source_;
  FreeList<std::unique_ptr<char[]>>* const kept_;  // where the buffer goes back; may be null
  std::unique_ptr<char[]> buffer_;
  static constexpr std::size_t capacity_ = kMaxBufferSize;
  std::size_t start_ = 0;    // first unread byte
  std::size_t end_ = 0;      // one past the last byte read
  std::size_t scanned_ = 0;  // bytes before this, from start_ on, hold no line feed
  bool stopped_ = false;     // end of stream or failure seen; nothing more is read
  std::optional<Error> failure_;
};

// The over-long-line failure.
Error lineTooLongError();

}  // namespace mailtally::dovecot

/*
 * Checks the line reader against streams that arrive in pieces of chosen sizes, end, fail or hold
 * over-long lines. StringReader supplies plain text, while ScriptedReader fixes the result of each
 * read and counts the calls. The allLines() helpers drain a reader into strings that the tests
 * compare.
 */
#include "dovecot/line_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dovecot/tuning.h"

namespace mailtally::dovecot {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Hands out scripted chunks, then a failure or the end of the stream.
class ScriptedReader final : public ByteReader {
 public:
  explicit ScriptedReader(std::deque<std::string> chunks, std::optional<Error> failure = {})
      : chunks_(std::move(chunks)), failure_(std::move(failure)) {}

  // Gives at most one chunk per call, so chunk borders decide where a line is torn. A chunk larger
  // than the room offered is handed out over several calls. Once the chunks are used up, each call
  // gives the same failure, or 0 for the end of the stream.
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    ++reads;
    if (chunks_.empty()) {
      if (failure_) {
        return *failure_;
      }
      return std::size_t{0};
    }
    std::string& chunk = chunks_.front();
    const std::size_t count = std::min(size, chunk.size());
    chunk.copy(buffer, count);
    chunk.erase(0, count);
    if (chunk.empty()) {
      chunks_.pop_front();
    }
    return count;
  }

  int reads = 0;

 private:
  std::deque<std::string> chunks_;
  std::optional<Error> failure_;
};

// Copies each line, since the next call of next() may overwrite the bytes its view points to.
std::vector<std::string> allLines(LineReader& lines) {
  std::vector<std::string> result;
  while (const auto line = lines.next()) {
    result.emplace_back(*line);
  }
  return result;
}

std::vector<std::string> allLines(const std::string& text, std::size_t chunkSize) {
  StringReader reader(text, chunkSize);
  LineReader lines(reader);
  auto result = allLines(lines);
  // The message is evaluated only when the expectation fails, which is when there is a failure to
  // read it from.
  EXPECT_FALSE(lines.failure().has_value()) << lines.failure()->message();
  return result;
}

TEST(LineReader, SplitsAtLineFeedsAndDropsOneCarriageReturnBeforeThem) {
  const std::string text = "a\nb\r\nc\rd\n\nx\r\r\n\r\nlast\r";
  // Chunks of one byte put a carriage return and its line feed into different reads; 4096 brings
  // the whole text in one.
  for (const std::size_t chunkSize : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    EXPECT_THAT(allLines(text, chunkSize), ElementsAre("a", "b", "c\rd", "", "x\r", "", "last"))
        << "chunks of " << chunkSize;
  }
  EXPECT_THAT(allLines("a\n", 1), ElementsAre("a"));
  EXPECT_THAT(allLines("a", 1), ElementsAre("a"));
  EXPECT_THAT(allLines("\n", 1), ElementsAre(""));
  EXPECT_THAT(allLines("", 1), IsEmpty());
}

TEST(LineReader, ReadsLinesUpTo65535BytesAndFailsBeyond) {
  const std::string longest(65535, 'x');
  const std::string longestWithCarriageReturn = std::string(65534, 'x') + "\r";
  // Chunks that do not divide the buffer sizes, so lines straddle every doubling.
  const std::size_t chunk = 1000;
  // The longest line and its line feed fill the buffer exactly, 65,535 + 1 bytes, which works only
  // because the two bytes of "a\n" are moved out of the way first.
  EXPECT_THAT(allLines("a\n" + longest + "\nb\n", chunk), ElementsAre("a", longest, "b"));
  EXPECT_THAT(allLines(longestWithCarriageReturn + "\n", chunk),
              ElementsAre(std::string(65534, 'x')));
  EXPECT_THAT(allLines(longest, chunk), ElementsAre(longest));

  const std::string tooLong[] = {
      std::string(65536, 'x') + "\n",
      std::string(65535, 'x') + "\r\n",  // the carriage return counts
      std::string(65536, 'x'),           // even when the stream would end there
  };
  for (const auto& line : tooLong) {
    StringReader reader("a\n" + line + "b\n", chunk);
    LineReader lines(reader);
    // The over-long line is dropped whole, and nothing after it is handed out, as the reader has
    // stopped.
    EXPECT_THAT(allLines(lines), ElementsAre("a"));
    ASSERT_TRUE(lines.failure().has_value());
    EXPECT_EQ(lines.failure()->message(), lineTooLongError().message());
    EXPECT_EQ(lines.failure()->message(),
              "line too long: more than 65535 bytes without a line feed");
  }
}

TEST(LineReader, YieldsWhatItHoldsBeforeRecordingAReadFailure) {
  ScriptedReader reader({"a\nb", "c\nd"}, Error("read unix /s: connection reset by peer"));
  LineReader lines(reader);
  // "b" waits for the second chunk and becomes "bc". "d" has no line feed, but it still comes out
  // after the failed read and before next() returns nothing.
  EXPECT_THAT(allLines(lines), ElementsAre("a", "bc", "d"));
  ASSERT_TRUE(lines.failure().has_value());
  EXPECT_EQ(lines.failure()->message(), "read unix /s: connection reset by peer");
  EXPECT_FALSE(lines.next().has_value());
  EXPECT_FALSE(lines.status().ok());
}

TEST(LineReader, HandsOutALineWithoutWaitingForMoreBytes) {
  // The service keeps the connection open: a read past the line would block.
  ScriptedReader reader({"header\nrow\n", "later\n"});
  LineReader lines(reader);
  EXPECT_EQ(lines.next(), "header");
  EXPECT_EQ(lines.next(), "row");
  // Both lines came with the first chunk, so the second one was answered from the buffer.
  EXPECT_EQ(reader.reads, 1);
  EXPECT_EQ(lines.next(), "later");
  EXPECT_EQ(reader.reads, 2);
}

// Readers given a MemoryReuse take their buffers from it and give them back, a few at most;
// a reused buffer holds the last reader's bytes, which no line of the next one shows.
TEST(LineReader, TakesItsBufferFromTheReuseItIsGivenAndGivesItBack) {
  MemoryReuse reuse;
  {
    StringReader reader("a long first line\nb\n", 64);
    LineReader lines(reader, &reuse);
    EXPECT_THAT(allLines(lines), ElementsAre("a long first line", "b"));
  }
  EXPECT_EQ(reuse.size(), 1u);
  {
    StringReader reader("x\ny", 64);
    LineReader lines(reader, &reuse);
    // The kept buffer has moved into this reader, so the reuse holds none until the reader is
    // destroyed.
    EXPECT_EQ(reuse.size(), 0u);
    // The text is shorter than the last one, so old bytes follow "y" in the buffer; the line must
    // end where the read ended.
    EXPECT_THAT(allLines(lines), ElementsAre("x", "y"));
  }
  {
    std::vector<std::unique_ptr<StringReader>> readers;
    // Declared after the streams so that the line readers, which refer to them, are destroyed
    // first.
    std::vector<std::unique_ptr<LineReader>> many;
    for (int i = 0; i < 10; ++i) {
      readers.push_back(std::make_unique<StringReader>("z\n", 64));
      many.push_back(std::make_unique<LineReader>(*readers.back(), &reuse));
    }
  }
  // The ten readers were alive together, each with a buffer of its own; of those given back, only
  // this many are kept.
  EXPECT_EQ(reuse.size(), kKeptLineBuffers);
}

}  // namespace
}  // namespace mailtally::dovecot

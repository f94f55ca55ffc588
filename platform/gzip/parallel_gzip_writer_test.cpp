#include "platform/gzip/parallel_gzip_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/base/later_checking_writer_for_tests.h"
#include "platform/gzip/gunzip_for_tests.h"
#include "platform/gzip/gzip_writer.h"

namespace mailtally::gzip {
namespace {

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random());
  }
  return bytes;
}

std::string metricsText(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += "dovecot_user_num_logins{user=\"user" + std::to_string(i) + "@example.org\"} " +
            std::to_string(i * 7 % 1013) + "\n";
  }
  return text;
}

std::string compress(std::string_view input, std::size_t writeSize, tasks::TaskPool& pool,
                     ParallelGzipOptions options = {}) {
  LaterCheckingWriter sink;
  {
    auto writer = ParallelGzipWriter::create(sink, pool, options);
    EXPECT_TRUE(writer.ok());
    for (std::size_t at = 0; at < input.size(); at += writeSize) {
      EXPECT_TRUE(writer->write(input.substr(at, writeSize)).ok());
    }
    EXPECT_TRUE(writer->finish().ok());
    EXPECT_TRUE(writer->finish().ok());  // a second finish writes nothing more
  }
  return sink.text;
}

TEST(ParallelGzipWriterTest, RoundTripsAcrossBlockBoundaries) {
  tasks::TaskPool pool(3);
  constexpr std::size_t kBlock = 1000;  // small blocks: many boundaries in little input
  const std::string text = metricsText(2000);
  const std::string random = noise(50000, 3);
  const struct {
    std::string input;
    std::size_t writeSize;
  } cases[] = {
      {"", 1},
      {"x", 1},
      {std::string(kBlock, 'a'), kBlock},          // exactly one block
      {std::string(kBlock + 1, 'a'), 7},           // one byte into the second
      {std::string(3 * kBlock - 1, 'b'), kBlock},  // one byte short of three
      {text, 333},
      {text, text.size()},  // one write of many blocks
      {random, 4096},
  };
  for (const auto& c : cases) {
    ParallelGzipOptions options;
    options.blockSize = kBlock;
    EXPECT_EQ(gunzipWhole(compress(c.input, c.writeSize, pool, options)), c.input)
        << c.input.size() << " bytes";
  }
  // The real block size, with more blocks than may be in flight at once.
  const std::string large = metricsText(100000);
  EXPECT_EQ(gunzipWhole(compress(large, 65536, pool)), large);
}

TEST(ParallelGzipWriterTest, IndependentBlocksCostLittleAgainstOneStream) {
  // Against one thread at the same level, blocks that start afresh make metrics text at most
  // two percent larger.
  tasks::TaskPool pool(3);
  const std::string text = metricsText(200000);
  std::string single;
  auto gzip = GzipWriter::create([&](std::string_view bytes) {
    single.append(bytes);
    return Status();
  });
  ASSERT_TRUE(gzip->write(text).ok());
  ASSERT_TRUE(gzip->finish().ok());
  const std::string parallel = compress(text, 1 << 20, pool);
  EXPECT_EQ(gunzipWhole(parallel), text);
  EXPECT_LT(parallel.size(), single.size() * 102 / 100);
}

TEST(ParallelGzipWriterTest, HeaderIsTheOneGzipWriterWrites) {
  tasks::TaskPool pool(2);
  for (int level : {1, 6, 9}) {
    std::string single;
    auto gzip = GzipWriter::create(
        [&](std::string_view bytes) {
          single.append(bytes);
          return Status();
        },
        level);
    ASSERT_TRUE(gzip->write("hello").ok());
    ASSERT_TRUE(gzip->finish().ok());
    // Blocks of two bytes go through the pool; the default size compresses on this thread.
    for (std::size_t blockSize : {std::size_t{2}, ParallelGzipOptions().blockSize}) {
      const std::string compressed =
          compress("hello", 5, pool, {.level = level, .blockSize = blockSize});
      EXPECT_EQ(compressed.substr(0, 10), single.substr(0, 10)) << level << " " << blockSize;
    }
  }
  EXPECT_FALSE(ParallelGzipWriter::create(*std::make_unique<StringWriter>(), pool, {.level = 12}));
}

// Fails the second piece, but keeps its bytes, as a socket that reports a failure late would
// have sent them: what arrives must then be one consistent stream of what was accepted.
class FailingWriter final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override { return writeLater(bytes); }
  Status writeLater(std::string_view bytes) override {
    ++calls;
    text.append(bytes);
    return calls == 2 ? Status(Error("write tcp a->b: write: broken pipe")) : Status();
  }
  std::string text;
  int calls = 0;
};

TEST(ParallelGzipWriterTest, AfterADownstreamFailureTheRestAndTheTrailerStillGoOut) {
  tasks::TaskPool pool(2);
  FailingWriter sink;
  auto writer = ParallelGzipWriter::create(sink, pool, {.blockSize = 4096});
  ASSERT_TRUE(writer.ok());
  const std::string input = noise(100000, 5);
  std::size_t at = 0;
  Status written;
  while (written.ok() && at < input.size()) {
    written = writer->write(std::string_view(input).substr(at, 1000));
    at += 1000;
  }
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "write tcp a->b: write: broken pipe");
  const int callsAtFailure = sink.calls;
  EXPECT_FALSE(writer->write("more").ok());
  EXPECT_EQ(sink.calls, callsAtFailure);  // refused without going downstream

  const Status finished = writer->finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().message(), "write tcp a->b: write: broken pipe");
  EXPECT_GT(sink.calls, callsAtFailure);
  const std::string received =
      gunzipWhole(sink.text).value_or("");  // the trailer closes what was accepted
  EXPECT_GE(received.size(), at - 1000);    // every write that succeeded, and maybe more
  EXPECT_LE(received.size(), at);
  EXPECT_EQ(received, input.substr(0, received.size()));
}

// Runs a command with the compressed bytes in a file and returns what it printed.
std::string runOn(const std::string& compressed, const std::string& command) {
  char path[] = "/tmp/mailtally-gzip-XXXXXX";
  const int descriptor = mkstemp(path);
  EXPECT_GE(descriptor, 0);
  close(descriptor);
  std::ofstream(path, std::ios::binary) << compressed;
  std::string output;
  if (FILE* pipe = popen((command + " < " + path).c_str(), "r")) {
    char buffer[65536];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output.append(buffer, read);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  std::remove(path);
  return output;
}

TEST(ParallelGzipWriterTest, GzipAndPythonZlibDecompressIt) {
  tasks::TaskPool pool(4);
  const std::string text = metricsText(60000);  // a few megabytes: many blocks
  const std::string compressed = compress(text, 100000, pool);
  EXPECT_EQ(runOn(compressed, "gzip -d -c"), text);
  const std::string python =
      "python3 -c 'import sys, zlib\n"
      "d = zlib.decompressobj(16 + zlib.MAX_WBITS)\n"
      "out = d.decompress(sys.stdin.buffer.read())\n"
      "assert d.eof and not d.unused_data\n"
      "sys.stdout.buffer.write(out)'";
  EXPECT_EQ(runOn(compressed, python), text);
}

}  // namespace
}  // namespace mailtally::gzip

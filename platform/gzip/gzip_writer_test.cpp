/*
 * Tests GzipWriter by collecting what it sends downstream and either inflating it with zlib or
 * looking at its header and trailer bytes. The compress helper covers the normal path of create,
 * writes and finish; the failure test builds its own writer whose first downstream call fails.
 */
#include "platform/gzip/gzip_writer.h"
#include "platform/gzip/gunzip_for_tests.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace mailtally::gzip {
namespace {

// The write size must not be 0, or the loop would not advance. Empty input makes no write at all,
// so finish alone has to produce a valid stream.
std::string compress(const std::string& input, std::size_t writeSize) {
  std::string compressed;
  auto writer = GzipWriter::create([&](std::string_view bytes) {
    compressed.append(bytes);
    return Status();
  });
  EXPECT_TRUE(writer.ok());
  for (std::size_t at = 0; at < input.size(); at += writeSize) {
    EXPECT_TRUE(writer->write(std::string_view(input).substr(at, writeSize)).ok());
  }
  EXPECT_TRUE(writer->finish().ok());
  EXPECT_TRUE(writer->finish().ok());  // a second finish writes nothing more
  return compressed;
}

TEST(GzipWriterTest, RoundTripsThroughZlib) {
  // Random bytes hardly compress, so their output fills several 32 KiB blocks, while the
  // repetitive text covers strong compression with both tiny and huge writes.
  std::mt19937 random(7);
  std::string noise(300000, '\0');
  for (char& c : noise) {
    c = static_cast<char>(random());
  }
  std::string text;
  for (int i = 0; i < 50000; ++i) {
    text += "dovecot_user_num_logins{user=\"u" + std::to_string(i % 97) + "\"} 1\n";
  }
  const struct {
    std::string input;
    std::size_t writeSize;
  } cases[] = {{"", 1}, {"x", 1}, {text, 7}, {text, 1 << 20}, {noise, 4096}};
  for (const auto& c : cases) {
    const std::string compressed = compress(c.input, c.writeSize);
    EXPECT_EQ(gunzipWhole(compressed), c.input) << c.input.size() << " bytes";
  }
  EXPECT_LT(compress(text, 100).size(), text.size() / 10);
}

TEST(GzipWriterTest, HeaderCarriesNoNameCommentOrTime) {
  const std::string compressed = compress("hello", 5);
  ASSERT_GE(compressed.size(), 10u);
  EXPECT_EQ(compressed.substr(0, 3), "\x1f\x8b\x08");        // magic, deflate
  EXPECT_EQ(compressed[3], 0);                               // no flags: no name, no comment
  EXPECT_EQ(compressed.substr(4, 4), std::string(4, '\0'));  // no modification time
}

TEST(GzipWriterTest, TrailerIsStillWrittenAfterADownstreamFailure) {
  int calls = 0;
  std::string lastPiece;
  auto writer = GzipWriter::create([&](std::string_view bytes) {
    ++calls;
    lastPiece.assign(bytes);
    // Only the first call fails, so an error from finish must be the remembered one.
    return calls == 1 ? Status(Error("write tcp a->b: write: broken pipe")) : Status();
  });
  ASSERT_TRUE(writer.ok());
  std::mt19937 random(1);
  std::string noise(200000, '\0');
  for (char& c : noise) {
    c = static_cast<char>(random());
  }
  // The writer still compresses the rest of this input without sending it, which is why the size
  // in the trailer covers all 200,000 bytes.
  const Status failed = writer->write(noise);  // fills the output buffer, so goes downstream
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "write tcp a->b: write: broken pipe");
  const int callsAtFailure = calls;
  EXPECT_FALSE(writer->write("more").ok());
  EXPECT_EQ(calls, callsAtFailure);  // later writes are refused without compressing

  const Status finished = writer->finish();
  EXPECT_EQ(finished.error().message(), "write tcp a->b: write: broken pipe");
  EXPECT_GT(calls, callsAtFailure);  // the rest and the trailer were attempted
  ASSERT_GE(lastPiece.size(), 8u);
  const auto* trailer =
      reinterpret_cast<const unsigned char*>(lastPiece.data() + lastPiece.size() - 4);
  // The size is stored lowest byte first: 200,000 is 0x00030D40, so the bytes are 40 0D 03 00.
  const uint32_t size =
      trailer[0] | trailer[1] << 8 | trailer[2] << 16 | uint32_t{trailer[3]} << 24;
  EXPECT_EQ(size, noise.size());  // ISIZE: the trailer ends the last piece
}

}  // namespace
}  // namespace mailtally::gzip

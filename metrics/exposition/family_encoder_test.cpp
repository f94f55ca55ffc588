/*
 * Checks the format lookup and the family encoder by comparing whole response bodies with literal
 * text, and by counting writes on a destination that fails. Most cases send the same two families
 * through encodeAll, which makes an encoder, encodes in order and closes it. The error cases drive
 * an encoder directly, because they look at the status of single calls.
 */
#include "metrics/exposition/family_encoder.h"

#include <gtest/gtest.h>

#include "metrics/exposition/testdata/families.h"
#include "platform/base/later_checking_writer_for_tests.h"

namespace mailtally::metrics {
namespace {

using namespace fixtures;

constexpr ExpositionFormat allFormats[] = {ExpositionFormat::text, ExpositionFormat::protoDelimited,
                                           ExpositionFormat::protoText,
                                           ExpositionFormat::protoCompactText};

TEST(ExpositionFormat, LooksUpExactlyTheFourContentTypes) {
  EXPECT_EQ(expositionFormatFromString("text/plain; version=0.0.4; charset=utf-8"),
            ExpositionFormat::text);
  EXPECT_EQ(expositionFormatFromString("application/vnd.google.protobuf; "
                                       "proto=io.prometheus.client.MetricFamily; "
                                       "encoding=delimited"),
            ExpositionFormat::protoDelimited);
  EXPECT_EQ(expositionFormatFromString(
                "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
                "encoding=text"),
            ExpositionFormat::protoText);
  EXPECT_EQ(expositionFormatFromString(
                "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
                "encoding=compact-text"),
            ExpositionFormat::protoCompactText);
  // The round trip ties the literals above to the constants: a format added to only one direction
  // would fail here.
  for (const auto format : allFormats) {
    EXPECT_EQ(expositionFormatFromString(expositionFormatString(format)), format);
  }
  // The match is on the whole string and its case: a missing charset or a capital T is enough to
  // be refused.
  for (const char* other :
       {"", "text/plain", "text/plain; version=0.0.4", "Text/plain; version=0.0.4; charset=utf-8",
        "application/openmetrics-text; version=0.0.1; charset=utf-8"}) {
    EXPECT_EQ(expositionFormatFromString(other), std::nullopt) << other;
  }
}

// The text is read after Close and while the encoder still lives, so it is Close, not the
// destructor, that makes sure a text family sent with writeLater has gone out.
std::string encodeAll(ExpositionFormat format, const std::vector<MetricFamily>& families) {
  StringWriter destination;
  FamilyEncoder encoder = NewFamilyEncoder(destination, format);
  for (const MetricFamily& family : families) {
    EXPECT_TRUE(encoder.EncodeFamily(family));
  }
  EXPECT_TRUE(encoder.Close());
  return destination.text;
}

// The second family has no help and carries the two UTF-8 bytes C3 A9 in its name and a label
// value. The protobuf text forms must show them as the octal escapes \303\251 and leave the help
// field out.
std::vector<MetricFamily> twoFamilies() {
  std::vector<MetricFamily> families;
  families.push_back(dovecotUpFamily());
  families.push_back(
      family("caf\xc3\xa9", std::nullopt, MetricType::UNTYPED,
             metrics(valueMetric(ValueKind::untyped, 0.5, labels({{"user", "\xc3\xa9"}})))));
  return families;
}

// The formatter ends the family with its last closing bracket and a newline; the newline
// EncodeFamily adds makes the empty line.
TEST(FamilyEncoder, ExpandedTextEndsEachFamilyWithAnEmptyLine) {
  EXPECT_EQ(encodeAll(ExpositionFormat::protoText, twoFamilies()),
            "name: \"dovecot_up\"\n"
            "help: \"Whether scraping Dovecot's metrics was successful.\"\n"
            "type: GAUGE\n"
            "metric: <\n"
            "  label: <\n"
            "    name: \"scope\"\n"
            "    value: \"user\"\n"
            "  >\n"
            "  gauge: <\n"
            "    value: 1\n"
            "  >\n"
            ">\n"
            "\n"
            "name: \"caf\\303\\251\"\n"
            "type: UNTYPED\n"
            "metric: <\n"
            "  label: <\n"
            "    name: \"user\"\n"
            "    value: \"\\303\\251\"\n"
            "  >\n"
            "  untyped: <\n"
            "    value: 0.5\n"
            "  >\n"
            ">\n"
            "\n");
}

// The space before each line end belongs to the format: every field is followed by one, and the
// encoder adds just the newline.
TEST(FamilyEncoder, CompactTextIsOneLinePerFamily) {
  EXPECT_EQ(encodeAll(ExpositionFormat::protoCompactText, twoFamilies()),
            "name:\"dovecot_up\" help:\"Whether scraping Dovecot's metrics was successful.\" "
            "type:GAUGE metric:<label:<name:\"scope\" value:\"user\" > gauge:<value:1 > > \n"
            "name:\"caf\\303\\251\" type:UNTYPED "
            "metric:<label:<name:\"user\" value:\"\\303\\251\" > untyped:<value:0.5 > > \n");
}

TEST(FamilyEncoder, ProtobufFormatsWriteFamiliesWithoutMetrics) {
  std::vector<MetricFamily> families;
  families.push_back(family("empty", std::nullopt, MetricType::GAUGE));
  EXPECT_EQ(encodeAll(ExpositionFormat::protoCompactText, families),
            "name:\"empty\" type:GAUGE \n");
  EXPECT_EQ(encodeAll(ExpositionFormat::protoText, families), "name: \"empty\"\ntype: GAUGE\n\n");
  // One length byte, then 7 for the name (tag, length and the five letters of "empty") and 2 for
  // the type (tag and value). The message is 9 bytes long, so its length fits in one byte.
  EXPECT_EQ(encodeAll(ExpositionFormat::protoDelimited, families).size(), 1u + 7 + 2);
}

// With no family encoded, anything in the body could only come from making or closing the encoder.
TEST(FamilyEncoder, CloseWritesNothing) {
  for (const auto format : allFormats) {
    EXPECT_EQ(encodeAll(format, {}), "");
  }
}

// Takes the first `capacity` bytes, then refuses every write.
class FailingWriter final : public ByteWriter {
 public:
  explicit FailingWriter(std::size_t capacity) : capacity_(capacity) {}
  Status write(std::string_view bytes) override {
    // Counts refused writes too, so a test can tell a call that was refused from one that was not
    // made.
    ++writes;
    // A write that does not fit is refused whole, with none of its bytes kept, so the text never
    // ends in part of a write.
    if (text.size() + bytes.size() > capacity_) {
      return Error("write: broken pipe");
    }
    text.append(bytes);
    return {};
  }
  std::string text;
  int writes = 0;

 private:
  std::size_t capacity_;
};

TEST(FamilyEncoder, WriteErrorIsReturnedAndEndsWriting) {
  for (const auto format : allFormats) {
    SCOPED_TRACE(expositionFormatString(format));
    const std::vector<MetricFamily> families = twoFamilies();
    StringWriter whole;
    // Measures the first family alone. The temporary encoder is destroyed at the end of this
    // statement and settles its write, so the size read next is complete.
    ASSERT_TRUE(NewFamilyEncoder(whole, format).EncodeFamily(families[0]));

    // Room for the first family and part of the second.
    FailingWriter destination(whole.text.size() + 3);
    FamilyEncoder encoder = NewFamilyEncoder(destination, format);
    EXPECT_TRUE(encoder.EncodeFamily(families[0]));
    const Status second = encoder.EncodeFamily(families[1]);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "write: broken pipe");
    const Status third = encoder.EncodeFamily(families[0]);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message(), "write: broken pipe");
    // The first family and the refused second one; the third call returned the kept error without
    // reaching the destination.
    EXPECT_EQ(destination.writes, 2);
    EXPECT_EQ(destination.text, whole.text);
  }
}

TEST(FamilyEncoder, TextContentErrorWinsOverALaterWriteError) {
  // No room at all, so the first write that carries bytes fails.
  FailingWriter destination(0);
  FamilyEncoder encoder = NewFamilyEncoder(destination, ExpositionFormat::text);
  const Status status = encoder.EncodeFamily(
      family("x", std::nullopt, MetricType::GAUGE, metrics(valueMetric(ValueKind::counter, 1))));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "expected gauge in metric x counter:<value:1 > ");
  // The part formatted before the content error was still sent and refused, yet the status above
  // is the content error.
  EXPECT_EQ(destination.writes, 1);
}

// Four families use the two text buffers in the order 0, 1, 0, 1, so each is cleared and filled
// again after its bytes were handed over. The body must equal the one a plain StringWriter
// receives.
TEST(FamilyEncoder, TextFamilyGoesOutWhileTheNextIsFormatted) {
  std::vector<MetricFamily> families = twoFamilies();
  families.push_back(dovecotUpFamily());
  families.push_back(std::move(twoFamilies()[1]));
  StringWriter expected;
  LaterCheckingWriter destination;
  {
    // Both encoders end with this block, before the texts are compared. The bytes given to
    // writeLater lie in the encoder's buffers, so they must have gone out by then.
    FamilyEncoder direct = NewFamilyEncoder(expected, ExpositionFormat::text);
    FamilyEncoder late = NewFamilyEncoder(destination, ExpositionFormat::text);
    for (const auto& one : families) {
      ASSERT_TRUE(direct.EncodeFamily(one));
      ASSERT_TRUE(late.EncodeFamily(one));
    }
    EXPECT_TRUE(late.Close());
  }
  EXPECT_EQ(destination.text, expected.text);
}

}  // namespace
}  // namespace mailtally::metrics

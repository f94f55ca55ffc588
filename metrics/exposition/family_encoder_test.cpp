#include "metrics/exposition/family_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/exposition/testdata/encoded.h"
#include "metrics/exposition/testdata/families.h"

namespace mailtally::metrics {
namespace {

using namespace fixtures;

// A summary, a labelled counter with a timestamp, and a gauge family holding a counter (a
// content error of the text format) between two good ones.
std::vector<MetricFamily> sampleFamilies() {
  std::vector<MetricFamily> result;
  result.push_back(dovecotUpFamily());
  result.push_back(
      family("logins_total", "Logins \\ \"so far\"\n", MetricType::COUNTER,
             metrics(withTimestamp(valueMetric(ValueKind::counter, 3, labels({{"user", "a\"b\n"}})),
                                   1700000000123))));
  result.push_back(
      family("faulty", "h", MetricType::GAUGE, metrics(valueMetric(ValueKind::counter, 2))));
  SummaryValue summary;
  summary.sampleCount = 4;
  summary.sampleSum = 1.5;
  summary.quantile.push_back({0.5, 0.25});
  result.push_back(family("latency", std::nullopt, MetricType::SUMMARY,
                          metrics(summaryMetric(std::move(summary)))));
  return result;
}

struct Encoded {
  std::string bytes;
  std::string error;  // the first error, empty for none
};

Encoded encodeFamilyByFamily(ExpositionFormat format) {
  StringWriter body;
  FamilyEncoder encoder = NewFamilyEncoder(body, format);
  std::string firstError;
  for (const MetricFamily& family : sampleFamilies()) {
    if (Status status = encoder.EncodeFamily(family); !status) {
      firstError = status.error().message();
      break;
    }
  }
  EXPECT_TRUE(encoder.Close().ok());
  return {body.text, firstError};
}

// The serial encoder and the endpoint's encoding are one code: the same bytes and the same
// error in every format, up to and including the faulty family.
TEST(FamilyEncoder, WritesWhatTheEndpointWrites) {
  for (const ExpositionFormat format :
       {ExpositionFormat::text, ExpositionFormat::protoDelimited, ExpositionFormat::protoText,
        ExpositionFormat::protoCompactText}) {
    const Encoded serial = encodeFamilyByFamily(format);
    const fixtures::Encoded endpoint = encodeRecords(format, sampleFamilies());
    EXPECT_EQ(serial.bytes, endpoint.text) << expositionFormatString(format);
    EXPECT_EQ(serial.error, endpoint.error) << expositionFormatString(format);
    EXPECT_FALSE(serial.bytes.empty());
  }
  EXPECT_EQ(encodeFamilyByFamily(ExpositionFormat::text).error,
            "expected gauge in metric faulty counter:<value:2 > ");
}

// Fails every write after the first.
class OneWriteWriter final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override {
    if (++writes > 1) {
      return Error("connection reset");
    }
    text.append(bytes);
    return {};
  }
  int writes = 0;
  std::string text;
};

TEST(FamilyEncoder, WritesNothingAfterAFailedWrite) {
  OneWriteWriter body;
  FamilyEncoder encoder = NewFamilyEncoder(body, ExpositionFormat::protoCompactText);
  const std::vector<MetricFamily> families = sampleFamilies();
  EXPECT_TRUE(encoder.EncodeFamily(families[0]).ok());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Status status = encoder.EncodeFamily(families[1]);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "connection reset");
  }
  EXPECT_EQ(body.writes, 2);
  EXPECT_EQ(body.text, encodeRecords(ExpositionFormat::protoCompactText,
                                     [] {
                                       std::vector<MetricFamily> first;
                                       first.push_back(dovecotUpFamily());
                                       return first;
                                     }())
                           .text);
}

}  // namespace
}  // namespace mailtally::metrics

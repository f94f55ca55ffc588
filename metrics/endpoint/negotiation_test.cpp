/*
 * Checks both negotiation functions as pure functions from header text to decision, without a
 * registry or endpoint. Each test walks a table of inputs and expected results, so a new rule
 * needs just a new row.
 */
#include "metrics/endpoint/negotiation.h"

#include <gtest/gtest.h>

namespace mailtally::metrics {
namespace {

// Carries no q, so it weighs 1 unless a row appends one. Whatever a row adds after a semicolon
// becomes a further parameter of this same entry, which is how ";encoding=text" overrides the
// encoding.
constexpr std::string_view kDelimited =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

// The rows with 0.7 and 0.3 appear in both header orders to show that weight comes before
// position. Since text is also the fallback, a row expecting it proves a rejection only if the
// protobuf entry would otherwise have won.
TEST(NegotiateFormat, ChoosesByWeightThenOrder) {
  const struct {
    std::string accept;
    ExpositionFormat format;
  } cases[] = {
      {"", ExpositionFormat::text},
      {std::string(kDelimited) + ";q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1",
       ExpositionFormat::protoDelimited},
      {"text/plain;version=0.0.4;q=0.3," + std::string(kDelimited) + ";q=0.7",
       ExpositionFormat::protoDelimited},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=compact-text,text/plain",
       ExpositionFormat::protoCompactText},
      {"text/plain,application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=text",
       ExpositionFormat::text},
      {"application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text",
       ExpositionFormat::protoText},
      {"text/plain;version=0.0.5", ExpositionFormat::text},
      {"text/plain;version=0.0.5," + std::string(kDelimited), ExpositionFormat::protoDelimited},
      {"application/openmetrics-text;version=0.0.1", ExpositionFormat::text},
      {"Application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited",
       ExpositionFormat::text},
      {std::string(kDelimited) + ";q=0", ExpositionFormat::protoDelimited},
      // A protobuf entry without a known encoding selects nothing; the walk goes on.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;q=0.9," +
           std::string(kDelimited) + ";q=0.5",
       ExpositionFormat::protoDelimited},
      // Quoted values are compared as written.
      {"application/vnd.google.protobuf;proto=\"io.prometheus.client.MetricFamily\";"
       "encoding=delimited",
       ExpositionFormat::text},
      // An unreadable weight counts as 0 and loses against the default weight 1.
      {std::string(kDelimited) + ";q=high,text/plain;version=0.0.4", ExpositionFormat::text},
      {std::string(kDelimited) + ";q=nan,text/plain", ExpositionFormat::text},
      // Later parameters overwrite earlier ones.
      {std::string(kDelimited) + ";encoding=text", ExpositionFormat::protoText},
      {"a/b/c, */*, *, ,;;;,=,text/html", ExpositionFormat::text},
  };
  for (const auto& c : cases) {
    // The header text is printed on failure, because the rows have no names and the loop runs on
    // after a mismatch.
    EXPECT_EQ(negotiateFormat(c.accept), c.format) << c.accept;
  }
}

// Near misses such as "x-gzip" and "gzipped" guard against a plain substring search, and the row
// with a tab guards the wider trimming.
TEST(AcceptsGzip, MatchesTheExactCodingOnly) {
  const struct {
    std::string_view acceptEncoding;
    bool gzip;
  } cases[] = {
      {"gzip, deflate", true}, {"deflate", false}, {"gzip;q=0", true},
      {"GZIP", false},         {"*", false},       {"x-gzip", false},
      {"br,\tgzip ", true},    {"", false},        {"gzipped", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptsGzip(c.acceptEncoding), c.gzip) << c.acceptEncoding;
  }
}

}  // namespace
}  // namespace mailtally::metrics

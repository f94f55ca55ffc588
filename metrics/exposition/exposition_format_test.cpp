/*
 * Checks that the two conversions between format and Content-Type string agree, with the strings
 * spelled out here so that an edited constant fails the test.
 */
#include "metrics/exposition/exposition_format.h"

#include <gtest/gtest.h>

namespace mailtally::metrics {
namespace {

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
  // With the literals above this also pins the other direction: a format mapped to another's
  // string would come back as the wrong format.
  for (const auto format : allFormats) {
    EXPECT_EQ(expositionFormatFromString(expositionFormatString(format)), format);
  }
  // Near misses find nothing: the match is on the whole string and minds case, so a missing
  // charset or a capital T is enough to fail, as is the empty string.
  for (const char* other :
       {"", "text/plain", "text/plain; version=0.0.4", "Text/plain; version=0.0.4; charset=utf-8",
        "application/openmetrics-text; version=0.0.1; charset=utf-8"}) {
    EXPECT_EQ(expositionFormatFromString(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace mailtally::metrics

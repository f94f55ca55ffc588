/*
 * Checks both protobuf text layouts against complete expected strings, so field order, spacing and
 * closing brackets are all pinned. The two layout tests print the same family, which makes their
 * expected texts directly comparable, while the last test covers escapes and unusual field values.
 */
#include "metrics/model/protobuf_text.h"

#include <gtest/gtest.h>

namespace mailtally::metrics {
namespace {

// One labelled gauge is enough to reach three levels of nesting: family, metric, and the label or
// gauge message inside it.
MetricFamily upFamily() {
  MetricFamily family;
  family.name = "dovecot_up";
  family.help = "Whether scraping Dovecot's metrics was successful.";
  family.type = MetricType::GAUGE;
  Metric metric;
  metric.label = LabelSet(std::vector<LabelPair>{{"scope", "user"}});
  metric.valueKind = ValueKind::gauge;
  metric.value = 1;
  family.metric.push_back(std::move(metric));
  return family;
}

TEST(ProtobufText, CompactFamilyIsOneLineEndingInASpace) {
  EXPECT_EQ(compactText(upFamily()),
            R"(name:"dovecot_up" help:"Whether scraping Dovecot's metrics was successful." )"
            R"(type:GAUGE metric:<label:<name:"scope" value:"user" > gauge:<value:1 > > )");
}

TEST(ProtobufText, ExpandedFamilyIndentsTwoSpacesPerLevel) {
  std::string out;
  appendExpandedText(out, upFamily());
  EXPECT_EQ(out,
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
            ">\n");
}

TEST(ProtobufText, EscapesStringsAndPrintsUnnamedEnumsAsNumbers) {
  MetricFamily family;
  // The two bytes of the accented letter are escaped separately, as \303\251, and byte 1 is padded
  // to \001.
  family.name = "caf\xc3\xa9\t\"\\\n\r\x01";
  // No enumerator has the value 9, so the number itself must appear.
  family.type = static_cast<MetricType>(9);
  Metric metric;
  metric.valueKind = ValueKind::untyped;
  metric.value = 2;
  metric.hasTimestamp = true;
  metric.timestampMs = -5;
  family.metric.push_back(std::move(metric));
  EXPECT_EQ(
      compactText(family),
      R"(name:"caf\303\251\t\"\\\n\r\001" type:9 metric:<untyped:<value:2 > timestamp_ms:-5 > )");
}

}  // namespace
}  // namespace mailtally::metrics

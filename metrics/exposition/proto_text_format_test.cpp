/*
 * Pins the exact bytes of the expanded and compact protobuf text forms by running families of
 * records through the full encoder and comparing with literal strings. Both layout tests encode
 * the same pair of families, so their expected texts differ in layout alone. The remaining tests
 * cover the edges: a family without metrics is still written, while an empty list of families
 * yields no bytes in each of four formats.
 */
#include "metrics/exposition/proto_text_format.h"

#include <gtest/gtest.h>

#include "metrics/exposition/testdata/encoded.h"
#include "metrics/exposition/testdata/families.h"

namespace mailtally::metrics {
namespace {

using namespace fixtures;

std::string encodeAll(ExpositionFormat format, std::vector<MetricFamily> families) {
  const Encoded encoded = encodeRecords(format, std::move(families));
  EXPECT_EQ(encoded.error, "");
  return encoded.text;
}

// The second family has no help, so neither form may print a help field for it. Its é is the UTF-8
// pair 0xC3 0xA9, which must come out as the octal escapes \303\251, in a name as in a label
// value.
std::vector<MetricFamily> twoFamilies() {
  std::vector<MetricFamily> families;
  families.push_back(dovecotUpFamily());
  families.push_back(
      family("caf\xc3\xa9", std::nullopt, MetricType::UNTYPED,
             metrics(valueMetric(ValueKind::untyped, 0.5, labels({{"user", "\xc3\xa9"}})))));
  return families;
}

TEST(ProtoTextFormat, ExpandedTextEndsEachFamilyWithAnEmptyLine) {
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

TEST(ProtoTextFormat, CompactTextIsOneLinePerFamily) {
  EXPECT_EQ(encodeAll(ExpositionFormat::protoCompactText, twoFamilies()),
            "name:\"dovecot_up\" help:\"Whether scraping Dovecot's metrics was successful.\" "
            "type:GAUGE metric:<label:<name:\"scope\" value:\"user\" > gauge:<value:1 > > \n"
            "name:\"caf\\303\\251\" type:UNTYPED "
            "metric:<label:<name:\"user\" value:\"\\303\\251\" > untyped:<value:0.5 > > \n");
}

TEST(ProtoTextFormat, ProtobufFormatsWriteFamiliesWithoutMetrics) {
  const auto empty = [] {
    std::vector<MetricFamily> families;
    families.push_back(family("empty", std::nullopt, MetricType::GAUGE));
    return families;
  };
  EXPECT_EQ(encodeAll(ExpositionFormat::protoCompactText, empty()), "name:\"empty\" type:GAUGE \n");
  EXPECT_EQ(encodeAll(ExpositionFormat::protoText, empty()), "name: \"empty\"\ntype: GAUGE\n\n");
  // One length byte, whose value 9 fits a single varint byte; then name as tag, length and five
  // letters (7), and type as tag and value (2).
  EXPECT_EQ(encodeAll(ExpositionFormat::protoDelimited, empty()).size(), 1u + 7 + 2);
}

TEST(ProtoTextFormat, NoFamiliesNoBytes) {
  for (const auto format : {ExpositionFormat::text, ExpositionFormat::protoDelimited,
                            ExpositionFormat::protoText, ExpositionFormat::protoCompactText}) {
    EXPECT_EQ(encodeAll(format, {}), "");
  }
}

}  // namespace
}  // namespace mailtally::metrics

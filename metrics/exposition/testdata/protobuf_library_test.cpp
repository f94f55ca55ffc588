// The hand-written protobuf encodings checked against the protobuf library compiled from
// metrics.proto: the library must read back every field, serialize to the same bytes, and
// parse both text forms to the same message.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "metrics.pb.h"
#include "metrics/exposition/proto_text_format.h"
#include "metrics/exposition/testdata/encoded.h"
#include "metrics/exposition/testdata/families.h"
#include "metrics/exposition/wire_format.h"

namespace mailtally::metrics {
namespace {

using namespace fixtures;
namespace pb = io::prometheus::client;

constexpr double inf = std::numeric_limits<double>::infinity();

// Built afresh on each call because Metric is move-only: encoding consumes the records, so a test
// that also needs them for comparison calls this twice and relies on both results being equal.
std::vector<MetricFamily> richFamilies() {
  std::vector<MetricFamily> families;
  families.push_back(dovecotUpFamily());
  // Covers an empty label value, which must still be written as present, and a value mixing UTF-8,
  // quotes, a backslash, a newline, a tab and a control byte. The long fraction fails the text
  // round trip if digits are dropped.
  families.push_back(family(
      "dovecot_user_num_logins", "Help text not provided by this exporter.", MetricType::UNTYPED,
      metrics(valueMetric(ValueKind::untyped, 12, labels({{"user", "alice@example.org"}})),
              valueMetric(ValueKind::untyped, 1797902409.530932,
                          labels({{"a", ""}, {"user", "caf\xc3\xa9 \"q\"\\\n\t\x01"}})))));
  // The empty help is set, unlike the absent help of request_seconds, and the two must stay
  // distinct. The values are those that plain equality or ordinary number formatting handles
  // badly: negative zero, NaN and both infinities. A negative timestamp such as -5 takes the full
  // ten bytes as a varint.
  families.push_back(family(
      "process_cpu_seconds_total", "", MetricType::COUNTER,
      metrics(valueMetric(ValueKind::counter, -0.0), valueMetric(ValueKind::counter, std::nan("")),
              withTimestamp(valueMetric(ValueKind::counter, inf), 1500000000000),
              withTimestamp(valueMetric(ValueKind::counter, -inf), -5))));
  SummaryValue summary;
  summary.sampleCount = 1234567;
  summary.sampleSum = 0.008944;
  summary.quantile = {{0, 1e-05}, {0.5, 2}, {1, 1e100}};
  // Count and sum stay unset here, so neither may appear in the output, while the quantile's value
  // of 0 must be written although it equals the protobuf default.
  SummaryValue unsetSummary;
  unsetSummary.quantile = {{0.99, 0}};
  families.push_back(family("runtime_gc_pause_seconds", "GC pauses.", MetricType::SUMMARY,
                            metrics(summaryMetric(std::move(summary), labels({{"k", "v"}})),
                                    summaryMetric(std::move(unsetSummary)))));
  HistogramValue histogram;
  // The largest 64-bit count, which needs ten varint bytes at seven bits each.
  histogram.sampleCount = ~0ULL;
  histogram.sampleSum = 3.5;
  // Goes through the presence combinations of a bucket: both fields, bound only, count only,
  // neither, then an infinite bound. The bucket with neither must survive as an empty message, or
  // the ones after it would shift.
  histogram.bucket = {{2, 0.5}, {std::nullopt, 1}, {7, std::nullopt}, {}, {9, inf}};
  // The second histogram holds nothing at all, yet its metric must still be read back as a
  // histogram.
  families.push_back(family("request_seconds", std::nullopt, MetricType::HISTOGRAM,
                            metrics(withTimestamp(histogramMetric(std::move(histogram)), 42),
                                    histogramMetric(HistogramValue{}))));
  families.push_back(family("no_metrics", "h", MetricType::GAUGE));
  // Name, help and type are all unset, so the metric is the only field this family can contribute.
  families.push_back(family(std::nullopt, std::nullopt, std::nullopt, metrics(Metric{})));
  return families;
}

// Sets name and value even when they are empty, since the library tracks presence and serializes a
// field that was explicitly set to an empty string.
void copyLabels(pb::Metric& out, const Metric& metric) {
  for (const LabelPair& pair : metric.label) {
    pb::LabelPair* label = out.add_label();
    label->set_name(pair.name);
    label->set_value(pair.value);
  }
}

// Copies an optional only when it is engaged: setting a missing count to 0 would mark it present
// and add bytes that the hand-written encoding does not produce.
void copySummary(pb::Summary& out, const SummaryValue& summary) {
  if (summary.sampleCount) {
    out.set_sample_count(*summary.sampleCount);
  }
  if (summary.sampleSum) {
    out.set_sample_sum(*summary.sampleSum);
  }
  for (const Quantile& quantile : summary.quantile) {
    pb::Quantile* q = out.add_quantile();
    q->set_quantile(quantile.quantile);
    q->set_value(quantile.value);
  }
}

void copyHistogram(pb::Histogram& out, const HistogramValue& histogram) {
  if (histogram.sampleCount) {
    out.set_sample_count(*histogram.sampleCount);
  }
  if (histogram.sampleSum) {
    out.set_sample_sum(*histogram.sampleSum);
  }
  // The bucket is added before its fields are looked at, so one with neither field still becomes
  // an empty message and keeps its position.
  for (const Bucket& bucket : histogram.bucket) {
    pb::Bucket* b = out.add_bucket();
    if (bucket.cumulativeCount) {
      b->set_cumulative_count(*bucket.cumulativeCount);
    }
    if (bucket.upperBound) {
      b->set_upper_bound(*bucket.upperBound);
    }
  }
}

// Builds the library's message from a record, carrying over presence as well as values, so that
// its serialized or printed form can serve as the expected output.
pb::MetricFamily toLibrary(const MetricFamily& family) {
  pb::MetricFamily out;
  if (family.name) {
    out.set_name(*family.name);
  }
  if (family.help) {
    out.set_help(*family.help);
  }
  if (family.type) {
    // The cast relies on both enums using the same numbers for the same types; expectSameFamily
    // compares them by number too.
    out.set_type(static_cast<pb::MetricType>(*family.type));
  }
  for (const Metric& metric : family.metric) {
    pb::Metric* m = out.add_metric();
    copyLabels(*m, metric);
    // Calling mutable_summary or its siblings creates the submessage even if nothing is then
    // copied into it, which is what keeps an empty histogram present. Kind none creates no value
    // submessage.
    switch (metric.valueKind) {
      case ValueKind::gauge:
        m->mutable_gauge()->set_value(metric.value);
        break;
      case ValueKind::counter:
        m->mutable_counter()->set_value(metric.value);
        break;
      case ValueKind::untyped:
        m->mutable_untyped()->set_value(metric.value);
        break;
      case ValueKind::summary:
        copySummary(*m->mutable_summary(), *metric.summary);
        break;
      case ValueKind::histogram:
        copyHistogram(*m->mutable_histogram(), *metric.histogram);
        break;
      case ValueKind::none:
        break;
    }
    // Guarded by the flag rather than by the number, so a timestamp of 0 can be told from no
    // timestamp.
    if (metric.hasTimestamp) {
      m->set_timestamp_ms(metric.timestampMs);
    }
  }
  return out;
}

// Field-by-field comparison of a message the library read with the record it came from,
// independent of toLibrary. NaN matches NaN; everything else must be equal.
void expectSameDouble(double actual, double expected, const char* field) {
  // NaN compares unequal to itself, so EXPECT_EQ would reject a correct round trip.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << field;
  } else {
    EXPECT_EQ(actual, expected) << field;
    // Equality alone treats -0.0 and 0.0 as the same, so a lost sign would go unnoticed without
    // this check.
    EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << field;
  }
}

// Message is named by the caller, while Value is deduced from both actual and expected, so the
// record's field must have exactly the library's type, with no conversion. A presence mismatch
// ends this helper before the values are compared, but the caller carries on.
template <typename Message, typename Value>
void expectOptional(bool has, const Value& actual, const std::optional<Value>& expected,
                    const char* field) {
  ASSERT_EQ(has, expected.has_value()) << field;
  if (expected) {
    if constexpr (std::is_same_v<Value, double>) {
      expectSameDouble(actual, *expected, field);
    } else {
      EXPECT_EQ(actual, *expected) << field;
    }
  }
}

void expectSameMetric(const pb::Metric& actual, const Metric& expected) {
  // Sizes are asserted before the loop indexes both sides; a mismatch leaves this function, and
  // the caller goes on to its next metric.
  ASSERT_EQ(static_cast<std::size_t>(actual.label_size()), expected.label.size());
  for (std::size_t i = 0; i < expected.label.size(); ++i) {
    const pb::LabelPair& label = actual.label(static_cast<int>(i));
    // An empty label value must have been written explicitly, not left out as a default.
    EXPECT_TRUE(label.has_name() && label.has_value());
    EXPECT_EQ(label.name(), expected.label[i].name);
    EXPECT_EQ(label.value(), expected.label[i].value);
  }
  // Checking all five kinds, not just the expected one, also catches a metric written with a
  // second value submessage.
  EXPECT_EQ(actual.has_gauge(), expected.valueKind == ValueKind::gauge);
  EXPECT_EQ(actual.has_counter(), expected.valueKind == ValueKind::counter);
  EXPECT_EQ(actual.has_untyped(), expected.valueKind == ValueKind::untyped);
  EXPECT_EQ(actual.has_summary(), expected.valueKind == ValueKind::summary);
  EXPECT_EQ(actual.has_histogram(), expected.valueKind == ValueKind::histogram);
  if (actual.has_gauge()) {
    EXPECT_TRUE(actual.gauge().has_value());
    expectSameDouble(actual.gauge().value(), expected.value, "gauge");
  }
  if (actual.has_counter()) {
    EXPECT_TRUE(actual.counter().has_value());
    // The library's counter has an exemplar field that this comparison expects never to be set.
    EXPECT_FALSE(actual.counter().has_exemplar());
    expectSameDouble(actual.counter().value(), expected.value, "counter");
  }
  if (actual.has_untyped()) {
    EXPECT_TRUE(actual.untyped().has_value());
    expectSameDouble(actual.untyped().value(), expected.value, "untyped");
  }
  if (actual.has_summary()) {
    const pb::Summary& summary = actual.summary();
    const SummaryValue& want = *expected.summary;
    expectOptional<pb::Summary>(summary.has_sample_count(), summary.sample_count(),
                                want.sampleCount, "sample_count");
    expectOptional<pb::Summary>(summary.has_sample_sum(), summary.sample_sum(), want.sampleSum,
                                "sample_sum");
    ASSERT_EQ(static_cast<std::size_t>(summary.quantile_size()), want.quantile.size());
    for (std::size_t i = 0; i < want.quantile.size(); ++i) {
      const pb::Quantile& quantile = summary.quantile(static_cast<int>(i));
      EXPECT_TRUE(quantile.has_quantile() && quantile.has_value());
      expectSameDouble(quantile.quantile(), want.quantile[i].quantile, "quantile");
      expectSameDouble(quantile.value(), want.quantile[i].value, "quantile value");
    }
  }
  if (actual.has_histogram()) {
    const pb::Histogram& histogram = actual.histogram();
    const HistogramValue& want = *expected.histogram;
    expectOptional<pb::Histogram>(histogram.has_sample_count(), histogram.sample_count(),
                                  want.sampleCount, "sample_count");
    expectOptional<pb::Histogram>(histogram.has_sample_sum(), histogram.sample_sum(),
                                  want.sampleSum, "sample_sum");
    ASSERT_EQ(static_cast<std::size_t>(histogram.bucket_size()), want.bucket.size());
    for (std::size_t i = 0; i < want.bucket.size(); ++i) {
      const pb::Bucket& bucket = histogram.bucket(static_cast<int>(i));
      expectOptional<pb::Bucket>(bucket.has_cumulative_count(), bucket.cumulative_count(),
                                 want.bucket[i].cumulativeCount, "cumulative_count");
      expectOptional<pb::Bucket>(bucket.has_upper_bound(), bucket.upper_bound(),
                                 want.bucket[i].upperBound, "upper_bound");
    }
  }
  ASSERT_EQ(actual.has_timestamp_ms(), expected.hasTimestamp);
  // The library returns 0 for an unset timestamp, hence the expected 0 when the record has none.
  EXPECT_EQ(actual.timestamp_ms(), expected.hasTimestamp ? expected.timestampMs : 0);
}

void expectSameFamily(const pb::MetricFamily& actual, const MetricFamily& expected) {
  SCOPED_TRACE(expected.name.value_or("(no name)"));
  // A field written under a number the schema lacks would still parse and merely be kept as
  // unknown, so it has to be looked for explicitly.
  EXPECT_TRUE(actual.unknown_fields().empty());
  expectOptional<pb::MetricFamily>(actual.has_name(), actual.name(), expected.name, "name");
  expectOptional<pb::MetricFamily>(actual.has_help(), actual.help(), expected.help, "help");
  ASSERT_EQ(actual.has_type(), expected.type.has_value());
  if (expected.type) {
    EXPECT_EQ(static_cast<int>(actual.type()), static_cast<int>(*expected.type));
  }
  ASSERT_EQ(static_cast<std::size_t>(actual.metric_size()), expected.metric.size());
  for (std::size_t i = 0; i < expected.metric.size(); ++i) {
    expectSameMetric(actual.metric(static_cast<int>(i)), expected.metric[i]);
  }
}

std::string encodeAll(ExpositionFormat format, std::vector<MetricFamily> families) {
  const Encoded encoded = encodeRecords(format, std::move(families));
  EXPECT_EQ(encoded.error, "");
  return encoded.text;
}

// The vector is filled by push_back because an initializer list would copy the family, and its
// metrics are move-only.
std::string encodeOne(ExpositionFormat format, MetricFamily family) {
  std::vector<MetricFamily> one;
  one.push_back(std::move(family));
  return encodeAll(format, std::move(one));
}

// Decodes the whole stream with one reader, so a wrong length prefix on one family also upsets the
// reading of the families behind it.
TEST(ProtobufLibrary, ReadsBackEveryFieldOfTheDelimitedStream) {
  const std::vector<MetricFamily> families = richFamilies();
  const std::string stream = encodeAll(ExpositionFormat::protoDelimited, richFamilies());

  // The input stream reads from the string's memory without copying it, so the string has to
  // outlive both readers.
  google::protobuf::io::ArrayInputStream input(stream.data(), static_cast<int>(stream.size()));
  google::protobuf::io::CodedInputStream coded(&input);
  for (const MetricFamily& family : families) {
    pb::MetricFamily parsed;
    bool cleanEof = false;
    ASSERT_TRUE(google::protobuf::util::ParseDelimitedFromCodedStream(&parsed, &coded, &cleanEof));
    expectSameFamily(parsed, family);
  }
  // One read past the last family must fail with cleanEof set, which means the stream stopped
  // exactly at a message boundary. Stray trailing bytes would either parse as another message or
  // leave cleanEof false.
  pb::MetricFamily extra;
  bool cleanEof = false;
  EXPECT_FALSE(google::protobuf::util::ParseDelimitedFromCodedStream(&extra, &coded, &cleanEof));
  EXPECT_TRUE(cleanEof);
}

// Stricter than reading back: the parser accepts fields in any order and varints longer than
// needed, whereas equal bytes also fix field order and length encoding. It calls
// appendDelimitedFamily directly instead of going through encodeRecords.
TEST(ProtobufLibrary, SerializesToTheSameBytes) {
  for (const MetricFamily& family : richFamilies()) {
    SCOPED_TRACE(family.name.value_or("(no name)"));
    std::ostringstream library;
    ASSERT_TRUE(google::protobuf::util::SerializeDelimitedToOstream(toLibrary(family), &library));
    std::string ours;
    ASSERT_TRUE(appendDelimitedFamily(ours, family));
    EXPECT_EQ(ours, library.str());
  }
}

TEST(ProtobufLibrary, ParsesBothTextFormsToTheSameFields) {
  for (const auto format : {ExpositionFormat::protoText, ExpositionFormat::protoCompactText}) {
    SCOPED_TRACE(expositionFormatString(format));
    const std::vector<MetricFamily> families = richFamilies();
    for (std::size_t i = 0; i < families.size(); ++i) {
      const MetricFamily& family = families[i];
      // Each family is encoded alone because the text parser reads one message from its whole
      // input; several families together would run into one another. The family is moved out of a
      // fresh set, which leaves the one used for comparison intact.
      const std::string text = encodeOne(format, std::move(richFamilies()[i]));
      pb::MetricFamily parsed;
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &parsed)) << text;
      expectSameFamily(parsed, family);
    }
  }
}

// The library prints messages in braces and escapes the apostrophe too; where values print
// alike, those are the only differences from the expanded form.
std::string withAngleBrackets(const std::string& libraryText) {
  std::istringstream lines(libraryText);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    // Turns "metric {" into "metric: <" by replacing its last two characters. A brace inside a
    // string value is left alone, since such a line ends with the closing quote.
    if (line.ends_with(" {")) {
      line.replace(line.size() - 2, 2, ": <");
    } else if (line.ends_with("}")) {
      line.back() = '>';
    }
    // Drops only the backslash, so Dovecot\'s becomes Dovecot's. The search resumes at the same
    // index, where the apostrophe now stands, and so moves on to the next match.
    for (std::size_t at = line.find("\\'"); at != std::string::npos; at = line.find("\\'", at)) {
      line.erase(at, 1);
    }
    out += line + '\n';
  }
  return out;
}

TEST(ProtobufLibrary, ExpandedTextMatchesTheLibraryPrinterWhereLayoutsAgree) {
  // Uses only numbers that both printers write the same way, such as 1, 0.5 and 12. The help text
  // of the second family runs through the tab, quote, backslash, newline, return and control byte
  // escapes, which must also agree.
  std::vector<MetricFamily> families;
  families.push_back(dovecotUpFamily());
  families.push_back(
      family("caf\xc3\xa9", "tab\t quote\" backslash\\ newline\n return\r control\x01",
             MetricType::UNTYPED,
             metrics(valueMetric(ValueKind::untyped, 0.5, labels({{"user", "\xc3\xa9"}})),
                     withTimestamp(valueMetric(ValueKind::untyped, 12), -3))));
  for (const MetricFamily& family : families) {
    std::string library;
    ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(toLibrary(family), &library));
    std::string ours;
    appendProtoTextFamily(ours, family, false);
    // The added newline is the empty line that ends each family in the expanded form and that the
    // library's printer does not write.
    EXPECT_EQ(ours, withAngleBrackets(library) + "\n");
  }
}

}  // namespace
}  // namespace mailtally::metrics

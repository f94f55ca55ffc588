/*
 * Checks the text encoder by comparing whole outputs and whole error messages, byte for byte. Most
 * tests build a family from the fixtures and pass it through expectText, which also demands that
 * no error came back; the error table at the end goes through encodeText instead, to look at the
 * message and the partial output together. One test calls appendTextFamily directly to see how it
 * treats a buffer that already holds something.
 */
#include "metrics/exposition/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metrics/exposition/testdata/encoded.h"
#include "metrics/exposition/testdata/families.h"

namespace mailtally::metrics {
namespace {

using namespace fixtures;

constexpr double inf = std::numeric_limits<double>::infinity();

// Takes the family by value and moves it into a vector of one, the form encodeRecords accepts.
// Each call therefore uses up its family.
Encoded encodeText(MetricFamily family) {
  std::vector<MetricFamily> one;
  one.push_back(std::move(family));
  return encodeRecords(ExpositionFormat::text, std::move(one));
}

// The error is compared first, so a family that fails halfway cannot pass on its text alone.
void expectText(MetricFamily family, const std::string& expected) {
  const Encoded encoded = encodeText(std::move(family));
  EXPECT_EQ(encoded.error, "");
  EXPECT_EQ(encoded.text, expected);
}

TEST(TextFormat, HealthGaugeWithHelpTypeAndLabel) {
  expectText(dovecotUpFamily(),
             "# HELP dovecot_up Whether scraping Dovecot's metrics was successful.\n"
             "# TYPE dovecot_up gauge\n"
             "dovecot_up{scope=\"user\"} 1\n");
}

// Separates an empty help from an unset one: the empty one keeps its line, and only the unset one
// drops it.
TEST(TextFormat, HelpLines) {
  // An empty help still gives the line, ending in the space after the name.
  expectText(family("a", "", MetricType::UNTYPED, metrics(valueMetric(ValueKind::untyped, 2))),
             "# HELP a \n# TYPE a untyped\na 2\n");
  // Only backslash and newline are escaped; the double quote stays.
  expectText(family("a", "back\\slash\nnew \"quoted\"", MetricType::GAUGE,
                    metrics(valueMetric(ValueKind::gauge, 2))),
             "# HELP a back\\\\slash\\nnew \"quoted\"\n# TYPE a gauge\na 2\n");
  // No help: no HELP line at all.
  expectText(family("process_open_fds", std::nullopt, MetricType::GAUGE,
                    metrics(valueMetric(ValueKind::gauge, 9))),
             "# TYPE process_open_fds gauge\nprocess_open_fds 9\n");
}

// The metric has to be a counter here, since the default type is also what its member is checked
// against; errorCases holds the failing counterpart.
TEST(TextFormat, UnsetTypeCountsAsCounter) {
  expectText(family("c_total", "h", std::nullopt, metrics(valueMetric(ValueKind::counter, 3))),
             "# HELP c_total h\n# TYPE c_total counter\nc_total 3\n");
}

// The first value holds a quote, a backslash followed by the letter n, and a real newline. The
// backslash doubles and leaves the letter alone, while the newline turns into a backslash and n,
// so the two stay distinct. An empty value keeps its quotes, and the two UTF-8 bytes of the last
// label pass through unchanged.
TEST(TextFormat, LabelsAreQuotedAndEscapedInOrder) {
  expectText(
      family("m", std::nullopt, MetricType::UNTYPED,
             metrics(valueMetric(ValueKind::untyped, 0.008944,
                                 labels({{"a", "q\"b\\n\nx"}, {"b", ""}, {"user", "\xc3\xa9"}})),
                     valueMetric(ValueKind::untyped, 1797902409.530932,
                                 labels({{"user", "alice@example.org"}})))),
      "# TYPE m untyped\n"
      "m{a=\"q\\\"b\\\\n\\nx\",b=\"\",user=\"\xc3\xa9\"} 0.008944\n"
      "m{user=\"alice@example.org\"} 1.797902409530932e+09\n");
}

// Values are checked for escapes in blocks of 16 and 8 bytes, the last block overlapping the one
// before: a special byte anywhere in any length is found.
TEST(TextFormat, EscapesAreFoundAtEveryPositionOfValuesOfEveryLength) {
  // Lengths up to 40 cross each switch in needsEscaping: single bytes below 8, blocks of 8 up to
  // 15, blocks of 16 from there on. At length 20 the first block covers positions 0 to 15 and the
  // last one 4 to 19, so a special byte at 18 is found only by the overlapping block.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char special : {'"', '\\', '\n'}) {
        std::string value(length, 'v');
        value[at] = special;
        // Built by hand from the parts around the special byte, so the expectation does not lean
        // on the encoder's own escaping.
        std::string escaped =
            value.substr(0, at) + '\\' + (special == '\n' ? 'n' : special) + value.substr(at + 1);
        expectText(family("m", std::nullopt, MetricType::UNTYPED,
                          metrics(valueMetric(ValueKind::untyped, 1, labels({{"l", value}})))),
                   "# TYPE m untyped\nm{l=\"" + escaped + "\"} 1\n");
      }
    }
  }
}

TEST(TextFormat, LongEscapedValuesAndRepeatedFamiliesShareTheBuffer) {
  // Every byte of the value doubles when escaped: the line outgrows any fixed step.
  const std::string quotes(5000, '"');
  std::string escaped;
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    escaped += "\\\"";
  }
  // A lambda rather than one object, because each encoding consumes the family it is given.
  const auto wide = [&] {
    // The short second line shows that the size committed after the long one is the length
    // written, not the larger room reserved for it.
    return family("w", std::nullopt, MetricType::GAUGE,
                  metrics(valueMetric(ValueKind::gauge, 1, labels({{"q", quotes}})),
                          valueMetric(ValueKind::gauge, 2)));
  };
  const std::string one = "# TYPE w gauge\nw{q=\"" + escaped + "\"} 1\nw 2\n";
  std::vector<MetricFamily> families;
  families.push_back(wide());
  families.push_back(dovecotUpFamily());
  families.push_back(wide());
  const Encoded encoded = encodeRecords(ExpositionFormat::text, std::move(families));
  EXPECT_EQ(encoded.error, "");
  // The middle family must read as it does when encoded alone, so leftovers from its long
  // neighbours would show up.
  EXPECT_EQ(encoded.text, one + encodeText(dovecotUpFamily()).text + one);

  // The family is appended after what the buffer already holds.
  TextBuffer out;
  // The new size is computed from the start of the buffer, so these five bytes have to be counted
  // and survive when the buffer grows.
  out.append("kept\n");
  EXPECT_TRUE(appendTextFamily(out, wide()));
  EXPECT_EQ(out.view(), "kept\n" + one);
}

TEST(TextFormat, SampleValuesAroundTheWholeNumberShortcut) {
  const std::vector<std::pair<double, std::string>> cases = {
      {12, "12"},
      {999999, "999999"},
      {-999999, "-999999"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {-0.0, "0"},
      {-1, "-1"},
      {0.5, "0.5"},
      {4294967296.0, "4.294967296e+09"},
      {std::nan(""), "NaN"},
      {-inf, "-Inf"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    expectText(
        family("v", std::nullopt, MetricType::GAUGE, metrics(valueMetric(ValueKind::gauge, value))),
        "# TYPE v gauge\nv " + text + "\n");
  }
}

// The metric's own labels come first and quantile closes the set. The count follows the same
// number rule as values, so 1234567 becomes 1.234567e+06.
TEST(TextFormat, SummaryPutsQuantileLastThenSumAndCount) {
  SummaryValue summary;
  summary.sampleCount = 1234567;
  summary.sampleSum = 2.5;
  summary.quantile = {{0.5, 0.25}, {0.99, inf}};
  SummaryValue bare;  // nothing set: sum and count count as 0
  // Without labels of its own, the quantile line has to open the brace itself, while the sum and
  // count lines get no braces at all.
  bare.quantile = {{0.5, 1}};
  expectText(family("s", "h", MetricType::SUMMARY,
                    metrics(summaryMetric(std::move(summary), labels({{"a", "1"}, {"z", "2"}})),
                            summaryMetric(std::move(bare)))),
             "# HELP s h\n"
             "# TYPE s summary\n"
             "s{a=\"1\",z=\"2\",quantile=\"0.5\"} 0.25\n"
             "s{a=\"1\",z=\"2\",quantile=\"0.99\"} +Inf\n"
             "s_sum{a=\"1\",z=\"2\"} 2.5\n"
             "s_count{a=\"1\",z=\"2\"} 1.234567e+06\n"
             "s{quantile=\"0.5\"} 1\n"
             "s_sum 0\n"
             "s_count 0\n");
}

// Each bucket is given as count, then bound. The open histogram gains a +Inf bucket that takes the
// sample count 7, not the last bucket's 5. The closed one already ends in +Inf and must not get a
// second.
TEST(TextFormat, HistogramAddsTheInfinityBucketOnlyWhenMissing) {
  HistogramValue open;
  open.sampleCount = 7;
  open.sampleSum = 3.5;
  open.bucket = {{2, 0.5}, {5, 1}};
  HistogramValue closed;
  closed.sampleCount = 4;
  closed.sampleSum = 1;
  closed.bucket = {{1, 1e-05}, {4, inf}};
  HistogramValue bare;  // a bucket without fields has le 0 and count 0
  bare.bucket = {Bucket{}};
  expectText(family("h", std::nullopt, MetricType::HISTOGRAM,
                    metrics(histogramMetric(std::move(open), labels({{"x", "y"}})),
                            histogramMetric(std::move(closed)), histogramMetric(std::move(bare)))),
             "# TYPE h histogram\n"
             "h_bucket{x=\"y\",le=\"0.5\"} 2\n"
             "h_bucket{x=\"y\",le=\"1\"} 5\n"
             "h_bucket{x=\"y\",le=\"+Inf\"} 7\n"
             "h_sum{x=\"y\"} 3.5\n"
             "h_count{x=\"y\"} 7\n"
             "h_bucket{le=\"1e-05\"} 1\n"
             "h_bucket{le=\"+Inf\"} 4\n"
             "h_sum 1\n"
             "h_count 4\n"
             "h_bucket{le=\"0\"} 0\n"
             "h_bucket{le=\"+Inf\"} 0\n"
             "h_sum 0\n"
             "h_count 0\n");
}

// The timestamp belongs to the metric, so each of a summary's lines repeats it. In the second
// family a negative one is printed as it is, and the metric without one ends right after its
// value.
TEST(TextFormat, TimestampEndsEveryLineOfItsMetric) {
  SummaryValue summary;
  summary.sampleCount = 1;
  summary.sampleSum = 1;
  summary.quantile = {{0.5, 1}};
  expectText(family("t", std::nullopt, MetricType::SUMMARY,
                    metrics(withTimestamp(summaryMetric(std::move(summary)), 1500000000000))),
             "# TYPE t summary\n"
             "t{quantile=\"0.5\"} 1 1500000000000\n"
             "t_sum 1 1500000000000\n"
             "t_count 1 1500000000000\n");
  expectText(family("g", std::nullopt, MetricType::GAUGE,
                    metrics(withTimestamp(valueMetric(ValueKind::gauge, 1), -5),
                            valueMetric(ValueKind::gauge, 2))),
             "# TYPE g gauge\ng 1 -5\ng 2\n");
}

// A family that must fail, with the exact message and the exact text left in the output at that
// point.
struct ErrorCase {
  const char* what;
  MetricFamily family;
  std::string error;
  std::string written;
};

std::vector<ErrorCase> errorCases() {
  std::vector<ErrorCase> cases;
  // Name, help and type are all set here, so the empty output shows that the check comes before
  // the header.
  cases.push_back({"no metrics, nothing written", family("x", "h", MetricType::GAUGE),
                   "MetricFamily has no metrics: name:\"x\" help:\"h\" type:GAUGE ", ""});
  cases.push_back({"no metrics is checked before no name", family(std::nullopt, "h", std::nullopt),
                   "MetricFamily has no metrics: help:\"h\" ", ""});
  cases.push_back(
      {"unset name",
       family(std::nullopt, "h", MetricType::GAUGE, metrics(valueMetric(ValueKind::gauge, 1))),
       "MetricFamily has no name: help:\"h\" type:GAUGE metric:<gauge:<value:1 > > ", ""});
  // Refused like an unset name, but the message still tells them apart by its name:"" entry.
  cases.push_back(
      {"empty name",
       family("", std::nullopt, MetricType::GAUGE, metrics(valueMetric(ValueKind::gauge, 1))),
       "MetricFamily has no name: name:\"\" type:GAUGE metric:<gauge:<value:1 > > ", ""});
  // The value 9 has no word, so the TYPE line stops after the family name, without a newline.
  cases.push_back(
      {"unknown type, after the type line began",
       family("x", "h", static_cast<MetricType>(9), metrics(valueMetric(ValueKind::gauge, 1))),
       "unknown metric type 9", "# HELP x h\n# TYPE x"});
  // The first metric is a proper counter and its line stays; the second is a gauge and ends the
  // family.
  cases.push_back({"counter expected, earlier lines kept",
                   family("x", std::nullopt, MetricType::COUNTER,
                          metrics(valueMetric(ValueKind::counter, 1),
                                  valueMetric(ValueKind::gauge, 2, labels({{"l", "v"}})))),
                   "expected counter in metric x label:<name:\"l\" value:\"v\" > gauge:<value:2 > ",
                   "# TYPE x counter\nx 1\n"});
  cases.push_back(
      {"unset type expects a counter",
       family("x", std::nullopt, std::nullopt, metrics(valueMetric(ValueKind::untyped, 2))),
       "expected counter in metric x untyped:<value:2 > ", "# TYPE x counter\n"});
  cases.push_back(
      {"gauge expected",
       family("x", std::nullopt, MetricType::GAUGE, metrics(valueMetric(ValueKind::counter, 2))),
       "expected gauge in metric x counter:<value:2 > ", "# TYPE x gauge\n"});
  cases.push_back(
      {"untyped expected",
       family("x", std::nullopt, MetricType::UNTYPED, metrics(valueMetric(ValueKind::gauge, 2))),
       "expected untyped in metric x gauge:<value:2 > ", "# TYPE x untyped\n"});
  cases.push_back(
      {"summary expected",
       family("x", std::nullopt, MetricType::SUMMARY, metrics(valueMetric(ValueKind::untyped, 2))),
       "expected summary in metric x untyped:<value:2 > ", "# TYPE x summary\n"});
  // The kind says summary but the pointer is null. Checking the kind alone would let writeSummary
  // dereference it. The message has nothing after the metric's name, because there is no record to
  // print.
  Metric summaryWithoutRecord;
  summaryWithoutRecord.valueKind = ValueKind::summary;
  cases.push_back(
      {"summary kind without its record",
       family("x", std::nullopt, MetricType::SUMMARY, metrics(std::move(summaryWithoutRecord))),
       "expected summary in metric x ", "# TYPE x summary\n"});
  cases.push_back(
      {"histogram expected",
       family("x", std::nullopt, MetricType::HISTOGRAM, metrics(summaryMetric(SummaryValue{}))),
       "expected histogram in metric x summary:<> ", "# TYPE x histogram\n"});
  return cases;
}

TEST(TextFormat, ContentErrorsKeepWhatWasFormattedBefore) {
  // Taken by non-const reference so that the family can be moved out; the returned vector lives
  // until the loop ends.
  for (ErrorCase& errorCase : errorCases()) {
    SCOPED_TRACE(errorCase.what);
    const Encoded encoded = encodeText(std::move(errorCase.family));
    EXPECT_EQ(encoded.error, errorCase.error);
    EXPECT_EQ(encoded.text, errorCase.written);
  }
}

}  // namespace
}  // namespace mailtally::metrics

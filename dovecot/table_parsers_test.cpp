/*
 * Feeds replies held in memory to CollectFromReader and compares what reaches the sink, written
 * out as text lines, together with the error message. The string form of collect parses each reply
 * twice, converting the rows on the calling thread and then on workers, and requires equal
 * results; expectOutcomes runs tables of cases through it. FailingReader adds a stream that breaks
 * off after its text, and CountingSink counts converted blocks instead of storing samples.
 * Throughout, samples delivered before a fault are part of the expected result, not only the
 * error.
 */
#include "dovecot/table_parsers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "dovecot/stats_query.h"
#include "metrics/model/number_format.h"

namespace mailtally::dovecot {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Lines = std::vector<std::string>;

// Gives name{label="value"} number, without the braces when there are no labels. Pairs get no
// separator and values no escaping, which is enough here because these tables have at most one
// label.
std::string sampleText(const metrics::MetricSample& sample) {
  std::string text = sample.descriptor().fqName();
  if (!sample.labels().empty()) {
    text += '{';
    for (const auto& pair : sample.labels()) {
      text += pair.name + "=\"" + pair.value + "\"";
    }
    text += '}';
  }
  text += ' ';
  metrics::appendTextNumber(text, sample.value());
  return text;
}

// Both parts can be filled at once: a failed parse keeps the samples it delivered before the
// fault.
struct Outcome {
  Lines samples;
  std::string error;  // empty on success
};

// Where the rows are converted: on the calling thread in turn, or on workers side by side.
tasks::TaskPool& inlineExecutor() {
  // Built on first use and shared by the tests, so the returned reference stays valid from one
  // call to the next.
  static tasks::TaskPool pool(0);
  return pool;
}
tasks::TaskPool& workers() {
  // With several workers a later block can be finished before an earlier one, so the comparisons
  // of sample order mean something.
  static tasks::TaskPool pool(4);
  return pool;
}

Outcome collect(ByteReader& reader, const std::string& scope,
                tasks::TaskPool& executor = workers()) {
  metrics::VectorSampleSink sink;
  const Status status = CollectFromReader(reader, scope, sink, executor);
  Outcome outcome;
  // Done before the status is looked at, so that the samples ahead of an error are recorded too.
  for (const auto& sample : sink.samples) {
    outcome.samples.push_back(sampleText(sample));
  }
  if (!status) {
    outcome.error = status.error().message();
  }
  return outcome;
}

// Also checks that converting the rows in turn gives the same samples and error.
Outcome collect(const std::string& reply, const std::string& scope, std::size_t chunkSize = 5) {
  // Parsing uses a reader up, so each of the two runs gets its own. The small default chunk size
  // is there to make lines and cells straddle reads.
  StringReader serialReader(reply, chunkSize);
  const Outcome serial = collect(serialReader, scope, inlineExecutor());
  StringReader reader(reply, chunkSize);
  // Picks the overload that takes a ByteReader, with the workers as its default, so this function
  // does not call itself.
  Outcome outcome = collect(reader, scope);
  EXPECT_EQ(outcome.samples, serial.samples) << "converted in turn";
  EXPECT_EQ(outcome.error, serial.error) << "converted in turn";
  return outcome;
}

// The samples are those expected before the error, in order; an empty error stands for success.
struct Case {
  std::string reply;
  Lines samples;
  std::string error;
};

// Uses EXPECT and puts the scope and reply into the message, so one failing case neither hides the
// others nor stays anonymous.
void expectOutcomes(const std::string& scope, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Outcome outcome = collect(c.reply, scope);
    EXPECT_THAT(outcome.samples, ElementsAreArray(c.samples)) << scope << ": " << c.reply;
    EXPECT_EQ(outcome.error, c.error) << scope << ": " << c.reply;
  }
}

TEST(GlobalParser, TurnsEveryValueOfLineTwoIntoASample) {
  const Lines ab = {"dovecot_global_a 1", "dovecot_global_b 2"};
  // In the time columns the digits after the point count microseconds: 0.8944 in user_cpu is 8944
  // of them, so 0.008944, and 12.5 in clock_time is 12 seconds and 5 microseconds, 12.000005. The
  // same 0.8944 under num stays an ordinary decimal.
  expectOutcomes("global",
                 {
                     {"a b\n1 2\n", ab, ""},
                     {"  a\t b  \r\n\t1 \v\f  2 \r\n", ab, ""},
                     {"a b\n1 2", ab, ""},
                     {"a b\n1 2\nc d e\nnot a table\n", ab, ""},
                     // Unicode white space separates too: U+00A0, U+3000, U+0085.
                     {"a\xc2\xa0"
                      "b\n1\xe3\x80\x80\xc2\x85"
                      "2\n",
                      ab, ""},
                     {"user_cpu clock_time num\n0.8944 12.5 0.8944\n",
                      {"dovecot_global_user_cpu 0.008944", "dovecot_global_clock_time 12.000005",
                       "dovecot_global_num 0.8944"},
                      ""},
                     {"a:b\n1\n", {"dovecot_global_a:b 1"}, ""},
                 });
}

TEST(GlobalParser, ReportsEveryFaultOfTheReply) {
  expectOutcomes(
      "global",
      {
          {"", {}, "Failed to extract columns from input"},
          {std::string(65536, 'a') + "\n1\n", {}, "Failed to extract columns from input"},
          {" \t \n1\n", {}, "Input does not provide any columns"},
          {"a\n", {}, ""},
          {"a", {}, ""},
          {"a b\n\n", {}, "error while parsing row: value count does not match column count"},
          {"a b c\n1 2\n", {}, "error while parsing row: value count does not match column count"},
          {"a b\n1 x\n",
           {"dovecot_global_a 1"},
           R"(strconv.ParseFloat: parsing "x": invalid syntax)"},
          {"a b\n1e400 1\n", {}, R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
          {"a b\n1 " + std::string(65536, '2') + "\n",
           {},
           "line too long: more than 65535 bytes without a line feed"},
          // A header that can never yield a valid sample fails at once, rows or not.
          {"a-b\n",
           {},
           R"(invalid column name "a-b" in header: "dovecot_global_a-b" is not a valid metric name)"},
          {"ok caf\xc3\xa9\n1 2\n",
           {},
           "invalid column name \"caf\xc3\xa9\" in header: \"dovecot_global_caf\xc3\xa9\" is not a "
           "valid metric name"},
      });
}

TEST(DetailParser, TurnsEveryCellOfEveryRowIntoALabelledSample) {
  // Fractions in user_cpu count microseconds here too: 0.5 gives 5e-06 and 1.25 gives 1.000025. A
  // line of spaces or of a lone tab counts as blank and ends the table, so the bad cell or
  // overlong line after it is never met. An empty entity is named "empty_user". The last case is
  // the longest line allowed: 65533 bytes of name, a tab and a digit make 65535.
  expectOutcomes(
      "user",
      {
          {"user\tnum_logins\tuser_cpu\nalice\t3\t0.5\r\nbob\t-4\t1.25",
           {R"(dovecot_user_num_logins{user="alice"} 3)",
            R"(dovecot_user_user_cpu{user="alice"} 5e-06)",
            R"(dovecot_user_num_logins{user="bob"} -4)",
            R"(dovecot_user_user_cpu{user="bob"} 1.000025)"},
           ""},
          {"user\tsys_cpu\tclock_time\tnum\nu\t0.008944\t12.5\t0.8944\n",
           {R"(dovecot_user_sys_cpu{user="u"} 0.008944)",
            R"(dovecot_user_clock_time{user="u"} 12.000005)",
            R"(dovecot_user_num{user="u"} 0.8944)"},
           ""},
          {"user\ta\n\t1\n", {R"(dovecot_user_a{user="empty_user"} 1)"}, ""},
          {"user\ta\n\xc3\xa9\t1\n", {"dovecot_user_a{user=\"\xc3\xa9\"} 1"}, ""},
          // The table ends at its first blank line; nothing after it is looked at.
          {"user\ta\nx\t1\n\ny\tz\n", {R"(dovecot_user_a{user="x"} 1)"}, ""},
          {"user\ta\nx\t1\n \t \ny\tz\n", {R"(dovecot_user_a{user="x"} 1)"}, ""},
          {"user\ta\nx\t1\n\t\ny\tz\n", {R"(dovecot_user_a{user="x"} 1)"}, ""},
          {"user\ta\nx\t1\n\r\n" + std::string(70000, 'y'), {R"(dovecot_user_a{user="x"} 1)"}, ""},
          // A header alone succeeds, so does a header naming a column twice.
          {"user\ta\tb\n", {}, ""},
          {"user\ta\ta\nx\t1\t2\n",
           {R"(dovecot_user_a{user="x"} 1)", R"(dovecot_user_a{user="x"} 2)"},
           ""},
          {"domain\tnum_logins\nexample.org\t7\n",
           {R"(dovecot_domain_num_logins{domain="example.org"} 7)"},
           ""},
          {"user\ta:b\nx\t1\n", {R"(dovecot_user_a:b{user="x"} 1)"}, ""},
          {"user\ta\n" + std::string(65533, 'x') + "\t1\n",
           {"dovecot_user_a{user=\"" + std::string(65533, 'x') + "\"} 1"},
           ""},
      });
}

TEST(DetailParser, ReportsEveryFaultOfTheReply) {
  const std::string countError =
      "error while parsing rows: value count does not match column count";
  // A row with the wrong number of fields gives no samples at all, and a trailing tab adds an
  // empty field. A bad cell is different: row z keeps its 5 before "1,5" fails, and row w is not
  // taken. In the header the key column is checked before the value columns, so a lone tab is
  // reported as a bad key. A colon is refused in the key, which becomes a label name, though a
  // value column may contain one.
  expectOutcomes(
      "user",
      {
          {"", {}, "Failed to extract columns from input"},
          {std::string(65536, 'u') + "\n", {}, "Failed to extract columns from input"},
          {"user\n", {}, "Input does not provide any columns"},
          {"user num\n", {}, "Input does not provide any columns"},
          {"  \n", {}, "Input does not provide any columns"},
          {"user\ta\nx\t1\ny\t2\t\n", {R"(dovecot_user_a{user="x"} 1)"}, countError},
          {"user\ta\tb\nx\t1\n", {}, countError},
          {"user\ta\nx\t 1\n", {}, R"(strconv.ParseFloat: parsing " 1": invalid syntax)"},
          {"user\ta\tb\nx\t1\t2\ny\t3\t4\nz\t5\t1,5\nw\t6\t7\n",
           {R"(dovecot_user_a{user="x"} 1)", R"(dovecot_user_b{user="x"} 2)",
            R"(dovecot_user_a{user="y"} 3)", R"(dovecot_user_b{user="y"} 4)",
            R"(dovecot_user_a{user="z"} 5)"},
           R"(strconv.ParseFloat: parsing "1,5": invalid syntax)"},
          {"user\ta\nx\t1\n" + std::string(65536, 'y') + "\n",
           {R"(dovecot_user_a{user="x"} 1)"},
           "line too long: more than 65535 bytes without a line feed"},
          {"user\ta\nx\t1\n\xff\t2\n",
           {R"(dovecot_user_a{user="x"} 1)"},
           R"(entity name "\xff" is not valid UTF-8)"},
          // A header that can never yield a valid sample fails at once, rows or not.
          {"\t\n", {}, R"(invalid key column name "" in header: "" is not a valid label name)"},
          {"\ta\nx\t1\n",
           {},
           R"(invalid key column name "" in header: "" is not a valid label name)"},
          {"1user\ta\n",
           {},
           R"(invalid key column name "1user" in header: "1user" is not a valid label name)"},
          {"__user\ta\n",
           {},
           R"(invalid key column name "__user" in header: "__user" is not a valid label name)"},
          {"us:er\ta\n",
           {},
           R"(invalid key column name "us:er" in header: "us:er" is not a valid label name)"},
          {"user\tok\ta-b\n",
           {},
           R"(invalid column name "a-b" in header: "dovecot_user_a-b" is not a valid metric name)"},
          {"user\ta\t\n", {}, R"(invalid column name "" in header: "" is not a valid metric name)"},
          {"VERSION\tstats-reader-server\t2\t0\n",
           {},
           R"(invalid column name "stats-reader-server" in header: "dovecot_VERSION_stats-reader-server" is not a valid metric name)"},
      });
}

TEST(Parsers, TakeAnEmptyFirstLineAsNothingToExport) {
  for (const std::string scope : {"global", "user"}) {
    // The line ending does not count, so "\r\n" is empty too. In the last two replies a valid
    // table follows and still gives nothing, because reading stops at the first line. A first line
    // of blanks is an error instead, as the fault tables above show.
    for (const std::string reply : {"\n", "\r\n", "\nuser\ta\nx\t1\n", "\na b\n1 2\n"}) {
      const Outcome outcome = collect(reply, scope);
      EXPECT_THAT(outcome.samples, IsEmpty()) << scope << ": " << reply;
      EXPECT_EQ(outcome.error, "") << scope << ": " << reply;
    }
  }
}

TEST(CollectFromReader, PicksTheGlobalParserForExactlyGlobal) {
  // Tells the parsers apart: the global one takes "x" as the value of column "user" and fails,
  // while the per-entity one reads it as the entity's name.
  const std::string reply = "user\ta\nx\t1\n";
  EXPECT_EQ(collect(reply, "global").error, R"(strconv.ParseFloat: parsing "x": invalid syntax)");
  for (const std::string scope : {"Global", "", "user", "global "}) {
    EXPECT_THAT(collect(reply, scope).samples, ElementsAre(R"(dovecot_user_a{user="x"} 1)"))
        << scope;
  }
}

TEST(Parsers, BuildUntypedSamplesWithFixedHelpAndOneSharedLabelSetPerRow) {
  StringReader reader("user\ta\tb\nx\t1\t2\ny\t3\t4\n");
  metrics::VectorSampleSink sink;
  ASSERT_TRUE(CollectFromReader(reader, "user", sink, inlineExecutor()).ok());
  // Has to be an ASSERT, since the checks below index into the samples.
  ASSERT_EQ(sink.samples.size(), 4u);
  for (const auto& sample : sink.samples) {
    EXPECT_EQ(sample.kind(), metrics::MetricKind::untyped);
    EXPECT_EQ(sample.descriptor().help(), "Help text not provided by this exporter.");
    EXPECT_THAT(sample.descriptor().variableLabels(), ElementsAre("user"));
  }
  // Samples 0 and 1 are the two cells of row x, and sample 2 is the first cell of row y. Sharing
  // must stop at the row's end, or y's values would carry x's label.
  EXPECT_TRUE(sink.samples[0].labels().sharesPairsWith(sink.samples[1].labels()));
  EXPECT_FALSE(sink.samples[1].labels().sharesPairsWith(sink.samples[2].labels()));
  // The cells of one column share its descriptor.
  EXPECT_EQ(sink.samples[0].descriptorPtr(), sink.samples[2].descriptorPtr());
}

// Hands out its text, then fails.
class FailingReader final : public ByteReader {
 public:
  explicit FailingReader(std::string text) : text_(std::move(text)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    // Fails only once the text is used up, and never reports an end of stream, so a parser that
    // reads beyond its table is certain to meet the error.
    if (text_.empty()) {
      return Error("read unix /s: connection reset by peer");
    }
    // copy takes at most `size` bytes and adds no terminator; what did not fit stays in text_ for
    // the next read.
    const std::size_t count = text_.copy(buffer, size);
    text_.erase(0, count);
    return count;
  }

 private:
  std::string text_;
};

TEST(Parsers, ReportReadFailuresAfterTheSamplesOfTheLinesBeforeThem) {
  const std::string reset = "read unix /s: connection reset by peer";
  // A last line without its line feed is still used if it is complete: "y\t2" gives its sample
  // before the failure is reported. If it is incomplete, the count error or the syntax error of
  // "4e" gives way to the read error, but the good cells before the broken one are kept. A failure
  // before the first line is told as missing columns.
  const struct {
    std::string scope;
    std::string reply;
    Lines samples;
    std::string error;
  } cases[] = {
      {"user", "", {}, "Failed to extract columns from input"},
      {"global", "", {}, "Failed to extract columns from input"},
      {"user", "user\ta\nx\t1\n", {R"(dovecot_user_a{user="x"} 1)"}, reset},
      {"user",
       "user\ta\nx\t1\ny\t2",
       {R"(dovecot_user_a{user="x"} 1)", R"(dovecot_user_a{user="y"} 2)"},
       reset},
      {"global", "a\n", {}, reset},
      {"global", "a\n1", {"dovecot_global_a 1"}, reset},
      // A line cut short by the failure is broken because of it: the failure is the cause.
      {"user",
       "user\ta\tb\nx\t1\t2\ny\t3",
       {R"(dovecot_user_a{user="x"} 1)", R"(dovecot_user_b{user="x"} 2)"},
       reset},
      {"user",
       "user\ta\tb\nx\t1\t2\ny\t3\t4e",
       {R"(dovecot_user_a{user="x"} 1)", R"(dovecot_user_b{user="x"} 2)",
        R"(dovecot_user_a{user="y"} 3)"},
       reset},
      {"global", "a b\n1", {}, reset},
      {"global", "a b\n1 2e", {"dovecot_global_a 1"}, reset},
      // Ending the table ends the reading: the failure is never met.
      {"user", "user\ta\nx\t1\n\n", {R"(dovecot_user_a{user="x"} 1)"}, ""},
      {"global", "a\n1\n", {"dovecot_global_a 1"}, ""},
  };
  for (const auto& c : cases) {
    // Runs on the workers only; the comparison with conversion in turn belongs to the overload
    // that takes a string.
    FailingReader reader(c.reply);
    const Outcome outcome = collect(reader, c.scope);
    EXPECT_THAT(outcome.samples, ElementsAreArray(c.samples)) << c.scope << ": " << c.reply;
    EXPECT_EQ(outcome.error, c.error) << c.scope << ": " << c.reply;
  }
}

// Tables long enough for many blocks of rows, growing ones and the last cut into pieces, with
// the fault deep inside: the samples before it, in order, and the fault's own error.
TEST(DetailParser, KeepsOrderAndErrorsAcrossManyBlocks) {
  constexpr int kRows = 20000;
  // Matches no row number, so the table comes out without a fault.
  constexpr int kNoFault = -1;
  // Users out of name order; the row numbered `bad` gets a faulty second cell.
  const auto table = [](int bad) {
    std::string reply = "user\ta\tb\n";
    for (int r = 0; r < kRows; ++r) {
      // 7919 shares no factor with 20000, so every user number occurs exactly once, in the order
      // 0, 7919, 15838, 3757 and so on. The largest product, about 158 million, fits an int.
      reply += "u" + std::to_string((r * 7919) % kRows) + "\t" + std::to_string(r) + "\t" +
               (r == bad ? "x" : std::to_string(2 * r)) + "\n";
    }
    return reply;
  };
  Lines samples;
  // Row r puts its samples at positions 2r and 2r + 1, which the slices below rely on.
  for (int r = 0; r < kRows; ++r) {
    const std::string labels = "{user=\"u" + std::to_string((r * 7919) % kRows) + "\"} ";
    samples.push_back("dovecot_user_a" + labels + std::to_string(r));
    samples.push_back("dovecot_user_b" + labels + std::to_string(2 * r));
  }
  // Puts the fault in the first and last rows, near both ends and in the middle.
  for (const int bad : {0, 300, 9999, kRows - 300, kRows - 1}) {
    // The rows before the faulty one and its cell before the faulty cell.
    const Lines expected(samples.begin(), samples.begin() + 2 * bad + 1);
    const Outcome outcome = collect(table(bad), "user", 65536);
    EXPECT_THAT(outcome.samples, ElementsAreArray(expected)) << "bad row " << bad;
    EXPECT_EQ(outcome.error, R"(strconv.ParseFloat: parsing "x": invalid syntax)")
        << "bad row " << bad;
  }
  {
    // The blank line ends the table: the row after it is not taken.
    const Outcome outcome = collect(table(kNoFault) + "\nnot\ta\trow\n", "user", 65536);
    EXPECT_THAT(outcome.samples, ElementsAreArray(samples));
    EXPECT_EQ(outcome.error, "");
  }
  {
    // A row cut short by a failed read, at the end of the last block: the failure is the cause.
    FailingReader reader(table(kNoFault) + "z\t1");
    // Row z has one value for two columns. The read error must win over the count error, and its
    // single cell must not be delivered.
    const Outcome outcome = collect(reader, "user");
    EXPECT_THAT(outcome.samples, ElementsAreArray(samples));
    EXPECT_EQ(outcome.error, "read unix /s: connection reset by peer");
  }
}

// Counts the blocks whose rows were converted: the conversion prepares every block it makes.
class CountingSink final : public metrics::SampleSink {
 public:
  void put(metrics::MetricSample) override {}
  // The caller gets a reference back, so the part has to be stored somewhere that outlives the
  // call; the other two overloads do the same.
  const metrics::DescriptorPtr& keep(metrics::DescriptorPtr descriptor) override {
    return kept_.keep(std::move(descriptor));
  }
  const metrics::LabelSet& keep(metrics::LabelSet labels) override {
    return kept_.keep(std::move(labels));
  }
  std::span<const metrics::DescriptorPtr* const> keep(
      std::vector<const metrics::DescriptorPtr*> columns) override {
    return kept_.keep(std::move(columns));
  }
  // Called by the conversion, which may run on several workers at once and sees the sink as const;
  // hence a counter that is both mutable and atomic.
  void prepareRows(metrics::RowBlock&) const override { ++converted; }
  void putRows(std::span<const metrics::DescriptorPtr* const>, metrics::MetricKind,
               metrics::RowBlock) override {}
  mutable std::atomic<int> converted{0};

 private:
  metrics::KeptParts kept_;
};

// A faulty row in the first block: the blocks read after it are dropped, not converted to be
// thrown away. Converted in turn, only the faulty block is.
TEST(DetailParser, DropsTheBlocksQueuedBehindAFaultyOne) {
  std::string reply = "user\ta\n";
  for (int r = 0; r < 20000; ++r) {
    // Row 3 lies in the first block, with thousands of rows behind it that would fill further
    // blocks if reading went on.
    reply += "u" + std::to_string(r) + "\t" + (r == 3 ? "x" : std::to_string(r)) + "\n";
  }
  CountingSink sink;
  StringReader reader(reply);
  // Converting in turn makes the count exact; on workers, blocks behind the faulty one could
  // already have started.
  const Status status = CollectFromReader(reader, "user", sink, inlineExecutor());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), R"(strconv.ParseFloat: parsing "x": invalid syntax)");
  // The faulty block itself counts, because the rows ahead of the fault are still handed over.
  EXPECT_EQ(sink.converted, 1);
}

}  // namespace
}  // namespace mailtally::dovecot

// Writes a gathering shaped like a real scrape in the text format, for promtool to check:
// dovecot_up, per-user and global Dovecot tables (untyped), process counters and gauges, a
// runtime summary, the endpoint's own counter and gauge, and one histogram for its layout.
// Usage: write_sample_gathering OUTPUT_FILE

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "metrics/exposition/gathered_encoding.h"

namespace mailtally::metrics {
namespace {

// Builds a fixed list of metric families in memory, encodes it as exposition text and writes it to
// the named file. Small helpers make single samples and families, sampleGathering() puts them
// together in name order, and run() wraps each family for the encoder, which sends its bytes to a
// FileWriter. Success is reported only after the file has been closed without an error. The exit
// status is 0 for a complete file, 1 for a failure to open, encode or close, and 2 for a wrong
// argument count.
constexpr const char* kNoHelp = "Help text not provided by this exporter.";

// Without pairs the sample has no labels. Only the plain value is filled in; summaries and
// histograms have their own builders below.
Metric valueMetric(ValueKind kind, double value, std::vector<LabelPair> pairs = {}) {
  Metric metric;
  metric.label = LabelSet(std::move(pairs));
  metric.valueKind = kind;
  metric.value = value;
  return metric;
}

// Starts without samples; the caller adds them before handing the family on.
MetricFamily family(std::string name, std::string help, MetricType type) {
  MetricFamily result;
  result.name = std::move(name);
  result.help = std::move(help);
  result.type = type;
  return result;
}

// Type and kind are stored separately and not compared here, so callers must pass a matching pair,
// such as GAUGE with gauge.
MetricFamily single(std::string name, std::string help, MetricType type, ValueKind kind,
                    double value) {
  MetricFamily result = family(std::move(name), std::move(help), type);
  result.metric.push_back(valueMetric(kind, value));
  return result;
}

// Turns a table of users by columns into one family per column with one sample per user: 11
// families of 4 samples. The columns are listed alphabetically, which keeps the families in name
// order.
void addUserTable(std::vector<MetricFamily>& families) {
  // The last two names test label values: one holds a two-byte UTF-8 character, the other double
  // quotes and a backslash, which the text format has to escape. A hex digit placed right after
  // \xa9 would become part of that escape.
  const std::vector<std::string> users = {"alice@example.org", "bob@example.org",
                                          "caf\xc3\xa9@example.org", "odd \"quoted\\\" user"};
  const struct {
    const char* column;
    // One value per user, in the order of the users above. The loop below indexes this array by
    // row, so a further user needs a larger array and a further value in each column.
    double values[4];
  } columns[] = {
      {"clock_time", {0.008944, 1.5, 0, 12.25}},
      {"disk_input", {4096000, 0, 8192, 1e-05}},
      {"last_update", {1797902409.530932, 1797902409.5, 1797902400, 1797902411.25}},
      {"mail_read_bytes", {1234567, 0, 42, 7}},
      {"mail_read_count", {12, 0, 3, 1}},
      {"num_cmds", {140, 1, 7, 0}},
      {"num_connected_sessions", {1, 0, 2, 0}},
      {"num_logins", {12, 1, 3, 0}},
      {"read_count", {300, 2, 11, 0}},
      {"reset_timestamp", {1797800000, 1797800000, 1797800000, 1797800000}},
      {"user_cpu", {0.16836, 0.004, 0.02, 0}},
  };
  // Every cell of a row shares the row's label set, as the gathering does.
  std::vector<LabelSet> rows;
  for (const std::string& user : users) {
    rows.emplace_back(std::vector<LabelPair>{{"user", user}});
  }
  for (const auto& column : columns) {
    MetricFamily table =
        family(std::string("dovecot_user_") + column.column, kNoHelp, MetricType::UNTYPED);
    for (std::size_t row = 0; row < rows.size(); ++row) {
      Metric metric = valueMetric(ValueKind::untyped, column.values[row]);
      metric.label = rows[row];
      table.metric.push_back(std::move(metric));
    }
    families.push_back(std::move(table));
  }
}

Metric summaryMetric() {
  auto summary = std::make_unique<SummaryValue>();
  summary->sampleCount = 1234567;
  summary->sampleSum = 0.0421;
  // Pairs of quantile and value, both rising from the minimum at 0 to the maximum at 1.
  summary->quantile = {{0, 1.2e-05}, {0.25, 2.1e-05}, {0.5, 3e-05}, {0.75, 4.5e-05}, {1, 0.0021}};
  Metric metric;
  metric.valueKind = ValueKind::summary;
  metric.summary = std::move(summary);
  return metric;
}

Metric histogramMetric() {
  auto histogram = std::make_unique<HistogramValue>();
  histogram->sampleCount = 9;
  histogram->sampleSum = 3.75;
  // Pairs of cumulative count and upper bound: 2 observations up to 0.1, 4 more up to 0.5 and 3
  // more up to 1. The last count equals sampleCount, so none lies above 1. The sum fits too, as
  // such observations can add up to at most 0.2 + 2 + 3 = 5.2.
  histogram->bucket = {{2, 0.1}, {6, 0.5}, {9, 1}};
  Metric metric;
  metric.label = LabelSet(std::vector<LabelPair>{{"path", "/metrics"}});
  metric.valueKind = ValueKind::histogram;
  metric.histogram = std::move(histogram);
  return metric;
}

// The families sorted by name, as a gathering returns them.
std::vector<MetricFamily> sampleGathering() {
  // Nothing sorts this list afterwards, so a new family has to be inserted at its place by name.
  std::vector<MetricFamily> families;
  families.push_back(
      single("dovecot_global_num_logins", kNoHelp, MetricType::UNTYPED, ValueKind::untyped, 4821));
  MetricFamily up =
      family("dovecot_up", "Whether scraping Dovecot's metrics was successful.", MetricType::GAUGE);
  up.metric.push_back(valueMetric(ValueKind::gauge, 1, {{"scope", "user"}}));
  families.push_back(std::move(up));
  addUserTable(families);

  families.push_back(single("mailtally_scrapes_in_flight",
                            "Current number of scrapes being served.", MetricType::GAUGE,
                            ValueKind::gauge, 1));
  MetricFamily scrapes =
      family("mailtally_scrapes_total", "Total number of scrapes by HTTP status code.",
             MetricType::COUNTER);
  // The first pair names its type so that the bare braces after it can take the same one. Codes
  // with a count of zero still get a sample.
  for (const auto& [code, count] : {std::pair{"200", 17.0}, {"500", 0.0}, {"503", 0.0}}) {
    scrapes.metric.push_back(valueMetric(ValueKind::counter, count, {{"code", code}}));
  }
  families.push_back(std::move(scrapes));

  families.push_back(single("process_cpu_seconds_total",
                            "Total user and system CPU time spent in seconds.", MetricType::COUNTER,
                            ValueKind::counter, 0.37));
  families.push_back(single("process_max_fds", "Maximum number of open file descriptors.",
                            MetricType::GAUGE, ValueKind::gauge, 1048576));
  families.push_back(single("process_open_fds", "Number of open file descriptors.",
                            MetricType::GAUGE, ValueKind::gauge, 9));
  families.push_back(single("process_resident_memory_bytes", "Resident memory size in bytes.",
                            MetricType::GAUGE, ValueKind::gauge, 11272192));
  families.push_back(single("process_start_time_seconds",
                            "Start time of the process since unix epoch in seconds.",
                            MetricType::GAUGE, ValueKind::gauge, 1797800000.12));

  MetricFamily requests =
      family("request_duration_seconds", "Request durations.", MetricType::HISTOGRAM);
  requests.metric.push_back(histogramMetric());
  families.push_back(std::move(requests));
  MetricFamily pauses =
      family("runtime_gc_pause_seconds", "Pause durations of the runtime's collections.",
             MetricType::SUMMARY);
  pauses.metric.push_back(summaryMetric());
  families.push_back(std::move(pauses));
  return families;
}

// Writes into a stdio file; closed on every way out.
class FileWriter final : public ByteWriter {
 public:
  // An existing file is emptied at once, so a run that fails later does not leave the old content.
  // Check isOpen() before writing, since fwrite needs a valid stream.
  explicit FileWriter(const char* path) : file_(std::fopen(path, "wb")) {}
  ~FileWriter() override {
    // Null after a failed open or after close(), where there is nothing left to close.
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  // A copy would close the same stream a second time.
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  Status write(std::string_view bytes) override {
    // With an item size of 1 the result counts bytes, so any smaller number means that part of the
    // text was not taken.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return Error("short write");
    }
    return {};
  }
  // Reports errors that the destructor would drop. The pointer is cleared even on failure, because
  // a stream may not be used after fclose. Call it only while the file is open.
  Status close() {
    const int result = std::fclose(file_);
    file_ = nullptr;
    return result == 0 ? Status() : Status(Error("close failed"));
  }

 private:
  std::FILE* file_;
};

int run(const char* path) {
  FileWriter output(path);
  if (!output.isOpen()) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  std::vector<GatheredFamily> families;
  tasks::TaskPool inlineExecutor(0);
  // The loop keeps the returned vector alive, so its families can be moved out one by one.
  for (MetricFamily& each : sampleGathering()) {
    families.emplace_back(std::move(each));
  }
  if (Status status = encodeGathered(families, output, ExpositionFormat::text, inlineExecutor);
      !status) {
    std::fprintf(stderr, "%s\n", status.error().message().c_str());
    return 1;
  }
  // Buffered bytes may reach the disk only here, so a full disk can show up after every write has
  // succeeded.
  if (!output.close()) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace mailtally::metrics

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  return mailtally::metrics::run(argv[1]);
}

/*
 * Runs the collector against fixture trees, altered scratch copies of them and the real /proc, and
 * compares what it sends. collect() turns the samples into pairs of name and text in sending
 * order, so the comparisons check order as well as values. The constants below hold the figures of
 * the intact fixture, and each case lists those that should survive its damage. The last test
 * checks live figures against the clock and getrlimit instead.
 */
#include "metrics/process/process_collector.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {
namespace {

namespace fs = std::filesystem;

// (metric name, compact text of its written record), in the order Collect sent them.
using Collected = std::vector<std::pair<std::string, std::string>>;

// Has to match the name of the process directory inside the fixture trees.
constexpr pid_t kFixturePid = 42;

// The environment variable takes precedence because __FILE__ is the path the compiler was given,
// which may not resolve from the directory the test runs in.
fs::path fixtureRoot() {
  if (const char* source = std::getenv("MAILTALLY_SOURCE_DIR")) {
    return fs::path(source) / "metrics/process/testdata/proc";
  }
  return fs::path(__FILE__).parent_path() / "testdata/proc";
}

// These collectors run no compute work of their own.
tasks::TaskPool inlineExecutor(0);

// A sample that fails to write is reported but still listed, so the comparison in the caller shows
// which metric it was.
Collected collect(const MetricCollector& collector) {
  VectorSampleSink sink;
  collector.Collect(sink, {inlineExecutor});
  Collected collected;
  for (const auto& sample : sink.samples) {
    Metric metric;
    EXPECT_TRUE(sample.writeTo(metric).ok());
    collected.emplace_back(sample.descriptor().fqName(), compactText(metric));
  }
  return collected;
}

Collected collectFixture(const fs::path& root, pid_t pid = kFixturePid) {
  return collect(ProcessMetricsCollector(root.string(), pid));
}

// The expected text is computed because the page size differs between machines: 1000 pages are
// 4096000 bytes with 4 KiB pages, but 65536000 with 64 KiB pages.
std::string residentText(long pages) {
  Metric metric;
  auto sample = newConstSample(newMetricDescriptor("r", "", {}), MetricKind::gauge,
                               static_cast<double>(pages * ::sysconf(_SC_PAGESIZE)),
                               std::span<const std::string>());
  EXPECT_TRUE(sample.ok());
  EXPECT_TRUE(sample->writeTo(metric).ok());
  return compactText(metric);
}

// 300 ticks of user and system time at 100 per second.
const std::pair<std::string, std::string> kCpu{"process_cpu_seconds_total", "counter:<value:3 > "};
const std::pair<std::string, std::string> kVirtual{"process_virtual_memory_bytes",
                                                   "gauge:<value:1.23456789e+08 > "};
// Boot time plus start ticks as seconds, 1600000123.45 in all; the fraction shows that the ticks
// are not cut to whole seconds.
const std::pair<std::string, std::string> kStart{"process_start_time_seconds",
                                                 "gauge:<value:1.60000012345e+09 > "};
// Counts a fixture directory, so the descriptor that lists it is not among the entries, unlike in
// a listing of the process's own.
const std::pair<std::string, std::string> kOpenFds{"process_open_fds", "gauge:<value:3 > "};
const std::pair<std::string, std::string> kMaxFds{"process_max_fds", "gauge:<value:1024 > "};
// 8 GiB, that is 8 * 1073741824 bytes.
const std::pair<std::string, std::string> kVirtualMax{"process_virtual_memory_max_bytes",
                                                      "gauge:<value:8.589934592e+09 > "};
std::pair<std::string, std::string> resident() {
  return {"process_resident_memory_bytes", residentText(1000)};
}

// A fixture copied to a scratch directory, for trees that cannot be committed.
class ScratchTree {
 public:
  // An empty fixture name leaves the path absent, not as an empty directory; the test of a root
  // missing at construction relies on this.
  explicit ScratchTree(const std::string& fixture) {
    path_ = fs::path(::testing::TempDir()) /
            ("proc-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // A run that was cut short may have left a tree under the same process id, and its files would
    // mix with the copy.
    fs::remove_all(path_);
    if (!fixture.empty()) {
      fs::copy(fixtureRoot() / fixture, path_, fs::copy_options::recursive);
    }
  }
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;
  ~ScratchTree() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path pidFile(const std::string& name) const {
    return path_ / std::to_string(kFixturePid) / name;
  }

 private:
  // Tells apart the trees of one process, while the process id in the name tells apart test
  // programs running at once.
  static inline int counter_ = 0;
  fs::path path_;
};

// The order here is that of Describe, not of Collect: the descriptor limit comes third here but
// sixth in a scrape.
TEST(ProcessMetricsCollector, DescribesTheSevenMetricsInOrder) {
  VectorDescriptorSink sink;
  ProcessMetricsCollector(fixtureRoot() / "typical", kFixturePid).Describe(sink);
  std::vector<std::pair<std::string, std::string>> described;
  for (const auto& descriptor : sink.descriptors) {
    EXPECT_FALSE(descriptor->constructionError().has_value());
    EXPECT_TRUE(descriptor->variableLabels().empty());
    described.emplace_back(descriptor->fqName(), descriptor->help());
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"process_cpu_seconds_total", "Total user and system CPU time spent in seconds."},
      {"process_open_fds", "Number of open file descriptors."},
      {"process_max_fds", "Maximum number of open file descriptors."},
      {"process_virtual_memory_bytes", "Virtual memory size in bytes."},
      {"process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes."},
      {"process_resident_memory_bytes", "Resident memory size in bytes."},
      {"process_start_time_seconds", "Start time of the process since unix epoch in seconds."},
  };
  EXPECT_EQ(described, expected);
}

// Each fixture breaks one source (or none); the metrics of the other sources are still served.
TEST(ProcessMetricsCollector, ServesWhatEachFixtureAllows) {
  // The losses follow the sources. A bad process stat costs four metrics, the start time among
  // them; a bad limits file costs two; a missing system stat costs the start time alone. The open
  // descriptor count needs no parsing, so it survives empty and garbage files.
  const struct {
    std::string fixture;
    Collected expected;
  } cases[] = {
      {"typical", {kCpu, kVirtual, resident(), kStart, kOpenFds, kMaxFds, kVirtualMax}},
      {"unlimited",
       {kCpu,
        kVirtual,
        resident(),
        kStart,
        kOpenFds,
        {"process_max_fds", "gauge:<value:-1 > "},
        {"process_virtual_memory_max_bytes", "gauge:<value:-1 > "}}},
      {"no_system_stat", {kCpu, kVirtual, resident(), kOpenFds, kMaxFds, kVirtualMax}},
      {"truncated_stat", {kOpenFds, kMaxFds, kVirtualMax}},
      {"malformed_limits", {kCpu, kVirtual, resident(), kStart, kOpenFds}},
      {"tab_limits", {kCpu, kVirtual, resident(), kStart, kOpenFds}},
      {"no_fd_dir", {kCpu, kVirtual, resident(), kStart, kMaxFds, kVirtualMax}},
      {"empty_files", {kOpenFds}},
      {"garbage", {kOpenFds}},
      // A field past 64 bits spoils its whole file.
      {"overflow_fields", {kOpenFds}},
      // utime + stime past 64 bits and a btime past 64 bits lose only their own figures.
      {"overflow_sum", {kVirtual, resident(), kOpenFds, kMaxFds, kVirtualMax}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collectFixture(fixtureRoot() / c.fixture), c.expected) << c.fixture;
  }
}

TEST(ProcessMetricsCollector, SendsNothingWithoutTheProcessEntry) {
  // The root exists but has no directory for process 43, so Collect stops before it reads a
  // source.
  EXPECT_EQ(collectFixture(fixtureRoot() / "typical", kFixturePid + 1), Collected{});
  // A root that is a file, not a directory.
  EXPECT_EQ(collectFixture(fixtureRoot() / "typical/stat"), Collected{});
}

TEST(ProcessMetricsCollector, NeverSendsWhenProcWasMissingAtConstruction) {
  ScratchTree tree("");
  // The root does not exist yet, so the collector records it as unusable for good; the copy that
  // follows must not revive it.
  const ProcessMetricsCollector collector(tree.path().string(), kFixturePid);
  fs::copy(fixtureRoot() / "typical", tree.path(), fs::copy_options::recursive);
  EXPECT_EQ(collect(collector), Collected{});
  // The same tree is fine for a collector built once it exists.
  EXPECT_EQ(collectFixture(tree.path()).size(), 7u);
}

// Sources that would stall or flood a naive reader: the scrape ends and serves the rest.
TEST(ProcessMetricsCollector, SurvivesHugeEndlessAndBlockingSources) {
  {
    // The name alone is 1048576 bytes, twice the read cap of 524288, so the bytes read end before
    // the closing parenthesis and the parser refuses them.
    ScratchTree tree("typical");
    std::ofstream(tree.pidFile("stat"))
        << "42 (" << std::string(1 << 20, 'x') << ") S 1 42 42 0 -1 0 0 0 0 0 250 50\n";
    EXPECT_EQ(collectFixture(tree.path()), (Collected{kOpenFds, kMaxFds, kVirtualMax}));
  }
  {
    // /dev/zero has no end of file, so only the cap ends the read, and the zero bytes do not
    // parse.
    ScratchTree tree("typical");
    fs::remove(tree.pidFile("stat"));
    fs::create_symlink("/dev/zero", tree.pidFile("stat"));
    EXPECT_EQ(collectFixture(tree.path()), (Collected{kOpenFds, kMaxFds, kVirtualMax}));
  }
  {
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a blocking
    // open would hang the test.
    ScratchTree tree("typical");
    fs::remove(tree.pidFile("limits"));
    ASSERT_EQ(::mkfifo(tree.pidFile("limits").c_str(), 0600), 0);
    EXPECT_EQ(collectFixture(tree.path()),
              (Collected{kCpu, kVirtual, resident(), kStart, kOpenFds}));
  }
  {
    // A directory in place of the system stat file cannot be read as bytes, which costs only the
    // start time.
    ScratchTree tree("typical");
    fs::remove(tree.path() / "stat");
    fs::create_directory(tree.path() / "stat");
    EXPECT_EQ(collectFixture(tree.path()),
              (Collected{kCpu, kVirtual, resident(), kOpenFds, kMaxFds, kVirtualMax}));
  }
}

// Looks samples up by name, so the live test does not depend on their order.
std::optional<double> valueOf(const VectorSampleSink& sink, const std::string& name) {
  for (const auto& sample : sink.samples) {
    if (sample.descriptor().fqName() == name) {
      return sample.value();
    }
  }
  return std::nullopt;
}

// Maps an infinite limit to -1, the figure the collector sends for "unlimited", so that both sides
// compare equal.
double softLimit(int resource) {
  rlimit limit{};
  EXPECT_EQ(::getrlimit(resource, &limit), 0);
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<double>(limit.rlim_cur);
}

TEST(ProcessMetricsCollector, ReportsPlausibleFiguresOfThisProcess) {
  VectorSampleSink sink;
  ProcessMetricsCollector().Collect(sink, {inlineExecutor});
  // Ends the test if a metric is missing, before the lookups below dereference an empty optional.
  ASSERT_EQ(sink.samples.size(), 7u);
  EXPECT_GE(*valueOf(sink, "process_cpu_seconds_total"), 0);
  EXPECT_GT(*valueOf(sink, "process_virtual_memory_bytes"), 0);
  EXPECT_GT(*valueOf(sink, "process_resident_memory_bytes"), 0);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Holds as long as the test program started within the last minute; it would catch a wrong tick
  // rate or boot time on a machine that has been up for a while.
  EXPECT_NEAR(*valueOf(sink, "process_start_time_seconds"), now, 60);
  // Standard input, output and error, and the descriptor that listed the directory.
  EXPECT_GE(*valueOf(sink, "process_open_fds"), 3);
  // The limits are read through getrlimit, independently of the text in /proc, and must agree
  // exactly.
  EXPECT_EQ(*valueOf(sink, "process_max_fds"), softLimit(RLIMIT_NOFILE));
  EXPECT_EQ(*valueOf(sink, "process_virtual_memory_max_bytes"), softLimit(RLIMIT_AS));
}

}  // namespace
}  // namespace mailtally::metrics

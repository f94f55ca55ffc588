/*
 * Checks the collector and the JSON object against the live test process: tests start threads or
 * allocate memory, then compare a reading taken before with one taken after. Other activity in the
 * process moves these figures too, so growth is checked with lower bounds and text by its shape.
 * The checks on allocator growth run only where kGlibcAllocates is true, since under a sanitizer
 * glibc's figures do not follow the allocations made here.
 */
#include "metrics/process/runtime_stats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcAllocates = false;  // the sanitizer's allocator serves malloc instead
#else
constexpr bool kGlibcAllocates = true;
#endif

// Keeps the compiler from eliding an allocation that it sees unused.
void escape(const void* pointer) {
  // The empty assembly takes the pointer as input and declares memory clobbered, so the compiler
  // must assume that the block is used. Otherwise it may drop a new and delete pair whole, and the
  // figures would not move.
  asm volatile("" : : "g"(pointer) : "memory");
}

// The text with every run of digits replaced by N, to compare shapes rather than figures.
std::string digitsAsN(std::string_view text) {
  std::string shape;
  // Only the first digit of a run adds an N: 13.2.0 becomes N.N.N, and 0 and 4096 both become N.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (!digit) {
      shape += text[i];
    } else if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') {
      shape += 'N';
    }
  }
  return shape;
}

std::uint64_t memberValue(const std::string& json, const std::string& name) {
  const auto at = json.find("\"" + name + "\":");
  EXPECT_NE(at, std::string::npos) << name;
  // Skips the name, its two quotes and the colon: 10 + 3 characters for mmap_bytes. stoull stops
  // by itself at the comma or brace after the digits.
  return std::stoull(json.substr(at + name.size() + 3));
}

std::optional<double> valueOf(const VectorSampleSink& sink, const std::string& name) {
  for (const auto& sample : sink.samples) {
    if (sample.descriptor().fqName() == name) {
      return sample.value();
    }
  }
  return std::nullopt;
}

// The collector runs no compute work of its own.
tasks::TaskPool inlineExecutor(0);

VectorSampleSink collect(const RuntimeStatsCollector& collector) {
  VectorSampleSink sink;
  collector.Collect(sink, {inlineExecutor});
  return sink;
}

// Keeps a thread alive until the end of the scope.
class ParkedThread {
 public:
  ParkedThread() : thread_([this] { release_.wait(); }) {}
  ~ParkedThread() {
    // Release before joining: the other way round, join() would wait forever for a thread still
    // blocked on the latch.
    release_.count_down();
    thread_.join();
  }

 private:
  // Must stay ahead of thread_: members are constructed in this order, and the new thread waits on
  // the latch at once.
  std::latch release_{1};
  std::thread thread_;
};

TEST(RuntimeStatsCollector, DescribesWhatItCollects) {
  const RuntimeStatsCollector collector;
  VectorDescriptorSink described;
  collector.Describe(described);
  const auto collected = collect(collector);
  // Fatal on a mismatch, because the loop indexes both lists by the length of the first. It needs
  // a readable /proc, without which the scrape is one sample short.
  ASSERT_EQ(described.descriptors.size(), collected.samples.size());
  for (std::size_t i = 0; i < described.descriptors.size(); ++i) {
    EXPECT_FALSE(described.descriptors[i]->constructionError().has_value());
    EXPECT_EQ(described.descriptors[i], collected.samples[i].descriptorPtr());
  }
}

TEST(RuntimeStatsCollector, CountsTheThreadsOfTheProcess) {
  const RuntimeStatsCollector collector;
  const auto before = valueOf(collect(collector), "mailtally_os_threads");
  ASSERT_TRUE(before.has_value());
  EXPECT_GE(*before, 1);
  // Held by pointer because a latch, and so a ParkedThread, cannot be moved when the vector grows.
  // All three stay parked until the test ends, past the second scrape.
  std::vector<std::unique_ptr<ParkedThread>> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(std::make_unique<ParkedThread>());
  }
  // At least: a sanitizer may start a helper thread of its own along with the first one.
  EXPECT_GE(*valueOf(collect(collector), "mailtally_os_threads"), *before + 3);
}

TEST(RuntimeStatsCollector, LeavesOutOnlyTheThreadsWithoutProc) {
  const auto sink = collect(RuntimeStatsCollector("/nonexistent"));
  EXPECT_FALSE(valueOf(sink, "mailtally_os_threads").has_value());
  // Six descriptors less the thread count: four allocator gauges and the build information.
  EXPECT_EQ(sink.samples.size(), 5u);
}

TEST(RuntimeStatsCollector, FollowsTheAllocator) {
  if (!kGlibcAllocates) {
    GTEST_SKIP() << "malloc is not glibc's in this build";
  }
  const RuntimeStatsCollector collector;
  const auto before = collect(collector);
  // Far above the mmap threshold, so it is mapped on its own.
  constexpr std::size_t kLarge = 64 << 20;
  std::unique_ptr<char[]> large(new char[kLarge]);
  escape(large.get());
  std::vector<std::unique_ptr<char[]>> small;
  // Blocks this small come from an arena instead of their own mappings, so they raise the in-use
  // figure by at least 1000 * 1000 bytes, while the large block shows only in the mmap figure.
  for (int i = 0; i < 1000; ++i) {
    small.emplace_back(new char[1000]);
    escape(small.back().get());
  }
  const auto after = collect(collector);
  EXPECT_GE(*valueOf(after, "mailtally_malloc_mmap_bytes"),
            *valueOf(before, "mailtally_malloc_mmap_bytes") + kLarge);
  EXPECT_GE(*valueOf(after, "mailtally_malloc_in_use_bytes"),
            *valueOf(before, "mailtally_malloc_in_use_bytes") + 1000 * 1000);
  // glibc splits the arena bytes into in use and free, so neither part can exceed the whole. Both
  // sides come from the same scrape.
  EXPECT_GE(*valueOf(after, "mailtally_malloc_arena_bytes"),
            *valueOf(after, "mailtally_malloc_in_use_bytes"));
  EXPECT_GE(*valueOf(after, "mailtally_malloc_arena_bytes"),
            *valueOf(after, "mailtally_malloc_free_bytes"));
}

TEST(RuntimeStatsCollector, LabelsTheBuildWithCompilerAndStandardLibrary) {
  const auto sink = collect(RuntimeStatsCollector());
  // Points into sink.samples, so the sink must stay alive and unchanged while this is used.
  const MetricSample* info = nullptr;
  for (const auto& sample : sink.samples) {
    if (sample.descriptor().fqName() == "mailtally_build_info") {
      info = &sample;
    }
  }
  ASSERT_NE(info, nullptr);
  Metric metric;
  ASSERT_TRUE(info->writeTo(metric).ok());
  // Expects a build by gcc with libstdc++; the versions may vary. The gauge's value turns into N
  // as well, hence the separate check for 1 below.
  EXPECT_EQ(digitsAsN(compactText(metric)),
            R"(label:<name:"compiler" value:"gcc N.N.N" > )"
            R"(label:<name:"stdlib" value:"libstdc++ N" > gauge:<value:N > )");
  EXPECT_EQ(info->value(), 1);
}

TEST(MemstatsJson, IsACompactObjectReadAtTheCall) {
  const std::string before = memstatsJson();
  EXPECT_EQ(digitsAsN(before),
            R"({"arena_bytes":N,"in_use_bytes":N,"mmap_bytes":N,"free_bytes":N,"threads":N})");
  // The shape holds with any allocator; only the growth checked below needs glibc's.
  if (!kGlibcAllocates) {
    return;
  }
  constexpr std::size_t kLarge = 64 << 20;
  std::unique_ptr<char[]> large(new char[kLarge]);
  escape(large.get());
  const std::string after = memstatsJson();
  EXPECT_GE(memberValue(after, "mmap_bytes"), memberValue(before, "mmap_bytes") + kLarge);
}

}  // namespace
}  // namespace mailtally::metrics

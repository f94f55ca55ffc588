// Gzip at level 6 of a scrape-sized text body: GzipWriter on one thread against
// ParallelGzipWriter on a pool of one worker per core. The bodies look like a user table's
// exposition: 28 families of one sample per user, about 17 MB for 10,000 users and 170 MB for
// 100,000.
//
// bytes_per_second counts the input; ratio is compressed size over input size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "platform/base/writer.h"
#include "platform/gzip/gzip_writer.h"
#include "platform/gzip/parallel_gzip_writer.h"

namespace mailtally {
namespace {

constexpr int kColumns = 28;
// The pieces the text encoder hands over: about one family's buffer at a time.
constexpr std::size_t kWriteSize = 256 * 1024;

std::string textBody(std::size_t users) {
  std::mt19937 random(42);
  std::string body;
  body.reserve(users * kColumns * 62);
  for (int column = 0; column < kColumns; ++column) {
    const std::string name = "dovecot_user_column_" + std::to_string(column);
    body += "# HELP " + name + " Value of the user table's column " + std::to_string(column) + "\n";
    body += "# TYPE " + name + " counter\n";
    for (std::size_t user = 0; user < users; ++user) {
      body += name + "{user=\"user" + std::to_string(user) + "@example.net\"} ";
      if (column % 7 == 6) {
        body += "1.7" + std::to_string(10000000 + random() % 90000000) + "e+09\n";
      } else {
        body += std::to_string(random() % (column % 3 == 0 ? 100 : 1000000)) + "\n";
      }
    }
  }
  return body;
}

const std::string& bodyFor(std::size_t users) {
  static std::map<std::size_t, std::string> bodies;
  auto [at, added] = bodies.try_emplace(users);
  if (added) {
    at->second = textBody(users);
  }
  return at->second;
}

class CountingWriter final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override {
    count += bytes.size();
    return {};
  }
  std::size_t count = 0;
};

void report(benchmark::State& state, std::size_t input, std::size_t compressed) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input));
  state.counters["input_MB"] = static_cast<double>(input) / 1e6;
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input);
}

void BM_GzipOneThread(benchmark::State& state) {
  const std::string& body = bodyFor(static_cast<std::size_t>(state.range(0)));
  std::size_t compressed = 0;
  for (auto _ : state) {
    CountingWriter sink;
    auto gzip =
        gzip::GzipWriter::create([&sink](std::string_view bytes) { return sink.write(bytes); });
    for (std::size_t at = 0; at < body.size(); at += kWriteSize) {
      (void)gzip->write(std::string_view(body).substr(at, kWriteSize));
    }
    (void)gzip->finish();
    compressed = sink.count;
  }
  report(state, body.size(), compressed);
}
BENCHMARK(BM_GzipOneThread)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GzipParallel(benchmark::State& state) {
  static tasks::TaskPool workers(tasks::TaskPool::threadsForThisMachine());
  const std::string& body = bodyFor(static_cast<std::size_t>(state.range(0)));
  std::size_t compressed = 0;
  for (auto _ : state) {
    CountingWriter sink;
    auto gzip = gzip::ParallelGzipWriter::create(sink, workers);
    for (std::size_t at = 0; at < body.size(); at += kWriteSize) {
      (void)gzip->write(std::string_view(body).substr(at, kWriteSize));
    }
    (void)gzip->finish();
    compressed = sink.count;
  }
  state.counters["workers"] = static_cast<double>(workers.computeThreadCount());
  report(state, body.size(), compressed);
}
BENCHMARK(BM_GzipParallel)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mailtally

BENCHMARK_MAIN();

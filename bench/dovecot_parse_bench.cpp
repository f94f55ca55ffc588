// Parsing speed of a large per-user table: CollectFromReader over an in-memory reply into a
// batching sink, drained by another thread as the registry would.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "dovecot/stats_query.h"
#include "metrics/gathering/sample_queue.h"
#include "tools/stats_standin/table_generator.h"

namespace {

using mailtally::Result;
using mailtally::dovecot::ByteReader;

// Reads a reply in place, in socket-sized chunks, so that iterations copy nothing up front.
class ViewReader final : public ByteReader {
 public:
  explicit ViewReader(std::string_view text) : text_(text) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t count = std::min({size, text_.size(), std::size_t{65536}});
    std::memcpy(buffer, text_.data(), count);
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;
};

// The value columns of Dovecot 2.3's user table.
constexpr std::size_t kValueColumnCount = 28;

// The stand-in's user table: the 28 value columns of Dovecot 2.3, realistic values.
std::string userTable(std::int64_t users) {
  return mailtally::standin::generateTables(static_cast<std::size_t>(users), 1'797'900'000).user;
}

void BM_ParseUserTable(benchmark::State& state) {
  const std::int64_t users = state.range(0);
  const std::string table = userTable(users);
  std::size_t received = 0;
  // No compute workers: the conversion on the reading thread alone, the figure that shows its
  // own cost; otherwise one worker per core, as the program runs.
  static mailtally::tasks::TaskPool everyCore(mailtally::tasks::TaskPool::threadsForThisMachine());
  static mailtally::tasks::TaskPool inlineOnly(0);
  mailtally::tasks::TaskPool& workers = state.range(1) == 0 ? inlineOnly : everyCore;
  // The line buffer, kept from one parse for the next as the program keeps it.
  static mailtally::MemoryReuse reuse;
  for (auto _ : state) {
    mailtally::metrics::SampleQueue queue;
    std::size_t samples = 0;
    // The sink signs on before the consumer starts, and off before the consumer is joined.
    auto sink = std::make_unique<mailtally::metrics::BatchingSampleSink>(queue);
    std::jthread consumer([&] {
      mailtally::metrics::SampleQueue::Batch batch;
      while (queue.pop(batch)) {
        samples += batch.cellCount();
      }
    });
    ViewReader reader(table);
    const auto status =
        mailtally::dovecot::CollectFromReader(reader, "user", *sink, workers, &reuse);
    sink.reset();
    consumer.join();
    if (!status) {
      state.SkipWithError(status.error().message().c_str());
      break;
    }
    received = samples;
  }
  const double cells = static_cast<double>(users) * kValueColumnCount;
  if (received != static_cast<std::size_t>(cells)) {
    state.SkipWithError("lost samples");
  }
  state.counters["cells/s"] = benchmark::Counter(cells * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(table.size()) * state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(table.size());
}

BENCHMARK(BM_ParseUserTable)
    ->ArgNames({"users", "every_core"})
    ->Args({10'000, 1})
    ->Args({100'000, 1})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

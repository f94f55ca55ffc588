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
#include "metrics/sample_queue.h"

namespace {

using mailtally::Result;
using mailtally::dovecot::ByteReader;

constexpr std::string_view kValueColumns[] = {
    "reset_timestamp",
    "last_update",
    "num_logins",
    "num_cmds",
    "num_connected_sessions",
    "user_cpu",
    "sys_cpu",
    "clock_time",
    "min_faults",
    "maj_faults",
    "vol_cs",
    "invol_cs",
    "disk_input",
    "disk_output",
    "read_count",
    "read_bytes",
    "write_count",
    "write_bytes",
    "mail_lookup_path",
    "mail_lookup_attr",
    "mail_read_count",
    "mail_read_bytes",
    "mail_cache_hits",
    "auth_successes",
    "auth_failures",
    "auth_master_successes",
    "auth_cache_hits",
    "auth_cache_misses",
};
constexpr std::size_t kValueColumnCount = std::size(kValueColumns);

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

std::string userTable(std::int64_t users) {
  std::uint64_t state = 42;
  const auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  std::string table = "user";
  for (const auto column : kValueColumns) {
    table += '\t';
    table += column;
  }
  table += '\n';
  for (std::int64_t user = 0; user < users; ++user) {
    table += "user" + std::to_string(user) + "@example.org";
    table += "\t1700000000\t1700" + std::to_string(100000 + next(900000)) + "." +
             std::to_string(next(1000000));
    for (std::size_t column = 2; column < kValueColumnCount; ++column) {
      table += '\t';
      if (column >= 5 && column <= 7) {  // the CPU and clock times
        table += std::to_string(next(100)) + "." + std::to_string(next(1000000));
      } else {
        table += std::to_string(next(column % 3 == 0 ? 1000000000 : 10000));
      }
    }
    table += '\n';
  }
  table += '\n';
  return table;
}

void BM_ParseUserTable(benchmark::State& state) {
  const std::int64_t users = state.range(0);
  const std::string table = userTable(users);
  std::size_t received = 0;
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
    const auto status = mailtally::dovecot::CollectFromReader(reader, "user", *sink);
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
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

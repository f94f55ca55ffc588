// One whole scrape of a large user table, in process: the stand-in statistics service on a
// UNIX socket, the exporter collector in a registry, gathering, and the text encoder writing
// into a destination that discards the bytes. Beside it, the floors it is measured against:
// reading the raw reply from the socket, and the parts of the scrape alone.
//
// Samples per second count the table's cells; peak_bytes_per_sample is the highest count of
// live heap bytes during one scrape, above the count at its start, per cell.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "bench/heap_accounting.h"
#include "exporter/mailtally.h"
#include "metrics/exposition/gathered_encoding.h"
#include "metrics/gathering/registry.h"
#include "tools/stats_standin/standin_server.h"
#include "tools/stats_standin/table_set.h"
#include "tools/stats_standin/unix_socket.h"

namespace mailtally {
namespace {

// The generated tables have this many value columns.
constexpr std::size_t kUserColumns = 28;

// The stand-in serving generated tables of `users` users, on a thread of its own, for as long
// as the object lives.
class StandinService {
 public:
  explicit StandinService(std::size_t users)
      : directory_(std::filesystem::temp_directory_path() /
                   ("scrape_bench." + std::to_string(::getpid()) + "." + std::to_string(users))),
        tables_(optionsFor(users), 1'700'000'000) {
    std::filesystem::create_directories(directory_);
    socketPath_ = (directory_ / "stats").string();
    auto listener = standin::listenOnUnixSocket(socketPath_);
    auto stop = standin::StopSignal::create();
    if (!listener || !stop) {
      std::fprintf(stderr, "cannot start the stand-in\n");
      std::exit(1);
    }
    listener_ = std::make_unique<standin::FileDescriptor>(std::move(listener).value());
    stop_ = std::make_unique<standin::StopSignal>(std::move(stop).value());
    server_ = std::thread([this] {
      standin::serveUntilStopped(*listener_, tables_, standin::Misbehaving{}, *stop_);
    });
  }
  StandinService(const StandinService&) = delete;
  StandinService& operator=(const StandinService&) = delete;
  ~StandinService() {
    stop_->trigger();
    server_.join();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  const std::string& socketPath() const { return socketPath_; }

 private:
  static standin::StandinOptions optionsFor(std::size_t users) {
    standin::StandinOptions options;
    options.users = users;
    return options;
  }

  std::filesystem::path directory_;
  standin::TableSet tables_;
  std::string socketPath_;
  std::unique_ptr<standin::FileDescriptor> listener_;
  std::unique_ptr<standin::StopSignal> stop_;
  std::thread server_;
};

// One stand-in per table size, kept for the whole run.
const StandinService& standinFor(std::size_t users) {
  static std::map<std::size_t, std::unique_ptr<StandinService>> services;
  auto& service = services[users];
  if (!service) {
    service = std::make_unique<StandinService>(users);
  }
  return *service;
}

class DiscardingWriter final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override {
    written += bytes.size();
    return {};
  }
  std::size_t written = 0;
};

void reportPerSample(benchmark::State& state, std::size_t samples, long long peak) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
  state.counters["peak_bytes_per_sample"] =
      static_cast<double>(peak) / static_cast<double>(samples);
}

// The floor: the request, and the raw reply read until its closing empty line.
void BM_ReadRawReply(benchmark::State& state) {
  const auto users = static_cast<std::size_t>(state.range(0));
  const StandinService& service = standinFor(users);
  std::string buffer(1 << 20, '\0');
  std::size_t replyBytes = 0;
  for (auto _ : state) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, service.socketPath().c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::write(fd, "EXPORT\tuser\n", 12) != 12) {
      state.SkipWithError("cannot query the stand-in");
      break;
    }
    replyBytes = 0;
    char last[2] = {0, 0};
    while (!(last[0] == '\n' && last[1] == '\n')) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got <= 0) {
        break;
      }
      replyBytes += static_cast<std::size_t>(got);
      last[0] = got >= 2 ? buffer[static_cast<std::size_t>(got) - 2] : last[1];
      last[1] = buffer[static_cast<std::size_t>(got) - 1];
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * replyBytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * users * kUserColumns));
}
BENCHMARK(BM_ReadRawReply)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

std::unique_ptr<metrics::MetricRegistry> registryFor(const StandinService& service) {
  auto registry = std::make_unique<metrics::MetricRegistry>();
  registry->mustRegister({exporter::NewMailtally(service.socketPath(), {"user"})});
  return registry;
}

// What one scrape is done with, kept for the next, as the program keeps it.
MemoryReuse reuse;

// A pool of one worker per core (1), as the program has, or the inline executor (0).
tasks::TaskPool& executorFor(std::int64_t pool) {
  static tasks::TaskPool workers(tasks::TaskPool::threadsForThisMachine());
  static tasks::TaskPool inlineExecutor(0);
  return pool == 0 ? inlineExecutor : workers;
}

// The whole scrape: query, parse, gather, encode. Arguments: users, format, and whether the
// rows are converted and the families formatted on the task pool (1) or on the calling thread
// (0).
void BM_Scrape(benchmark::State& state) {
  const auto users = static_cast<std::size_t>(state.range(0));
  const auto format = static_cast<metrics::ExpositionFormat>(state.range(1));
  tasks::TaskPool& executor = executorFor(state.range(2));
  const auto registry = registryFor(standinFor(users));
  const std::size_t samples = users * kUserColumns;
  long long peak = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const long long before = bench::liveHeapBytes();
    bench::resetPeakHeapBytes();
    {
      auto gathered = registry->gather({.executor = executor, .reuse = &reuse});
      if (gathered.error) {
        state.SkipWithError(gathered.error->message().c_str());
        break;
      }
      DiscardingWriter body;
      (void)metrics::encodeGathered(gathered.families, body, format, executor, {.reuse = &reuse});
      bytes = body.written;
    }
    peak = std::max(peak, bench::peakHeapBytes() - before);
  }
  reportPerSample(state, samples, peak);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Scrape)
    ->ArgNames({"users", "format", "pool"})
    ->ArgsProduct({{10000, 100000},
                   {static_cast<int>(metrics::ExpositionFormat::text),
                    static_cast<int>(metrics::ExpositionFormat::protoDelimited)},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Gathering alone, the result freed outside the timing.
void BM_GatherOnly(benchmark::State& state) {
  const auto users = static_cast<std::size_t>(state.range(0));
  const auto registry = registryFor(standinFor(users));
  long long peak = 0;
  for (auto _ : state) {
    const long long before = bench::liveHeapBytes();
    bench::resetPeakHeapBytes();
    auto gathered = registry->gather({.executor = executorFor(1), .reuse = &reuse});
    peak = std::max(peak, bench::peakHeapBytes() - before);
    benchmark::DoNotOptimize(gathered);
    state.PauseTiming();
    gathered = {};
    state.ResumeTiming();
  }
  reportPerSample(state, users * kUserColumns, peak);
}
BENCHMARK(BM_GatherOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encoding alone, of one gathered result.
void BM_EncodeOnly(benchmark::State& state) {
  const auto users = static_cast<std::size_t>(state.range(0));
  const auto registry = registryFor(standinFor(users));
  tasks::TaskPool& executor = executorFor(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto families = registry->gather({.executor = executorFor(1), .reuse = &reuse}).families;
    state.ResumeTiming();
    DiscardingWriter body;
    (void)metrics::encodeGathered(families, body, metrics::ExpositionFormat::text, executor,
                                  {.reuse = &reuse});
    bytes = body.written;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * users * kUserColumns));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeOnly)
    ->ArgNames({"users", "pool"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace mailtally

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Basic authentication at bcrypt cost 10, the usual one: a cached correct password, a bcrypt
// check, and the latency of both while eight threads send wrong passwords as fast as they can.
//
// A correct password that the cache has not seen is made of the right first 72 bytes (all that
// bcrypt reads) and a suffix of its own, so that every iteration pays for bcrypt and succeeds.
// max_ms is the slowest iteration.

#include <benchmark/benchmark.h>
#include <crypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/webconfig/basic_auth.h"
#include "platform/webconfig/basic_credentials_for_tests.h"

namespace mailtally::webconfig {
namespace {

const std::string kPassword(72, 'p');

const std::string& hashOfPassword() {
  static const std::string hash = [] {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt);
    crypt_data data{};
    return std::string(crypt_rn(kPassword.c_str(), salt, &data, sizeof data));
  }();
  return hash;
}

std::map<std::string, std::string, std::less<>> users() {
  return {{"prometheus", hashOfPassword()}};
}

// Wrong passwords from eight threads until it goes.
class Flood {
 public:
  explicit Flood(const BasicAuth& auth) {
    for (int i = 0; i < 8; ++i) {
      threads_.emplace_back([this, &auth] {
        const std::string header = basicAuthorization("prometheus", "wrong");
        while (!stop_.load(std::memory_order_relaxed)) {
          benchmark::DoNotOptimize(auth.check(header));
        }
      });
    }
  }
  ~Flood() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void run(benchmark::State& state, bool cached, bool flood) {
  const BasicAuth auth(users());
  const std::string correct = basicAuthorization("prometheus", kPassword);
  if (!auth.check(correct)) {
    state.SkipWithError("the correct password was refused");
    return;
  }
  std::optional<Flood> wrong;
  if (flood) {
    wrong.emplace(auth);
  }
  double maxSeconds = 0;
  std::int64_t refused = 0;
  std::uint64_t suffix = 0;
  for (auto _ : state) {
    const std::string header =
        cached ? correct : basicAuthorization("prometheus", kPassword + std::to_string(++suffix));
    const auto start = std::chrono::steady_clock::now();
    refused += auth.check(header) ? 0 : 1;
    maxSeconds =
        std::max(maxSeconds,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["max_ms"] = maxSeconds * 1000;
  state.counters["refused"] = static_cast<double>(refused);
}

void BM_CachedPassword(benchmark::State& state) {
  run(state, true, false);
}
void BM_BcryptCheck(benchmark::State& state) {
  run(state, false, false);
}
void BM_CachedPasswordDuringFlood(benchmark::State& state) {
  run(state, true, true);
}
void BM_BcryptCheckDuringFlood(benchmark::State& state) {
  run(state, false, true);
}

BENCHMARK(BM_CachedPassword);
BENCHMARK(BM_BcryptCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedPasswordDuringFlood)->MinTime(2);
BENCHMARK(BM_BcryptCheckDuringFlood)->Unit(benchmark::kMillisecond)->MinTime(5);

}  // namespace
}  // namespace mailtally::webconfig

BENCHMARK_MAIN();

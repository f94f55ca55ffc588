#pragma once

// What every fuzz target shares: the input bound, and a check that stops the run with a message
// when a property fails, in fuzzer and replay builds alike (assert would vanish under NDEBUG).

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace mailtally::fuzz {

// Larger inputs only show what is known already: the readers' own size limits.
inline constexpr std::size_t kMaxInputBytes = 1 << 20;

inline std::string_view inputText(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* file, int line, const char* condition,
                              std::string_view detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %.*s\n", file, line, condition,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace mailtally::fuzz

#define FUZZ_CHECK(condition, detail)                                  \
  do {                                                                 \
    if (!(condition)) {                                                \
      ::mailtally::fuzz::fail(__FILE__, __LINE__, #condition, detail); \
    }                                                                  \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size);

#pragma once

// Waiting for another thread without sleeping, for a moment: waking a sleeping thread takes about
// a hundred microseconds (far more in a virtual machine), longer than the gaps between the pieces
// of work a scrape hands from thread to thread. The spinning thread yields meanwhile, so that
// threads with work to do get the core.

#include <chrono>
#include <thread>

namespace mailtally {

inline constexpr auto kSpinBeforeSleeping = std::chrono::microseconds(200);

// Whether `done()` came true within the moment; the caller sleeps otherwise.
template <typename Done>
bool spinUntil(const Done& done) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeSleeping;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace mailtally

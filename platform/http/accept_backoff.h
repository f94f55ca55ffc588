#pragma once

// How the server waits out failures to accept a connection.

#include <chrono>
#include <string>

namespace mailtally::http {

// Whether an accept failure may go away by itself: the process or the system ran short of
// descriptors, buffers or memory, or a connection died before it was accepted. Any other failure
// ends serving.
bool isTemporaryAcceptError(int errorNumber);

// The delays before retrying: 5 ms, doubled after each consecutive failure, at most 1 s, and
// from 5 ms again after a successful accept.
class AcceptBackoff {
 public:
  std::chrono::milliseconds next();
  void reset() { delay_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds delay_{0};
};

// A delay as durations are written in log lines: "5ms", "640ms", "1s", "1.5s".
std::string formatDelay(std::chrono::milliseconds delay);

}  // namespace mailtally::http

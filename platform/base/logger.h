#pragma once

// The program's logger: every line goes out whole as "YYYY/MM/DD HH:MM:SS message\n" in local
// time, one line at a time even when many threads log at once.

#include <functional>
#include <mutex>
#include <string_view>

namespace mailtally {

class Logger {
 public:
  // Receives each finished line, line feed included.
  using LineWriter = std::function<void(std::string_view line)>;

  explicit Logger(LineWriter writer);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void print(std::string_view message);
  // Logs the message the same way, then ends the process with exit status 1.
  [[noreturn]] void fatal(std::string_view message);

 private:
  LineWriter writer_;
  std::mutex mutex_;
};

// The process-wide logger that writes to standard error.
Logger& standardLogger();

// The line as the logger writes it, for the given seconds since the epoch.
std::string formatLogLine(long long epochSeconds, std::string_view message);

}  // namespace mailtally

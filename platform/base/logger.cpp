/*
 * Stamps a message with the local time and hands the finished line to the logger's writer under
 * its mutex, so no two threads are inside that writer at once. The line is built before the lock
 * is taken, so lines can come out slightly out of time order. The standard logger's writer sends
 * them straight to the standard error descriptor.
 */
#include "platform/base/logger.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace mailtally {

std::string formatLogLine(long long epochSeconds, std::string_view message) {
  const std::time_t seconds = static_cast<std::time_t>(epochSeconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp);
  line.append(message);
  // The stamp ends in a space, so the line is not empty even for an empty message.
  if (line.back() != '\n') {
    line += '\n';
  }
  return line;
}

Logger::Logger(LineWriter writer) : writer_(std::move(writer)) {}

void Logger::print(std::string_view message) {
  const std::string line = formatLogLine(static_cast<long long>(std::time(nullptr)), message);
  std::lock_guard lock(mutex_);
  writer_(line);
}

void Logger::fatal(std::string_view message) {
  print(message);
  std::exit(1);
}

namespace {

void writeAllToStandardError(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // Nowhere left to report a failing standard error.
    }
    // A write may take only part of the line; the rest goes out next round.
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

Logger& standardLogger() {
  static Logger logger(writeAllToStandardError);
  return logger;
}

}  // namespace mailtally

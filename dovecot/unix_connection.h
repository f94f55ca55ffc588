#pragma once

// A client connection to a UNIX-domain stream socket, owned: closed when the object goes away.
// Failures read as the socket layer words them: the step, "unix", the path and the system's
// reason, e.g. "dial unix /run/stats: connect: connection refused" or
// "read unix /run/stats: i/o timeout".

#include <chrono>
#include <string>
#include <string_view>

#include "dovecot/byte_reader.h"
#include "platform/base/result.h"

namespace mailtally::dovecot {

class UnixConnection final : public ByteReader {
 public:
  // Connects to the socket at `path`. Connecting, each write and each read fail with
  // "i/o timeout" once they have waited `timeout` without progress.
  static Result<UnixConnection> dial(const std::string& path, std::chrono::milliseconds timeout);

  UnixConnection(UnixConnection&& other) noexcept;
  UnixConnection& operator=(UnixConnection&& other) noexcept;
  UnixConnection(const UnixConnection&) = delete;
  UnixConnection& operator=(const UnixConnection&) = delete;
  ~UnixConnection() override;

  // Writes all the bytes or fails.
  Status writeAll(std::string_view bytes);
  Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  UnixConnection(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void close();

  int fd_ = -1;
  std::string path_;
};

// The system's text for an errno value in lower case, as in "connection refused".
std::string systemReason(int errorNumber);

}  // namespace mailtally::dovecot

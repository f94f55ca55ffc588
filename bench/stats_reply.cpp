/*
 * Sends one export request over a new UNIX socket connection and counts the reply's bytes until
 * its closing line feeds. The socket object closes the connection on every return, and failures
 * come back as errors carrying the socket path.
 */
#include "bench/stats_reply.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace mailtally::bench {
namespace {

// Owns the descriptor. Copying is deleted because two owners would close the same number twice.
class Socket {
 public:
  Socket() : descriptor_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

// Reads errno, so call it straight after the failed call. In a return statement it runs before
// Socket's destructor, whose close could change errno.
Error systemError(const std::string& what) {
  return Error(what + ": " + std::strerror(errno));
}

bool writeAll(int descriptor, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::send(descriptor, bytes.data() + written, bytes.size() - written, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<std::size_t> readStatsReply(const std::string& socketPath, const std::string& scope) {
  const Socket socket;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes.
  if (socket.descriptor() < 0 || socketPath.size() >= sizeof address.sun_path) {
    return Error("cannot open a socket for " + socketPath);
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const timeval timeout{10, 0};
  ::setsockopt(socket.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(socket.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return systemError("connect " + socketPath);
  }
  if (!writeAll(socket.descriptor(), "EXPORT\t" + scope + "\n")) {
    return systemError("write " + socketPath);
  }
  // The connection stays open after the reply, so its end shows only in the bytes: a lone line
  // feed for an empty level, else the empty line after the table.
  thread_local std::vector<char> buffer(64 * 1024);
  std::size_t total = 0;
  char last = 0;
  char beforeLast = 0;
  for (;;) {
    const ssize_t n = ::recv(socket.descriptor(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return systemError("read " + socketPath);
    }
    if (n == 0) {
      return Error("read " + socketPath + ": the reply ended early");
    }
    total += static_cast<std::size_t>(n);
    // The last two bytes are carried across reads: if one read ends in a line feed and the next
    // brings only a second one, beforeLast comes from the earlier read.
    beforeLast = n >= 2 ? buffer[static_cast<std::size_t>(n) - 2] : last;
    last = buffer[static_cast<std::size_t>(n) - 1];
    // A reply of just "\n" matches through total == 1; "a\n" doesn't, as its line feed follows an
    // 'a'.
    if (last == '\n' && (total == 1 || beforeLast == '\n')) {
      return total;
    }
  }
}

}  // namespace mailtally::bench

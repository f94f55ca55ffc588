#include "dovecot/unix_connection.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace mailtally::dovecot {
namespace {

bool isTimeout(int errorNumber) {
  return errorNumber == EAGAIN || errorNumber == EWOULDBLOCK || errorNumber == EINPROGRESS;
}

// "i/o timeout" for an expired wait, else the system's reason, optionally after the system call.
std::string failureReason(int errorNumber, std::string_view call = {}) {
  if (isTimeout(errorNumber)) {
    return "i/o timeout";
  }
  std::string reason(call);
  if (!reason.empty()) {
    reason += ": ";
  }
  return reason + systemReason(errorNumber);
}

Status setTimeouts(int fd, std::chrono::milliseconds timeout) {
  // A zero timeval would mean "wait for ever".
  const auto micros = std::max<std::chrono::microseconds::rep>(
      std::chrono::duration_cast<std::chrono::microseconds>(timeout).count(), 1000);
  timeval value{};
  value.tv_sec = static_cast<time_t>(micros / 1000000);
  value.tv_usec = static_cast<suseconds_t>(micros % 1000000);
  // On Linux the send timeout also bounds connect() on UNIX sockets while the listener's
  // backlog is full.
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) {
      const int error = errno;
      return Error(systemReason(error));
    }
  }
  return {};
}

}  // namespace

std::string systemReason(int errorNumber) {
  const char* description = ::strerrordesc_np(errorNumber);
  std::string reason =
      description != nullptr ? description : "errno " + std::to_string(errorNumber);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

Result<UnixConnection> UnixConnection::dial(const std::string& path,
                                            std::chrono::milliseconds timeout) {
  const std::string prefix = "dial unix " + path + ": ";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos) {
    return Error(prefix + "connect: " + systemReason(EINVAL));
  }
  std::memcpy(address.sun_path, path.data(), path.size());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int error = errno;
    return Error(prefix + failureReason(error, "socket"));
  }
  UnixConnection connection(fd, path);
  if (auto status = setTimeouts(fd, timeout); !status) {
    return Error(prefix + "setsockopt: " + status.error().message());
  }
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  // An interrupted connect() of a UNIX socket leaves it unconnected, so it is simply retried.
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;  // before the connection's destructor closes the socket
    if (error != EINTR) {
      return Error(prefix + failureReason(error, "connect"));
    }
  }
  return connection;
}

UnixConnection::UnixConnection(UnixConnection&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

UnixConnection& UnixConnection::operator=(UnixConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

UnixConnection::~UnixConnection() {
  close();
}

void UnixConnection::close() {
  if (fd_ >= 0) {
    // Not retried on EINTR: Linux releases the descriptor even then.
    ::close(fd_);
    fd_ = -1;
  }
}

Status UnixConnection::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that has gone away is an error value, not a SIGPIPE.
    const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error("write unix " + path_ + ": " + failureReason(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> UnixConnection::read(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t count = ::recv(fd_, buffer, size, 0);
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      return Error("read unix " + path_ + ": " + failureReason(errno));
    }
  }
}

}  // namespace mailtally::dovecot

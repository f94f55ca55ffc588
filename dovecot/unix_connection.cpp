#include "dovecot/unix_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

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

// A zero timeval would mean "wait for ever", so no bound is below a millisecond.
std::chrono::microseconds waitBound(std::chrono::microseconds wanted) {
  return std::max<std::chrono::microseconds>(wanted, std::chrono::milliseconds(1));
}

Status setBound(int fd, int option, std::chrono::microseconds bound) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(bound.count() / 1000000);
  value.tv_usec = static_cast<suseconds_t>(bound.count() % 1000000);
  if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) {
    const int error = errno;
    return Error(systemReason(error));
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

void UnixConnection::ShutDown::operator()() const noexcept {
  ::shutdown(fd, SHUT_RDWR);
}

Result<UnixConnection> UnixConnection::dial(const std::string& path, const WaitBounds& bounds) {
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
  UnixConnection connection(fd, path, bounds);
  if (bounds.stop.stop_possible()) {
    connection.onStop_ = std::make_unique<std::stop_callback<ShutDown>>(bounds.stop, ShutDown{fd});
  }
  if (auto stopped = connection.checkStopped("dial"); !stopped) {
    return stopped.error();
  }
  // The socket's own time-outs bound each call: connect() too, on Linux, while the listener's
  // backlog is full. With a deadline they are cut to the time left, and reads and writes wait
  // for the socket in ppoll() first, whose time-out is exact where these can end late by a
  // good part of their length.
  auto bound = std::chrono::duration_cast<std::chrono::microseconds>(bounds.timeout);
  if (bounds.deadline) {
    const auto left = connection.timeLeft();
    if (left <= std::chrono::microseconds::zero()) {
      return Error(prefix + failureReason(EAGAIN));
    }
    bound = std::min(bound, left);
  }
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (auto set = setBound(fd, option, waitBound(bound)); !set) {
      return Error(prefix + "setsockopt: " + set.error().message());
    }
  }
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  // An interrupted connect() of a UNIX socket leaves it unconnected, so it is simply retried.
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;  // before the connection's destructor closes the socket
    if (error != EINTR) {
      if (auto stopped = connection.checkStopped("dial"); !stopped) {
        return stopped.error();
      }
      return Error(prefix + failureReason(error, "connect"));
    }
  }
  if (auto stopped = connection.checkStopped("dial"); !stopped) {
    return stopped.error();
  }
  return connection;
}

UnixConnection::UnixConnection(UnixConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      bounds_(std::move(other.bounds_)),
      onStop_(std::move(other.onStop_)),
      stoppedRead_(std::move(other.stoppedRead_)) {}

UnixConnection& UnixConnection::operator=(UnixConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    bounds_ = std::move(other.bounds_);
    onStop_ = std::move(other.onStop_);
    stoppedRead_ = std::move(other.stoppedRead_);
  }
  return *this;
}

UnixConnection::~UnixConnection() {
  close();
}

std::chrono::microseconds UnixConnection::timeLeft() const {
  return std::chrono::ceil<std::chrono::microseconds>(*bounds_.deadline -
                                                      std::chrono::steady_clock::now());
}

Status UnixConnection::awaitReady(short events, std::string_view step) const {
  if (auto stopped = checkStopped(step); !stopped) {
    return stopped;
  }
  if (!bounds_.deadline) {
    return {};
  }
  while (true) {
    const auto left = timeLeft();
    if (left <= std::chrono::microseconds::zero()) {
      return Error(std::string(step) + " unix " + path_ + ": " + failureReason(EAGAIN));
    }
    const auto bound = std::min<std::chrono::microseconds>(bounds_.timeout, left);
    const timespec wait{static_cast<time_t>(bound.count() / 1000000),
                        static_cast<long>(bound.count() % 1000000 * 1000)};
    pollfd socket{fd_, events, 0};
    const int ready = ::ppoll(&socket, 1, &wait, nullptr);
    if (ready > 0) {
      return {};
    }
    const int error = ready == 0 ? EAGAIN : errno;
    if (error != EINTR) {
      return Error(std::string(step) + " unix " + path_ + ": " +
                   failureReason(error, ready == 0 ? "" : "poll"));
    }
  }
}

Status UnixConnection::checkStopped(std::string_view step) const {
  if (bounds_.stop.stop_requested()) {
    return Error(std::string(step) + " unix " + path_ + ": " + std::string(kStoppedReason));
  }
  return {};
}

void UnixConnection::close() {
  onStop_.reset();  // first: once it is gone, no stop can shut down a reused descriptor
  if (fd_ >= 0) {
    // Not retried on EINTR: Linux releases the descriptor even then.
    ::close(fd_);
    fd_ = -1;
  }
}

Status UnixConnection::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    if (auto ready = awaitReady(POLLOUT, "write"); !ready) {
      return ready;
    }
    // MSG_NOSIGNAL: a peer that has gone away is an error value, not a SIGPIPE.
    const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    const int error = errno;
    if (auto stopped = checkStopped("write"); !stopped) {
      return stopped;
    }
    if (written < 0) {
      if (error == EINTR) {
        continue;
      }
      return Error("write unix " + path_ + ": " + failureReason(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> UnixConnection::read(char* buffer, std::size_t size) {
  while (true) {
    if (auto ready = awaitReady(POLLIN, "read"); !ready) {
      return failedRead(ready.error());
    }
    const ssize_t count = ::recv(fd_, buffer, size, 0);
    const int error = errno;
    // A stop shuts the socket down, which reads as the end of the reply: it must not pass for one.
    if (auto stopped = checkStopped("read"); !stopped) {
      return failedRead(stopped.error());
    }
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    if (error != EINTR) {
      return Error("read unix " + path_ + ": " + failureReason(error));
    }
  }
}

Error UnixConnection::failedRead(Error error) {
  if (bounds_.stop.stop_requested()) {
    stoppedRead_ = error;
  }
  return error;
}

}  // namespace mailtally::dovecot

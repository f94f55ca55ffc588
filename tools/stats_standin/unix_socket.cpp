/*
 * Opens a listening UNIX-domain socket, accepts clients on it and moves bytes over the accepted
 * connections. The listener and its clients are non-blocking: send and receive try the system call
 * first and turn to waitFor() only when it would block, where poll() watches the socket and the
 * stop signal together. Interrupted calls are retried or reported as no result, so a signal
 * handler does not look like a lost peer.
 */
#include "tools/stats_standin/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/logger.h"

namespace mailtally::standin {
namespace {

Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte stays reserved for the terminating null, which the copy below includes. On Linux
  // sun_path has 108 bytes, so the longest path is 107.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return Error("socket path \"" + path + "\" must have 1 to " +
                 std::to_string(sizeof address.sun_path - 1) + " bytes");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

FileDescriptor newStreamSocket() {
  return FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

// Removes a socket file that no server answers on any more.
Status removeStaleSocket(const std::string& path, const sockaddr_un& address) {
  struct stat status {};
  // lstat() does not follow links, so a symbolic link at the path is refused as not being a
  // socket, even if it points to one.
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? Status() : Status(systemError("stat " + path, errno));
  }
  if (!S_ISSOCK(status.st_mode)) {
    return Error(path + " exists and is not a socket");
  }
  // This socket is blocking, unlike the listener, so connect() waits for an outcome instead of
  // returning EAGAIN.
  FileDescriptor probe = newStreamSocket();
  if (!probe.valid()) {
    return systemError("socket", errno);
  }
  int connected;
  do {
    connected = ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected == 0) {
    return Error(path + " is in use by a running server");
  }
  // ENOENT means that the file vanished since the lstat(), which is the wanted state anyway.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return systemError("unlink " + path, errno);
  }
  return Status();
}

// Connections are non-blocking: every wait goes through poll() with the stop signal.
constexpr int kNoTimeout = -1;

}  // namespace

Result<FileDescriptor> listenOnUnixSocket(const std::string& path) {
  auto address = socketAddress(path);
  if (!address) {
    return address.error();
  }
  // Has to happen before bind(), which fails with EADDRINUSE when anything exists at the path.
  if (auto removed = removeStaleSocket(path, address.value()); !removed) {
    return removed.error();
  }
  FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) {
    return systemError("socket", errno);
  }
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.value()),
             sizeof address.value()) != 0) {
    return systemError("bind " + path, errno);
  }
  if (::listen(listener.get(), SOMAXCONN) != 0) {
    // Saved first because unlink() may overwrite errno. The file has to go since bind() has
    // already created it.
    const int error = errno;
    ::unlink(path.c_str());
    return systemError("listen " + path, error);
  }
  return listener;
}

std::optional<FileDescriptor> acceptConnection(const FileDescriptor& listener,
                                               const StopSignal& stop,
                                               std::chrono::milliseconds timeout) {
  pollfd waits[2] = {{listener.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
  const int ready = ::poll(waits, 2, static_cast<int>(timeout.count()));
  // The stop signal wins over a client that is waiting at the same time. A timeout and an
  // interrupted poll() also end here.
  if (ready <= 0 || waits[1].revents != 0 || waits[0].revents == 0) {
    return std::nullopt;
  }
  // The flags are given again because on Linux an accepted socket does not inherit them from the
  // listener.
  FileDescriptor client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!client.valid()) {
    const int error = errno;
    // A client that gave up before being accepted, or an interrupted call, is no news.
    if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED) {
      // The pause that follows leaves out the listener, since a client still in the queue would
      // keep it readable and end the wait at once.
      standardLogger().print(systemError("accept", error).message());
      // Out of descriptors or memory: give the other connections a moment to end.
      ::poll(&waits[1], 1, 100);
    }
    return std::nullopt;
  }
  return client;
}

Connection::Wait Connection::waitFor(short events, int timeoutMs) {
  pollfd waits[2] = {{socket_.get(), events, 0}, {stop_.fd(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(waits, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      return Wait::failed;
    }
    if (waits[1].revents != 0) {
      return Wait::stopped;
    }
    // Ready also covers a hang-up or error on the socket; the caller's next send() or recv() then
    // reports it.
    return ready == 0 ? Wait::timedOut : Wait::ready;
  }
}

bool Connection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns writing to a closed peer into an EPIPE error instead of a SIGPIPE, which
    // would by default end the process.
    const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      // A send may take only part: if 4,096 of 10,000 bytes go out, the loop continues with the
      // remaining 5,904.
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || waitFor(POLLOUT, kNoTimeout) != Wait::ready) {
      return false;
    }
  }
  return true;
}

std::size_t Connection::receive(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(socket_.get(), buffer, size, 0);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno == EINTR) {
      continue;
    }
    // The stop signal is looked at only when no data is pending, so bytes that have already
    // arrived are still delivered after it.
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || waitFor(POLLIN, kNoTimeout) != Wait::ready) {
      return 0;
    }
  }
}

bool Connection::pause(std::chrono::milliseconds duration) {
  pollfd wait = {stop_.fd(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    // Recomputed from a fixed deadline, so interruptions do not lengthen the pause. Rounding up
    // matters at the end: 0.4 ms left becomes 1 ms, whereas rounding down would give 0 and return
    // early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return true;
    }
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      return false;
    }
    if (ready < 0 && errno != EINTR) {
      return true;
    }
  }
}

void Connection::waitUntilPeerLeaves() {
  char discard[4096];
  // Relies on receive() returning 0 for a closed peer, an error and a stop alike; each of them
  // ends the loop.
  while (receive(discard, sizeof discard) > 0) {
  }
}

}  // namespace mailtally::standin

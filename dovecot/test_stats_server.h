#pragma once

// A tiny statistics service for tests: listens on a UNIX socket in a fresh temporary directory
// and serves one connection at a time on its own thread. Each connection's request line is
// recorded and handed to the test's handler, which writes whatever reply the test needs.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mailtally::dovecot::testing {

class TestStatsServer {
 public:
  // Gets the accepted connection and its request line (line feed included).
  using Handler = std::function<void(TestStatsServer& server, int fd, const std::string& request)>;

  explicit TestStatsServer(Handler handler) : handler_(std::move(handler)) {
    char directory[] = "/tmp/mailtally-test-XXXXXX";
    if (::mkdtemp(directory) == nullptr || ::pipe(stopPipe_) != 0) {
      throw std::runtime_error("cannot prepare the test server");
    }
    directory_ = directory;
    path_ = directory_ + "/stats";
    listener_ = listenAt(path_, 16);
    thread_ = std::thread([this] { serve(); });
  }

  ~TestStatsServer() {
    (void)!::write(stopPipe_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
  }

  TestStatsServer(const TestStatsServer&) = delete;
  TestStatsServer& operator=(const TestStatsServer&) = delete;

  const std::string& path() const { return path_; }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Handler helpers.
  static void send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written <= 0) {
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // Keeps the connection open until the client closes it or the server stops.
  void holdOpen(int fd) const {
    pollfd waits[] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    while (::poll(waits, 2, -1) >= 0 && (waits[1].revents & POLLIN) == 0) {
      char scratch[256];
      if (::recv(fd, scratch, sizeof scratch, 0) <= 0) {
        return;
      }
    }
  }

  // A listening socket at `path`; for tests that need one without the serving thread.
  static int listenAt(const std::string& path, int backlog) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
      throw std::runtime_error("cannot listen at " + path);
    }
    return fd;
  }

 private:
  void serve() {
    pollfd waits[] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    while (::poll(waits, 2, -1) >= 0 && (waits[1].revents & POLLIN) == 0) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        continue;
      }
      const std::string request = readRequestLine(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      handler_(*this, fd, request);
      ::close(fd);
    }
  }

  // Reads byte by byte so that nothing after the request line is consumed.
  static std::string readRequestLine(int fd) {
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') {
        break;
      }
    }
    return line;
  }

  Handler handler_;
  std::string directory_;
  std::string path_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A handler that answers every request with the same bytes and closes.
inline TestStatsServer::Handler replyWith(std::string reply) {
  return
      [reply](TestStatsServer&, int fd, const std::string&) { TestStatsServer::send(fd, reply); };
}

}  // namespace mailtally::dovecot::testing

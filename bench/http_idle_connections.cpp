// What 10,000 idle keep-alive connections cost the HTTP server, and whether requests still answer
// promptly while they are held: the figure that chose coroutines over a thread per connection.
//
// Each case starts a server in a child process, opens 10,000 connections that each make one
// request and then stay open, and reports the child's resident memory and the latency of a
// landing-page request, a request to a handler that takes 1 s, and a request on one of the idle
// connections. "coroutines" is the real server; "thread_per_connection" is a minimal blocking
// server with one thread per connection, a lower bound on what that design would cost.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/router.h"
#include "platform/http/server.h"

namespace {

constexpr int kIdleConnections = 10000;
constexpr std::string_view kLanding =
    "\n\t\t\t<html>\n\t\t\t<head><title>Mailtally</title></head>\n\t\t\t<body>\n"
    "\t\t\t<h1>Mailtally</h1>\n\t\t\t<p><a href='/metrics'>Metrics</a></p>\n"
    "\t\t\t</body>\n\t\t\t</html>";

class Descriptor {
 public:
  explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  ~Descriptor() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

void raiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

Descriptor connectTo(int port) {
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return socket;
}

// Sends one request and reads its response, whose body has a Content-Length.
bool roundTrip(int socket, std::string_view path) {
  const std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  std::string received;
  char buffer[4096];
  for (;;) {
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const std::size_t field = received.find("Content-Length: ");
      const std::size_t length = field < headEnd ? std::stoul(received.substr(field + 16)) : 0;
      if (received.size() >= headEnd + 4 + length) {
        return received.starts_with("HTTP/1.1 200");
      }
    }
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return false;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

double residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      return std::stod(line.substr(6)) / 1024.0;
    }
  }
  return 0;
}

double millisecondsFor(const std::function<void()>& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// A server in a child process, killed when this goes out of scope.
class ChildServer {
 public:
  // serve runs in the child: it listens, writes the port to the descriptor and serves.
  explicit ChildServer(void (*serve)(int portPipe)) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
      std::perror("pipe");
      std::exit(1);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipeEnds[0]);
      serve(pipeEnds[1]);
      ::_exit(0);
    }
    ::close(pipeEnds[1]);
    if (::read(pipeEnds[0], &port_, sizeof port_) != sizeof port_) {
      std::fprintf(stderr, "child server did not start\n");
      std::exit(1);
    }
    ::close(pipeEnds[0]);
  }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;
  ~ChildServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

void serveWithCoroutines(int portPipe) {
  using namespace mailtally::http;
  Router router;
  (void)router.handle(
      "/", [](const Request&, ResponseWriter& response) { (void)response.write(kLanding); });
  (void)router.handle("/slow", [](const Request&, ResponseWriter& response) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    (void)response.write("slow\n");
  });
  auto listener = Listener::open("127.0.0.1:0");
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().message().c_str());
    return;
  }
  const int port = listener->port();
  (void)::write(portPipe, &port, sizeof port);
  Server server(router.handler());
  (void)server.serve(std::move(listener).value());
}

// The other design, at its leanest: a blocking loop per connection on its own thread.
void serveConnectionOnThread(int socket) {
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLanding.size()) + "\r\n\r\n" +
      std::string(kLanding);
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) {
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = received.find("\r\n\r\n")) != std::string::npos;) {
      const bool slow = received.starts_with("GET /slow");
      received.erase(0, end + 4);
      if (slow) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      (void)::send(socket, response.data(), response.size(), MSG_NOSIGNAL);
    }
  }
  ::close(socket);
}

void serveWithThreadPerConnection(int portPipe) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    std::perror("listen");
    return;
  }
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  (void)::write(portPipe, &port, sizeof port);
  std::vector<std::jthread> threads;  // never joined: the process is killed
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      threads.emplace_back(serveConnectionOnThread, connection);
    }
  }
}

void measure(benchmark::State& state, void (*serve)(int)) {
  raiseDescriptorLimit();
  for (auto _ : state) {
    ChildServer server(serve);
    {
      Descriptor warmUp = connectTo(server.port());
      roundTrip(warmUp.get(), "/");
    }
    const double residentBefore = residentMiB(server.pid());
    std::vector<Descriptor> idle;
    idle.reserve(kIdleConnections);
    for (int i = 0; i < kIdleConnections; ++i) {
      idle.push_back(connectTo(server.port()));
      if (!roundTrip(idle.back().get(), "/")) {
        state.SkipWithError("a request on a new connection failed");
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the server settle
    const double residentIdle = residentMiB(server.pid());

    bool answered = true;
    const double landing = millisecondsFor([&] {
      Descriptor fresh = connectTo(server.port());
      answered &= roundTrip(fresh.get(), "/");
    });
    const double slow = millisecondsFor([&] {
      Descriptor fresh = connectTo(server.port());
      answered &= roundTrip(fresh.get(), "/slow");
    });
    const double reused =
        millisecondsFor([&] { answered &= roundTrip(idle[kIdleConnections / 2].get(), "/"); });
    if (!answered) {
      state.SkipWithError("a timed request failed");
      return;
    }
    state.counters["rss_before_MiB"] = residentBefore;
    state.counters["rss_idle_MiB"] = residentIdle;
    state.counters["KiB_per_connection"] =
        (residentIdle - residentBefore) * 1024 / kIdleConnections;
    state.counters["landing_ms"] = landing;
    state.counters["slow_handler_ms"] = slow;
    state.counters["idle_connection_request_ms"] = reused;
  }
}

}  // namespace

BENCHMARK_CAPTURE(measure, coroutines, serveWithCoroutines)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(measure, thread_per_connection, serveWithThreadPerConnection)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

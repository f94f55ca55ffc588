// mailtally-stats-standin: a stand-in for Dovecot's old-stats service, for trying and testing
// mailtally without a mail server. See --help.

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <iostream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/stats_standin/options.h"
#include "tools/stats_standin/standin_server.h"
#include "tools/stats_standin/stop_signal.h"
#include "tools/stats_standin/table_set.h"
#include "tools/stats_standin/unix_socket.h"

namespace {

using namespace mailtally::standin;

constexpr std::string_view kProgram = "mailtally-stats-standin";

int fail(std::string_view message, int status) {
  std::cerr << kProgram << ": " << message << '\n';
  return status;
}

// Removes the socket file when the stand-in ends, so that a later run finds none.
class SocketFile {
 public:
  explicit SocketFile(std::string path) : path_(std::move(path)) {}
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;
  ~SocketFile() { ::unlink(path_.c_str()); }

 private:
  std::string path_;
};

int run(const StandinOptions& options) {
  // The signals are taken by sigwait below; blocked before any thread starts, so that every
  // thread inherits the mask and none is interrupted by them.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&signals, signal);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto stop = StopSignal::create();
  if (!stop) {
    return fail(stop.error().message(), 1);
  }
  const TableSet tables(options, options.time.value_or(static_cast<long long>(std::time(nullptr))));
  auto listener = listenOnUnixSocket(options.socketPath);
  if (!listener) {
    return fail(listener.error().message(), 1);
  }
  const SocketFile socketFile(options.socketPath);

  std::thread server;
  try {
    server = std::thread(
        [&] { serveUntilStopped(listener.value(), tables, options.misbehaving, stop.value()); });
  } catch (const std::system_error& error) {
    return fail(std::string("cannot start the server thread: ") + error.what(), 1);
  }
  std::cout << kProgram << ": serving " << options.users << " users on " << options.socketPath
            << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  stop->trigger();
  server.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto options = parseOptions(args);
  if (!options) {
    return fail(options.error().message() + "\nTry '" + std::string(kProgram) + " --help'.", 2);
  }
  if (options->showHelp) {
    std::cout << helpText();
    return 0;
  }
  return run(options.value());
}

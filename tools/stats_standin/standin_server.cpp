/*
 * Accepts connections and gives each a thread that runs serveConnection, while the accepting
 * thread also clears away finished ones. The tables, the misbehaviour and the stop signal are
 * shared by reference among all threads. That works because the list of threads is local to
 * serveUntilStopped and each element joins on destruction, so no thread outlives the call.
 */
#include "tools/stats_standin/standin_server.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/base/logger.h"
#include "tools/stats_standin/serve_connection.h"
#include "tools/stats_standin/unix_socket.h"

namespace mailtally::standin {
namespace {

// Owns one running conversation. Destroying it blocks until the conversation has ended.
class ConnectionThread {
 public:
  ConnectionThread(FileDescriptor socket, const TableSet& tables, const Misbehaving& misbehaving,
                   const StopSignal& stop)
      : done_(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = std::thread(
        [socket = std::move(socket), &tables, &misbehaving, &stop, done = done_]() mutable {
          // The move out of the capture is why the lambda is mutable.
          Connection connection(std::move(socket), stop);
          serveConnection(connection, tables, misbehaving);
          // Comes last, so that a join after done() has little left to wait for; the release pairs
          // with the acquire in done().
          done->store(true, std::memory_order_release);
        });
  }
  ConnectionThread(const ConnectionThread&) = delete;
  ConnectionThread& operator=(const ConnectionThread&) = delete;
  ~ConnectionThread() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  bool done() const { return done_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

bool stopRequested(const StopSignal& stop) {
  // A zero timeout makes this a mere look at the descriptor, without waiting.
  pollfd wait = {stop.fd(), POLLIN, 0};
  return ::poll(&wait, 1, 0) > 0;
}

}  // namespace

void serveUntilStopped(const FileDescriptor& listener, const TableSet& tables,
                       const Misbehaving& misbehaving, const StopSignal& stop) {
  // Finished threads are joined as the loop goes, so that their stacks do not pile up.
  std::list<ConnectionThread> threads;
  while (!stopRequested(stop)) {
    threads.remove_if([](const ConnectionThread& thread) { return thread.done(); });
    auto socket = acceptConnection(listener, stop, std::chrono::milliseconds(500));
    if (!socket) {
      continue;
    }
    try {
      threads.emplace_back(std::move(*socket), tables, misbehaving, stop);
    } catch (const std::system_error& error) {
      standardLogger().print(std::string("cannot start a connection thread: ") + error.what());
    }
  }
}

}  // namespace mailtally::standin

#pragma once

// The stand-in's UNIX-domain stream sockets: the listener and the connections it accepts. All
// waiting happens in poll() together with the stop signal, so that nothing blocks a shutdown.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "tools/stats_standin/file_descriptor.h"
#include "tools/stats_standin/stop_signal.h"

namespace mailtally::standin {

// Binds and listens at the path. A stale socket file left by an earlier run is replaced; a
// socket that a live server answers on, or a file that is no socket, is an error.
Result<FileDescriptor> listenOnUnixSocket(const std::string& path);

// Waits for the next connection. An empty result means the wait ended without one: the stop
// signal, a timeout for housekeeping, or a transient accept failure (which is logged).
std::optional<FileDescriptor> acceptConnection(const FileDescriptor& listener,
                                               const StopSignal& stop,
                                               std::chrono::milliseconds timeout);

// One accepted client. Every operation gives up when the stop signal is triggered.
class Connection {
 public:
  Connection(FileDescriptor socket, const StopSignal& stop)
      : socket_(std::move(socket)), stop_(stop) {}

  // Sends every byte; false when the peer went away or the stand-in stops.
  bool sendAll(std::string_view bytes);
  // Reads what has arrived, up to size bytes; 0 when the peer closed, on an error, or on stop.
  std::size_t receive(char* buffer, std::size_t size);
  // Sleeps; false when the stand-in stops meanwhile.
  bool pause(std::chrono::milliseconds duration);
  // Discards whatever the peer sends until it closes its side or the stand-in stops.
  void waitUntilPeerLeaves();

 private:
  enum class Wait { ready, timedOut, stopped, failed };
  Wait waitFor(short events, int timeoutMs);

  FileDescriptor socket_;
  const StopSignal& stop_;
};

}  // namespace mailtally::standin

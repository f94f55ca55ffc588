#pragma once

// A client connection to a UNIX-domain stream socket, owned: closed when the object goes away.
// Failures read as the socket layer words them: the step, "unix", the path and the system's
// reason, e.g. "dial unix /run/stats: connect: connection refused" or
// "read unix /run/stats: i/o timeout".

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "dovecot/byte_reader.h"
#include "platform/base/result.h"

namespace mailtally::dovecot {

// How long connecting, writing and each read may wait without progress. A slow but steady reply
// of any size still goes through.
inline constexpr std::chrono::milliseconds kDefaultIoTimeout{10'000};

// What bounds each wait of a connection (connecting, each write, each read).
struct WaitBounds {
  // The longest wait without progress.
  std::chrono::milliseconds timeout = kDefaultIoTimeout;
  // No wait goes on past it: the one under way fails with "i/o timeout" then, as do later ones.
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  // Once requested, a read or write under way ends at once, and it and every later wait fail.
  // A connect under way waits out its bound: shutting a socket down does not end it, and
  // Dovecot's backlog is seldom full.
  std::stop_token stop{};
};

// The reason of a wait that ended because its stop was requested.
inline constexpr std::string_view kStoppedReason = "the scrape's client went away";

class UnixConnection final : public ByteReader {
 public:
  // Connects to the socket at `path`. Connecting, each write and each read fail with
  // "i/o timeout" once they have waited as long as `bounds` allow.
  static Result<UnixConnection> dial(const std::string& path, const WaitBounds& bounds = {});

  UnixConnection(UnixConnection&& other) noexcept;
  UnixConnection& operator=(UnixConnection&& other) noexcept;
  UnixConnection(const UnixConnection&) = delete;
  UnixConnection& operator=(const UnixConnection&) = delete;
  ~UnixConnection() override;

  // Writes all the bytes or fails.
  Status writeAll(std::string_view bytes);
  Result<std::size_t> read(char* buffer, std::size_t size) override;
  // The failure of the read that the stop ended, if one did.
  const std::optional<Error>& stoppedRead() const { return stoppedRead_; }

 private:
  // Shuts the socket down, which ends a wait under way on it in another thread.
  struct ShutDown {
    int fd;
    void operator()() const noexcept;
  };

  UnixConnection(int fd, std::string path, const WaitBounds& bounds)
      : fd_(fd), path_(std::move(path)), bounds_(bounds) {}
  // Before each read or write: fails when the stop was requested; with a deadline, waits until
  // the socket is ready for `events` or fails once the shorter of the timeout and the time left
  // has passed. `step` names the wait in the error.
  Status awaitReady(short events, std::string_view step) const;
  std::chrono::microseconds timeLeft() const;
  // After a wait: a requested stop fails it whatever it returned.
  Status checkStopped(std::string_view step) const;
  // Passes a read's failure on, noting it when the stop caused it.
  Error failedRead(Error error);
  void close();

  int fd_ = -1;
  std::string path_;
  WaitBounds bounds_;
  std::unique_ptr<std::stop_callback<ShutDown>> onStop_;
  std::optional<Error> stoppedRead_;
};

// The system's text for an errno value in lower case, as in "connection refused".
std::string systemReason(int errorNumber);

}  // namespace mailtally::dovecot

/*
 * Checks systemdListener against real descriptors and environment variables, each case in a forked
 * child so that the test process keeps its own. handOver prepares descriptor 3 in the child,
 * childReport sets the variables, calls systemdListener and puts the outcome into one line of
 * text, and a pipe carries that line back to the parent. Process ids and ports differ from run to
 * run, so the report shows them as $PID and :PORT.
 */
#include "platform/http/systemd_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace mailtally::http {
namespace {

struct Variable {
  const char* name;
  std::string value;  // "$PID" stands for the process that reads it
};

// The search resumes after the inserted text, so a `to` that contains `from` cannot loop: with "1"
// replaced by "11", the text "1" becomes "11" and the search goes on at position 2. `from` must
// not be empty, since an empty string is found at any position.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Port 0, left by the zeroed address, makes the kernel pick a free one, so tests running side by
// side do not collide.
int tcpSocket(bool listening) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (listening) {
    ::listen(descriptor, 4);
  }
  return descriptor;
}

int listeningUnixSocket() {
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sa_family_t family = AF_UNIX;  // binds to a free abstract name
  ::bind(descriptor, reinterpret_cast<const sockaddr*>(&family), sizeof family);
  ::listen(descriptor, 4);
  return descriptor;
}

int pipeEnd() {
  int ends[2];
  (void)::pipe(ends);
  return ends[0];
}

// What the hand-over made of descriptor 3 and the variables, with this process's id as "$PID".
std::string childReport(const std::vector<Variable>& variables) {
  // Taken after the fork, so this is the child's id, the one systemdListener compares with.
  const std::string pid = std::to_string(::getpid());
  for (const Variable& variable : variables) {
    ::setenv(variable.name, replaced(variable.value, "$PID", pid).c_str(), 1);
  }
  Result<Listener> listener = systemdListener();
  std::string report;
  if (!listener) {
    report = replaced(listener.error().message(), pid, "$PID");
  } else {
    const int fd = listener->descriptor();
    report = "fd " + std::to_string(fd) + " on " + listener->address();
    report += (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0 ? ", close-on-exec" : "";
    report += (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 ? ", non-blocking" : "";
    // The kernel chose the port, so the number gives way to a fixed word: ":40123" becomes
    // ":PORT".
    const std::string port = std::to_string(listener->port());
    report = replaced(report, ":" + port, ":PORT");
  }
  // Looked at after success and failure alike; a leftover lengthens the report and so breaks the
  // comparison.
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) {
    if (std::getenv(name) != nullptr) {
      report += std::string("; ") + name + " left";
    }
  }
  return report;
}

// Runs the hand-over in a child process, whose descriptor 3 and environment are its own: the
// descriptor that `makeDescriptor` opens (or none, for -1) goes to 3, the variables are set,
// and what systemdListener made of it comes back as text.
std::string handOver(const std::vector<Variable>& variables,
                     const std::function<int()>& makeDescriptor) {
  int channel[2];
  if (::pipe(channel) != 0) {
    return "pipe failed";
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::fcntl(channel[1], F_DUPFD, 100);  // out of the way of descriptor 3
    ::close(channel[0]);
    ::close(channel[1]);
    // The test process may itself have been started with these set; a case must begin with just
    // the variables it lists.
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) {
      ::unsetenv(name);
    }
    ::close(3);
    if (makeDescriptor) {
      const int descriptor = makeDescriptor();
      // With 3 just closed, the new descriptor may well be 3 itself; dup2 would then change
      // nothing and the close after it would shut the very socket under test.
      if (descriptor != 3) {
        ::dup2(descriptor, 3);
        ::close(descriptor);
      }
    }
    const std::string report = childReport(variables);
    (void)::write(out, report.data(), report.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[512];
  // read returns 0 once no write end is open: the parent closed its own above, and the child's
  // goes with its exit. Draining before waitpid also keeps a long report from blocking the child.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that crashed may have sent nothing or a part, so its text counts only after a normal
  // exit with 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? report : "child failed";
}

const std::vector<Variable> kHandedOver = {{"LISTEN_PID", "$PID"}, {"LISTEN_FDS", "1"}};

TEST(SystemdListener, TakesTheListeningSocketOnDescriptorThree) {
  EXPECT_EQ(handOver(kHandedOver, [] { return tcpSocket(true); }),
            "fd 3 on 127.0.0.1:PORT, close-on-exec, non-blocking");
  // systemd names the sockets too; the names go with the others.
  EXPECT_EQ(handOver({{"LISTEN_PID", "$PID"}, {"LISTEN_FDS", "1"}, {"LISTEN_FDNAMES", "web"}},
                     [] { return tcpSocket(true); }),
            "fd 3 on 127.0.0.1:PORT, close-on-exec, non-blocking");
}

// The descriptor is a listening TCP socket throughout, so each refusal comes from the variables
// alone. "-$PID" and "$PID " probe the strict number check, and a LISTEN_PID of 1 plays variables
// meant for another process.
TEST(SystemdListener, RefusesWhatWasNotHandedOverToThisProcess) {
  const auto listening = [] { return tcpSocket(true); };
  const struct {
    std::vector<Variable> variables;
    std::string error;
  } cases[] = {
      {{}, "systemd socket: none handed over: LISTEN_PID is not set"},
      {{{"LISTEN_FDS", "1"}}, "systemd socket: none handed over: LISTEN_PID is not set"},
      {{{"LISTEN_PID", "1"}, {"LISTEN_FDS", "1"}},
       "systemd socket: none handed over: LISTEN_PID is 1, not this process ($PID)"},
      {{{"LISTEN_PID", "-$PID"}, {"LISTEN_FDS", "1"}},
       "systemd socket: none handed over: LISTEN_PID is \"-$PID\", not a process id"},
      {{{"LISTEN_PID", "$PID "}, {"LISTEN_FDS", "1"}},
       "systemd socket: none handed over: LISTEN_PID is \"$PID \", not a process id"},
      {{{"LISTEN_PID", "$PID"}}, "systemd socket: none handed over: LISTEN_FDS is not set"},
      {{{"LISTEN_PID", "$PID"}, {"LISTEN_FDS", "0"}},
       "systemd socket: none handed over: LISTEN_FDS is 0"},
      {{{"LISTEN_PID", "$PID"}, {"LISTEN_FDS", ""}},
       "systemd socket: none handed over: LISTEN_FDS is \"\", not a number"},
      {{{"LISTEN_PID", "$PID"}, {"LISTEN_FDS", "2"}},
       "systemd socket: 2 sockets handed over, only one can be served"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handOver(c.variables, listening), c.error);
  }
}

// Here the variables are right and descriptor 3 is not. The null function leaves 3 closed, hence
// "bad file descriptor".
TEST(SystemdListener, RefusesADescriptorItCannotServe) {
  const struct {
    const char* what;
    std::function<int()> makeDescriptor;
    std::string error;
  } cases[] = {
      {"nothing", nullptr, "systemd socket: descriptor 3: bad file descriptor"},
      {"a pipe", pipeEnd, "systemd socket: descriptor 3: socket operation on non-socket"},
      {"a bound TCP socket", [] { return tcpSocket(false); },
       "systemd socket: descriptor 3: not a listening stream socket"},
      {"a UDP socket", [] { return ::socket(AF_INET, SOCK_DGRAM, 0); },
       "systemd socket: descriptor 3: not a listening stream socket"},
      {"a listening UNIX socket", listeningUnixSocket,
       "systemd socket: descriptor 3: not a TCP socket"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handOver(kHandedOver, c.makeDescriptor), c.error) << c.what;
  }
}

}  // namespace
}  // namespace mailtally::http

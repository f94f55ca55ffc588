// The client of the end-to-end scrape benchmark: scrapes several HTTP servers in turn over one
// kept-alive connection each, as Prometheus does, and prints one line per scrape:
//
//   NAME ROUND TTFB_SECONDS TOTAL_SECONDS BODY_BYTES CPU_SECONDS
//
// TTFB is the time from sending the request to the first byte of the answer, TOTAL to its last
// byte. The body is read whole and dropped; a gzip body stays compressed. CPU_SECONDS is the
// user and system time the server's process spent meanwhile (its CPU-time clock, to the
// nanosecond: the clock ticks of /proc/PID/stat are 10 ms, as long as a small scrape), or "-"
// without a PID. Each round starts with the next target, so that no
// server always follows the same one.
//
// A target written NAME=tls:PORT[:PID] is scraped over TLS, trusting the certificates of
// --tls-ca; --basic-auth=USER:PASSWORD sends that Authorization header to every target.
//
// Usage: scrape_client --format=text|protobuf|gzip [--rounds=N] [--warmup=N] [--path=PATH]
//                      [--tls-ca=PEM] [--basic-auth=USER:PASSWORD] NAME=[tls:]PORT[:PID]...

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One kept-alive connection: a socket, and the TLS session over it for a TLS target.
struct Connection {
  // Stays -1 until connectTo returns a connected one.
  int descriptor = -1;
  // Null for a plain target. receive and sendAll choose between OpenSSL and the bare socket by
  // this pointer alone, and disconnect frees it.
  SSL* tls = nullptr;
};

struct Target {
  std::string name;
  int port = 0;
  int pid = 0;  // 0: no CPU time is read
  bool tls = false;
  Connection connection;
};

// Both times count from the same instant, taken just before the request is sent. bodyBytes leaves
// out the head and the chunk framing.
struct Timing {
  double ttfb = 0;
  double total = 0;
  std::size_t bodyBytes = 0;
};

// Ends the process with status 1, so callers go on without an error path of their own. One failed
// scrape therefore stops the whole run.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "scrape_client: %s\n", message.c_str());
  std::exit(1);
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// User and system time of a process, all its threads, in seconds.
double cpuSeconds(int pid) {
  // The process is read before and after each scrape and only the difference is printed, so the
  // clock's starting point does not matter. 2 s and 500000000 ns give 2.5.
  clockid_t clock{};
  timespec time{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &time) != 0) {
    fail("cannot read the CPU time of process " + std::to_string(pid));
  }
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

int connectSocket(int port) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (descriptor < 0 ||
      ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  // Without this the kernel may hold back a small segment while earlier data is unacknowledged,
  // and that wait would count in the scrape's time.
  const int one = 1;
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A bound on every wait: the largest scrape takes seconds, not minutes.
  const timeval timeout{120, 0};
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return descriptor;
}

// Returns only after the TLS handshake is done. Callers connect outside the timed span, so neither
// TCP nor TLS setup shows up in TTFB or TOTAL.
Connection connectTo(const Target& target, SSL_CTX* context) {
  Connection connection{connectSocket(target.port), nullptr};
  if (!target.tls) {
    return connection;
  }
  if (context == nullptr) {
    fail("a TLS target needs --tls-ca");
  }
  connection.tls = SSL_new(context);
  SSL_set_fd(connection.tls, connection.descriptor);
  // The name the server's certificate must match. It has to be set before SSL_connect, which does
  // the check.
  SSL_set1_host(connection.tls, "127.0.0.1");
  if (SSL_connect(connection.tls) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    fail("TLS handshake with 127.0.0.1:" + std::to_string(target.port) + ": " + reason);
  }
  return connection;
}

// The session goes first, while its socket is still open. SSL_set_fd leaves ownership of the
// descriptor with the caller, so it is closed here for TLS targets too.
void disconnect(Connection& connection) {
  if (connection.tls != nullptr) {
    SSL_free(connection.tls);
    connection.tls = nullptr;
  }
  ::close(connection.descriptor);
}

// Gives both kinds of connection the result convention of recv: a positive count, 0 for an orderly
// end, -1 for a failure. SSL_read takes an int length, hence the cap on size.
ssize_t receive(const Connection& connection, char* into, std::size_t size) {
  if (connection.tls != nullptr) {
    const int n =
        SSL_read(connection.tls, into, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    return n > 0 ? n : (SSL_get_error(connection.tls, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  ssize_t n = 0;
  // A signal that interrupts the wait is no failure; the read is started again.
  do {
    n = ::recv(connection.descriptor, into, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// An HTTP/1.1 response read off a socket: head, then a body framed by Content-Length or chunks.
class ResponseReader {
 public:
  // One buffer of 1 MiB serves every answer, so no buffer is allocated within a timed scrape.
  ResponseReader() : buffer_(1 << 20) {}

  // Takes one whole answer off the connection. `sent` must be taken before the request goes out,
  // as both times are measured from it. Anything malformed or cut short ends the program through
  // fail.
  Timing read(const Connection& connection, Clock::time_point sent) {
    connection_ = &connection;
    begin_ = end_ = 0;
    Timing timing;
    // The first fill waits for the server. The time is taken right after it, before any parsing,
    // so TTFB holds only the wait and one read.
    if (!fill()) {
      fail("the server closed the connection");
    }
    timing.ttfb = secondsBetween(sent, Clock::now());
    const std::string status = line();
    if (!status.starts_with("HTTP/1.1 200")) {
      fail("unexpected answer: " + status);
    }
    // Optional, so that a length of 0, a valid empty body, differs from a missing header.
    std::optional<std::size_t> length;
    bool chunked = false;
    // The reader is shared by all targets, so the flag of the previous answer must be cleared.
    closeAfter_ = false;
    for (std::string header = line(); !header.empty(); header = line()) {
      // Header names are case-insensitive, so "Content-Length: 512" is matched as "content-length:
      // 512". The number starts at offset 15, and strtoull skips the blank before it.
      const std::string lower = lowerCase(header);
      if (lower.starts_with("content-length:")) {
        length = std::strtoull(lower.c_str() + 15, nullptr, 10);
      } else if (lower.starts_with("transfer-encoding:") && lower.ends_with("chunked")) {
        chunked = true;
      } else if (lower.starts_with("connection:") && lower.ends_with("close")) {
        closeAfter_ = true;
      }
    }
    // Chunked framing takes precedence when a length is given as well.
    if (chunked) {
      for (;;) {
        // The chunk size is hexadecimal: "1a" is 26 bytes. Parsing stops at the first other
        // character, so an extension after ";" is ignored. Size 0 marks the last chunk.
        const std::size_t size = std::strtoull(line().c_str(), nullptr, 16);
        if (size == 0) {
          break;
        }
        skip(size);
        timing.bodyBytes += size;
        // Each chunk's data is followed by its own CR LF, read here as an empty line. Left in
        // place, it would be parsed as the next size, giving 0 and ending the body early.
        line();
      }
      // Trailer fields, up to the empty line.
      while (!line().empty()) {
      }
    } else if (length) {
      skip(*length);
      timing.bodyBytes = *length;
    } else {
      fail("an answer without a length");
    }
    // Only one request is outstanding per connection, so nothing may follow its answer. The next
    // read resets the buffer and would drop such bytes unnoticed.
    if (begin_ != end_) {
      fail("bytes after the answer");
    }
    timing.total = secondsBetween(sent, Clock::now());
    return timing;
  }

  bool closeAfter() const { return closeAfter_; }

 private:
  // Converts ASCII letters only, independent of the locale.
  static std::string lowerCase(std::string text) {
    for (char& c : text) {
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return text;
  }

  // Reads once, blocking until some bytes arrive; false on end, error or timeout. Callers come
  // here only with the buffer used up, so the indexes go back to 0 and the whole buffer is free.
  bool fill() {
    if (begin_ == end_) {
      begin_ = end_ = 0;
    }
    const ssize_t n = receive(*connection_, buffer_.data() + end_, buffer_.size() - end_);
    if (n <= 0) {
      return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
  }

  // One line without its CR LF.
  std::string line() {
    // A line may span several reads: "ab" at the end of one and "c" with CR LF in the next give
    // "abc". What is there is moved into text before the buffer is refilled.
    std::string text;
    for (;;) {
      const char* start = buffer_.data() + begin_;
      const void* found = std::memchr(start, '\n', end_ - begin_);
      if (found != nullptr) {
        const auto* newline = static_cast<const char*>(found);
        text.append(start, newline);
        begin_ += static_cast<std::size_t>(newline - start) + 1;
        break;
      }
      text.append(start, end_ - begin_);
      begin_ = end_;
      if (!fill()) {
        fail("the answer ended within a line");
      }
    }
    // Checked on the joined text, so a CR that ended one read and an LF that began the next are
    // still handled.
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
    }
    return text;
  }

  // Passes over body bytes without copying them, refilling whenever the buffer runs out, so a body
  // may be far larger than the buffer.
  void skip(std::size_t count) {
    while (count > 0) {
      if (begin_ == end_ && !fill()) {
        fail("the answer ended within the body");
      }
      const std::size_t taken = std::min(count, end_ - begin_);
      begin_ += taken;
      count -= taken;
    }
  }

  std::vector<char> buffer_;
  const Connection* connection_ = nullptr;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool closeAfter_ = false;
};

std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock appends. For 5
  // bytes that is 4 * 2 + 1 = 9; the resize to the returned length of 8 drops the NUL.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

// Built once and sent unchanged to every target in every round, so all servers answer the same
// question. The gzip format is the text format with compression accepted.
std::string requestFor(std::string_view format, std::string_view path, std::string_view basicAuth) {
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!basicAuth.empty()) {
    request += "Authorization: Basic " + base64(basicAuth) + "\r\n";
  }
  if (format == "protobuf") {
    request +=
        "Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
        "encoding=delimited\r\n";
  } else {
    request += "Accept: text/plain;version=0.0.4\r\n";
  }
  if (format == "gzip") {
    request += "Accept-Encoding: gzip\r\n";
  }
  return request + "\r\n";
}

// A send may take only part of the bytes, so it goes on from where the last one stopped.
// MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE.
void sendAll(const Connection& connection, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        connection.tls != nullptr
            ? SSL_write(connection.tls, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
            : ::send(connection.descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      fail(std::string("cannot send the request: ") + std::strerror(errno));
    }
    sent += static_cast<std::size_t>(n);
  }
}

// "a=tls:9443:812" gives name "a", TLS, port 9443 and PID 812. The "tls:" is removed first, so the
// next colon can only be the one before the PID.
Target parseTarget(std::string_view text) {
  Target target;
  const auto equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    fail("a target is NAME=PORT[:PID], got " + std::string(text));
  }
  target.name = std::string(text.substr(0, equals));
  std::string rest(text.substr(equals + 1));
  if (rest.starts_with("tls:")) {
    target.tls = true;
    rest.erase(0, 4);
  }
  // atoi stops at the colon and gives 0 for text that is no number, which the range check below
  // refuses.
  target.port = std::atoi(rest.c_str());
  if (const auto colon = rest.find(':'); colon != std::string::npos) {
    target.pid = std::atoi(rest.c_str() + colon + 1);
  }
  if (target.port <= 0 || target.port > 65535) {
    fail("bad port in " + std::string(text));
  }
  return target;
}

}  // namespace

int main(int argc, char** argv) {
  std::string format = "text";
  std::string path = "/metrics";
  int rounds = 5;
  int warmup = 1;
  std::string tlsCa;
  std::string basicAuth;
  std::vector<Target> targets;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--format=")) {
      format = arg.substr(9);
    } else if (arg.starts_with("--rounds=")) {
      rounds = std::atoi(argv[i] + 9);
    } else if (arg.starts_with("--warmup=")) {
      warmup = std::atoi(argv[i] + 9);
    } else if (arg.starts_with("--path=")) {
      path = arg.substr(7);
    } else if (arg.starts_with("--tls-ca=")) {
      tlsCa = arg.substr(9);
    } else if (arg.starts_with("--basic-auth=")) {
      basicAuth = arg.substr(13);
    } else {
      targets.push_back(parseTarget(arg));
    }
  }
  // Wrong usage ends with status 2, failures during the run with 1.
  if (targets.empty() || rounds < 1 || rounds > 1000 || warmup < 0 ||
      (format != "text" && format != "protobuf" && format != "gzip")) {
    std::fprintf(stderr,
                 "usage: scrape_client --format=text|protobuf|gzip [--rounds=N] [--warmup=N] "
                 "[--path=PATH] [--tls-ca=PEM] [--basic-auth=USER:PASSWORD] "
                 "NAME=[tls:]PORT[:PID]...\n");
    return 2;
  }
  // Stays null without --tls-ca. connectTo then refuses TLS targets, and SSL_CTX_free accepts
  // null.
  SSL_CTX* context = nullptr;
  if (!tlsCa.empty()) {
    context = SSL_CTX_new(TLS_client_method());
    if (SSL_CTX_load_verify_locations(context, tlsCa.c_str(), nullptr) != 1) {
      fail("cannot read the CA file " + tlsCa);
    }
    // An OpenSSL client does not reject an unverified certificate by default; this makes the
    // handshake fail on one.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Whole records at a time, as a buffered client such as Prometheus reads them.
    SSL_CTX_set_read_ahead(context, 1);
  }
  const std::string request = requestFor(format, path, basicAuth);
  ResponseReader reader;
  for (auto& target : targets) {
    target.connection = connectTo(target, context);
  }
  // Warm-up rounds have negative numbers: with a warmup of 2 and 5 rounds, it runs from -2 to 4
  // and prints 0 to 4.
  for (int round = -warmup; round < rounds; ++round) {
    for (std::size_t k = 0; k < targets.size(); ++k) {
      // Adding warmup keeps the index from going negative. With three targets and a warmup of 1,
      // round -1 starts at target 0, round 0 at 1, round 1 at 2 and round 2 at 0 again.
      Target& target = targets[(static_cast<std::size_t>(round + warmup) + k) % targets.size()];
      const double cpuBefore = target.pid != 0 ? cpuSeconds(target.pid) : 0;
      const auto sent = Clock::now();
      sendAll(target.connection, request);
      const Timing timing = reader.read(target.connection, sent);
      const double cpuAfter = target.pid != 0 ? cpuSeconds(target.pid) : 0;
      // Reconnects only after the time and CPU readings, so the handshake is charged to no scrape.
      // It comes before the warm-up check because the next round needs the connection either way.
      if (reader.closeAfter()) {
        disconnect(target.connection);
        target.connection = connectTo(target, context);
      }
      if (round < 0) {
        continue;
      }
      std::string cpu = "-";
      if (target.pid != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", cpuAfter - cpuBefore);
        cpu = text;
      }
      std::printf("%s %d %.6f %.6f %zu %s\n", target.name.c_str(), round, timing.ttfb, timing.total,
                  timing.bodyBytes, cpu.c_str());
      // Each line reaches a pipe at once, and the lines already printed survive a later failure.
      std::fflush(stdout);
    }
  }
  for (auto& target : targets) {
    disconnect(target.connection);
  }
  SSL_CTX_free(context);
  return 0;
}

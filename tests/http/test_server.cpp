// A small server for the end-to-end tests of the HTTP layer: a few handlers that show its
// behaviour (small, streamed, slow, compressed and endless bodies) behind the router.
//
// Usage: http_test_server [--listen=ADDRESS] [--fd-limit=N] [--handler-idle-ms=N]
//                         [--tls-cert=PEM --tls-key=PEM]
// With a certificate and key it speaks TLS only. Prints "listening on PORT" once it accepts
// connections; a listening error is logged and ends the process with status 1, as in the real
// program.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/logger.h"
#include "platform/gzip/gzip_writer.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/http/serving_policy.h"

namespace {

using mailtally::Status;
using mailtally::http::Handler;
using mailtally::http::Request;
using mailtally::http::ResponseWriter;

// Serves a fixed set of routes, each showing one kind of response. main turns the flags into
// settings, fills the router, builds a TLS policy if a certificate was named, opens the listener,
// prints its port and then hands control to the server. Handlers write their body through the
// response writer, and the looping ones stop producing as soon as a write fails. They keep no
// state between requests: a response depends on the request and on values fixed at startup.
constexpr std::string_view kLanding =
    "\n\t\t\t<html>\n\t\t\t<head><title>Test</title></head>\n\t\t\t<body>\n"
    "\t\t\t<h1>Test</h1>\n\t\t\t<p><a href='/metrics'>Metrics</a></p>\n"
    "\t\t\t</body>\n\t\t\t</html>";
// Shared by /large and /gzip, whose lines run from 0 to 19999. At 51 bytes a line the uncompressed
// body comes to 1,020,000 bytes.
constexpr int kLargeLines = 20000;

// Line i of the large body; the tests build the same text.
std::string largeLine(int i) {
  char line[64];
  std::snprintf(line, sizeof line, "line %06d of the large streamed body, padded....\n", i);
  return line;
}

// Reads the digits after the key in the undecoded query: ms=250&x=1 gives 250, because atol stops
// at the ampersand. The fallback covers only a missing key; "ms=" without digits gives 0.
long queryNumber(const Request& request, std::string_view name, long fallback) {
  const std::string key = std::string(name) + "=";
  const std::size_t at = request.rawQuery.find(key);
  return at == std::string::npos ? fallback : std::atol(request.rawQuery.c_str() + at + key.size());
}

void serveLarge(const Request&, ResponseWriter& response) {
  for (int i = 0; i < kLargeLines; ++i) {
    if (!response.write(largeLine(i))) {
      return;
    }
  }
}

void serveGzip(const Request&, ResponseWriter& response) {
  // Set before any body byte is written, since HTTP sends the headers ahead of the body.
  response.headers().set("Content-Type", "text/plain; charset=utf-8");
  response.headers().set("Content-Encoding", "gzip");
  // The callback holds the response by reference, so the writer must not outlive this call.
  auto writer = mailtally::gzip::GzipWriter::create(
      [&response](std::string_view bytes) { return response.write(bytes); });
  if (!writer) {
    return;
  }
  for (int i = 0; i < kLargeLines; ++i) {
    if (!writer->write(largeLine(i))) {
      // Leaves the loop but not the function, so finish() is called after a failed write too.
      break;
    }
  }
  (void)writer->finish();
}

void serveSlow(const Request& request, ResponseWriter& response) {
  std::this_thread::sleep_for(std::chrono::milliseconds(queryNumber(request, "ms", 1000)));
  (void)response.write("slow\n");
}

// Writes until the client goes away (or 1 GiB have gone out).
void serveEndless(const Request&, ResponseWriter& response) {
  // Built once and sent up to 16,384 times, so the loop needs only 64 KiB for its data.
  const std::string block(64 * 1024, 'e');
  for (int i = 0; i < 16 * 1024; ++i) {
    if (!response.write(block)) {
      return;
    }
  }
}

// The first value of the header named by ?name=, to show first-occurrence lookup.
void serveHeader(const Request& request, ResponseWriter& response) {
  const std::size_t at = request.rawQuery.find("name=");
  // Takes the rest of the query undecoded, so name has to be the last parameter.
  const std::string name = at == std::string::npos ? "" : request.rawQuery.substr(at + 5);
  (void)response.write(std::string(request.header(name).value_or("(none)")) + "\n");
}

Handler text(std::string body) {
  // Captured by value, because the handler runs long after text() has returned.
  return [body](const Request&, ResponseWriter& response) { (void)response.write(body); };
}

}  // namespace

int main(int argc, char** argv) {
  // Port 0 lets the system pick a free port, which is why the port is printed below.
  std::string address = "127.0.0.1:0";
  mailtally::http::ServerOptions options;
  mailtally::http::TlsSettings tls;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--listen=")) {
      address = argument.substr(9);
    } else if (argument.starts_with("--fd-limit=")) {
      const rlimit limit{std::strtoul(argv[i] + 11, nullptr, 10), RLIM_INFINITY};
      rlimit current{};
      getrlimit(RLIMIT_NOFILE, &current);
      // setrlimit sets both limits at once, so the current hard limit is passed back and only the
      // soft one changes.
      const rlimit lowered{limit.rlim_cur, current.rlim_max};
      setrlimit(RLIMIT_NOFILE, &lowered);
    } else if (argument.starts_with("--handler-idle-ms=")) {
      options.handlerIdleLifetime = std::chrono::milliseconds(std::atol(argv[i] + 18));
    } else if (argument.starts_with("--tls-cert=")) {
      tls.certificateFile = argument.substr(11);
    } else if (argument.starts_with("--tls-key=")) {
      tls.keyFile = argument.substr(10);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  mailtally::http::Router router;
  const auto install = [&router](std::string_view pattern, Handler handler) {
    if (Status status = router.handle(pattern, std::move(handler)); !status) {
      mailtally::standardLogger().fatal(status.error().message());
    }
  };
  install("/", text(std::string(kLanding)));
  install("/exact", text("exact\n"));
  install("/stats/", [](const Request& request, ResponseWriter& response) {
    (void)response.write("stats " + request.path + "\n");
  });
  install("example.com/host", text("host\n"));
  install("/large", serveLarge);
  install("/gzip", serveGzip);
  install("/slow", serveSlow);
  install("/endless", serveEndless);
  install("/header", serveHeader);

  // The certificate alone decides between TLS and plain HTTP.
  if (!tls.certificateFile.empty()) {
    auto context = mailtally::http::makeTlsContext(tls);
    if (!context) {
      mailtally::standardLogger().fatal(context.error().message());
    }
    auto policy = std::make_shared<mailtally::http::ServingPolicy>();
    policy->tls = std::move(context).value();
    // Each call returns the same policy, shared as const so that its users cannot alter it.
    options.policy = [policy = std::shared_ptr<const mailtally::http::ServingPolicy>(policy)] {
      return policy;
    };
  }

  auto listener = mailtally::http::Listener::open(address);
  if (!listener) {
    mailtally::standardLogger().fatal(listener.error().message());
  }
  std::printf("listening on %d\n", listener->port());
  // Output to a pipe is buffered, and the process keeps running, so without the flush a waiting
  // test might not see the port.
  std::fflush(stdout);
  mailtally::http::Server server(router.handler(), options);
  // Control passes this line only when serving has ended, which is reported as fatal.
  const Status served = server.serve(std::move(listener).value());
  mailtally::standardLogger().fatal(served.error().message());
}

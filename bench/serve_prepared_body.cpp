// The floor under a scrape's time: the HTTP server answering every request with a body prepared
// in advance (a scrape of mailtally saved with curl), written in the pieces the metrics endpoint
// would write, one per family. With --socket it first reads the statistics service's reply as a
// scrape does, and with a gzip Accept-Encoding it compresses the body afresh, on one thread.
// Timing a request of this and one of the real endpoint shows what gathering and encoding add on
// top of reading the table and moving the bytes.
//
// Usage: serve_prepared_body --listen=ADDRESS --body=FILE [--protobuf-body=FILE]
//                            [--socket=PATH] [--scope=SCOPE] [--gzip-level=N]
//
// --body is a text-format scrape; --protobuf-body a length-delimited one, sent when the Accept
// header asks for protobuf. Prints "listening on PORT" once it accepts connections; SIGINT or
// SIGTERM ends it.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bench/prepared_body.h"
#include "bench/stats_reply.h"
#include "platform/http/listener.h"
#include "platform/http/server.h"

namespace {

using namespace mailtally;

constexpr std::string_view kTextType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kDelimitedType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";

std::string optionValue(int argc, char** argv, std::string_view name, std::string fallback = "") {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(prefix)) {
      return std::string(arg.substr(prefix.size()));
    }
  }
  return fallback;
}

struct Floor {
  bench::PreparedBody text;
  std::optional<bench::PreparedBody> delimited;
  std::string socketPath;  // empty: no statistics reply is read
  std::string scope;
  int gzipLevel = 6;

  void serve(const http::Request& request, http::ResponseWriter& response) const {
    if (!socketPath.empty()) {
      if (auto reply = bench::readStatsReply(socketPath, scope); !reply) {
        http::writeError(response, reply.error().message(), 500);
        return;
      }
    }
    const bool wantsProtobuf =
        delimited && request.header("Accept").value_or("").find(
                         "application/vnd.google.protobuf") != std::string_view::npos;
    response.headers().set("Content-Type", wantsProtobuf ? kDelimitedType : kTextType);
    const bench::PreparedBody& body = wantsProtobuf ? *delimited : text;
    if (request.header("Accept-Encoding").value_or("").find("gzip") != std::string_view::npos) {
      bench::writeGzipped(body, gzipLevel, response);
    } else {
      bench::writePieces(body, response);
    }
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: serve_prepared_body --listen=ADDRESS --body=FILE [--protobuf-body=FILE] "
               "[--socket=PATH] [--scope=SCOPE] [--gzip-level=N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string listen = optionValue(argc, argv, "listen");
  const std::string textPath = optionValue(argc, argv, "body");
  const std::string delimitedPath = optionValue(argc, argv, "protobuf-body");
  const int gzipLevel = std::atoi(optionValue(argc, argv, "gzip-level", "6").c_str());
  if (listen.empty() || textPath.empty() || gzipLevel < 1 || gzipLevel > 9) {
    return usage();
  }
  Floor floor;
  auto text = bench::loadTextBody(textPath);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message().c_str());
    return 1;
  }
  floor.text = std::move(text).value();
  if (!delimitedPath.empty()) {
    auto delimited = bench::loadDelimitedBody(delimitedPath);
    if (!delimited) {
      std::fprintf(stderr, "%s\n", delimited.error().message().c_str());
      return 1;
    }
    floor.delimited = std::move(delimited).value();
  }
  floor.socketPath = optionValue(argc, argv, "socket");
  floor.scope = optionValue(argc, argv, "scope", "user");
  floor.gzipLevel = gzipLevel;

  auto listener = http::Listener::open(listen);
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().message().c_str());
    return 1;
  }
  std::printf("listening on %d\n", listener->port());
  std::fflush(stdout);
  http::Server server([&floor](const http::Request& request, http::ResponseWriter& response) {
    floor.serve(request, response);
  });
  const auto served = server.serve(std::move(listener).value());
  std::fprintf(stderr, "%s\n", served ? "http: Server closed" : served.error().message().c_str());
  return 1;
}

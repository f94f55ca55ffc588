// The floor under a scrape's time: the HTTP server answering every request with a body prepared
// in advance (for instance a scrape saved with curl), written in the pieces the metrics endpoint
// would write, one per family. Timing a request of this with curl and one of the real endpoint
// shows what gathering and encoding add on top of moving the bytes.
//
// Usage: serve_prepared_body --listen=ADDRESS --body=FILE
// Prints "listening on PORT" once it accepts connections; Ctrl-C ends it.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/listener.h"
#include "platform/http/server.h"

namespace {

std::string optionValue(int argc, char** argv, std::string_view name) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(prefix)) {
      return std::string(arg.substr(prefix.size()));
    }
  }
  return "";
}

// The body cut before every "# HELP" line: text-format families as the encoder hands them over.
std::vector<std::string_view> familyPieces(std::string_view body) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t next = body.find("\n# HELP ", start);
    next = next == std::string_view::npos ? body.size() : next + 1;
    pieces.push_back(body.substr(start, next - start));
    start = next;
  }
  return pieces;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string listen = optionValue(argc, argv, "listen");
  std::ifstream file(optionValue(argc, argv, "body"), std::ios::binary);
  if (listen.empty() || !file) {
    std::fprintf(stderr, "usage: serve_prepared_body --listen=ADDRESS --body=FILE\n");
    return 2;
  }
  const std::string body{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::vector<std::string_view> pieces = familyPieces(body);

  auto listener = mailtally::http::Listener::open(listen);
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().message().c_str());
    return 1;
  }
  std::printf("listening on %d\n", listener->port());
  std::fflush(stdout);
  mailtally::http::Server server(
      [&pieces](const mailtally::http::Request&, mailtally::http::ResponseWriter& response) {
        response.headers().set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
        for (const std::string_view piece : pieces) {
          if (!response.write(piece)) {
            return;
          }
        }
      });
  const auto served = server.serve(std::move(listener).value());
  std::fprintf(stderr, "%s\n", served ? "http: Server closed" : served.error().message().c_str());
  return 1;
}

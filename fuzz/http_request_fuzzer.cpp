// Request bytes from a client, parsed, checked, cleaned and routed as the server does it, for a
// route table like the program's: "/", "/debug/vars" and a telemetry path taken from the first
// line of the input. Several requests may follow one another, as on a kept-alive connection.
// Property: every redirect stays on this host, its Location a path of one "/" followed by
// neither "/" nor "\", and no header value carries a control character.

#include <cstdint>
#include <limits>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/http/request_checks.h"
#include "platform/http/request_head_parser.h"
#include "platform/http/response_recorder.h"
#include "platform/http/router.h"

namespace {

using namespace mailtally;

// As much as the server reads of a request line and header.
constexpr std::uint32_t kMaxHeaderBytes = (1u << 20) + 4096;
// A connection rarely carries more; the rest adds time, not cases.
constexpr int kMaxRequests = 8;

bool hasControl(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

void checkResponse(const http::ResponseRecorder& response, const std::string& target) {
  for (const http::HeaderMap::Field& field : response.sentHeaders().fields()) {
    FUZZ_CHECK(!hasControl(field.value), target + " -> " + field.name + ": " + field.value);
  }
  const std::optional<std::string_view> location = response.sentHeaders().get("Location");
  if (!location) {
    return;
  }
  const std::string detail = target + " -> Location: " + std::string(*location);
  FUZZ_CHECK(response.status() == 301, detail);
  FUZZ_CHECK(location->starts_with('/'), detail);
  FUZZ_CHECK(location->size() == 1 || ((*location)[1] != '/' && (*location)[1] != '\\'), detail);
}

http::Router routesWithTelemetryPath(std::string_view telemetryPath) {
  http::Router router;
  const auto handler = [](const http::Request&, http::ResponseWriter& response) {
    (void)response.write("ok");
  };
  (void)router.handle("/debug/vars", handler);
  (void)router.handle(telemetryPath, handler);  // may be refused, as start-up would
  (void)router.handle("/", handler);
  return router;
}

// Parses, checks and routes the request at the start of `bytes`; returns how many bytes it took,
// or nothing when the server would close the connection after it.
std::optional<std::size_t> serveOne(const http::Router& router, std::string_view bytes) {
  http::detail::RequestHeadParser parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::beast::error_code error;
  std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
  if (error || !parser.is_header_done()) {
    return std::nullopt;  // refused with 400 or 431, or waiting for more bytes
  }
  http::Request& request = parser.request();
  if (http::completeRequest(request)) {
    return std::nullopt;
  }
  if (request.target != "*") {
    http::ResponseRecorder response;
    router.serve(request, response);
    checkResponse(response, request.target);
  }
  while (!parser.is_done()) {
    const std::size_t more =
        parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), error);
    if (error || more == 0) {
      return std::nullopt;
    }
    used += more;
  }
  if (!parser.keep_alive()) {
    return std::nullopt;
  }
  return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) {
    return -1;
  }
  std::string_view input = fuzz::inputText(data, size);
  const std::size_t feed = input.find('\n');
  if (feed == std::string_view::npos) {
    return 0;
  }
  const http::Router router = routesWithTelemetryPath(input.substr(0, feed));
  std::string_view bytes = input.substr(feed + 1);
  for (int served = 0; served < kMaxRequests && !bytes.empty(); ++served) {
    const std::optional<std::size_t> used = serveOne(router, bytes);
    if (!used || *used == 0) {
      break;
    }
    bytes.remove_prefix(*used);
  }
  return 0;
}

#pragma once

// The checks a request passes before any handler sees it, and the answer to one that fails.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/request.h"

namespace mailtally::http {

// Why the server answers a request itself and closes the connection.
struct Refusal {
  int status = 400;
  std::string detail;  // added to the body after ": ", may be empty
};

// Fills path, rawQuery and host of a request whose method, target, version and headers are set.
// Returns the refusal for a request that cannot be served: a target of no known form, a missing
// (HTTP/1.1), repeated or malformed Host header, more than one Content-Length value, a transfer
// coding in HTTP/1.0 or one other than chunked, or an unsupported version.
std::optional<Refusal> completeRequest(Request& request);

// The whole response for a refusal: "HTTP/1.1 400 Bad Request", a plain-text Content-Type,
// "Connection: close", the extra headers, and the status and reason as the body.
std::string refusalResponse(
    const Refusal& refusal,
    const std::vector<std::pair<std::string, std::string>>& extraHeaders = {});

}  // namespace mailtally::http

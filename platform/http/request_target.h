#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mailtally::http {

// The parts of a request target that routing looks at.
struct RequestTarget {
  std::string path;       // %XX escapes decoded
  std::string rawQuery;   // after "?", as received
  std::string host;       // the authority of an absolute or CONNECT target, else empty
  bool asterisk = false;  // the target "*"
};

// Splits a request target in any of its forms: "/path?query", "http://host/path?query", "*",
// and "host:port" for CONNECT. Nothing for anything else, for control characters and for broken
// %XX escapes in the path.
std::optional<RequestTarget> parseRequestTarget(std::string_view method, std::string_view target);

// Whether the text may stand in a Host header: no blanks, controls or characters outside a URL
// authority.
bool isValidHostHeader(std::string_view host);

}  // namespace mailtally::http

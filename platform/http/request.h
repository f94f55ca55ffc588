#pragma once

// One HTTP request as the server hands it to a handler. The body has already been read and
// discarded.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/header_map.h"

namespace mailtally::http {

struct Request {
  std::string method;
  // The request target exactly as received: "/a%20b?x=1", "*", "example.com:443", ...
  std::string target;
  // The path of the target with its %XX escapes decoded; empty for an authority target (CONNECT)
  // and for "*". This is the path that routing works on.
  std::string path;
  // The query after "?", without the "?", undecoded.
  std::string rawQuery;
  // The host of an absolute target ("http://host/..."), else the Host header; may hold a port.
  std::string host;
  int versionMajor = 1;
  int versionMinor = 1;
  HeaderMap headers;
  // The peer's address as "ip:port" ("[ip]:port" for IPv6).
  std::string remoteAddress;
  // When the request head had been read.
  std::chrono::steady_clock::time_point received{};
  // Requested when the client closes or resets its connection while the handler runs, so that a
  // slow handler can give up work nobody will receive. More request bytes on the connection
  // (a pipelined request) are not a disconnect.
  std::stop_token clientGone{};

  // The value of the first header field of this name, compared without case.
  std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
  bool atLeastHttp11() const {
    return versionMajor > 1 || (versionMajor == 1 && versionMinor >= 1);
  }
};

}  // namespace mailtally::http

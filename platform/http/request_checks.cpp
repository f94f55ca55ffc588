/*
 * Decides whether a parsed request may reach a handler, and writes the answer when it may not. The
 * checks run from version and target to body framing and Host, and the first failure decides the
 * status. The derived fields are stored after the last check, so a refused request keeps its path,
 * query and host as they were.
 */
#include "platform/http/request_checks.h"

#include <algorithm>

#include "platform/http/request_target.h"
#include "platform/http/status_text.h"

namespace mailtally::http {

std::optional<Refusal> completeRequest(Request& request) {
  if (request.versionMajor != 1) {
    return Refusal{505, ""};
  }
  std::optional<RequestTarget> target = parseRequestTarget(request.method, request.target);
  if (!target) {
    return Refusal{400, "invalid request target"};
  }
  std::size_t hostFields = 0;
  std::size_t lengthValues = 0;
  for (const HeaderMap::Field& field : request.headers.fields()) {
    hostFields += equalsIgnoringCase(field.name, "Host") ? 1 : 0;
    if (equalsIgnoringCase(field.name, "Content-Length")) {
      // Counts values, not fields: one field "5, 5" has one comma and gives 2, the same as two
      // fields of "5".
      lengthValues +=
          1 + static_cast<std::size_t>(std::count(field.value.begin(), field.value.end(), ','));
    }
  }
  // A length given twice, even twice the same, may be read otherwise by a proxy in front; so may
  // a transfer coding in HTTP/1.0, which knows none.
  if (lengthValues > 1) {
    return Refusal{400, "repeated Content-Length"};
  }
  if (!request.atLeastHttp11() && request.header("Transfer-Encoding")) {
    return Refusal{400, "Transfer-Encoding in an HTTP/1.0 request"};
  }
  if (hostFields > 1) {
    return Refusal{400, "too many Host headers"};
  }
  if (hostFields == 0 && request.atLeastHttp11()) {
    return Refusal{400, "missing required Host header"};
  }
  // The whole value is compared, so "gzip, chunked" is refused as well.
  if (const auto coding = request.header("Transfer-Encoding");
      coding && !equalsIgnoringCase(*coding, "chunked")) {
    return Refusal{501, "unsupported transfer encoding"};
  }
  // An HTTP/1.0 request without Host arrives here with an empty value, which must pass the check.
  const std::string_view hostHeader = request.header("Host").value_or("");
  if (!isValidHostHeader(hostHeader)) {
    return Refusal{400, "malformed Host header"};
  }
  request.path = std::move(target->path);
  request.rawQuery = std::move(target->rawQuery);
  // An absolute or authority target overrides the Host header.
  request.host = target->host.empty() ? std::string(hostHeader) : std::move(target->host);
  return std::nullopt;
}

std::string refusalResponse(const Refusal& refusal,
                            const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
  std::string statusLine = std::to_string(refusal.status) + " ";
  statusLine += statusText(refusal.status);
  // Copied before the detail is added, which keeps the detail out of the status line: the body may
  // read "400 Bad Request: too many Host headers" under a plain "400 Bad Request".
  std::string body = statusLine;
  if (!refusal.detail.empty()) {
    body += ": " + refusal.detail;
  }
  std::string head = "HTTP/1.1 " + statusLine +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
  // Names and values are written as given, so they must hold no line breaks.
  for (const auto& [name, value] : extraHeaders) {
    head += name + ": " + value + "\r\n";
  }
  // No Content-Length is sent; the body ends where the connection closes.
  return head + "\r\n" + body;
}

}  // namespace mailtally::http

/*
 * Splits the target of a request line into path, query and host for routing, trying the forms in
 * order: "*", a path, a CONNECT authority, then an absolute URL. The query is cut off before the
 * path is decoded, and broken escapes in the path reject the whole target. The check for Host
 * headers stands apart and shares only the letter test.
 */
#include "platform/http/request_target.h"

#include <algorithm>

#include "platform/http/url_text.h"

namespace mailtally::http {
namespace {

bool isControl(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20 without the
  // cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of a leading "scheme:", or 0 when the text does not begin with one.
std::size_t schemeLength(std::string_view target) {
  if (target.empty() || !isAsciiLetter(target.front())) {
    return 0;
  }
  for (std::size_t i = 1; i < target.size(); ++i) {
    const char c = target[i];
    if (c == ':') {
      return i + 1;
    }
    if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return 0;
    }
  }
  return 0;
}

// Fills path and rawQuery from "path?query"; false when the path's escapes are broken.
bool splitPathAndQuery(std::string_view pathAndQuery, RequestTarget& target) {
  // Splitting before decoding keeps an escaped question mark in the path: "/a%3Fb?c=1" gives path
  // "/a?b" and query "c=1".
  const std::size_t question = pathAndQuery.find('?');
  if (question != std::string_view::npos) {
    target.rawQuery.assign(pathAndQuery.substr(question + 1));
    pathAndQuery = pathAndQuery.substr(0, question);
  }
  std::optional<std::string> path = decodePercentEscapes(pathAndQuery);
  if (!path) {
    return false;
  }
  target.path = std::move(*path);
  return true;
}

// "user@host:port" without its user part.
std::string_view hostOfAuthority(std::string_view authority) {
  // The last "@" counts, so "a@b@host" leaves "host".
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

}  // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view method, std::string_view target) {
  if (target.empty() || std::any_of(target.begin(), target.end(), isControl)) {
    return std::nullopt;
  }
  RequestTarget parsed;
  if (target == "*") {
    parsed.asterisk = true;
    return parsed;
  }
  if (target.front() == '/') {
    return splitPathAndQuery(target, parsed) ? std::optional(parsed) : std::nullopt;
  }
  // Must come before the scheme test, which would take "host:443" for a scheme "host:" with an
  // opaque rest.
  if (method == "CONNECT") {
    const std::size_t slash = target.find('/');
    parsed.host.assign(target.substr(0, slash));
    if (slash != std::string_view::npos && !splitPathAndQuery(target.substr(slash), parsed)) {
      return std::nullopt;
    }
    return parsed;
  }
  const std::size_t scheme = schemeLength(target);
  if (scheme == 0) {
    return std::nullopt;
  }
  std::string_view rest = target.substr(scheme);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?");
    parsed.host.assign(hostOfAuthority(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  } else if (!rest.starts_with("/")) {
    // An opaque URL ("mailto:x") has no path to route on.
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
      parsed.rawQuery.assign(rest.substr(question + 1));
    }
    return parsed;
  }
  return splitPathAndQuery(rest, parsed) ? std::optional(parsed) : std::nullopt;
}

bool isValidHostHeader(std::string_view host) {
  // An empty host passes, since all_of holds on an empty range.
  return std::all_of(host.begin(), host.end(), [](char c) {
    if (isAsciiLetter(c) || (c >= '0' && c <= '9')) {
      return true;
    }
    return std::string_view("-._~!$&'()*+,;=:[]%@").find(c) != std::string_view::npos;
  });
}

}  // namespace mailtally::http

/*
 * Chooses a handler for a request from its host and path and calls it, or answers with a redirect
 * or 404. handle fills an ordered map of patterns and a list of those ending in "/", longest
 * first; serve checks for redirects before find, which tries host patterns through match and then
 * plain ones. Entries are added but not removed, and lookups take no lock, so installing belongs
 * before serving.
 */
#include "platform/http/router.h"

#include <algorithm>

#include "platform/http/url_text.h"

namespace mailtally::http {
namespace {

// The Host header without its port; unchanged when it does not split into host and port.
std::string_view hostWithoutPort(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    // "[::1]:8080" gives "::1" without the brackets; "[::1]" has no port and comes back as it is.
    if (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':') {
      return host.substr(1, close - 1);
    }
    return host;
  }
  const std::size_t colon = host.find(':');
  // A second colon marks a bare IPv6 address such as "::1", in which no part can be told to be a
  // port.
  if (colon == std::string_view::npos || host.find(':', colon + 1) != std::string_view::npos) {
    return host;
  }
  return host.substr(0, colon);
}

std::string joined(std::string_view host, std::string_view path) {
  std::string text(host);
  text += path;
  return text;
}

}  // namespace

Status Router::handle(std::string_view pattern, Handler handler) {
  if (pattern.empty()) {
    return Error("http: invalid pattern");
  }
  if (!handler) {
    return Error("http: nil handler");
  }
  if (patterns_.contains(pattern)) {
    return Error("http: multiple registrations for " + std::string(pattern));
  }
  patterns_.emplace(std::string(pattern), std::move(handler));
  if (pattern.back() == '/') {
    const auto longer = [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    };
    // Keeps the list sorted by falling length: "/stats/" lands between "/stats/deep/" and "/". The
    // order among equal lengths is free, since two different patterns of one length cannot both
    // begin the same path.
    const auto place = std::upper_bound(subtreesLongestFirst_.begin(), subtreesLongestFirst_.end(),
                                        std::string(pattern), longer);
    subtreesLongestFirst_.emplace(place, pattern);
  }
  if (pattern.front() != '/') {
    hasHostPatterns_ = true;
  }
  return {};
}

Handler Router::handler() const {
  return [this](const Request& request, ResponseWriter& response) { serve(request, response); };
}

void Router::serve(const Request& request, ResponseWriter& response) const {
  const Handler* chosen = nullptr;
  if (request.method == "CONNECT") {
    // A CONNECT target names a host, not a path: it is routed as received.
    const std::string_view host =
        request.target.starts_with('/') ? std::string_view() : std::string_view(request.host);
    if (shouldRedirectToSubtree(host, request.path)) {
      writeRedirect(request, response, request.path + "/", request.rawQuery);
      return;
    }
    chosen = find(host, request.path);
  } else {
    const std::string_view host = hostWithoutPort(request.host);
    const std::string path = cleanPath(request.path);
    // Checked before the clean path is compared, so "/x/../stats" reaches "/stats/" in one
    // redirect instead of two.
    if (shouldRedirectToSubtree(host, path)) {
      writeRedirect(request, response, path + "/", request.rawQuery);
      return;
    }
    if (path != request.path) {
      writeRedirect(request, response, path, request.rawQuery);
      return;
    }
    chosen = find(host, request.path);
  }
  if (chosen == nullptr) {
    writeError(response, "404 page not found", 404);
    return;
  }
  (*chosen)(request, response);
}

const Handler* Router::find(std::string_view host, std::string_view path) const {
  // A matching host pattern wins even over a longer plain one.
  if (hasHostPatterns_) {
    if (const Handler* handler = match(joined(host, path))) {
      return handler;
    }
  }
  return match(path);
}

const Handler* Router::match(std::string_view path) const {
  if (const auto exact = patterns_.find(path); exact != patterns_.end()) {
    return &exact->second;
  }
  for (const std::string& subtree : subtreesLongestFirst_) {
    // The first hit is the longest: "/stats/deep/y" meets "/stats/deep/" before "/stats/" and "/".
    if (path.starts_with(subtree)) {
      // handle put each listed subtree into the map too, so this lookup cannot miss.
      return &patterns_.find(subtree)->second;
    }
  }
  return nullptr;
}

bool Router::shouldRedirectToSubtree(std::string_view host, std::string_view path) const {
  const std::string hostPath = joined(host, path);
  // An exact pattern, with or without the host, is served as it stands and blocks the redirect.
  if (patterns_.contains(path) || patterns_.contains(hostPath)) {
    return false;
  }
  if (path.empty() || path.back() == '/') {
    return false;
  }
  return patterns_.contains(std::string(path) + "/") || patterns_.contains(hostPath + "/");
}

void writeRedirect(const Request& request, ResponseWriter& response, std::string_view path,
                   std::string_view rawQuery) {
  std::string location = escapePath(path);
  if (location.starts_with("//")) {
    // "//name" would send the client to the host "name". This server decodes "%2F" before
    // routing, so "/%2F" is the same path and stays on this host.
    location.replace(1, 1, "%2F");
  }
  if (!rawQuery.empty()) {
    location += '?';
    location += rawQuery;
  }
  location = escapeNonAscii(location);

  HeaderMap& headers = response.headers();
  // A Content-Type that is already present suppresses the HTML page as well as the default type.
  const bool hadContentType = headers.contains("Content-Type");
  const bool isGet = request.method == "GET";
  headers.set("Location", location);
  if (!hadContentType && (isGet || request.method == "HEAD")) {
    headers.set("Content-Type", "text/html; charset=utf-8");
  }
  response.writeHeader(301);
  if (!hadContentType && isGet) {
    // A client that has gone needs no page.
    (void)response.write("<a href=\"" + escapeHtml(location) + "\">Moved Permanently</a>.\n\n");
  }
}

}  // namespace mailtally::http

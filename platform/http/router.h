#pragma once

// A route table from path patterns to handlers.
//
// A pattern that begins with "/" and does not end with "/" matches exactly that path; one that
// ends with "/" matches the whole subtree below it ("/" matches every path); one that does not
// begin with "/" is a host followed by a path and only matches requests for that host. Requests
// for unclean paths are redirected to the clean path, and a request for "/tree" when only
// "/tree/" is installed to "/tree/". Methods play no part.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace mailtally::http {

class Router {
 public:
  // Installs the handler for the pattern; refuses an empty pattern and one already installed.
  Status handle(std::string_view pattern, Handler handler);

  // Answers the request with the handler of the best matching pattern, a redirect, or
  // "404 page not found".
  void serve(const Request& request, ResponseWriter& response) const;

  // A handler that routes through this router; the router must outlive it and not change while
  // it serves.
  Handler handler() const;

 private:
  const Handler* find(std::string_view host, std::string_view path) const;
  const Handler* match(std::string_view path) const;
  bool shouldRedirectToSubtree(std::string_view host, std::string_view path) const;

  std::map<std::string, Handler, std::less<>> patterns_;
  std::vector<std::string> subtreesLongestFirst_;
  bool hasHostPatterns_ = false;
};

// Answers with status 301 and a Location of the escaped path followed by the query, and for GET a
// small HTML page with the link.
void writeRedirect(const Request& request, ResponseWriter& response, std::string_view path,
                   std::string_view rawQuery);

}  // namespace mailtally::http

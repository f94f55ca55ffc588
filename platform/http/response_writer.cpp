#include "platform/http/response_writer.h"

#include <string>

namespace mailtally::http {

void writeError(ResponseWriter& response, std::string_view text, int status) {
  HeaderMap& headers = response.headers();
  headers.remove("Content-Length");
  headers.set("Content-Type", "text/plain; charset=utf-8");
  headers.set("X-Content-Type-Options", "nosniff");
  response.writeHeader(status);
  std::string body(text);
  body += '\n';
  // A client that has gone needs no error page.
  (void)response.write(body);
}

}  // namespace mailtally::http

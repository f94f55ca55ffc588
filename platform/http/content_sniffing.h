#pragma once

#include <string_view>

namespace mailtally::http {

// The Content-Type that the first bytes of a body suggest, by the usual sniffing rules: HTML
// ("text/html; charset=utf-8") and XML after leading white space, a few well-known file
// signatures, then "text/plain; charset=utf-8" for text and "application/octet-stream" for
// anything holding binary control bytes. Only the first 512 bytes are looked at.
std::string_view detectContentType(std::string_view data);

}  // namespace mailtally::http

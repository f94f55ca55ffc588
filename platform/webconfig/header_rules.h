#pragma once

// Which extra response headers the web configuration file may ask for.

#include <string>
#include <string_view>

namespace mailtally::webconfig {

// A token of RFC 9110: letters, digits and !#$%&'*+-.^_`|~.
bool isHeaderName(std::string_view name);

// No control character but the tab: a line break would let the value start a header of its own.
bool isHeaderValue(std::string_view value);

// Headers the server sets itself (framing, encoding, connection handling, the date, redirects
// and the authentication challenge), in any case; a second value would make the answer wrong
// or ambiguous.
bool isServerOwnedHeader(std::string_view name);

std::string lowerCase(std::string_view text);

}  // namespace mailtally::webconfig

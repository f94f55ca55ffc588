#pragma once

// The URL and HTML text forms that routing and redirects need.

#include <optional>
#include <string>
#include <string_view>

namespace mailtally::http {

// The canonical form of a request path: "" becomes "/", a missing leading "/" is added, runs of
// "/" become one, "." elements are dropped, ".." drops itself and the element before it (at the
// root only itself), and a trailing "/" is kept.
std::string cleanPath(std::string_view path);

// The path with every %XX escape decoded, or nothing when a "%" is not followed by two
// hexadecimal digits.
std::optional<std::string> decodePercentEscapes(std::string_view path);

// The path as it is written in a URL: letters, digits and "-._~$&+,/:;=@" stay, every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string escapePath(std::string_view path);

// The text with every byte outside ASCII written as "%" and two hexadecimal digits.
std::string escapeNonAscii(std::string_view text);

// The text with "&", "<", ">", the double and the single quote written as character references.
std::string escapeHtml(std::string_view text);

}  // namespace mailtally::http

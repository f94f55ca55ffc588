/*
 * Cleans, decodes and escapes text, with each public function returning a new string and leaving
 * its input alone. The two percent-escaping functions differ in what they keep: escapePath also
 * escapes "%", so existing escapes are escaped again, while escapeNonAscii leaves every ASCII byte
 * as it is.
 */
#include "platform/http/url_text.h"

#include <vector>

namespace mailtally::http {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Takes an unsigned byte because its halves index the digit table: 0xC3 gives 12 and 3, "%C3",
// while a negative char would index before it.
void appendEscaped(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool staysUnescapedInPath(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("-._~$&+,/:;=@").find(c) != std::string_view::npos;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) {
    return "/";
  }
  // "/a//b/../c/" leaves the elements a and c and becomes "/a/c/"; "/a/.." leaves none and becomes
  // "/".
  std::vector<std::string_view> elements;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty() || element == ".") {
      continue;
    }
    if (element == "..") {
      if (!elements.empty()) {
        elements.pop_back();
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string cleaned;
  for (std::string_view element : elements) {
    cleaned += '/';
    cleaned += element;
  }
  // Only a literal final slash is kept: "/a/b/.." gives "/a".
  if (cleaned.empty() || path.back() == '/') {
    cleaned += '/';
  }
  return cleaned;
}

std::optional<std::string> decodePercentEscapes(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" stops here, "%41" passes and gives 4 * 16 + 1 =
    // 65, "A".
    if (i + 2 >= path.size()) {
      return std::nullopt;
    }
    const int high = hexValue(path[i + 1]);
    const int low = hexValue(path[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    decoded += static_cast<char>(high * 16 + low);
    // Skips the two digits, so decoding happens once: "%252F" becomes "%2F", not "/".
    i += 2;
  }
  return decoded;
}

std::string escapePath(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    if (staysUnescapedInPath(c)) {
      escaped += c;
    } else {
      appendEscaped(escaped, static_cast<unsigned char>(c));
    }
  }
  return escaped;
}

std::string escapeNonAscii(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      appendEscaped(escaped, byte);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// One pass over the input, so the "&" of an added reference is not escaped again.
std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace mailtally::http

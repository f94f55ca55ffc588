/*
 * Checks names and values of configured headers byte by byte, with ASCII ranges instead of the
 * locale's character classes, so the answer is the same on every system. The functions keep no
 * state; only the test for the server's own headers folds case first.
 */
#include "platform/webconfig/header_rules.h"

#include <algorithm>
#include <array>

namespace mailtally::webconfig {

namespace {

constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";

// Lower case, for comparing without regard to case.
constexpr std::array<std::string_view, 13> kServerOwned{"connection",
                                                        "content-encoding",
                                                        "content-length",
                                                        "content-type",
                                                        "date",
                                                        "keep-alive",
                                                        "location",
                                                        "te",
                                                        "trailer",
                                                        "transfer-encoding",
                                                        "upgrade",
                                                        "vary",
                                                        "www-authenticate"};

}  // namespace

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    // Only A to Z change; bytes of UTF-8 text pass through untouched.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

bool isHeaderName(std::string_view name) {
  // The empty name needs its own test, because all_of is true for an empty range.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kTokenPunctuation.find(c) != std::string_view::npos;
  });
}

bool isHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20; as unsigned
    // they pass. An empty value passes too.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

bool isServerOwnedHeader(std::string_view name) {
  // "Content-Type" becomes "content-type" and is found; the table's entries must therefore stay in
  // lower case.
  const std::string lower = lowerCase(name);
  return std::find(kServerOwned.begin(), kServerOwned.end(), lower) != kServerOwned.end();
}

}  // namespace mailtally::webconfig

#pragma once

// The Authorization header a client sends for a user name and password, for tests and fuzz
// targets that check the server's side against it.

#include <cstdint>
#include <string>
#include <string_view>

namespace mailtally::webconfig {

inline std::string encodeBase64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t bits = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left > 1) {
      bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    if (left > 2) {
      bits |= static_cast<unsigned char>(bytes[i + 2]);
    }
    out += kDigits[(bits >> 18) & 63];
    out += kDigits[(bits >> 12) & 63];
    out += left > 1 ? kDigits[(bits >> 6) & 63] : '=';
    out += left > 2 ? kDigits[bits & 63] : '=';
  }
  return out;
}

inline std::string basicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + encodeBase64(std::string(user) + ":" + std::string(password));
}

}  // namespace mailtally::webconfig

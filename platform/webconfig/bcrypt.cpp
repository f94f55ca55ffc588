/*
 * Judges the form of a bcrypt hash and tests a password by hashing it again under the variant,
 * cost and salt that the stored hash carries in front. The cost is read by position alone, so text
 * from outside has to pass isBcryptHash before bcryptCost may look at it.
 */
#include "platform/webconfig/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace mailtally::webconfig {

namespace {

constexpr std::string_view kBase64 =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kHashLength = 60;
constexpr std::size_t kPrefixLength = 7;  // "$2b$10$"

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Erases the library's work area, which holds state derived from the password.
struct CryptDataDeleter {
  void operator()(crypt_data* data) const {
    // Wiped before the delete, while the memory is still owned; a plain memset here could be
    // optimized away.
    OPENSSL_cleanse(data, sizeof *data);
    delete data;
  }
};

}  // namespace

bool isBcryptHash(std::string_view hash) {
  if (hash.size() != kHashLength || hash.substr(0, 2) != "$2" ||
      std::string_view("aby").find(hash[2]) == std::string_view::npos || hash[3] != '$' ||
      !isDigit(hash[4]) || !isDigit(hash[5]) || hash[6] != '$') {
    return false;
  }
  const int cost = bcryptCost(hash);
  // Two digits can spell 00 to 99, so "03" and "32" get this far and are refused here.
  if (cost < 4 || cost > 31) {
    return false;
  }
  const std::string_view rest = hash.substr(kPrefixLength);
  return std::all_of(rest.begin(), rest.end(),
                     [](char c) { return kBase64.find(c) != std::string_view::npos; });
}

int bcryptCost(std::string_view hash) {
  return (hash[4] - '0') * 10 + (hash[5] - '0');
}

std::string bcryptDummyHash(int cost) {
  std::string hash = "$2b$04$7pzaG.fgn1pFhIp44wrmFOcSYsAeGjPdhpZngVBLjI6OgAQmR8T7O";
  // Overwrites the template's "04" digit by digit: 12 gives '1' and '2', 5 gives '0' and '5', so
  // the length stays 60.
  hash[4] = static_cast<char>('0' + cost / 10);
  hash[5] = static_cast<char>('0' + cost % 10);
  return hash;
}

bool bcryptMatches(std::string_view password, const std::string& hash) {
  if (password.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::unique_ptr<crypt_data, CryptDataDeleter> data(new crypt_data{});
  const std::string phrase(password);
  const char* computed = crypt_rn(phrase.c_str(), hash.c_str(), data.get(), sizeof *data);
  // On failure the library returns null or a short "*0"-like text, never a full hash.
  if (computed == nullptr || std::strlen(computed) != hash.size()) {
    return false;
  }
  // The lengths are equal by now, which matters because hash.size() bytes are read from both
  // sides.
  return CRYPTO_memcmp(computed, hash.data(), hash.size()) == 0;
}

}  // namespace mailtally::webconfig

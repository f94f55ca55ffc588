#pragma once

// The one 64-bit string hash behind descriptor identities, dimension signatures and the
// registry's duplicate detection: FNV-1a, fed piece by piece.

#include <cstdint>
#include <string_view>

namespace mailtally::metrics {

class Fnv1aHasher {
 public:
  static constexpr std::uint8_t kSeparator = 0xFF;

  void add(std::string_view bytes) {
    for (const char c : bytes) {
      addByte(static_cast<std::uint8_t>(c));
    }
  }
  void addByte(std::uint8_t byte) {
    state_ ^= byte;
    state_ *= kPrime;
  }
  // Adds the bytes followed by the separator byte, as every hashed field is.
  void addField(std::string_view bytes) {
    add(bytes);
    addByte(kSeparator);
  }
  std::uint64_t value() const { return state_; }

 private:
  static constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
  static constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t state_ = kOffsetBasis;
};

}  // namespace mailtally::metrics

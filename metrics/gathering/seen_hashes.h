#pragma once

// A set of 64-bit numbers: open addressing with linear probing, eight bytes a slot and at most
// three quarters full, with no allocation per insert. The duplicate check keeps in it, for the
// families it has no bit for, each family's number beside the number of its label list.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "metrics/gathering/tuning.h"

namespace mailtally::metrics {

class SeenHashes {
 public:
  SeenHashes() { allocate(tuning::kInitialHashSlots); }

  // True when the hash is new; it is in the set afterwards either way.
  bool insert(std::uint64_t hash) {
    if (hash == kEmpty) {
      const bool isNew = !hasEmptyValue_;
      hasEmptyValue_ = true;
      return isNew;
    }
    if ((size_ + 1) * 4 > (mask_ + 1) * 3) {
      grow();
    }
    for (std::size_t slot = slotOf(hash);; slot = (slot + 1) & mask_) {
      if (slots_[slot] == hash) {
        return false;
      }
      if (slots_[slot] == kEmpty) {
        slots_[slot] = hash;
        ++size_;
        return true;
      }
    }
  }

 private:
  static constexpr std::uint64_t kEmpty = 0;

  std::size_t slotOf(std::uint64_t hash) const {
    // Fibonacci hashing spreads the bits of the hash over the slot number.
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void allocate(std::size_t slots) {
    slots_ = std::make_unique<std::uint64_t[]>(slots);  // zeroed: every slot empty
    mask_ = slots - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(slots));
  }

  void grow() {
    auto old = std::move(slots_);
    const std::size_t oldSlots = mask_ + 1;
    allocate(oldSlots * 2);
    for (std::size_t i = 0; i < oldSlots; ++i) {
      if (old[i] == kEmpty) {
        continue;
      }
      std::size_t slot = slotOf(old[i]);
      while (slots_[slot] != kEmpty) {
        slot = (slot + 1) & mask_;
      }
      slots_[slot] = old[i];
    }
  }

  std::unique_ptr<std::uint64_t[]> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;
  bool hasEmptyValue_ = false;
};

}  // namespace mailtally::metrics

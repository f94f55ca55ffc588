#pragma once

// Which (family, label values) pairs a gathering has accepted, for the duplicate check. Keyed by
// the labels' hash, each entry holding one bit per family: the cells of one table row share their
// label set, so a whole row touches one entry instead of one random place in memory per cell.
// Families past the bits fall back to a set of hashes over family name and labels together.
// Either way equal label hashes count as equal labels.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "metrics/gathering/seen_hashes.h"

namespace mailtally::metrics {

class SeenSamples {
 public:
  static constexpr std::uint32_t kFamiliesWithBits = 128;

  SeenSamples() { allocate(kInitialSlots); }

  // True when the family had no sample with these labels yet; remembered either way.
  // `familyHashPrefix` is the hash state after the family name, used past the bits.
  bool insert(std::uint32_t familyNumber, std::uint64_t familyHashPrefix,
              std::uint64_t labelsHash) {
    if (familyNumber >= kFamiliesWithBits) {
      return beyondBits_.insert(combinedHash(familyHashPrefix, labelsHash));
    }
    std::uint64_t& word = entryFor(labelsHash).families[familyNumber / 64];
    const std::uint64_t bit = std::uint64_t{1} << (familyNumber % 64);
    if (word & bit) {
      return false;
    }
    word |= bit;
    return true;
  }

  // FNV-1a continued from the family name's state over the eight bytes of the labels' hash.
  static std::uint64_t combinedHash(std::uint64_t familyHashPrefix, std::uint64_t labelsHash) {
    constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t state = familyHashPrefix;
    for (int shift = 0; shift < 64; shift += 8) {
      state ^= (labelsHash >> shift) & 0xFF;
      state *= kPrime;
    }
    return state;
  }

 private:
  struct Entry {
    std::uint64_t labelsHash = 0;
    std::uint64_t families[kFamiliesWithBits / 64] = {};
  };
  static constexpr std::size_t kInitialSlots = 64;

  Entry& entryFor(std::uint64_t labelsHash) {
    // Consecutive samples mostly share their labels: the entry of the last one is kept at hand.
    if (last_ && last_->labelsHash == labelsHash) {
      return *last_;
    }
    if (labelsHash == 0) {  // 0 marks an empty slot, so this one entry lives apart
      last_ = &zeroHashEntry_;
      return zeroHashEntry_;
    }
    if ((size_ + 1) * 4 > (mask_ + 1) * 3) {
      grow();
    }
    std::size_t slot = slotOf(labelsHash);
    while (slots_[slot].labelsHash != 0 && slots_[slot].labelsHash != labelsHash) {
      slot = (slot + 1) & mask_;
    }
    if (slots_[slot].labelsHash == 0) {
      slots_[slot].labelsHash = labelsHash;
      ++size_;
    }
    last_ = &slots_[slot];
    return *last_;
  }

  std::size_t slotOf(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void allocate(std::size_t slots) {
    slots_ = std::make_unique<Entry[]>(slots);
    mask_ = slots - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(slots));
    last_ = nullptr;
  }

  void grow() {
    auto old = std::move(slots_);
    const std::size_t oldSlots = mask_ + 1;
    allocate(oldSlots * 2);
    for (std::size_t i = 0; i < oldSlots; ++i) {
      if (old[i].labelsHash == 0) {
        continue;
      }
      std::size_t slot = slotOf(old[i].labelsHash);
      while (slots_[slot].labelsHash != 0) {
        slot = (slot + 1) & mask_;
      }
      slots_[slot] = old[i];
    }
  }

  std::unique_ptr<Entry[]> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;
  Entry zeroHashEntry_;
  Entry* last_ = nullptr;
  SeenHashes beyondBits_;
};

}  // namespace mailtally::metrics

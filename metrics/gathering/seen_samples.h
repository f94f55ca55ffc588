#pragma once

// Which (family, label values) pairs a gathering has accepted, for the duplicate check. One entry
// per distinct label list, found by its hash and told apart from others of the same hash by its
// labels (sameLabels), each entry holding one bit per family: the cells of one table row share
// their label set, so a whole row touches one entry instead of one random place in memory per
// cell. Families past the bits go to a set keyed by entry and family number, also exact.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "metrics/gathering/family_rules.h"
#include "metrics/gathering/seen_hashes.h"
#include "metrics/gathering/tuning.h"
#include "metrics/model/label_set.h"

namespace mailtally::metrics {

class SeenSamples {
 public:
  static constexpr std::uint32_t kFamiliesWithBits = tuning::kFamiliesWithBits;

  SeenSamples() { allocate(tuning::kInitialLabelListSlots); }

  // True when the family had no sample with these labels yet; remembered either way. `labels`
  // sorted by name, `hash` their labelsHash.
  bool insert(std::uint32_t familyNumber, std::uint64_t hash, const LabelSet& labels) {
    Entry& entry = entryFor(hash, labels);
    if (familyNumber >= kFamiliesWithBits) {
      return beyondBits_.insert((std::uint64_t{entry.id} << 32) | familyNumber);
    }
    std::uint64_t& word = entry.families[familyNumber / 64];
    const std::uint64_t bit = std::uint64_t{1} << (familyNumber % 64);
    if (word & bit) {
      return false;
    }
    word |= bit;
    return true;
  }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    std::uint32_t id = 0;  // 0: an empty slot
    LabelSet labels;
    std::uint64_t families[kFamiliesWithBits / 64] = {};
  };

  Entry& entryFor(std::uint64_t hash, const LabelSet& labels) {
    // Consecutive samples mostly share their labels: the entry of the last one is kept at hand.
    if (last_ && last_->labels.sharesPairsWith(labels)) {
      return *last_;
    }
    if ((size_ + 1) * 4 > (mask_ + 1) * 3) {
      grow();
    }
    std::size_t slot = slotOf(hash);
    while (slots_[slot].id != 0 &&
           !(slots_[slot].hash == hash && sameLabels(slots_[slot].labels, labels))) {
      slot = (slot + 1) & mask_;
    }
    Entry& entry = slots_[slot];
    if (entry.id == 0) {
      entry.hash = hash;
      entry.labels = labels;
      entry.id = static_cast<std::uint32_t>(++size_);
    }
    last_ = &entry;
    return entry;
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
      if (old[i].id == 0) {
        continue;
      }
      std::size_t slot = slotOf(old[i].hash);
      while (slots_[slot].id != 0) {
        slot = (slot + 1) & mask_;
      }
      slots_[slot] = std::move(old[i]);
    }
  }

  std::unique_ptr<Entry[]> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;
  Entry* last_ = nullptr;
  SeenHashes beyondBits_;
};

}  // namespace mailtally::metrics

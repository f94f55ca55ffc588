#pragma once

// Which family the samples of a descriptor go to, and whether their help matched it: looked up
// by the descriptor's address, so that a sample costs no lookup by name. Entries keep their
// descriptor alive, so an address is never reused by another descriptor while it is cached.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "metrics/gathering/tuning.h"
#include "metrics/model/descriptor.h"

namespace mailtally::metrics {

struct FamilyUnderConstruction;

class DescriptorCache {
 public:
  struct Entry {
    DescriptorPtr descriptor;
    FamilyUnderConstruction* family = nullptr;
    bool helpMatches = false;
  };

  DescriptorCache() : slots_(tuning::kInitialDescriptorSlots) {}

  const Entry* find(const MetricDescriptor* descriptor) const {
    for (std::size_t slot = slotOf(descriptor);; slot = (slot + 1) & (slots_.size() - 1)) {
      const auto& entry = slots_[slot];
      if (!entry.descriptor || entry.descriptor.get() == descriptor) {
        return entry.descriptor ? &entry : nullptr;
      }
    }
  }

  void insert(Entry entry) {
    if ((size_ + 1) * 2 > slots_.size()) {
      grow();
    }
    place(std::move(entry));
    ++size_;
  }

 private:
  std::size_t slotOf(const MetricDescriptor* descriptor) const {
    const auto address = reinterpret_cast<std::uintptr_t>(descriptor);
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
  }

  void place(Entry entry) {
    std::size_t slot = slotOf(entry.descriptor.get());
    while (slots_[slot].descriptor) {
      slot = (slot + 1) & (slots_.size() - 1);
    }
    slots_[slot] = std::move(entry);
  }

  void grow() {
    std::vector<Entry> old(slots_.size() * 2);
    old.swap(slots_);
    for (auto& entry : old) {
      if (entry.descriptor) {
        place(std::move(entry));
      }
    }
  }

  std::vector<Entry> slots_;
  std::size_t size_ = 0;
};

}  // namespace mailtally::metrics

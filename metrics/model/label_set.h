#pragma once

// An immutable list of label pairs sorted by name, shared by reference: every cell of one table
// row, and the gathered record of each, point at the same pairs.

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mailtally::metrics {

struct LabelPair {
  std::string name;
  std::string value;
  bool operator==(const LabelPair&) const = default;
};

class LabelSet {
 public:
  LabelSet() = default;
  explicit LabelSet(std::vector<LabelPair> pairs)
      : pairs_(pairs.empty() ? nullptr
                             : std::make_shared<const std::vector<LabelPair>>(std::move(pairs))) {}

  std::span<const LabelPair> pairs() const {
    return pairs_ ? std::span<const LabelPair>(*pairs_) : std::span<const LabelPair>();
  }
  std::size_t size() const { return pairs_ ? pairs_->size() : 0; }
  bool empty() const { return size() == 0; }
  const LabelPair& operator[](std::size_t i) const { return (*pairs_)[i]; }
  auto begin() const { return pairs().begin(); }
  auto end() const { return pairs().end(); }
  // Whether both refer to the very same shared pairs (cheap identity, not equality).
  bool sharesPairsWith(const LabelSet& other) const { return pairs_ == other.pairs_; }

 private:
  std::shared_ptr<const std::vector<LabelPair>> pairs_;
};

}  // namespace mailtally::metrics

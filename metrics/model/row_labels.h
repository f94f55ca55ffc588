#pragma once

// The labels of one row of a table, as views: the names every row of the table shares, and this
// row's values, kept elsewhere. A LabelSet of its own is made only where one is needed.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "metrics/model/label_set.h"

namespace mailtally::metrics {

struct LabelRef {
  std::string_view name;
  std::string_view value;
};

class RowLabels {
 public:
  RowLabels(std::span<const std::string> names, std::span<const std::string_view> values)
      : names_(names), values_(values) {}

  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  LabelRef operator[](std::size_t i) const { return {names_[i], values_[i]}; }
  std::span<const std::string_view> values() const { return values_; }

  class Iterator {
   public:
    Iterator(const RowLabels& labels, std::size_t at) : labels_(&labels), at_(at) {}
    LabelRef operator*() const { return (*labels_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    const RowLabels* labels_;
    std::size_t at_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, size()}; }

  // The same pairs as a LabelSet of their own.
  LabelSet toLabelSet() const;

 private:
  std::span<const std::string> names_;
  std::span<const std::string_view> values_;
};

}  // namespace mailtally::metrics

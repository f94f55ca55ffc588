#pragma once

// The fixed description of one metric. Built once, never changed, shared by every sample made
// from it. A descriptor that failed a check is still a descriptor: the failure is kept as its
// construction error and reported by everything that uses it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "metrics/model/label_set.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

class MetricDescriptor {
 public:
  const std::string& fqName() const { return fqName_; }
  const std::string& help() const { return help_; }
  // Sorted by label name.
  const LabelSet& constLabelPairs() const { return constLabelPairs_; }
  // In the caller's order.
  const std::vector<std::string>& variableLabels() const { return variableLabels_; }
  std::uint64_t identity() const { return identity_; }
  std::uint64_t dimensionSignature() const { return dimensionSignature_; }
  const std::optional<Error>& constructionError() const { return constructionError_; }

  // Name, help, constant labels and variable label names, as registry messages show them.
  std::string toString() const;

 private:
  friend std::shared_ptr<const MetricDescriptor> newMetricDescriptor(
      std::string, std::string, std::vector<std::string>,
      const std::map<std::string, std::string>&);

  std::string fqName_;
  std::string help_;
  LabelSet constLabelPairs_;
  std::vector<std::string> variableLabels_;
  std::uint64_t identity_ = 0;
  std::uint64_t dimensionSignature_ = 0;
  std::optional<Error> constructionError_;
};

using DescriptorPtr = std::shared_ptr<const MetricDescriptor>;

// Never fails outright: a failed check is stored as the descriptor's construction error.
DescriptorPtr newMetricDescriptor(std::string fqName, std::string help,
                                  std::vector<std::string> variableLabels,
                                  const std::map<std::string, std::string>& constLabels = {});

}  // namespace mailtally::metrics

#pragma once

// One collected value: which descriptor it belongs to, and how it writes itself into a gathered
// Metric record. Three forms: a fixed value, a fixed summary, and a live counter or gauge whose
// value is read when it is written.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "metrics/model/descriptor.h"
#include "metrics/model/family.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

enum class MetricKind : int { counter = 1, gauge = 2, untyped = 3 };

// The value record a fixed value of this kind writes; none for a number that names no kind.
std::optional<ValueKind> valueKindOf(MetricKind kind);

// The current value of a live counter or gauge; read from any thread.
class LiveValue {
 public:
  virtual ~LiveValue() = default;
  virtual double current() const = 0;
};

struct SummaryData {
  std::uint64_t count = 0;
  double sum = 0;
  std::map<double, double> quantiles;
};

// A sample either owns its descriptor, labels and payload (shared with its copies), or borrows a
// descriptor and labels that the sink it is put into keeps (SampleSink::keep): a table of many
// thousands of cells then costs no reference counting per cell, and its samples stay small.
class MetricSample {
 public:
  enum class Form : std::uint8_t { fixedValue, fixedSummary, liveCounter, liveGauge };

  const MetricDescriptor& descriptor() const { return **descriptor_; }
  const DescriptorPtr& descriptorPtr() const { return *descriptor_; }
  Form form() const { return form_; }
  MetricKind kind() const { return kind_; }
  double value() const { return value_; }
  const LabelSet& labels() const { return *labels_; }

  // Sets the record's label list and its one value record.
  Status writeTo(Metric& metric) const;

  // A sample of a live value with pairs fixed when the live metric was made.
  static MetricSample live(DescriptorPtr descriptor, Form form, LabelSet labels,
                           std::shared_ptr<const LiveValue> value);

 private:
  struct OwnedParts {
    DescriptorPtr descriptor;
    LabelSet labels;
    std::shared_ptr<const void> payload;  // SummaryData or LiveValue
  };

  friend Result<MetricSample> newConstSample(DescriptorPtr, MetricKind, double, LabelSet);
  friend MetricSample newBorrowedSample(const DescriptorPtr&, MetricKind, double, const LabelSet&);
  friend Result<MetricSample> newConstSummary(DescriptorPtr, std::uint64_t, double,
                                              std::map<double, double>,
                                              std::span<const std::string>);
  MetricSample() = default;
  static MetricSample owning(DescriptorPtr descriptor, LabelSet labels,
                             std::shared_ptr<const void> payload);

  // Into owned_ or into what the sink keeps.
  const DescriptorPtr* descriptor_ = nullptr;
  const LabelSet* labels_ = nullptr;
  std::shared_ptr<const OwnedParts> owned_;  // null for a borrowed sample
  double value_ = 0;
  MetricKind kind_ = MetricKind::untyped;
  Form form_ = Form::fixedValue;
};

// Checks the label values against the descriptor (its construction error, their number, UTF-8)
// and returns the sorted pairs with the constant labels. Samples of every descriptor with the
// same label names may share the result: one per table row instead of one per cell.
Result<LabelSet> newLabelSet(const MetricDescriptor& descriptor,
                             std::span<const std::string> labelValues);

Result<MetricSample> newConstSample(DescriptorPtr descriptor, MetricKind kind, double value,
                                    std::span<const std::string> labelValues);
// With pairs already made by newLabelSet for a descriptor of the same label names.
Result<MetricSample> newConstSample(DescriptorPtr descriptor, MetricKind kind, double value,
                                    LabelSet labels);

// A fixed-value sample that borrows its descriptor and labels: both must be what keep() of the
// sink it is put into returned (labels made by newLabelSet for a descriptor of the same label
// names), so that they outlive the sample's processing. For a table's cells: the caller checks
// the descriptor's construction error once instead of once per cell (the registry would still
// report it for every sample).
MetricSample newBorrowedSample(const DescriptorPtr& keptDescriptor, MetricKind kind, double value,
                               const LabelSet& keptLabels);

Result<MetricSample> newConstSummary(DescriptorPtr descriptor, std::uint64_t count, double sum,
                                     std::map<double, double> quantiles,
                                     std::span<const std::string> labelValues);

}  // namespace mailtally::metrics
